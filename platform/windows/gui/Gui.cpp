// The window toolkit on Win32: a top-level window that paints its labels and
// panels itself, owner-drawn push buttons for the glyphs, TrackPopupMenu for
// the popup menu.
#include "platform/Gui.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

namespace platform::gui {

namespace {

constexpr const char* kFormClass = "TFormWindow";
constexpr DWORD kFormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr int kFirstButtonId = 100;

COLORREF ToRef(Color c) {
  return RGB(c.r, c.g, c.b);
}

RECT ToRect(Geometry g) {
  return RECT{g.left, g.top, g.left + g.width, g.top + g.height};
}

bool HasFace(const std::string& face) {
  LOGFONTA wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynA(wanted.lfFaceName, face.c_str(), LF_FACESIZE);
  HDC dc = GetDC(nullptr);
  bool found = false;
  EnumFontFamiliesExA(
      dc, &wanted,
      [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM seen) -> int {
        *reinterpret_cast<bool*>(seen) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// The face, or a metric-compatible one when the system lacks it (Wine has
// no Arial of its own): the layout was made for the face's widths.
std::string FaceOrStandIn(const std::string& face) {
  static const std::map<std::string, std::string> kStandIns = {{"Arial", "Liberation Sans"}};
  auto it = kStandIns.find(face);
  if (it == kStandIns.end() || HasFace(face) || !HasFace(it->second)) return face;
  return it->second;
}

// The fonts of one form, made once for each face, size and weight.
class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  ~FontCache() {
    for (auto& entry : fonts_) DeleteObject(entry.second);
  }
  HFONT Get(const FontSpec& f) {
    const auto key = std::make_tuple(f.face, f.pixels, f.bold);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    // A negative height asks for the character height, as the form gives it.
    HFONT font = CreateFontA(-f.pixels, 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, FaceOrStandIn(f.face).c_str());
    fonts_.emplace(key, font);
    return font;
  }

 private:
  std::map<std::tuple<std::string, int, bool>, HFONT> fonts_;
};

// A lone CR or LF becomes CR LF: DrawText breaks lines at either, but a
// CR LF pair must stay one break.
std::string LineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

class WinForm;

class WinLabel final : public Label {
 public:
  WinLabel(WinForm& form, Geometry g, const std::string& caption, HFONT font, Color color, bool wordWrap)
      : form_(form),
        bounds_(g),
        minHeight_(g.height),
        font_(font),
        color_(color),
        wrap_(wordWrap),
        caption_(caption),
        text_(LineBreaks(caption)) {
    Fit();
  }
  void SetCaption(const std::string& text) override;
  std::string Caption() const override { return caption_; }
  Geometry Bounds() const override { return bounds_; }

  void Paint(HDC dc) const {
    RECT r = ToRect(bounds_);
    SelectObject(dc, font_);
    SetTextColor(dc, ToRef(color_));
    DrawTextA(dc, text_.c_str(), -1, &r, Format());
  }
  // Sets the text and returns the area to repaint: where it was and where it is.
  RECT Replace(const std::string& caption) {
    RECT old = ToRect(bounds_);
    caption_ = caption;
    text_ = LineBreaks(caption);
    Fit();
    RECT now = ToRect(bounds_), both{};
    UnionRect(&both, &old, &now);
    return both;
  }

 private:
  // A label that does not wrap shows its whole line, as one sized to its text.
  UINT Format() const { return DT_LEFT | DT_TOP | DT_NOPREFIX | (wrap_ ? DT_WORDBREAK : DT_NOCLIP); }
  // A wrapping label keeps its width and grows in height to fit its text.
  void Fit() {
    if (!wrap_) return;
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font_);
    RECT r{0, 0, bounds_.width, 0};
    DrawTextA(dc, text_.c_str(), -1, &r, Format() | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    bounds_.height = std::max(minHeight_, static_cast<int>(r.bottom - r.top));
  }

  WinForm& form_;
  Geometry bounds_;
  int minHeight_;
  HFONT font_;
  Color color_;
  bool wrap_;
  std::string caption_;
  std::string text_;  // as drawn: line breaks as CR LF
};

struct WinPanel {
  Geometry bounds;
  std::string text;
  HFONT font;
  Color ink, background;

  void Paint(HDC dc) const {
    RECT r = ToRect(bounds);
    HBRUSH brush = CreateSolidBrush(ToRef(background));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    SelectObject(dc, font);
    SetTextColor(dc, ToRef(ink));
    DrawTextA(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
};

class WinButton final : public Button {
 public:
  WinButton(HWND hwnd, const std::string& caption, HFONT font, Color ink, const GlyphStrip& glyph,
            GlyphLayout layout)
      : hwnd_(hwnd), caption_(caption), font_(font), ink_(ink), glyph_(glyph), layout_(layout) {}
  void SetEnabled(bool enabled) override { EnableWindow(hwnd_, enabled ? TRUE : FALSE); }
  bool Enabled() const override { return IsWindowEnabled(hwnd_) != FALSE; }
  Geometry Bounds() const override {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  HWND Handle() const { return hwnd_; }
  // The letter after '&' in the caption, lower case; 0 when there is none.
  char Accelerator() const {
    const size_t amp = caption_.find('&');
    if (amp == std::string::npos || amp + 1 >= caption_.size()) return 0;
    return static_cast<char>(std::tolower(static_cast<unsigned char>(caption_[amp + 1])));
  }
  void Click() {
    if (OnClick) OnClick();
  }

  void Draw(const DRAWITEMSTRUCT& item) const {
    const RECT full = item.rcItem;
    const int w = full.right - full.left, h = full.bottom - full.top;
    // Drawn off-screen first: no flicker while the state changes.
    HDC dc = CreateCompatibleDC(item.hDC);
    HBITMAP bitmap = CreateCompatibleBitmap(item.hDC, w, h);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    RECT r{0, 0, w, h};
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));

    HGDIOBJ oldFont = SelectObject(dc, font_);
    RECT measure{0, 0, 0, 0};
    DrawTextA(dc, caption_.c_str(), -1, &measure, DT_CALCRECT | DT_SINGLELINE);
    const int textWidth = measure.right - measure.left;
    const int off = pressed ? 1 : 0;
    int glyphLeft = 0;
    RECT text{};
    if (layout_.margin >= 0) {
      glyphLeft = layout_.margin;
      text = RECT{glyphLeft + glyph_.width, 0, w, h};
    } else {
      const int total = glyph_.width + layout_.spacing + textWidth;
      glyphLeft = (w - total) / 2;
      text = RECT{glyphLeft + glyph_.width + layout_.spacing, 0, glyphLeft + total, h};
    }
    DrawGlyph(dc, glyphLeft + off, (h - glyph_.height) / 2 + off, disabled);

    OffsetRect(&text, off, off);
    SetBkMode(dc, TRANSPARENT);
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (disabled) {
      // Engraved, as disabled captions are drawn.
      RECT lit = text;
      OffsetRect(&lit, 1, 1);
      SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
      DrawTextA(dc, caption_.c_str(), -1, &lit, format);
      SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    } else {
      SetTextColor(dc, ToRef(ink_));
    }
    DrawTextA(dc, caption_.c_str(), -1, &text, format);
    if ((item.itemState & ODS_FOCUS) != 0) {
      RECT focus{3, 3, w - 3, h - 3};
      DrawFocusRect(dc, &focus);
    }
    BitBlt(item.hDC, full.left, full.top, w, h, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }

 private:
  // The strip's first image, or its second when disabled; a strip of one
  // image is drawn grey when disabled.
  void DrawGlyph(HDC dc, int left, int top, bool disabled) const {
    const int index = disabled && glyph_.count > 1 ? 1 : 0;
    const bool grey = disabled && glyph_.count < 2;
    for (int y = 0; y < glyph_.height && y < static_cast<int>(glyph_.rows.size()); ++y) {
      const std::string& row = glyph_.rows[static_cast<size_t>(y)];
      for (int x = 0; x < glyph_.width; ++x) {
        const size_t col = static_cast<size_t>(index * glyph_.width + x);
        const char c = col < row.size() ? row[col] : '.';
        if (c == '.') continue;
        auto it = std::find_if(glyph_.palette.begin(), glyph_.palette.end(),
                               [c](const auto& e) { return e.first == c; });
        if (it == glyph_.palette.end()) continue;
        const COLORREF ink = grey ? GetSysColor(COLOR_BTNSHADOW) : ToRef(it->second);
        SetPixelV(dc, left + x, top + y, ink);
      }
    }
  }

  HWND hwnd_;
  std::string caption_;
  HFONT font_;
  Color ink_;
  GlyphStrip glyph_;
  GlyphLayout layout_;
};

class WinPopupMenu final : public PopupMenu {
 public:
  explicit WinPopupMenu(HWND owner) : owner_(owner), menu_(CreatePopupMenu()) {}
  ~WinPopupMenu() override { DestroyMenu(menu_); }
  WinPopupMenu(const WinPopupMenu&) = delete;
  WinPopupMenu& operator=(const WinPopupMenu&) = delete;

  void AddItem(const std::string& caption, std::function<void()> onClick) override {
    if (caption == "-") {
      AppendMenuA(menu_, MF_SEPARATOR, 0, nullptr);
      return;
    }
    handlers_.push_back(std::move(onClick));
    AppendMenuA(menu_, MF_STRING, handlers_.size(), caption.c_str());
  }

  void PopupBelow(Button& button) override {
    const Geometry g = button.Bounds();
    POINT corner{g.left, g.top + g.height};
    ClientToScreen(owner_, &corner);
    // A menu of a window that is not in the foreground would not close on a
    // click elsewhere.
    SetForegroundWindow(owner_);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                       corner.x, corner.y, 0, owner_, nullptr));
    PostMessageA(owner_, WM_NULL, 0, 0);
    if (chosen >= 1 && chosen <= handlers_.size() && handlers_[chosen - 1]) handlers_[chosen - 1]();
  }

 private:
  HWND owner_;
  HMENU menu_;
  std::vector<std::function<void()>> handlers_;
};

class WinForm final : public Form {
 public:
  WinForm(const std::string& caption, int width, int height, Color background, const FontSpec& font)
      : background_(CreateSolidBrush(ToRef(background))), font_(font), width_(width), height_(height) {
    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, kFormStyle, FALSE, kFormExStyle);
    hwnd_ = CreateWindowExA(kFormExStyle, kFormClass, caption.c_str(), kFormStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                            nullptr, GetModuleHandleA(nullptr), this);
  }
  ~WinForm() override {
    if (hwnd_ != nullptr) {
      SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    DeleteObject(background_);
  }
  WinForm(const WinForm&) = delete;
  WinForm& operator=(const WinForm&) = delete;

  Label& AddLabel(Geometry g, const std::string& caption, const FontSpec& font, bool wordWrap) override {
    labels_.push_back(std::make_unique<WinLabel>(*this, g, caption, fonts_.Get(font), font.color, wordWrap));
    Invalidate(ToRect(labels_.back()->Bounds()));
    return *labels_.back();
  }

  Button& AddBitBtn(Geometry g, const std::string& caption, const FontSpec& font, const GlyphStrip& glyph,
                    GlyphLayout layout) override {
    const int id = kFirstButtonId + static_cast<int>(buttons_.size());
    // Created in tab order: the order of the children is the order of Tab.
    HWND button = CreateWindowExA(0, "BUTTON", caption.c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, g.left, g.top, g.width,
                                  g.height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleA(nullptr), nullptr);
    HFONT hfont = fonts_.Get(font);
    SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
    buttons_.push_back(std::make_unique<WinButton>(button, caption, hfont, font.color, glyph, layout));
    return *buttons_.back();
  }

  void AddPanel(Geometry g, const std::string& caption, const FontSpec& font, Color background) override {
    panels_.push_back(WinPanel{g, caption, fonts_.Get(font), font.color, background});
    Invalidate(ToRect(g));
  }

  PopupMenu& AddPopupMenu() override {
    menus_.push_back(std::make_unique<WinPopupMenu>(hwnd_));
    return *menus_.back();
  }

  void ShowModal() override {
    if (hwnd_ == nullptr) return;
    // The whole window centred on the screen, frame included.
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    closed_ = false;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    FocusFirstButton();
    while (!closed_) {
      MSG msg;
      const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got == 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
        break;
      }
      if (got < 0) break;
      if (msg.message == WM_SYSCHAR && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd)) &&
          ClickAccelerator(static_cast<char>(msg.wParam)))
        continue;
      if (IsDialogMessageA(hwnd_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    ShowWindow(hwnd_, SW_HIDE);
  }

  void Close() override {
    closed_ = true;
    if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_HIDE);
    // Wakes the modal loop when it waits for a message.
    if (hwnd_ != nullptr) PostMessageA(hwnd_, WM_NULL, 0, 0);
  }

  void Invalidate(RECT r) {
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, &r, FALSE);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinForm*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      LRESULT result = 0;
      if (self->Handle(message, wParam, lParam, result)) return result;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }

 private:
  bool Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
      case WM_ERASEBKGND:
        result = 1;  // WM_PAINT covers everything
        return true;
      case WM_PAINT:
        Paint();
        return true;
      case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (WinButton* b = ButtonOf(item->hwndItem)) b->Draw(*item);
        result = TRUE;
        return true;
      }
      case WM_COMMAND: {
        // Owner-drawn buttons report a quick second click as a double click.
        const WORD code = HIWORD(wParam);
        if (code == BN_CLICKED || code == BN_DOUBLECLICKED)
          if (WinButton* b = ButtonOf(reinterpret_cast<HWND>(lParam)); b != nullptr && b->Enabled())
            b->Click();
        return true;  // Escape and Enter (IDCANCEL, IDOK) do nothing: no default or cancel button
      }
      case WM_CLOSE:
        Close();
        return true;
      default:
        return false;
    }
  }

  void Paint() {
    PAINTSTRUCT ps;
    HDC target = BeginPaint(hwnd_, &ps);
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, width_, height_);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
    RECT all{0, 0, width_, height_};
    FillRect(dc, &all, background_);
    SetBkMode(dc, TRANSPARENT);
    for (const WinPanel& p : panels_) p.Paint(dc);
    for (const auto& l : labels_) l->Paint(dc);
    const RECT& r = ps.rcPaint;
    BitBlt(target, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, r.left, r.top, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EndPaint(hwnd_, &ps);
  }

  WinButton* ButtonOf(HWND hwnd) {
    for (auto& b : buttons_)
      if (b->Handle() == hwnd) return b.get();
    return nullptr;
  }

  // Alt and a caption's underlined letter click that button when it is enabled.
  bool ClickAccelerator(char key) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    for (auto& b : buttons_) {
      if (b->Accelerator() != lower || !b->Enabled()) continue;
      b->Click();
      return true;
    }
    return false;
  }

  void FocusFirstButton() {
    for (auto& b : buttons_) {
      if (!b->Enabled()) continue;
      SetFocus(b->Handle());
      return;
    }
  }

  HWND hwnd_ = nullptr;
  HBRUSH background_;
  FontSpec font_;
  int width_, height_;
  bool closed_ = true;
  FontCache fonts_;
  std::vector<std::unique_ptr<WinLabel>> labels_;
  std::vector<std::unique_ptr<WinButton>> buttons_;
  std::vector<WinPanel> panels_;
  std::vector<std::unique_ptr<WinPopupMenu>> menus_;
};

void WinLabel::SetCaption(const std::string& text) {
  // The window repaints when its queue is empty: many captions set in a row
  // cost one repaint, of the last one.
  form_.Invalidate(Replace(text));
}

bool RegisterFormClass() {
  static const bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WinForm::WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.lpszClassName = kFormClass;
    return RegisterClassExA(&wc) != 0;
  }();
  return registered;
}

}  // namespace

bool OpenDisplay() {
  // Windows always has its desktop; a system without a display (Wine
  // without X) has no screen to measure.
  return GetSystemMetrics(SM_CXSCREEN) > 0 && GetSystemMetrics(SM_CYSCREEN) > 0;
}

std::unique_ptr<Form> CreateForm(const std::string& caption, int clientWidth, int clientHeight,
                                 Color background, const FontSpec& font) {
  RegisterFormClass();
  return std::make_unique<WinForm>(caption, clientWidth, clientHeight, background, font);
}

}  // namespace platform::gui
