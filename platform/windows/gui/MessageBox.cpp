#include "platform/MessageBox.h"

#include <atomic>

#include "SystemHeaders.h"

namespace platform {

namespace {
std::atomic<MessageBoxes*> g_boxes{nullptr};

// Without an owner the box is centred on the screen; task-modal, it blocks
// every window of the thread. Its modal loop delivers the workers' calls.
int Show(const std::string& text, const char* title, UINT kind) {
  return ::MessageBoxA(nullptr, text.c_str(), title, kind | MB_TASKMODAL | MB_SETFOREGROUND);
}
}  // namespace

MessageBoxes& Boxes() {
  static GuiMessageBoxes real;
  MessageBoxes* b = g_boxes.load(std::memory_order_acquire);
  return b != nullptr ? *b : real;
}

void SetBoxes(MessageBoxes* boxes) {
  g_boxes.store(boxes, std::memory_order_release);
}

void GuiMessageBoxes::Error(const std::string& text) {
  Show(text, "Error", MB_OK | MB_ICONERROR);
}

bool GuiMessageBoxes::Confirm(const std::string& text) {
  return Show(text, "Confirm", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace platform
