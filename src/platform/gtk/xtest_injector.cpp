#include "platform/gtk/xtest_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "platform/linux/held_input_record.h"

namespace varnisk::platform::gtk {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::string_view kControlLog = "varnisk::control";
constexpr unsigned kX11KeycodeOffset = 8;  // X key code = Linux input-event code + 8
constexpr std::uint16_t kLinuxTab = 15;
constexpr std::uint16_t kLinuxEnter = 28;
// At most this many empty key codes are lent to characters the keyboard map lacks.
constexpr std::size_t kSpareLimit = 32;
// Every change of the keyboard map makes each X client reload the map and regrab
// its shortcut keys (our own main thread among them, about 2 ms each): the map is
// changed at most this often (a code lent, or codes given back), so typing never floods them.
constexpr auto kMapSpacing = std::chrono::milliseconds(25);
// The modifiers and the layout group are looked at again after this many characters.
constexpr std::size_t kStateEvery = 32;

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
struct XFreeDeleter {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};

unsigned button_number(MouseButton which) {
  return which == MouseButton::Middle ? 2 : which == MouseButton::Right ? 3 : 1;
}

bool has_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
}

// The name GTK's display goes by, when it is an X11 one.
std::optional<std::string> gtk_x11_display_name() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") return std::nullopt;
  return std::string(gdk_display_get_name(display));
}

class XTestInjector final : public InputInjector {
 public:
  XTestInjector(Display* display, std::string display_name, const XTestOptions& options)
      : display_(display), display_name_(std::move(display_name)), keep_lent_(options.keep_lent) {
    if (!options.record.empty()) record_.emplace(options.record);
    XDisplayKeycodes(display, &min_keycode_, &max_keycode_);
    load_keyboard_map();
  }

  ~XTestInjector() override {
    Display* d = display_.get();
    for (unsigned keycode : keys_down_) XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    for (unsigned button : buttons_down_) XTestFakeButtonEvent(d, button, False, CurrentTime);
    give_back(std::chrono::steady_clock::time_point::max());
    XSync(d, False);
    keys_down_.clear();
    buttons_down_.clear();
    note_held();
  }

  Status move_pointer(std::int32_t x, std::int32_t y) override {
    XTestFakeMotionEvent(display_.get(), -1, x, y, CurrentTime);
    XFlush(display_.get());
    return {};
  }

  Status button(MouseButton which, bool press) override {
    const unsigned number = button_number(which);
    hold(buttons_down_, number, press, [&] { XTestFakeButtonEvent(display_.get(), number, press, CurrentTime); });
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
    const auto code = static_cast<unsigned>(keycode);
    hold(keys_down_, code, press, [&] { XTestFakeKeyEvent(display_.get(), code, press, CurrentTime); });
    return {};
  }

