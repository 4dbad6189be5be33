// The choice between the real message boxes and a stand-in (tests, a
// program run without a window), the same on every backend; each backend
// shows the real boxes its own way.
#include "platform/MessageBox.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<MessageBoxes*> g_boxes{nullptr};
}  // namespace

MessageBoxes& Boxes() {
  static GuiMessageBoxes real;
  MessageBoxes* b = g_boxes.load(std::memory_order_acquire);
  return b != nullptr ? *b : real;
}

void SetBoxes(MessageBoxes* boxes) {
  g_boxes.store(boxes, std::memory_order_release);
}

}  // namespace platform
