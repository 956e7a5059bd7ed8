#include "platform/gtk/x11_chord_grab.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>

#include "core/log.h"

namespace varnisk::platform::gtk {
namespace {

// Shift, Lock, Control and Mod1 to Mod5: the modifier bits a key grab names.
constexpr unsigned kRealModifiers = 0xFF;

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
Window x_root() { return GDK_WINDOW_XID(gdk_get_default_root_window()); }

}  // namespace

// What GDK calls back: a key press on the root window, and a change of the
// keyboard map.
struct X11ChordGrabEvents {
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == KeyPress) static_cast<X11ChordGrab*>(data)->on_key_press(event->xkey.keycode, event->xkey.state);
    return GDK_FILTER_CONTINUE;
  }
  static void keys_changed(GdkKeymap*, gpointer data) { static_cast<X11ChordGrab*>(data)->on_keys_changed(); }
};

Result<std::unique_ptr<X11ChordGrab>> X11ChordGrab::grab(const std::string& accelerator,
                                                         std::function<void()> pressed) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("global shortcuts need X11");
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
  if (keyval == 0) return fail("kısayol");
  GdkModifierType real = modifiers;
  gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(display), &real);
  const unsigned mask = static_cast<unsigned>(real) & kRealModifiers;
  if (mask == 0) return fail("kısayol");  // a bare key is no chord
  std::unique_ptr<X11ChordGrab> grab(new X11ChordGrab(keyval, mask, std::move(pressed)));
  grab->keycodes_ = grab->keycodes_now();
  if (grab->keycodes_.empty()) return fail("the key is not on the keyboard");
  if (!grab->grab_keys()) return fail("the keys are taken");
  gdk_window_add_filter(gdk_get_default_root_window(), X11ChordGrabEvents::filter, grab.get());
  grab->keys_changed_ = g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed",
                                         G_CALLBACK(X11ChordGrabEvents::keys_changed), grab.get());
  return grab;
}

X11ChordGrab::X11ChordGrab(unsigned keyval, unsigned modifiers, std::function<void()> pressed)
    : keyval_(keyval), modifiers_(modifiers), pressed_(std::move(pressed)) {}

X11ChordGrab::~X11ChordGrab() {
  if (keys_changed_) g_signal_handler_disconnect(gdk_keymap_get_for_display(gdk_display_get_default()), keys_changed_);
  gdk_window_remove_filter(gdk_get_default_root_window(), X11ChordGrabEvents::filter, this);
  ungrab_keys();
}

// The key codes that give the key on the first level of the first group, as the
// chord is read.
std::vector<unsigned> X11ChordGrab::keycodes_now() const {
  std::vector<unsigned> out;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval_, &keys,
                                        &count)) {
    for (gint i = 0; i < count; ++i) {
      if (keys[i].group == 0 && keys[i].level == 0) out.push_back(keys[i].keycode);
    }
    g_free(keys);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool X11ChordGrab::grab_keys() {
  GdkDisplay* display = gdk_display_get_default();
  const unsigned others = kRealModifiers & ~modifiers_;
  for (unsigned keycode : keycodes_) {
    // Every subset of the other modifiers, the chord alone first.
    for (unsigned extra = 0;; extra = (extra - others) & others) {
      gdk_x11_display_error_trap_push(display);
      XGrabKey(x_display(), static_cast<int>(keycode), modifiers_ | extra, x_root(), False, GrabModeAsync,
               GrabModeAsync);
      const bool taken = gdk_x11_display_error_trap_pop(display) != 0;
      if (taken && extra == 0) {
        ungrab_keys();
        return false;
      }
      if (extra == others) break;
    }
  }
  return true;
}

void X11ChordGrab::ungrab_keys() {
  GdkDisplay* display = gdk_display_get_default();
  const unsigned others = kRealModifiers & ~modifiers_;
  gdk_x11_display_error_trap_push(display);
  for (unsigned keycode : keycodes_) {
    for (unsigned extra = 0;; extra = (extra - others) & others) {
      XUngrabKey(x_display(), static_cast<int>(keycode), modifiers_ | extra, x_root());
      if (extra == others) break;
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

void X11ChordGrab::on_key_press(unsigned keycode, unsigned state) {
  if ((state & modifiers_) != modifiers_) return;
  if (std::find(keycodes_.begin(), keycodes_.end(), keycode) == keycodes_.end()) return;
  // The handler may end this grab: it runs on a copy.
  const auto pressed = pressed_;
  pressed();
}

// The keyboard map changes often (the input thread lends key codes to
// characters): the grabs are redone only when the chord's key moved.
void X11ChordGrab::on_keys_changed() {
  auto now = keycodes_now();
  if (now == keycodes_) return;
  ungrab_keys();
  keycodes_ = std::move(now);
  if (!grab_keys()) {
    keycodes_.clear();
    core::log_warn("varnisk::app", "kısayol, tuş düzeni değişince yeniden alınamadı");
  }
}

}  // namespace varnisk::platform::gtk
