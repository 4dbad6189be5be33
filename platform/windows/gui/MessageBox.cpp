// The two boxes as system message boxes, owned by the open form so that it
// stays disabled while one is up. Their modal loops dispatch the messages
// that workers send to the main thread, so worker calls are served meanwhile.
#include "platform/MessageBox.h"

#include <windows.h>

#include <atomic>

#include "gui/FormWindow.h"

namespace platform {

namespace {

std::atomic<MessageBoxes*> g_boxes{nullptr};

int Show(const std::string& text, const char* title, UINT type) {
  return MessageBoxA(gui::ModalFormWindow(), text.c_str(), title, type | MB_SETFOREGROUND);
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
  // Yes and No only: Escape and the close box are not offered, as in a Yes/No box.
  return Show(text, "Confirm", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace platform
