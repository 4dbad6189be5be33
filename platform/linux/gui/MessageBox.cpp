#include "platform/MessageBox.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// CR LF (and a lone CR) become the line breaks the GUI library draws.
std::string ToDisplayText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// FLTK treats '@' as a symbol prefix in labels; show the text as it is.
std::string EscapeLabel(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '@') out.push_back('@');
    out.push_back(c);
  }
  return out;
}

enum class Kind { Error, Confirm };

// One modal box; returns true when the first button (OK or Yes) was chosen.
bool RunBox(Kind kind, const std::string& message) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "%s: %s\n", kind == Kind::Error ? "Error" : "Confirm", message.c_str());
    return false;
  }
  const std::string text = EscapeLabel(ToDisplayText(message));
  fl_font(FL_HELVETICA, 14);
  int tw = 0, th = 0;
  fl_measure(text.c_str(), tw, th, 0);
  tw = std::clamp(tw, 200, 700);
  th = std::max(th, 40);
  const int icon = 40, pad = 14, bh = 28, bw = 84;
  const int w = pad + icon + pad + tw + 6 + pad;
  const int h = pad + th + pad + bh + pad;

  Fl_Double_Window win(w, h, kind == Kind::Error ? "Error" : "Confirm");
  win.set_modal();
  Fl_Box ic(pad, pad, icon, icon, kind == Kind::Error ? "!" : "?");
  ic.box(FL_OVAL_BOX);
  ic.color(kind == Kind::Error ? FL_RED : fl_rgb_color(0, 90, 200));
  ic.labelcolor(FL_WHITE);
  ic.labelfont(FL_HELVETICA_BOLD);
  ic.labelsize(26);
  // FLTK draws a left-aligned caption 3 pixels in from each side of its box.
  Fl_Box msg(pad + icon + pad, pad, tw + 6, th);
  msg.copy_label(text.c_str());
  msg.labelsize(14);
  msg.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP);

  int chosen = -1;  // -1: closed or Escape
  struct Choice {
    int* chosen;
    int value;
  };
  Choice first{&chosen, 0}, second{&chosen, 1};
  auto cb = [](Fl_Widget* wgt, void* data) {
    auto* c = static_cast<Choice*>(data);
    *c->chosen = c->value;
    wgt->window()->hide();
  };
  Fl_Return_Button* b1 = nullptr;
  Fl_Button* b2 = nullptr;
  if (kind == Kind::Error) {
    b1 = new Fl_Return_Button(w - pad - bw, h - pad - bh, bw, bh, "OK");
  } else {
    b1 = new Fl_Return_Button(w - pad - 2 * bw - 8, h - pad - bh, bw, bh, "&Yes");
    b2 = new Fl_Button(w - pad - bw, h - pad - bh, bw, bh, "&No");
    b2->callback(cb, &second);
  }
  b1->callback(cb, &first);
  win.end();
  win.callback([](Fl_Widget* wgt, void*) { wgt->hide(); });  // Escape and the close box
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh);
  win.position(sx + (sw - w) / 2, sy + (sh - h) / 2);
  win.show();
  b1->take_focus();
  while (win.shown()) Fl::wait();
  return chosen == 0;
}

}  // namespace

void GuiMessageBoxes::Error(const std::string& text) {
  RunBox(Kind::Error, text);
}

bool GuiMessageBoxes::Confirm(const std::string& text) {
  return RunBox(Kind::Confirm, text);
}

}  // namespace platform
