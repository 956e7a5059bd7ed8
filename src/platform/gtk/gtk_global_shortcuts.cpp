/*
 * Registers system-wide shortcuts on X11 and reports presses to one handler, under the accelerator
 * text they were registered with. The requested match decides whether a shortcut goes through
 * keybinder into bindings_ or through X11ChordGrab into chords_, and both routes end in pressed().
 * A press that comes while no handler is set is dropped.
 */
#include "platform/gtk/gtk_global_shortcuts.h"

#include <gtk/gtk.h>
#include <keybinder.h>

namespace varnisk::platform::gtk {

// Keybinder holds raw pointers to the Binding objects, so they are unbound before bindings_ frees
// them.
GtkGlobalShortcuts::~GtkGlobalShortcuts() {
  for (auto& [accelerator, binding] : bindings_) {
    if (auto x11 = accelerator_to_x11(accelerator)) keybinder_unbind(x11->c_str(), on_shortcut);
  }
}

Status GtkGlobalShortcuts::register_shortcut(const std::string& accelerator, ShortcutMatch match) {
  auto x11 = accelerator_to_x11(accelerator);
  if (!x11) return fail(x11.error());
  GdkDisplay* display = gdk_display_get_default();
  if (!display || std::string(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display") {
    return fail("global shortcuts need X11");
  }
  if (bindings_.contains(accelerator) || chords_.contains(accelerator)) return fail("the keys are taken");
  if (match == ShortcutMatch::AnyOtherModifiers) {
    auto chord = X11ChordGrab::grab(*x11, [this, accelerator] { pressed(accelerator); });
    if (!chord) return fail(chord.error());
    chords_[accelerator] = std::move(*chord);
    return {};
  }
  if (!keybinder_ready_) {
    // Cooked accelerators never fire for "<Ctrl><Shift>H"; the switch only
    // holds when made after keybinder_init.
    keybinder_init();
    keybinder_set_use_cooked_accelerators(FALSE);
    keybinder_ready_ = true;
  }
  // On the heap, so the address keybinder keeps stays valid when the pointer moves into the map.
  // If binding fails, it is freed on return and nothing is recorded.
  auto binding = std::make_unique<Binding>(Binding{this, accelerator});
  if (!keybinder_bind(x11->c_str(), on_shortcut, binding.get())) return fail("the keys are taken");
  bindings_[accelerator] = std::move(binding);
  return {};
}

// An accelerator is in at most one of the two maps; an unknown one is ignored.
void GtkGlobalShortcuts::unregister_shortcut(const std::string& accelerator) {
  chords_.erase(accelerator);
  auto it = bindings_.find(accelerator);
  if (it == bindings_.end()) return;
  if (auto x11 = accelerator_to_x11(accelerator)) keybinder_unbind(x11->c_str(), on_shortcut);
  bindings_.erase(it);
}

void GtkGlobalShortcuts::set_handler(std::function<void(const std::string&, ShortcutState)> handler) {
  handler_ = std::move(handler);
}

void GtkGlobalShortcuts::on_shortcut(const char*, void* data) {
  auto* binding = static_cast<Binding*>(data);
  binding->owner->pressed(binding->accelerator);
}

void GtkGlobalShortcuts::pressed(std::string accelerator) {
  if (handler_) handler_(accelerator, ShortcutState::Pressed);
}

}  // namespace varnisk::platform::gtk
