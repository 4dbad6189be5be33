#pragma once
// The hidden window that worker threads send their calls into the main
// thread to: class "TWinThreadWindow", a message-only window made on the main
// thread, message WM_THREADSYNC. Internal to the Windows backend.
#include "SystemHeaders.h"

namespace platform::detail {

inline constexpr UINT WM_THREADSYNC = 0x8FFF;
inline constexpr const char* kThreadWindowClass = "TWinThreadWindow";

// Registers the class and makes the window on the calling thread, which
// must be the main thread; nullptr on failure.
HWND CreateThreadWindow();
// Destroys the window (nullptr: nothing) and unregisters the class.
void DestroyThreadWindow(HWND window);

// The window procedure: serves the main-thread queue on WM_THREADSYNC.
LRESULT CALLBACK ThreadWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the main thread has run so far; main thread only.
unsigned long CallsServed() noexcept;
// A loop of ours begins a turn: calls are served again for a while.
void BeginTurn() noexcept;

}  // namespace platform::detail
