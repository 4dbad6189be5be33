// The window toolkit on FLTK.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/Gui.h"

namespace platform::gui {

namespace {

Fl_Color ToFl(Color c) {
  return fl_rgb_color(c.r, c.g, c.b);
}

// FLTK names a face with a style character in front: ' ' plain, 'B' bold.
Fl_Font FontFor(const FontSpec& f) {
  static std::map<std::string, Fl_Font> fonts;
  static Fl_Font next = FL_FREE_FONT;
  const std::string name = (f.bold ? "B" : " ") + f.face;
  auto it = fonts.find(name);
  if (it != fonts.end()) return it->second;
  Fl_Font id = next++;
  Fl::set_font(id, strdup(name.c_str()));  // FLTK keeps the pointer
  fonts.emplace(name, id);
  return id;
}

// Texts are shown as they are: '@' would start a symbol in an FLTK label.
std::string LiteralLabel(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@') out.push_back('@');
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// A box whose caption is plain text: no '&' underlines, no symbols.
class TextBox : public Fl_Box {
 public:
  TextBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { clear_flag(SHORTCUT_LABEL); }

 protected:
  // The caption uses the whole box, as the measured height of a wrapping
  // label assumes (FLTK's own drawing keeps 3 pixels clear at each side of a
  // left-aligned caption).
  void draw() override {
    draw_box();
    draw_label(x(), y(), w(), h(), align());
  }
};

void ApplyFont(Fl_Widget* w, const FontSpec& f) {
  w->labelfont(FontFor(f));
  w->labelsize(f.pixels);
  w->labelcolor(ToFl(f.color));
}

class FlLabel final : public Label {
 public:
  FlLabel(Geometry g, const std::string& caption, const FontSpec& font, bool wordWrap)
      : box_(g.left, g.top, g.width, g.height), wrap_(wordWrap), minHeight_(g.height) {
    box_.box(FL_NO_BOX);  // transparent: the form's colour shows through
    ApplyFont(&box_, font);
    box_.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | (wordWrap ? FL_ALIGN_WRAP : 0));
    text_ = caption;
    Apply();
  }
  ~FlLabel() override { Fl::remove_timeout(&FlLabel::Flush, this); }

  void SetCaption(const std::string& text) override {
    text_ = text;
    if (pending_) return;
    // At most ~30 repaints a second; the last text is always shown.
    const auto now = std::chrono::steady_clock::now();
    const double since = std::chrono::duration<double>(now - lastPaint_).count();
    pending_ = true;
    Fl::add_timeout(std::max(0.0, kMinInterval - since), &FlLabel::Flush, this);
  }
  std::string Caption() const override { return text_; }
  Geometry Bounds() const override { return {box_.x(), box_.y(), box_.w(), box_.h()}; }

 private:
  static constexpr double kMinInterval = 1.0 / 30;
  static void Flush(void* self) { static_cast<FlLabel*>(self)->Apply(); }

  void Apply() {
    pending_ = false;
    lastPaint_ = std::chrono::steady_clock::now();
    // Repaint the old area too: the box draws no background of its own.
    if (box_.window() != nullptr)
      box_.window()->damage(FL_DAMAGE_ALL, box_.x(), box_.y(), box_.w(), box_.h());
    box_.copy_label(LiteralLabel(text_).c_str());
    if (wrap_) {
      fl_font(box_.labelfont(), box_.labelsize());
      int w = box_.w(), h = 0;
      fl_measure(box_.label(), w, h, 0);
      box_.size(box_.w(), std::max(minHeight_, h));
    }
    if (box_.window() != nullptr)
      box_.window()->damage(FL_DAMAGE_ALL, box_.x(), box_.y(), box_.w(), box_.h());
  }

  TextBox box_;
  bool wrap_;
  int minHeight_;
  std::string text_;
  bool pending_ = false;
  std::chrono::steady_clock::time_point lastPaint_{};
};

// A push button that draws a glyph beside its caption.
class GlyphButton : public Fl_Button {
 public:
  GlyphButton(Geometry g, const GlyphStrip& strip, GlyphLayout layout)
      : Fl_Button(g.left, g.top, g.width, g.height), layout_(layout), w_(strip.width), h_(strip.height) {
    for (int i = 0; i < strip.count; ++i) images_.push_back(MakeImage(strip, i));
  }

