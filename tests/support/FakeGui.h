/*
 * Implements the GUI interfaces in memory, so that window code can be driven without a display.
 * The code under test builds its controls through FakeForm's Add functions, and the form owns
 * them. ShowModal then calls whileShown on the same thread, and that script finds buttons by
 * caption, clicks them and reads the public fields. A popup menu works the same way, through its
 * own onPopup hook. Both hooks have to be set before the call that opens the form or menu.
 */
#pragma once
// A window toolkit double: the controls remember their state, clicks are
// made by the test, and the modal loop runs a script the test gives.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Gui.h"

namespace testsupport {

class FakeLabel final : public platform::gui::Label {
 public:
  FakeLabel(platform::gui::Geometry g, std::string c, platform::gui::FontSpec f, bool wrap)
      : bounds(g), caption(std::move(c)), font(std::move(f)), wordWrap(wrap) {}
  void SetCaption(const std::string& text) override {
    caption = text;
    // Counts calls, not differences: setting the same text again still adds one. The constructor's
    // caption is not counted.
    ++captionChanges;
  }
  std::string Caption() const override { return caption; }
  platform::gui::Geometry Bounds() const override { return bounds; }
  platform::gui::Geometry bounds;
  std::string caption;
  platform::gui::FontSpec font;
  bool wordWrap;
  int captionChanges = 0;
};

class FakeButton final : public platform::gui::Button {
 public:
  FakeButton(platform::gui::Geometry g, std::string c, platform::gui::FontSpec f,
             platform::gui::GlyphStrip gl, platform::gui::GlyphLayout l)
      : bounds(g), caption(std::move(c)), font(std::move(f)), glyph(std::move(gl)), layout(l) {}
  void SetEnabled(bool e) override { enabled = e; }
  bool Enabled() const override { return enabled; }
  platform::gui::Geometry Bounds() const override { return bounds; }
  // A user's click: only an enabled button reacts.
  void Click() {
    // A disabled button, or one without a handler, swallows the click silently, so a test has to
    // look at the effect or at Enabled().
    if (enabled && OnClick) OnClick();
  }
  platform::gui::Geometry bounds;
  std::string caption;
  platform::gui::FontSpec font;
  platform::gui::GlyphStrip glyph;
  platform::gui::GlyphLayout layout;
  bool enabled = true;
};

struct FakePanel {
  platform::gui::Geometry bounds;
  std::string caption;
  platform::gui::FontSpec font;
  platform::gui::Color background;
};

class FakePopupMenu final : public platform::gui::PopupMenu {
 public:
  struct Item {
    std::string caption;
    std::function<void()> onClick;
  };
  void AddItem(const std::string& caption, std::function<void()> onClick) override {
    items.push_back({caption, std::move(onClick)});
  }
  void PopupBelow(platform::gui::Button& button) override {
    // The count and the button are recorded before the hook runs, so the hook can already check
    // them. The menu counts as open only while onPopup runs; without a hook the call returns at
    // once.
    ++popups;
    below = &button;
    if (onPopup) onPopup(*this);
  }
  // The user picks the item with that caption.
  void Pick(const std::string& caption) {
    // Runs each item with this caption that has a handler, and does nothing when none matches,
    // unlike FakeForm::Button, which throws.
    for (Item& i : items) {
      if (i.caption == caption && i.onClick) i.onClick();
    }
  }
  std::vector<Item> items;
  int popups = 0;
  // Not owned: it points at the button of the latest popup and is null before the first one.
  platform::gui::Button* below = nullptr;
  std::function<void(FakePopupMenu&)> onPopup;  // what the user does while it is open
};

class FakeForm final : public platform::gui::Form {
 public:
  FakeForm(std::string c, int w, int h, platform::gui::Color bg, platform::gui::FontSpec f)
      : caption(std::move(c)), width(w), height(h), background(bg), font(std::move(f)) {}
  platform::gui::Label& AddLabel(platform::gui::Geometry g, const std::string& c,
                                 const platform::gui::FontSpec& f, bool wrap) override {
    // Each control has its own allocation, so the reference returned here stays valid when later
    // additions make the vector grow.
    labels.push_back(std::make_unique<FakeLabel>(g, c, f, wrap));
    return *labels.back();
  }
  platform::gui::Button& AddBitBtn(platform::gui::Geometry g, const std::string& c,
                                   const platform::gui::FontSpec& f, const platform::gui::GlyphStrip& glyph,
                                   platform::gui::GlyphLayout layout) override {
    buttons.push_back(std::make_unique<FakeButton>(g, c, f, glyph, layout));
    return *buttons.back();
  }
  void AddPanel(platform::gui::Geometry g, const std::string& c, const platform::gui::FontSpec& f,
                platform::gui::Color bg) override {
    panels.push_back({g, c, f, bg});
  }
  platform::gui::PopupMenu& AddPopupMenu() override {
    menus.push_back(std::make_unique<FakePopupMenu>());
    return *menus.back();
  }
  // Runs the test's script as the user's actions while the form is shown.
  void ShowModal() override {
    shown = true;
    // Cleared on each showing, so a form can be shown again. After the return it still tells
    // whether the script led to a Close().
    closed = false;
    if (whileShown) whileShown(*this);
    shown = false;
  }
  // Only sets the flag: ShowModal returns when the script does, so script lines after a close
  // still run.
  void Close() override { closed = true; }

  // The button with that caption; throws when there is none.
  FakeButton& Button(const std::string& c) {
    // With several buttons of one caption, the first one added is returned.
    for (auto& b : buttons) {
      if (b->caption == c) return *b;
    }
    throw std::out_of_range("no button " + c);
  }

  std::string caption;
  int width, height;
  platform::gui::Color background;
  platform::gui::FontSpec font;
  std::vector<std::unique_ptr<FakeLabel>> labels;
  std::vector<std::unique_ptr<FakeButton>> buttons;
  std::vector<FakePanel> panels;
  std::vector<std::unique_ptr<FakePopupMenu>> menus;
  std::function<void(FakeForm&)> whileShown;
  bool shown = false, closed = false;
};

}  // namespace testsupport
