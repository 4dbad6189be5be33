# The Windows backend of the layer, included by platform/CMakeLists.txt when
# the build is for Windows. Its sources by concern; code without system calls
# that still sits in the Linux folder is listed from there.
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
set(PLATFORM_WINDOWS_GUI_SOURCES
  ${PLATFORM_WINDOWS_DIR}/gui/Application.cpp
  ${PLATFORM_WINDOWS_DIR}/gui/MessageBox.cpp
)
# Authenticode: WinVerifyTrust and the checks it does not make.
set(PLATFORM_WINDOWS_CRYPTO_SOURCES
  ${PLATFORM_WINDOWS_DIR}/crypto/Authenticode.cpp
  ${PLATFORM_WINDOWS_DIR}/crypto/CertChain.cpp
  ${PLATFORM_WINDOWS_DIR}/crypto/SignedData.cpp
)
# WinInet behind platform/Http.h.
set(PLATFORM_WINDOWS_HTTP_SOURCES
)
# The same on both systems.
set(PLATFORM_SHARED_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/common/Component.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/common/Paths.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/common/SchedulePoint.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/linux/AuthenticodeFormat.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/linux/FormStore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/linux/Url.cpp
)

add_library(platform STATIC
  ${PLATFORM_SHARED_SOURCES}
  ${PLATFORM_WINDOWS_SYSTEM_SOURCES}
  ${PLATFORM_WINDOWS_THREADS_SOURCES}
  ${PLATFORM_WINDOWS_GUI_SOURCES}
  ${PLATFORM_WINDOWS_CRYPTO_SOURCES}
  ${PLATFORM_WINDOWS_HTTP_SOURCES})
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
# The backend's own headers, and those of the shared code still in linux/
# (ThreadContext.h, Spinner.h: no system calls).
target_include_directories(platform PRIVATE ${PLATFORM_WINDOWS_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/linux)
# Only the backend sees <windows.h>; it keeps its min/max macros to itself.
target_compile_definitions(platform PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(platform PUBLIC Threads::Threads PRIVATE shell32 user32 ws2_32 wintrust crypt32 bcrypt)
upd_warnings(platform)