 protected:
  void draw() override {
    draw_box(value() ? FL_DOWN_BOX : FL_UP_BOX, color());
    Fl_RGB_Image* img = images_.empty() ? nullptr : images_[0].get();
    if (!active_r() && images_.size() > 1) img = images_[1].get();
    fl_font(labelfont(), labelsize());
    int tw = 0, th = 0;
    fl_measure(label(), tw, th, 0);
    const int off = value() ? 1 : 0;
    int gx;
    int textLeft, textWidth;
    if (layout_.margin >= 0) {
      gx = x() + layout_.margin;
      textLeft = gx + w_;
      textWidth = x() + w() - textLeft;
    } else {
      const int total = w_ + layout_.spacing + tw;
      gx = x() + (w() - total) / 2;
      textLeft = gx + w_ + layout_.spacing;
      textWidth = tw;
    }
    const int gy = y() + (h() - h_) / 2;
    if (img != nullptr) {
      if (!active_r() && images_.size() < 2) {
        std::unique_ptr<Fl_Image> dim(img->copy());
        dim->inactive();
        dim->draw(gx + off, gy + off);
      } else {
        img->draw(gx + off, gy + off);
      }
    }
    // Draws the caption with its '&' accelerator underlined, greyed when disabled.
    draw_label(textLeft + off, y() + off, textWidth, h(), FL_ALIGN_CENTER);
    if (Fl::focus() == this) draw_focus(FL_UP_BOX, x() + 2, y() + 2, w() - 4, h() - 4);
  }

 private:
  static std::unique_ptr<Fl_RGB_Image> MakeImage(const GlyphStrip& s, int index) {
    auto* pixels = new uchar[static_cast<size_t>(s.width * s.height * 4)]();
    for (int y = 0; y < s.height && y < static_cast<int>(s.rows.size()); ++y) {
      const std::string& row = s.rows[static_cast<size_t>(y)];
      for (int x = 0; x < s.width; ++x) {
        const size_t col = static_cast<size_t>(index * s.width + x);
        const char c = col < row.size() ? row[col] : '.';
        uchar* p = pixels + (y * s.width + x) * 4;
        auto it =
            std::find_if(s.palette.begin(), s.palette.end(), [c](const auto& e) { return e.first == c; });
        if (c == '.' || it == s.palette.end()) continue;
        p[0] = it->second.r;
        p[1] = it->second.g;
        p[2] = it->second.b;
        p[3] = 255;
      }
    }
    auto img = std::make_unique<Fl_RGB_Image>(pixels, s.width, s.height, 4);
    img->alloc_array = 1;  // the image frees the pixels
    return img;
  }

  GlyphLayout layout_;
  int w_, h_;
  std::vector<std::unique_ptr<Fl_RGB_Image>> images_;
};

class FlButton final : public Button {
 public:
  FlButton(Geometry g, const std::string& caption, const FontSpec& font, const GlyphStrip& glyph,
           GlyphLayout layout)
      : button_(g, glyph, layout) {
    button_.copy_label(caption.c_str());  // '&' marks the Alt accelerator
    ApplyFont(&button_, font);
    button_.callback(
        [](Fl_Widget*, void* self) {
          auto* b = static_cast<FlButton*>(self);
          if (b->OnClick) b->OnClick();
        },
        this);
  }
  void SetEnabled(bool enabled) override {
    if (enabled)
      button_.activate();
    else
      button_.deactivate();
  }
  bool Enabled() const override { return button_.active() != 0; }
  Geometry Bounds() const override { return {button_.x(), button_.y(), button_.w(), button_.h()}; }
  Fl_Button& widget() { return button_; }

 private:
  GlyphButton button_;
};

class FlPopupMenu final : public PopupMenu {
 public:
  explicit FlPopupMenu(const FontSpec& font) : menu_(0, 0, 1, 1) {
    menu_.hide();
    menu_.textfont(FontFor(font));
    menu_.textsize(font.pixels);
  }
  void AddItem(const std::string& caption, std::function<void()> onClick) override {
    if (caption == "-") {
      // FLTK draws a divider under the item before it.
      if (menu_.size() > 1) {
        auto* items = const_cast<Fl_Menu_Item*>(menu_.menu());
        items[menu_.size() - 2].flags |= FL_MENU_DIVIDER;
      }
      return;
    }
    handlers_.push_back(std::make_unique<std::function<void()>>(std::move(onClick)));
    menu_.add(
        caption.c_str(), 0,
        [](Fl_Widget*, void* fn) {
          auto* f = static_cast<std::function<void()>*>(fn);
          if (*f) (*f)();
        },
        handlers_.back().get());
  }
  void PopupBelow(Button& button) override {
    const Geometry g = button.Bounds();
    menu_.resize(g.left, g.top, g.width, g.height);
    menu_.popup();  // a plain menu button drops its menu below itself
  }

