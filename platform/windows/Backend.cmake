# The Windows backend of the layer, included by platform/CMakeLists.txt when
# the build is for Windows. Its sources by concern; the code the same on every
# system comes from common/.
find_package(Threads REQUIRED)
set(PLATFORM_WINDOWS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/windows)

set(PLATFORM_WINDOWS_SYSTEM_SOURCES
  ${PLATFORM_WINDOWS_DIR}/system/Clock.cpp
  ${PLATFORM_WINDOWS_DIR}/system/FileSystem.cpp
  ${PLATFORM_WINDOWS_DIR}/system/Files.cpp
  ${PLATFORM_WINDOWS_DIR}/system/LastError.cpp
  ${PLATFORM_WINDOWS_DIR}/system/Process.cpp
  ${PLATFORM_WINDOWS_DIR}/system/Shell.cpp
  ${PLATFORM_WINDOWS_DIR}/system/Stream.cpp
  ${PLATFORM_WINDOWS_DIR}/system/SystemError.cpp
  ${PLATFORM_WINDOWS_DIR}/system/TimeZone.cpp
)
set(PLATFORM_WINDOWS_THREADS_SOURCES
  ${PLATFORM_WINDOWS_DIR}/threads/KillSwitch.cpp
  ${PLATFORM_WINDOWS_DIR}/threads/MainThreadQueue.cpp
  ${PLATFORM_WINDOWS_DIR}/threads/Thread.cpp
  ${PLATFORM_WINDOWS_DIR}/threads/ThreadContext.cpp
  ${PLATFORM_WINDOWS_DIR}/threads/ThreadWindow.cpp
)
# The dialog's window and the message boxes.
set(PLATFORM_WINDOWS_GUI_SOURCES
  ${PLATFORM_WINDOWS_DIR}/gui/Application.cpp
  ${PLATFORM_WINDOWS_DIR}/gui/Gui.cpp
  ${PLATFORM_WINDOWS_DIR}/gui/MessageBox.cpp
)
# Authenticode: WinVerifyTrust and the checks it does not make.
set(PLATFORM_WINDOWS_CRYPTO_SOURCES
  ${PLATFORM_WINDOWS_DIR}/crypto/Authenticode.cpp
  ${PLATFORM_WINDOWS_DIR}/crypto/CertChain.cpp
)
# WinInet behind platform/Http.h.
set(PLATFORM_WINDOWS_HTTP_SOURCES
  ${PLATFORM_WINDOWS_DIR}/http/CookieJar.cpp
  ${PLATFORM_WINDOWS_DIR}/http/HttpExchange.cpp
  ${PLATFORM_WINDOWS_DIR}/http/HttpHandle.cpp
  ${PLATFORM_WINDOWS_DIR}/http/HttpRequest.cpp
  ${PLATFORM_WINDOWS_DIR}/http/HttpSession.cpp
  ${PLATFORM_WINDOWS_DIR}/http/HttpUrl.cpp
  ${PLATFORM_WINDOWS_DIR}/http/HttpErrors.cpp
)

add_library(platform STATIC
  ${PLATFORM_COMMON_SOURCES}
  ${PLATFORM_WINDOWS_SYSTEM_SOURCES}
  ${PLATFORM_WINDOWS_THREADS_SOURCES}
  ${PLATFORM_WINDOWS_GUI_SOURCES}
  ${PLATFORM_WINDOWS_CRYPTO_SOURCES}
  ${PLATFORM_WINDOWS_HTTP_SOURCES})
target_include_directories(platform PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
target_compile_features(platform PUBLIC cxx_std_20)
# The backend's own headers, and those of the code the same on every system.
target_include_directories(platform PRIVATE ${PLATFORM_WINDOWS_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/common)
# Only the backend sees <windows.h>; it keeps its min/max macros to itself.
target_compile_definitions(platform PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(platform PUBLIC Threads::Threads PRIVATE shell32 user32 gdi32 ws2_32 wininet wintrust crypt32 bcrypt)
upd_warnings(platform)
