# The tests built for Windows, included by tests/CMakeLists.txt in a Windows
# build. They run under Wine (scripts/test --windows), not through ctest: the
# list of each executable's tests comes from the executable itself there.
#
# GoogleTest is built from Debian's sources (package googletest) with this
# toolchain.
set(UPD_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${UPD_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# upd_test(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...>)
function(upd_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  upd_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY UPD_WINDOWS_TESTS ${name})
endfunction()

set(SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support)
add_library(test_support STATIC ${SUPPORT}/TestSupport.cpp ${SUPPORT}/FileFaults.cpp ${SUPPORT}/Settle.cpp
  ${SUPPORT}/LocalFiles.cpp ${SUPPORT}/Pipes.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC platform platform_testkit GTest::gtest)
target_compile_definitions(test_support PUBLIC UPD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
upd_warnings(test_support)

include(${CMAKE_CURRENT_SOURCE_DIR}/http/Windows.cmake)

# The modules' unit tests that mean the same on Windows. The window tests
# (xdotool on Linux windows), the network tests and those of Linux-only
# services (symbolic links, pipes, POSIX processes) stay in the Linux build.
set(T ${CMAKE_CURRENT_SOURCE_DIR})
upd_test(platform_tests LABELS unit
  SOURCES ${T}/platform/KillSwitchTest.cpp ${T}/platform/ThreadTest.cpp ${T}/platform/MainThreadQueueTest.cpp
    ${T}/platform/ApplicationTest.cpp ${T}/platform/ComponentTest.cpp ${T}/platform/FormStoreTest.cpp
    ${T}/platform/StreamTest.cpp ${T}/platform/FilesTest.cpp ${T}/platform/ThreadWindowTest.cpp
    ${T}/platform/HeldInstallerTest.cpp
  LIBS platform)
upd_test(winthread_tests LABELS unit
  SOURCES ${T}/winthread/EventWinThreadTest.cpp ${T}/winthread/CustomWinThreadTest.cpp
    ${T}/winthread/StressTest.cpp ${T}/winthread/ExitFromHandlerTest.cpp
  LIBS winthread)
upd_test(util_tests LABELS unit SOURCES ${T}/util/UtilsTest.cpp LIBS util)
upd_test(app_settings_tests LABELS unit SOURCES ${T}/app/SettingsFileTest.cpp LIBS app_lib)
# Paths as Windows writes them (the settings file beside the program, TrustedRoots).
upd_test(paths_tests LABELS unit SOURCES ${T}/platform/PathsTest.cpp LIBS platform)
# The component's tests. The servers and the proxy are the host's programs,
# started through the host launcher (scripts/windows-tests starts it).
target_sources(test_support PRIVATE ${SUPPORT}/NginxServer.cpp ${SUPPORT}/LighttpdServer.cpp
  ${SUPPORT}/TinyProxy.cpp ${SUPPORT}/TestCertificates.cpp)
upd_test(winhttp_tests LABELS unit
  SOURCES ${T}/winhttp/UrlTest.cpp ${T}/winhttp/HttpDateTest.cpp ${T}/winhttp/HeaderValuesTest.cpp
    ${T}/winhttp/RetryPolicyTest.cpp LIBS winhttp)
upd_test(component_tests LABELS unit
  SOURCES ${T}/winhttp/FileTransferTest.cpp ${T}/winhttp/ComponentFormTest.cpp ${T}/winhttp/OutputFileTest.cpp
  LIBS winhttp)
upd_test(component_net_tests LABELS net
  SOURCES ${T}/winhttp/NetworkTransferTest.cpp ${T}/winhttp/HostileReplyTest.cpp ${T}/winhttp/InteropTest.cpp
    ${T}/winhttp/SettingsDuringTransferTest.cpp ${T}/winhttp/RetryTest.cpp
  LIBS winhttp)
upd_test(lifecycle_tests LABELS net SOURCES ${T}/winhttp/LifecycleTest.cpp LIBS winhttp)
# A body past 4 GiB from nginx into an output file.
upd_test(large_body_tests LABELS net SOURCES ${T}/winhttp/LargeBodyTest.cpp LIBS winhttp)
# The schedule stress harness (fewer runs under Wine: scripts/windows-tests).
upd_test(schedule_stress_tests LABELS net SOURCES ${T}/winhttp/ScheduleStressTest.cpp LIBS winhttp)
# Shows a window: run with a display (Xvfb) by the test phase.
upd_test(winthread_gui_tests LABELS gui SOURCES ${T}/winthread/ModalLoopWindowsGuiTest.cpp LIBS winthread)

# The names of the test executables, one a line, for the script that runs them.
get_property(UPD_WINDOWS_TEST_LIST GLOBAL PROPERTY UPD_WINDOWS_TESTS)
list(JOIN UPD_WINDOWS_TEST_LIST "\n" UPD_WINDOWS_TEST_LINES)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-tests.txt CONTENT "${UPD_WINDOWS_TEST_LINES}\n")