 private:
  Fl_Menu_Button menu_;
  std::vector<std::unique_ptr<std::function<void()>>> handlers_;
};

class FlForm final : public Form {
 public:
  FlForm(const std::string& caption, int w, int h, Color bg, const FontSpec& font)
      : window_(w, h), caption_(caption), font_(font) {
    window_.copy_label(caption_.c_str());
    window_.color(ToFl(bg));
    window_.size_range(w, h, w, h);  // fixed frame
    window_.callback(
        [](Fl_Widget* wgt, void*) {
          // Escape does nothing in a dialog without a cancel button; the close box closes.
          if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
          wgt->hide();
        },
        nullptr);
  }
  ~FlForm() override {
    window_.hide();
    // The controls are ours, not the window's: take them out of its group
    // without freeing them (Fl_Group::clear would delete them).
    while (window_.children() > 0) window_.remove(window_.children() - 1);
  }

  Label& AddLabel(Geometry g, const std::string& caption, const FontSpec& font, bool wordWrap) override {
    window_.begin();
    labels_.push_back(std::make_unique<FlLabel>(g, caption, font, wordWrap));
    window_.end();
    return *labels_.back();
  }
  Button& AddBitBtn(Geometry g, const std::string& caption, const FontSpec& font, const GlyphStrip& glyph,
                    GlyphLayout layout) override {
    window_.begin();
    buttons_.push_back(std::make_unique<FlButton>(g, caption, font, glyph, layout));
    window_.end();
    return *buttons_.back();
  }
  void AddPanel(Geometry g, const std::string& caption, const FontSpec& font, Color background) override {
    window_.begin();
    auto box = std::make_unique<TextBox>(g.left, g.top, g.width, g.height);
    box->box(FL_FLAT_BOX);
    box->color(ToFl(background));
    ApplyFont(box.get(), font);
    box->copy_label(LiteralLabel(caption).c_str());
    box->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    panels_.push_back(std::move(box));
    window_.end();
  }
  PopupMenu& AddPopupMenu() override {
    window_.begin();
    // Menus use a slightly larger face than the form, as desktop menus do.
    FontSpec menuFont = font_;
    menuFont.pixels = font_.pixels + 2;
    menus_.push_back(std::make_unique<FlPopupMenu>(menuFont));
    window_.end();
    return *menus_.back();
  }
  void ShowModal() override {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh);
    window_.position(sx + (sw - window_.w()) / 2, sy + (sh - window_.h()) / 2);
    window_.set_modal();
    window_.show();
    while (window_.shown()) Fl::wait();
  }
  void Close() override { window_.hide(); }

 private:
  Fl_Double_Window window_;
  std::string caption_;
  FontSpec font_;
  std::vector<std::unique_ptr<FlLabel>> labels_;
  std::vector<std::unique_ptr<FlButton>> buttons_;
  std::vector<std::unique_ptr<TextBox>> panels_;
  std::vector<std::unique_ptr<FlPopupMenu>> menus_;
};

}  // namespace

bool OpenDisplay() {
  if (fl_display != nullptr) return true;
  // FLTK ends the program when it cannot connect; ask Xlib first.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  fl_open_display(display);
  return true;
}

std::unique_ptr<Form> CreateForm(const std::string& caption, int clientWidth, int clientHeight,
                                 Color background, const FontSpec& font) {
  // Connect to the display now, while the program may still have a single
  // thread: Xlib then reads its input-method tables without locking the
  // file at every character (with the download worker already created, that
  // locking took about a tenth of the start-up's processor time).
  fl_open_display();
  return std::make_unique<FlForm>(caption, clientWidth, clientHeight, background, font);
}

}  // namespace platform::gui
