#include "platform/gtk/xtest_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/text.h"

namespace varnisk::platform::gtk {
namespace {

constexpr unsigned kX11KeycodeOffset = 8;  // X key code = Linux input-event code + 8
constexpr std::uint16_t kLinuxTab = 15;
constexpr std::uint16_t kLinuxEnter = 28;
// Spare key codes are used in turn, so a client that reads the key map a little
// late still finds the character its key press was made for.
constexpr std::size_t kSpareRing = 16;

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display) XCloseDisplay(display);
  }
};
struct XFreeDeleter {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};

// Latin-1 characters have key symbols of their own value; the rest are Unicode key symbols.
KeySym keysym_of(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000u + c);
}

class XTestInjector final : public InputInjector {
 public:
  explicit XTestInjector(Display* display) : display_(display) {
    XDisplayKeycodes(display, &min_keycode_, &max_keycode_);
    find_spare_keycodes();
  }

  ~XTestInjector() override {
    Display* d = display_.get();
    for (unsigned keycode : keys_down_) XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    for (unsigned button : buttons_down_) XTestFakeButtonEvent(d, button, False, CurrentTime);
    for (auto& [keysym, keycode] : spare_of_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(d, keycode, 1, &none, 1);
    }
    XSync(d, False);
  }

  Status move_pointer(std::int32_t x, std::int32_t y) override {
    XTestFakeMotionEvent(display_.get(), -1, x, y, CurrentTime);
    XFlush(display_.get());
    return {};
  }

  Status button(MouseButton which, bool press) override {
    const unsigned number = which == MouseButton::Middle ? 2 : which == MouseButton::Right ? 3 : 1;
    XTestFakeButtonEvent(display_.get(), number, press ? True : False, CurrentTime);
    if (press) {
      buttons_down_.insert(number);
    } else {
      buttons_down_.erase(number);
    }
    XFlush(display_.get());
    return {};
  }

  Status wheel(std::int32_t vertical, std::int32_t horizontal) override {
    click_times(vertical > 0 ? 5 : 4, vertical);
    click_times(horizontal > 0 ? 7 : 6, horizontal);
    XFlush(display_.get());
    return {};
  }

  Status key(std::uint16_t linux_code, bool press) override {
    const int keycode = linux_code + static_cast<int>(kX11KeycodeOffset);
    if (keycode < min_keycode_ || keycode > max_keycode_) return fail("key code outside the keyboard's range");
    XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(keycode), press ? True : False, CurrentTime);
    if (press) {
      keys_down_.insert(static_cast<unsigned>(keycode));
    } else {
      keys_down_.erase(static_cast<unsigned>(keycode));
    }
    XFlush(display_.get());
    return {};
  }

  Status text(std::string_view utf8) override {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
      const char32_t c = core::next_code_point(utf8, pos);
      if (c == U'\t' || c == U'\n') {
        (void)key(c == U'\t' ? kLinuxTab : kLinuxEnter, true);
        (void)key(c == U'\t' ? kLinuxTab : kLinuxEnter, false);
        continue;
      }
      auto keycode = spare_for(keysym_of(c));
      if (!keycode) return fail(keycode.error());
      XTestFakeKeyEvent(display_.get(), *keycode, True, CurrentTime);
      XTestFakeKeyEvent(display_.get(), *keycode, False, CurrentTime);
    }
    XSync(display_.get(), False);
    return {};
  }

 private:
  void click_times(unsigned button, std::int32_t steps) {
    const std::int64_t count = steps < 0 ? -static_cast<std::int64_t>(steps) : steps;
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
      XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
    }
  }

  // Key codes the keyboard map leaves empty; they are lent to characters and given back at the end.
  void find_spare_keycodes() {
    int per_keycode = 0;
    const int count = max_keycode_ - min_keycode_ + 1;
    std::unique_ptr<KeySym, XFreeDeleter> owned(
        XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(min_keycode_), count, &per_keycode));
    if (!owned) return;
    const KeySym* map = owned.get();
    for (int k = max_keycode_; k >= min_keycode_ && spares_.size() < kSpareRing; --k) {
      bool empty = true;
      for (int i = 0; i < per_keycode; ++i) empty = empty && map[(k - min_keycode_) * per_keycode + i] == NoSymbol;
      if (empty) spares_.push_back(static_cast<KeyCode>(k));
    }
  }

  Result<KeyCode> spare_for(KeySym keysym) {
    if (auto it = spare_of_.find(keysym); it != spare_of_.end()) return it->second;
    if (spares_.empty()) return fail("no free key code for text");
    const KeyCode keycode = spares_[next_spare_++ % spares_.size()];
    std::erase_if(spare_of_, [keycode](const auto& entry) { return entry.second == keycode; });
    KeySym both[2] = {keysym, keysym};  // the same character with or without Shift
    XChangeKeyboardMapping(display_.get(), keycode, 2, both, 1);
    XSync(display_.get(), False);
    spare_of_[keysym] = keycode;
    return keycode;
  }

  std::unique_ptr<Display, DisplayCloser> display_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  std::set<unsigned> keys_down_;
  std::set<unsigned> buttons_down_;
  std::vector<KeyCode> spares_;
  std::size_t next_spare_ = 0;
  std::map<KeySym, KeyCode> spare_of_;
};

}  // namespace

std::unique_ptr<InputInjector> open_xtest_injector(const std::string& display_name) {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(display_name.c_str()));
  if (!display) return nullptr;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return nullptr;
  return std::make_unique<XTestInjector>(display.release());
}

InputInjection xtest_input_injection() {
  InputInjection injection;
  GdkDisplay* display = gdk_display_get_default();
  const std::string type = display ? G_OBJECT_TYPE_NAME(display) : "";
  if (type != "GdkX11Display") {
    injection.reason = type == "GdkWaylandDisplay" ? "wayland" : "no X11 display";
    return injection;
  }
  injection.supported = true;
  const std::string name = gdk_display_get_name(display);
  injection.make = [name] { return open_xtest_injector(name); };
  return injection;
}

}  // namespace varnisk::platform::gtk
