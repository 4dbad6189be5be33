# The transfer component as a CMake package for programs outside the tree:
#   cmake --install build --prefix DIR
# installs the public headers (the modules' own and the platform layer's
# interfaces, none of a backend), the static libraries and the package files,
# so that a program does
#   find_package(VeltroUpdate CONFIG REQUIRED)
#   target_link_libraries(myprog PRIVATE VeltroUpdate::winhttp)
# The programs, the tests and their helpers are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(UPD_PACKAGE_TARGETS platform util winthread winhttp)
# One include folder for all of them, so that headers are included as the
# modules include them ("winhttp/WinHTTP.h", "platform/Stream.h") without
# spreading folders named platform/ or util/ over a shared prefix.
set(UPD_PACKAGE_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/VeltroUpdate)
set(UPD_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VeltroUpdate)

foreach(target IN LISTS UPD_PACKAGE_TARGETS)
  # libutil.a and libwinhttp.a are names the system's libraries use already.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME veltro_${target})
endforeach()

install(TARGETS ${UPD_PACKAGE_TARGETS} EXPORT VeltroUpdateTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${UPD_PACKAGE_INCLUDEDIR})
install(DIRECTORY platform/include/platform DESTINATION ${UPD_PACKAGE_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
foreach(module util winthread winhttp)
  install(DIRECTORY ${module} DESTINATION ${UPD_PACKAGE_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT VeltroUpdateTargets NAMESPACE VeltroUpdate:: DESTINATION ${UPD_PACKAGE_DIR})
configure_package_config_file(cmake/VeltroUpdateConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VeltroUpdateConfig.cmake
  INSTALL_DESTINATION ${UPD_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VeltroUpdateConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VeltroUpdateConfig.cmake
  ${PROJECT_BINARY_DIR}/package/VeltroUpdateConfigVersion.cmake
  DESTINATION ${UPD_PACKAGE_DIR})

# A package cross-built for Windows comes with the compiler settings it was
# built with, in a toolchain file that also lets find_package look in the
# package's prefix (a cross-build searches the target system's root only).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  file(RELATIVE_PATH UPD_PACKAGE_TO_PREFIX /${UPD_PACKAGE_DIR} /)
  configure_file(cmake/VeltroUpdateToolchain.cmake.in ${PROJECT_BINARY_DIR}/package/toolchain.cmake @ONLY)
  install(FILES cmake/mingw-w64.cmake ${PROJECT_BINARY_DIR}/package/toolchain.cmake DESTINATION ${UPD_PACKAGE_DIR})
endif()
