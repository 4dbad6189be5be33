/*
 * Finds, reads and operates X windows by running command line tools and parsing what they print.
 * Window searches go through Visible(), which yields ids, and Geometry(), which turns an id into a
 * frame; the waiting functions repeat both until a match or the timeout. Screenshots are decoded
 * from a binary PPM into packed 8-bit RGB rows, and the pixel tests all read them through At().
 * Nothing is cached between calls, so a Window holds the frame as it was when it was read.
 */
#include "tests/support/XDriver.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace testsupport::x {

namespace {

// Reads one header number of a binary PPM, skipping blanks and comments.
bool PpmNumber(const std::string& s, size_t& pos, int& out) {
  // Blanks may be followed by a comment and a comment by more blanks or another comment, so both
  // are skipped in turn until neither is left.
  for (;;) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos < s.size() && s[pos] == '#') {
      while (pos < s.size() && s[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  const size_t start = pos;
  out = 0;
  // At most seven digits are taken, which keeps the value below 10,000,000 and within an int.
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 7)
    out = out * 10 + (s[pos++] - '0');
  return pos > start;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The ids of the visible top-level windows whose title matches `pattern`
// (a regular expression of xdotool's).
std::vector<std::string> Visible(const std::string& pattern) {
  // The exit code is not looked at: a search without a match simply gives an empty list. The
  // pattern stands in single quotes, so a quote inside it must already be escaped, as Exactly()
  // does.
  std::string out;
  Run("xdotool search --onlyvisible --maxdepth 1 --name '" + pattern + "' 2>/dev/null", &out);
  return Lines(out);
}

// A window title as a whole-title pattern: regular expression characters escaped.
std::string Exactly(const std::string& title) {
  // The title "Save?" becomes ^Save\?$, which matches neither "Save" nor "Save? now".
  std::string p = "^";
  for (char c : title) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) p.push_back('\\');
    if (c == '\'') {
      p += "'\\''";  // the pattern is put in single quotes on the command line
      continue;
    }
    p.push_back(c);
  }
  return p + "$";
}

bool Poll(const std::function<bool()>& found, milliseconds timeout) {
  return WaitUntil(found, timeout);
}

}  // namespace

std::string ToString(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

std::optional<Screenshot> Screenshot::Take() {
  std::string ppm;
  if (Run("import -window root -depth 8 ppm:- 2>/dev/null", &ppm) != 0) return std::nullopt;
  // Parsing starts behind the two characters "P6", which the next condition checks first.
  size_t pos = 2;
  int w = 0, h = 0, max = 0;
  // Only these two maxima are accepted because with them the first byte of a sample is its 8-bit
  // value, with no scaling needed.
  if (ppm.compare(0, 2, "P6") != 0 || !PpmNumber(ppm, pos, w) || !PpmNumber(ppm, pos, h) ||
      !PpmNumber(ppm, pos, max) || w <= 0 || h <= 0 || (max != 255 && max != 65535))
    return std::nullopt;
  ++pos;  // the one blank after the header
  const size_t bytesPerSample = max == 255 ? 1 : 2;
  const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * 3 * bytesPerSample;
  // Refuses a picture that was cut short, so the copy below cannot read past the end.
  if (ppm.size() < pos + need) return std::nullopt;
  Screenshot s;
  s.width_ = w;
  s.height_ = h;
  s.rgb_.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  // With two bytes per sample every second byte is taken: a sample 0x12 0x34 is stored as 0x12.
  for (size_t i = 0; i < s.rgb_.size(); ++i)
    s.rgb_[i] = static_cast<uint8_t>(ppm[pos + i * bytesPerSample]);  // high byte first
  return s;
}

Rgb Screenshot::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  // Rows follow each other without padding, three bytes a pixel: in a picture 10 wide, x 2 and y 1
  // give (1 * 10 + 2) * 3 = 36.
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

int Screenshot::Count(Rect r, Rgb c) const {
  return CountIf(r, [c](Rgb p) { return p == c; });
}

// Parts of `r` outside the picture are tested as black pixels, so they count when the test accepts
// black. A rectangle with no width or height gives 0.
int Screenshot::CountIf(Rect r, const std::function<bool(Rgb)>& test) const {
  int n = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x)
      if (test(At(x, y))) ++n;
  return n;
}

// Positions outside a picture read as black, so pictures of different sizes can be compared; an
// empty rectangle counts as the same.
bool Screenshot::Same(const Screenshot& other, Rect r) const {
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x)
      if (!(At(x, y) == other.At(x, y))) return false;
  return true;
}

bool Screenshot::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width_ << " " << height_ << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb_.data()), static_cast<std::streamsize>(rgb_.size()));
  return static_cast<bool>(out);
}

std::optional<Window> Geometry(const std::string& id) {
  std::string out;
  if (Run("xdotool getwindowgeometry --shell " + id + " 2>/dev/null", &out) != 0) return std::nullopt;
  Window w{id, {}};
  int found = 0;
  // The output has one KEY=value line per item; keys other than the four below are ignored.
  for (const std::string& line : Lines(out)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") w.frame.x = value, ++found;
    if (key == "Y") w.frame.y = value, ++found;
    if (key == "WIDTH") w.frame.w = value, ++found;
    if (key == "HEIGHT") w.frame.h = value, ++found;
  }
  // A partial answer is refused rather than returned with zeros for the fields that are absent.
  if (found != 4) return std::nullopt;
  return w;
}

std::optional<Window> WaitForWindow(const std::string& title, milliseconds timeout) {
  std::optional<Window> w;
  Poll(
      [&] {
        // A window can vanish between the search and the geometry query; it is then passed over
        // and the next id or the next round is tried.
        for (const std::string& id : Visible(Exactly(title)))
          if ((w = Geometry(id))) return true;
        return false;
      },
      timeout);
  return w;
}

std::optional<Window> WaitForUntitledAt(int x, int y, milliseconds timeout) {
  std::optional<Window> w;
  Poll(
      [&] {
        for (const std::string& id : Visible("^$")) {
          w = Geometry(id);
          if (w && w->frame.x == x && w->frame.y == y) return true;
        }
        // Drops a window found at another place, which would otherwise be returned after the
        // timeout.
        w.reset();
        return false;
      },
      timeout);
  return w;
}

// A window that has not appeared yet also counts as gone, so wait for it to appear before waiting
// for its end.
bool WaitForNoWindow(const std::string& title, milliseconds timeout) {
  return Poll([&] { return Visible(Exactly(title)).empty(); }, timeout);
}

// --sync holds the click back until the pointer has moved.
bool Click(int x, int y) {
  return Run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1") == 0;
}

// `keys` goes into the command unquoted, so several key names separated by blanks are typed in
// turn.
bool Keys(const Window& w, const std::string& keys) {
  // Without a window manager the focus is set directly; the keys then come
  // through the X test extension like a real keyboard's.
  return Run("xdotool windowfocus --sync " + w.id + " key --clearmodifiers " + keys) == 0;
}

bool RequestClose(const Window& w) {
  return Run("python3 '" + HelperScript() + "' close " + w.id) == 0;
}

std::string HelperScript() {
  return std::string(UPD_SOURCE_DIR) + "/tests/support/xwindow.py";
}

}  // namespace testsupport::x
