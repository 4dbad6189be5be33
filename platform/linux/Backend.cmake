# The Linux backend: its sources and what they link. platform/CMakeLists.txt
# includes it in a Linux build and makes the one platform target.
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# Debian's FLTK CMake package insists on fluid; fltk-config is reliable.
find_program(FLTK_CONFIG fltk-config REQUIRED)
execute_process(COMMAND ${FLTK_CONFIG} --ldflags OUTPUT_VARIABLE FLTK_LDFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
find_path(FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
separate_arguments(FLTK_LIBRARIES UNIX_COMMAND "${FLTK_LDFLAGS}")

set(PLATFORM_BACKEND_SOURCES
  Imports.cpp
  crypto/Authenticode.cpp
  gui/Application.cpp
  gui/GuiFltk.cpp
  gui/MessageBox.cpp
  http/HttpErrors.cpp
  http/HttpExchange.cpp
  http/HttpHandle.cpp
  http/HttpProxyBypass.cpp
  http/HttpRequest.cpp
  http/HttpSession.cpp
  http/HttpSetup.cpp
  http/HttpTls.cpp
  http/HttpUrl.cpp
  system/Clock.cpp
  system/FileSystem.cpp
  system/Installer.cpp
  system/Files.cpp
  system/LastError.cpp
  system/Process.cpp
  system/Shell.cpp
  system/Stream.cpp
  system/SystemError.cpp
  system/Text.cpp
  system/TimeZone.cpp
  system/UniqueFd.cpp
  threads/KillSwitch.cpp
  threads/MainThreadQueue.cpp
  threads/Thread.cpp
  threads/ThreadContext.cpp
)
# Headers only: libcurl and OpenSSL are opened on first use (Imports.h).
set(PLATFORM_BACKEND_SYSTEM_INCLUDES ${FLTK_INCLUDE_DIR} ${CURL_INCLUDE_DIRS} ${OPENSSL_INCLUDE_DIR})
set(PLATFORM_BACKEND_DEFINITIONS)
# The installed package asks fltk-config of the machine it is used on.
set(PLATFORM_BACKEND_LIBRARIES ${CMAKE_DL_LIBS} "$<BUILD_INTERFACE:${FLTK_LIBRARIES}>")
