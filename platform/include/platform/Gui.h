#pragma once
// A small window toolkit in the GUI class library's place: one fixed-size
// dialog with labels, bitmap buttons, panels and a popup menu. The dialog
// logic talks only to these interfaces, so tests can drive it with doubles;
// CreateForm makes the real window (FLTK on Linux, a Win32 window on Windows).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::gui {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

struct FontSpec {
  std::string face = "Arial";  // a metric-compatible face stands in when it is missing
  int pixels = 11;             // character height in pixels
  bool bold = false;
  Color color{};
};

struct Geometry {
  int left = 0, top = 0, width = 0, height = 0;
};

// A strip of `count` images of width x height pixels, side by side; each
// character of `rows` is one pixel, looked up in `palette` ('.' is see-through).
struct GlyphStrip {
  int width = 0, height = 0, count = 1;
  std::vector<std::string> rows;
  std::vector<std::pair<char, Color>> palette;
};

// Where a button draws its glyph: `margin` pixels from the left edge, or
// centred together with the caption when margin is -1.
struct GlyphLayout {
  int margin = -1;
  int spacing = 4;
};

class Label {
 public:
  virtual ~Label() = default;
  // Sets the text; the window repaints it soon (repaints are coalesced, the
  // last text is always shown). A word-wrapping label grows in height to fit.
  virtual void SetCaption(const std::string& text) = 0;
  virtual std::string Caption() const = 0;
  virtual Geometry Bounds() const = 0;
};

class Button {
 public:
  virtual ~Button() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual Geometry Bounds() const = 0;
  std::function<void()> OnClick;  // runs on a click or the caption's Alt+letter
};

class PopupMenu {
 public:
  virtual ~PopupMenu() = default;
  // Adds an item; a caption of "-" is a separator.
  virtual void AddItem(const std::string& caption, std::function<void()> onClick) = 0;
  // Opens the menu with its top-left corner at the button's bottom-left corner
  // and returns once it is closed (the chosen item's handler has run by then).
  virtual void PopupBelow(Button& button) = 0;
};

class Form {
 public:
  virtual ~Form() = default;
  // Controls are created in tab order; the form owns them.
  virtual Label& AddLabel(Geometry g, const std::string& caption, const FontSpec& font, bool wordWrap) = 0;
  virtual Button& AddBitBtn(Geometry g, const std::string& caption, const FontSpec& font,
                            const GlyphStrip& glyph, GlyphLayout layout) = 0;
  // A flat stripe with its caption centred.
  virtual void AddPanel(Geometry g, const std::string& caption, const FontSpec& font, Color background) = 0;
  virtual PopupMenu& AddPopupMenu() = 0;
  // Shows the form centred on the screen and returns when it is closed
  // (Close, or the title bar's close box).
  virtual void ShowModal() = 0;
  virtual void Close() = 0;
};

// Connects to the display that the windows and the message boxes use. On
// success true (also when connected already). On failure (none set, or none
// that answers) false, and nothing has been shown or reported.
bool OpenDisplay();

// The real window: a fixed dialog frame with only the close box, client area
// of the given size. Needs a display.
std::unique_ptr<Form> CreateForm(const std::string& caption, int clientWidth, int clientHeight,
                                 Color background, const FontSpec& font);

}  // namespace platform::gui
