#include "threads/ThreadWindow.h"

namespace platform::detail {

HWND CreateThreadWindow() {
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = &ThreadWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kThreadWindowClass;
  ::RegisterClassA(&wc);  // a class left registered by an earlier window is used as it is
  // Message-only: never shown, and no broadcast reaches it.
  HWND w =
      ::CreateWindowExA(0, kThreadWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (w == nullptr) ::UnregisterClassA(kThreadWindowClass, instance);
  return w;
}

void DestroyThreadWindow(HWND window) {
  if (window == nullptr) return;
  ::DestroyWindow(window);
  ::UnregisterClassA(kThreadWindowClass, ::GetModuleHandleA(nullptr));
}

}  // namespace platform::detail
