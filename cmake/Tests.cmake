# The one way to declare a test executable, in its module's folder under
# tests/, for every system it runs on:
#
#   upd_add_test(<name> SYSTEMS <linux|windows>... LABELS <labels>...
#     SOURCES <files>... [LINUX_SOURCES <files>...] [WINDOWS_SOURCES <files>...]
#     LIBS <targets>... [LINUX_LIBS <targets>...] [WINDOWS_LIBS <targets>...]
#     [PREFIX <prefix of the test names>] [PROPERTIES <ctest properties>...])
#
# On a system not in SYSTEMS nothing is made. The executable links the named
# libraries, test_support and GoogleTest. On Linux ctest lists its tests
# (gtest_discover_tests, with LABELS and PROPERTIES); on Windows the
# executable's path goes into <build>/windows-tests.txt, which
# scripts/windows-tests runs under Wine. What else a test needs on one system
# only goes after the declaration, under if(UPD_SYSTEM STREQUAL "linux").
set(UPD_TEST_SYSTEMS linux windows)

function(upd_add_test name)
  cmake_parse_arguments(T "" "PREFIX"
    "SYSTEMS;LABELS;SOURCES;LINUX_SOURCES;WINDOWS_SOURCES;LIBS;LINUX_LIBS;WINDOWS_LIBS;PROPERTIES" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "upd_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_SYSTEMS)
    message(FATAL_ERROR "upd_add_test(${name}): SYSTEMS names none of ${UPD_TEST_SYSTEMS}")
  endif()
  foreach(system ${T_SYSTEMS})
    if(NOT system IN_LIST UPD_TEST_SYSTEMS)
      message(FATAL_ERROR "upd_add_test(${name}): unknown system ${system}")
    endif()
  endforeach()
  if(NOT UPD_SYSTEM IN_LIST T_SYSTEMS)
    return()
  endif()
  string(TOUPPER ${UPD_SYSTEM} SYSTEM)
  add_executable(${name} ${T_SOURCES} ${T_${SYSTEM}_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_${SYSTEM}_LIBS}
    test_support GTest::gtest GTest::gmock GTest::gtest_main)
  upd_warnings(${name})
  if(UPD_SYSTEM STREQUAL "windows")
    file(RELATIVE_PATH folder ${PROJECT_BINARY_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR})
    set_property(GLOBAL APPEND PROPERTY UPD_WINDOWS_TESTS ${folder}/${name})
  else()
    gtest_discover_tests(${name}
      TEST_PREFIX "${T_PREFIX}"
      PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
