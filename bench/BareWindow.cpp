// The reference for the dialog's start-up: a bare FLTK program that paints
// one empty window of the dialog's size and colour, centred like it.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

int main() {
  Fl_Double_Window window(538, 244, "Bare window");
  window.color(fl_rgb_color(0, 128, 128));
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh);
  window.position(sx + (sw - window.w()) / 2, sy + (sh - window.h()) / 2);
  window.show();
  return Fl::run();
}
