# The Windows backend: its sources and what they link. platform/CMakeLists.txt
# includes it in a Windows build and makes the one platform target.
set(PLATFORM_BACKEND_SOURCES
  system/Clock.cpp
  system/FileSystem.cpp
  system/Files.cpp
  system/LastError.cpp
  system/Process.cpp
  system/Shell.cpp
  system/Stream.cpp
  system/SystemError.cpp
  system/Text.cpp
  system/TimeZone.cpp
  threads/KillSwitch.cpp
  threads/MainThreadQueue.cpp
  threads/Thread.cpp
  threads/ThreadContext.cpp
  threads/ThreadWindow.cpp
  gui/Application.cpp
  gui/Gui.cpp
  gui/MessageBox.cpp
  crypto/Authenticode.cpp
  crypto/CertChain.cpp
  http/CookieJar.cpp
  http/HttpErrors.cpp
  http/HttpExchange.cpp
  http/HttpHandle.cpp
  http/HttpRequest.cpp
  http/HttpSession.cpp
  http/HttpTls.cpp
  http/HttpUrl.cpp
)
set(PLATFORM_BACKEND_SYSTEM_INCLUDES)
# Only the backend sees <windows.h>; it keeps its min/max macros to itself.
set(PLATFORM_BACKEND_DEFINITIONS WIN32_LEAN_AND_MEAN NOMINMAX)
set(PLATFORM_BACKEND_LIBRARIES shell32 user32 gdi32 ws2_32 wininet wintrust crypt32 bcrypt)
