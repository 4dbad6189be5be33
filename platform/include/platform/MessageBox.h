#pragma once
// The two modal message boxes of the program.
#include <memory>
#include <string>

namespace platform {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Modal box titled "Error" with the error icon and one button "OK".
  virtual void Error(const std::string& text) = 0;
  // Modal box titled "Confirm" with the question icon and the buttons "&Yes"
  // and "&No". Returns true only for Yes; No, Escape and the close box refuse.
  virtual bool Confirm(const std::string& text) = 0;
};

// The boxes in use: the real ones (GuiMessageBoxes) unless a test has set its own.
MessageBoxes& Boxes();
// Puts `boxes` in use (nullptr restores the real ones). Not owned.
void SetBoxes(MessageBoxes* boxes);

// Real boxes on the GUI library, centred on the screen; a CR LF in the text is
// a line break. While a box is open the main thread keeps serving its queue.
class GuiMessageBoxes final : public MessageBoxes {
 public:
  void Error(const std::string& text) override;
  bool Confirm(const std::string& text) override;
};

}  // namespace platform
