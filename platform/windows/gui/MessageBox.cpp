#include "platform/MessageBox.h"

#include "SystemHeaders.h"

namespace platform {

namespace {
// Without an owner the box is centred on the screen; task-modal, it blocks
// every window of the thread. Its modal loop delivers the workers' calls.
int Show(const std::string& text, const char* title, UINT kind) {
  return ::MessageBoxA(nullptr, text.c_str(), title, kind | MB_TASKMODAL | MB_SETFOREGROUND);
}
}  // namespace

void GuiMessageBoxes::Error(const std::string& text) {
  Show(text, "Error", MB_OK | MB_ICONERROR);
}

bool GuiMessageBoxes::Confirm(const std::string& text) {
  return Show(text, "Confirm", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace platform