  // A character the keyboard map has on a key's first level is typed on that key
  // while no Shift, third-level modifier or other layout group is in force; any
  // other character gets an empty key code lent to it (both levels the
  // character, so a held Shift cannot change it), kept while it is typed, so
  // ordinary text changes the map rarely. Each character reaches the display
  // before the next pause.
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
      Spare* spare = spare_holding(character_keysym(c));
      if (!spare && spares_.empty()) return fail("no free key code for text");
      if (!pause(spare ? SteadyTime{} : last_change_ + kMapSpacing)) return {};
      if (!spare) spare = &lend_spare(character_keysym(c));
      spare->used = ++uses_;
      tap(spare->keycode);
      spare->typed = std::chrono::steady_clock::now();
    }
    return {};
  }

  // A lent code goes back once its character has not been typed for `keep_lent_`. The X
  // server has each character when `tap` returns, but the application it goes to reads the
  // keyboard map only when it comes to the key event (GTK does): a code given back at once
  // would reach it as nothing.
  std::optional<SteadyTime> give_back_unused() override {
    const auto now = std::chrono::steady_clock::now();
    if (now < last_change_ + kMapSpacing && lends()) return last_change_ + kMapSpacing;
    give_back(now - keep_lent_);
    std::optional<SteadyTime> next;
    for (const Spare& spare : spares_) {
      if (spare.keysym != NoSymbol && (!next || spare.typed + keep_lent_ < *next)) next = spare.typed + keep_lent_;
    }
    return next;
  }

 private:
  struct Spare {
    KeyCode keycode = 0;
    KeySym keysym = NoSymbol;  // lent to this character; none while free
    std::uint64_t used = 0;    // when it was typed last, in characters
    SteadyTime typed{};        // and in time
  };

  void click_times(unsigned button, std::int32_t steps) {
    const std::int64_t count = steps < 0 ? -static_cast<std::int64_t>(steps) : steps;
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
      XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
    }
  }

  // Presses or releases a key or button through `send`. The record names it before the
  // display has it down, and lets go of it only once its release is on its way.
  template <typename Send>
  void hold(std::set<unsigned>& down, unsigned code, bool press, Send send) {
    if (press && down.insert(code).second) note_held();
    send();
    XFlush(display_.get());
    if (!press && down.erase(code) > 0) note_held();
  }

  void note_held() {
    if (!record_) return;
    HeldInput held{display_name_, {}, {keys_down_.begin(), keys_down_.end()},
                   {buttons_down_.begin(), buttons_down_.end()}};
    for (const Spare& spare : spares_) {
      if (spare.keysym != NoSymbol) held.lent.push_back({spare.keycode, static_cast<std::uint32_t>(spare.keysym)});
    }
    record_->keep(held);
  }

  bool lends() const {
    return std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.keysym != NoSymbol; });
  }

  // The key that types `c` as the keyboard stands, if there is one.
  std::optional<KeyCode> key_on_keyboard(char32_t c, bool plain) const {
    if (c == U'\t' || c == U'\n') {
      return static_cast<KeyCode>((c == U'\t' ? kLinuxTab : kLinuxEnter) + kX11KeycodeOffset);
    }
    if (!plain) return std::nullopt;
    const auto it = plain_.find(character_keysym(c));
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
  // keyboard map is taken in first; our own lending and giving back are not theirs.
  bool look_at_keyboard() {
    XkbStateRec state{};
    const bool read = XkbGetState(display_.get(), XkbUseCoreKbd, &state) == 0;  // after the round trip, events are in
    bool changed = false;
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard &&
          !are_spares(event.xmapping.first_keycode, event.xmapping.count)) {
        changed = true;
      }
    }
    if (changed) load_keyboard_map();
    return read && state.group == 0 && (state.mods & (ShiftMask | Mod5Mask)) == 0;
  }

  bool are_spares(int first, int count) const {
    for (int k = first; k < first + count; ++k) {
      const auto is_k = [k](const Spare& s) { return s.keycode == k; };
      if (std::none_of(spares_.begin(), spares_.end(), is_k)) return false;
    }
    return count > 0;
  }

  Spare* spare_holding(KeySym keysym) {
    auto it = std::find_if(spares_.begin(), spares_.end(), [keysym](const Spare& s) { return s.keysym == keysym; });
    return it == spares_.end() ? nullptr : &*it;
  }

  // The code typed longest ago now carries `keysym`, with or without Shift. The record names it
  // before the display has it.
  Spare& lend_spare(KeySym keysym) {
    Spare& spare = *std::min_element(spares_.begin(), spares_.end(),
                                     [](const Spare& a, const Spare& b) { return a.used < b.used; });
    spare.keysym = keysym;
    note_held();
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_.get(), spare.keycode, 2, both, 1);
    XSync(display_.get(), False);
    last_change_ = std::chrono::steady_clock::now();
    return spare;
  }

  // The codes last typed before `typed_before` carry nothing again, one map change for each run
  // of consecutive codes; once the display has that the record lets go of them.
  void give_back(SteadyTime typed_before) {
    std::vector<KeyCode> codes;
    for (Spare& spare : spares_) {
      if (spare.keysym == NoSymbol || spare.typed >= typed_before) continue;
      codes.push_back(spare.keycode);
      spare.keysym = NoSymbol;
    }
    if (codes.empty()) return;
    std::sort(codes.begin(), codes.end());
    for (std::size_t first = 0; first < codes.size();) {
      std::size_t last = first + 1;
      while (last < codes.size() && codes[last] == codes[last - 1] + 1) ++last;
      const std::vector<KeySym> none(last - first, NoSymbol);
      XChangeKeyboardMapping(display_.get(), codes[first], 1, const_cast<KeySym*>(none.data()),
                             static_cast<int>(last - first));
      first = last;
    }
    XSync(display_.get(), False);  // the map is as it was before anyone asks again
    last_change_ = std::chrono::steady_clock::now();
    note_held();
  }

  DisplayPtr display_;
  const std::string display_name_;
  const std::chrono::milliseconds keep_lent_;
  std::optional<HeldInputRecord> record_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  std::set<unsigned> keys_down_;
  std::set<unsigned> buttons_down_;
  std::map<KeySym, KeyCode> plain_;  // key symbols on a key's first level
  std::vector<Spare> spares_;
  std::uint64_t uses_ = 0;
  SteadyTime last_change_{};  // of the keyboard map, by us
};

// What undoing a record did, and what of it was left alone.
struct Undone {
  int codes = 0, keys = 0, buttons = 0;
  int foreign_codes = 0;  // not a character's key symbol: never lent by the program
  int changed_codes = 0;  // no longer carrying the character as lent (someone changed it since)
  int keys_up = 0, buttons_up = 0;  // not down now
};

// Releases the keys the record names that are down now.
void release_left_keys(Display* display, const std::vector<unsigned>& keys, int min_keycode, int max_keycode,
                       Undone& undone) {
  char keymap[32] = {};
  XQueryKeymap(display, keymap);
  for (unsigned k : keys) {
    const bool in_range = static_cast<int>(k) >= min_keycode && static_cast<int>(k) <= max_keycode;
    if (!in_range || (keymap[k / 8] & (1 << (k % 8))) == 0) {
      ++undone.keys_up;
      continue;
    }
    XTestFakeKeyEvent(display, k, False, CurrentTime);
    ++undone.keys;
  }
}

