#include "platform/gtk/xtest_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/text.h"

namespace varnisk::platform::gtk {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr unsigned kX11KeycodeOffset = 8;  // X key code = Linux input-event code + 8
constexpr std::uint16_t kLinuxTab = 15;
constexpr std::uint16_t kLinuxEnter = 28;
// At most this many empty key codes are lent to characters the keyboard map lacks.
constexpr std::size_t kSpareLimit = 32;
// Every change of the keyboard map makes each X client reload the map and regrab
// its shortcut keys (our own main thread among them, about 2 ms each): a code is
// lent at most this often, so typing never floods them.
constexpr auto kLendSpacing = std::chrono::milliseconds(25);
// The modifiers and the layout group are looked at again after this many characters.
constexpr std::size_t kStateEvery = 32;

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
    load_keyboard_map();
  }

  ~XTestInjector() override {
    Display* d = display_.get();
    for (unsigned keycode : keys_down_) XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    for (unsigned button : buttons_down_) XTestFakeButtonEvent(d, button, False, CurrentTime);
    give_back_spares();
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

  // A character the keyboard map has on a key's first level is typed on that key
  // while no Shift, third-level modifier or other layout group is in force; any
  // other character gets an empty key code lent to it (both levels the
  // character, so a held Shift cannot change it), kept for the next time, so
  // ordinary text changes the map rarely or never. Each character reaches the
  // display before the next pause.
  Status text(std::string_view utf8, const TypingPause& pause) override {
    bool plain = false;
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < utf8.size(); ++count) {
      const char32_t c = core::next_code_point(utf8, pos);
      if (count % kStateEvery == 0) plain = look_at_keyboard();
      if (auto keycode = key_on_keyboard(c, plain)) {
        if (!pause(SteadyTime{})) return {};
        tap(*keycode);
        continue;
      }
      Spare* spare = spare_holding(keysym_of(c));
      if (!spare && spares_.empty()) return fail("no free key code for text");
      if (!pause(spare ? SteadyTime{} : last_lent_ + kLendSpacing)) return {};
      if (!spare) spare = &lend_spare(keysym_of(c));
      spare->used = ++uses_;
      tap(spare->keycode);
    }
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

  struct Spare {
    KeyCode keycode = 0;
    KeySym keysym = NoSymbol;  // lent to this character; none while free
    std::uint64_t used = 0;    // when it was typed last
  };

  // The key that types `c` as the keyboard stands, if there is one.
  std::optional<KeyCode> key_on_keyboard(char32_t c, bool plain) const {
    if (c == U'\t' || c == U'\n') {
      return static_cast<KeyCode>((c == U'\t' ? kLinuxTab : kLinuxEnter) + kX11KeycodeOffset);
    }
    if (!plain) return std::nullopt;
    const auto it = plain_.find(keysym_of(c));
    return it == plain_.end() ? std::nullopt : std::optional<KeyCode>(it->second);
  }

  // Press and release, and wait until the display has them.
  void tap(KeyCode keycode) {
    XTestFakeKeyEvent(display_.get(), keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_.get(), keycode, False, CurrentTime);
    XSync(display_.get(), False);
  }

  // The first level of every key (the lowest key code for a key symbol that
  // several keys carry), and the key codes to lend: those we lent that still
  // carry their character, then those that carry nothing.
  void load_keyboard_map() {
    std::map<KeyCode, Spare> lent;
    for (const Spare& spare : spares_) {
      if (spare.keysym != NoSymbol) lent.emplace(spare.keycode, spare);
    }
    plain_.clear();
    spares_.clear();
    int per_keycode = 0;
    const int count = max_keycode_ - min_keycode_ + 1;
    std::unique_ptr<KeySym, XFreeDeleter> owned(
        XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(min_keycode_), count, &per_keycode));
    if (!owned || per_keycode < 1) return;
    const auto syms_of = [&](int k) { return owned.get() + (k - min_keycode_) * per_keycode; };
    const auto carries_only = [&](int k, KeySym keysym) {
      return std::all_of(syms_of(k), syms_of(k) + per_keycode,
                         [keysym](KeySym s) { return s == NoSymbol || s == keysym; });
    };
    for (int k = min_keycode_; k <= max_keycode_; ++k) {
      const auto was = lent.find(static_cast<KeyCode>(k));
      if (was != lent.end() && syms_of(k)[0] == was->second.keysym && carries_only(k, was->second.keysym)) {
        spares_.push_back(was->second);  // still lent
      } else if (syms_of(k)[0] != NoSymbol) {
        plain_.emplace(syms_of(k)[0], static_cast<KeyCode>(k));
      }
    }
    for (int k = max_keycode_; k >= min_keycode_ && spares_.size() < kSpareLimit; --k) {
      if (carries_only(k, NoSymbol)) spares_.push_back(Spare{static_cast<KeyCode>(k)});
    }
  }

  // Whether a key's first level gives its character now: no Shift or
  // third-level modifier in force and the first layout group (Caps Lock turns
  // letters into capitals on a lent code as well). Someone else's change of the
  // keyboard map is taken in first.
  bool look_at_keyboard() {
    XkbStateRec state{};
    const bool read = XkbGetState(display_.get(), XkbUseCoreKbd, &state) == 0;  // after the round trip, events are in
    bool changed = false;
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard &&
          !(event.xmapping.count == 1 && is_spare(static_cast<KeyCode>(event.xmapping.first_keycode)))) {
        changed = true;
      }
    }
    if (changed) load_keyboard_map();
    return read && state.group == 0 && (state.mods & (ShiftMask | Mod5Mask)) == 0;
  }

  bool is_spare(KeyCode keycode) const {
    return std::any_of(spares_.begin(), spares_.end(), [keycode](const Spare& s) { return s.keycode == keycode; });
  }

  Spare* spare_holding(KeySym keysym) {
    auto it = std::find_if(spares_.begin(), spares_.end(), [keysym](const Spare& s) { return s.keysym == keysym; });
    return it == spares_.end() ? nullptr : &*it;
  }

  // The code typed longest ago now carries `keysym`, with or without Shift.
  Spare& lend_spare(KeySym keysym) {
    Spare& spare = *std::min_element(spares_.begin(), spares_.end(),
                                     [](const Spare& a, const Spare& b) { return a.used < b.used; });
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_.get(), spare.keycode, 2, both, 1);
    XSync(display_.get(), False);
    spare.keysym = keysym;
    last_lent_ = std::chrono::steady_clock::now();
    return spare;
  }

  void give_back_spares() {
    for (Spare& spare : spares_) {
      if (spare.keysym == NoSymbol) continue;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_.get(), spare.keycode, 1, &none, 1);
      spare.keysym = NoSymbol;
    }
  }

  std::unique_ptr<Display, DisplayCloser> display_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  std::set<unsigned> keys_down_;
  std::set<unsigned> buttons_down_;
  std::map<KeySym, KeyCode> plain_;  // key symbols on a key's first level
  std::vector<Spare> spares_;
  std::uint64_t uses_ = 0;
  SteadyTime last_lent_{};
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
