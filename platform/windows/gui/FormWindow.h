#pragma once
// What the message boxes need to know of the form: the window that owns them.
#include <windows.h>

namespace platform::gui {

// The form shown modally at the moment, or null when none is open.
HWND ModalFormWindow() noexcept;

}  // namespace platform::gui
