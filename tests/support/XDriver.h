#pragma once
// Driving real windows on the (virtual) X display the way a user would, with
// the test machine's tools: xdotool finds windows, clicks and types;
// ImageMagick's import takes screenshots; tests/support/xwindow.py sends the
// close request a window manager sends when the title bar's close box is
// clicked (there is no window manager on the virtual display).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport::x {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::string ToString(Rgb c);  // "(r,g,b)"

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  Rect Offset(int dx, int dy) const { return {x + dx, y + dy, w, h}; }
  Rect Inset(int d) const { return {x + d, y + d, w - 2 * d, h - 2 * d}; }
};

// A picture of the whole screen.
class Screenshot {
 public:
  // On success the screen as it is now; nullopt when import fails.
  static std::optional<Screenshot> Take();
  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgb At(int x, int y) const;  // black outside the screen
  // How many pixels of `r` have the colour `c`, or pass `test`.
  int Count(Rect r, Rgb c) const;
  int CountIf(Rect r, const std::function<bool(Rgb)>& test) const;
  // True when the pixels of `r` are the same here and in `other`.
  bool Same(const Screenshot& other, Rect r) const;
  // Writes the picture as a PPM file (for a look after a failure).
  bool Save(const std::string& path) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> rgb_;
};

struct Window {
  std::string id;  // decimal X window id
  Rect frame;      // position on the screen and size of the client area
};

using std::chrono::milliseconds;

// Waits for a visible top-level window titled exactly `title`.
std::optional<Window> WaitForWindow(const std::string& title, milliseconds timeout);
// Waits for a visible top-level window without a title whose top-left corner
// is at x, y (a popup menu).
std::optional<Window> WaitForUntitledAt(int x, int y, milliseconds timeout);
// Waits until no visible window titled `title` is left.
bool WaitForNoWindow(const std::string& title, milliseconds timeout);
// The window's current place and size; nullopt when it is gone.
std::optional<Window> Geometry(const std::string& id);

// Moves the pointer to x, y on the screen and clicks the left button.
bool Click(int x, int y);
// Gives the window the keyboard focus and types `keys` (xdotool's key
// names, e.g. "alt+y").
bool Keys(const Window& w, const std::string& keys);
// Asks the window to close as its title bar's close box does.
bool RequestClose(const Window& w);

// The xwindow.py helper's path, for benchmarks that use it directly.
std::string HelperScript();

}  // namespace testsupport::x
