# The HTTP layer's tests in the Windows build, against WinInet under Wine.
# The scripted server runs inside the test over Winsock. Left out: the tests
# of libcurl's loading and callbacks, and of the C library's name lookup.
target_sources(test_support PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/ScriptedHttpServer.cpp)
set(HTTP_TESTS ${PROJECT_SOURCE_DIR}/tests/http)
upd_test(http_tests LABELS net
  SOURCES ${HTTP_TESTS}/HttpRequestTest.cpp ${HTTP_TESTS}/HttpFailureTest.cpp ${HTTP_TESTS}/HttpHeadTest.cpp ${HTTP_TESTS}/HttpCloseKillTest.cpp
    ${HTTP_TESTS}/HttpProxyTest.cpp ${HTTP_TESTS}/HttpTlsTest.cpp ${HTTP_TESTS}/HttpTestClient.cpp
  LIBS platform)
target_include_directories(http_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/common)