// Releases the pointer buttons the record names that are down now.
void release_left_buttons(Display* display, const std::vector<unsigned>& buttons, Undone& undone) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  for (unsigned b : buttons) {
    if ((mask & (Button1Mask << (b - 1))) == 0) {
      ++undone.buttons_up;
      continue;
    }
    XTestFakeButtonEvent(display, b, False, CurrentTime);
    ++undone.buttons;
  }
}

// Whether `keycode` carries `keysym` as the injector lends it: on both of its first levels, and
// nothing else.
bool carries_as_lent(Display* display, unsigned keycode, KeySym keysym) {
  int per_keycode = 0;
  std::unique_ptr<KeySym, XFreeDeleter> syms(XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &per_keycode));
  if (!syms || per_keycode < 2 || syms.get()[0] != keysym || syms.get()[1] != keysym) return false;
  return std::all_of(syms.get(), syms.get() + per_keycode, [&](KeySym s) { return s == NoSymbol || s == keysym; });
}

// Empties the key codes the record names as lent that carry their character as lent. Only a
// character's key symbol is ever lent: a record that names another (Escape, Return, Control_L)
// did not come from a lending, and that key stays as it is; so does a code someone changed since.
void give_back_left_codes(Display* display, const std::vector<LentKey>& lent, int min_keycode, int max_keycode,
                          Undone& undone) {
  for (const LentKey& l : lent) {
    if (!is_character_keysym(l.keysym)) {
      ++undone.foreign_codes;
      continue;
    }
    const bool in_range = static_cast<int>(l.keycode) >= min_keycode && static_cast<int>(l.keycode) <= max_keycode;
    if (!in_range || !carries_as_lent(display, l.keycode, l.keysym)) {
      ++undone.changed_codes;
      continue;
    }
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, static_cast<int>(l.keycode), 1, &none, 1);
    ++undone.codes;
  }
}

// What a record names that the display still has as the program left it: lent codes that carry
// only their character, keys and buttons still down. Gives them back and releases them.
Undone undo_left(Display* display, const HeldInput& left) {
  int min_keycode = 8, max_keycode = 255;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  Undone undone;
  release_left_keys(display, left.keys, min_keycode, max_keycode, undone);
  release_left_buttons(display, left.buttons, undone);
  give_back_left_codes(display, left.lent, min_keycode, max_keycode, undone);
  XSync(display, False);
  return undone;
}

// "2 tuş kodu, 1 tuş" from the counts that are not zero, or the empty text.
std::string counted(std::initializer_list<std::pair<int, std::string_view>> parts) {
  std::string out;
  for (const auto& [count, what] : parts) {
    if (count == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(count) + " " + std::string(what);
  }
  return out;
}

void log_undone(const Undone& undone) {
  core::log_info(kControlLog, "yarıda kalan uzaktan denetimin girişi geri alındı: " + std::to_string(undone.codes) +
                                  " tuş kodu, " + std::to_string(undone.keys) + " tuş, " +
                                  std::to_string(undone.buttons) + " düğme");
  const std::string ignored = counted({{undone.foreign_codes, "karakter olmayan tuş kodu"},
                                       {undone.changed_codes, "o günden beri değişmiş tuş kodu"},
                                       {undone.keys_up, "basılı olmayan tuş"},
                                       {undone.buttons_up, "basılı olmayan düğme"}});
  if (!ignored.empty()) core::log_warn(kControlLog, "tutulan giriş kaydında yok sayılanlar: " + ignored);
}

}  // namespace

std::unique_ptr<InputInjector> open_xtest_injector(const std::string& display_name, const XTestOptions& options) {
  DisplayPtr display(XOpenDisplay(display_name.c_str()));
  if (!display || !has_xtest(display.get())) return nullptr;
  return std::make_unique<XTestInjector>(display.release(), display_name, options);
}

InputInjection xtest_input_injection(const XTestOptions& options) {
  InputInjection injection;
  GdkDisplay* display = gdk_display_get_default();
  const auto name = gtk_x11_display_name();
  if (!name) {
    const std::string type = display ? G_OBJECT_TYPE_NAME(display) : "";
    injection.reason = type == "GdkWaylandDisplay" ? "wayland" : "no X11 display";
    return injection;
  }
  injection.supported = true;
  injection.make = [name = *name, options] { return open_xtest_injector(name, options); };
  return injection;
}

void give_back_left_input(const std::string& record) {
  const auto name = gtk_x11_display_name();
  if (!name) return;
  auto left = read_left_input(record);
  if (!left) return;
  if (left->display != *name) {
    // Another display's state is not ours to reach from here; a start on that display gives it back.
    core::log_info(kControlLog, "başka bir ekranda kalan uzaktan giriş kaydına dokunulmadı: " + left->display);
    return;
  }
  DisplayPtr display(XOpenDisplay(name->c_str()));
  if (!display || !has_xtest(display.get())) return;
  const Undone undone = undo_left(display.get(), *left);
  remove_held_input_record(record);
  log_undone(undone);
}

}  // namespace varnisk::platform::gtk
