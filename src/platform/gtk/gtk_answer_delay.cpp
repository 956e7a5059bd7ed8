#include "platform/gtk/gtk_answer_delay.h"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <memory>
#include <set>

#include "platform/gtk/x11_press_watch.h"

namespace varnisk::platform::gtk {
namespace {

class AnswerDelay {
 public:
  AnswerDelay(GtkDialog* dialog, std::chrono::milliseconds delay) : dialog_(dialog), delay_(delay) {}
  ~AnswerDelay() { stop(); }
  AnswerDelay(const AnswerDelay&) = delete;
  AnswerDelay& operator=(const AnswerDelay&) = delete;

  // Presses and keys anywhere on the display, not only those GTK gives the dialog.
  void watch_presses() {
    presses_ = X11PressWatch::open(gtk_widget_get_display(GTK_WIDGET(dialog_)), [this] { saw_press(); });
  }
  void deafen() {
    stop_timer();
    counting_ = false;
    set_listening(false);
  }
  // Deaf now, listening once the delay has passed without another restart or a loss of focus.
  void restart() {
    deafen();
    note_keys_down();
    counting_ = true;
    timer_ = g_timeout_add(static_cast<guint>(delay_.count()), &AnswerDelay::on_timer, this);
  }
  // A press or key while the quiet stretch is counted: it was no answer, and what follows it
  // must wait a whole stretch again (a run of clicks at the spot of the allow button ends first).
  // Once it listens, the press is the answer and goes to the dialog as it is.
  void saw_press() {
    if (counting_) restart();
  }
  bool drops_key(guint16 code, guint keyval) {
    if (held_.contains(code)) return true;  // down since before the dialog listened: not an answer
    if (listening_) return false;
    held_.insert(code);  // held on until it listens, it would be no fresh press either
    saw_press();
    return keyval != GDK_KEY_Escape;
  }
  void key_released(guint16 code) { held_.erase(code); }
  // The timer and the watch must not outlive the widgets they touch.
  void stop() {
    stop_timer();
    presses_.reset();
  }

 private:
  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<AnswerDelay*>(data);
    self->timer_ = 0;
    self->quiet_stretch_ended();
    return G_SOURCE_REMOVE;
  }
  void stop_timer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }
  // A press the X server handled before now may not have reached us yet: fetched first, it
  // starts the stretch again. A button still held down is no quiet either.
  void quiet_stretch_ended() {
    if (presses_) presses_->catch_up();
    if (timer_) return;  // a press started the stretch again
    if (presses_ && presses_->button_down()) {
      restart();
      return;
    }
    counting_ = false;
    listen();
  }
  void listen() {
    note_keys_down();
    set_listening(true);
    if (GtkWidget* refuse = gtk_dialog_get_widget_for_response(dialog_, GTK_RESPONSE_CANCEL)) {
      gtk_widget_grab_focus(refuse);
    }
  }
  void set_listening(bool on) {
    listening_ = on;
    gtk_dialog_set_response_sensitive(dialog_, GTK_RESPONSE_OK, on);
    gtk_dialog_set_response_sensitive(dialog_, GTK_RESPONSE_CANCEL, on);
  }
  // Keys already down (the user's or injected ones) are taken as held from before.
  void note_keys_down() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog_));
    if (!GDK_IS_X11_DISPLAY(display)) return;
    char keys[32] = {};
    XQueryKeymap(GDK_DISPLAY_XDISPLAY(display), keys);
    for (unsigned code = 0; code < 256; ++code) {
      if (keys[code / 8] & (1 << (code % 8))) held_.insert(static_cast<guint16>(code));
    }
  }

  GtkDialog* dialog_;
  const std::chrono::milliseconds delay_;
  guint timer_ = 0;
  bool counting_ = false;  // a quiet stretch is being counted (deaf, and not for want of focus)
  bool listening_ = false;
  std::set<guint16> held_;
  std::unique_ptr<X11PressWatch> presses_;
};

AnswerDelay* state_of(gpointer data) { return static_cast<AnswerDelay*>(data); }

// Presses GTK hands the dialog, seen before any of its widgets (a button that does not listen
// yet drops them): the same count on a display without the X11 watch.
void hear_own_presses(GtkDialog* dialog, AnswerDelay* state) {
  GtkGesture* presses = gtk_gesture_multi_press_new(GTK_WIDGET(dialog));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses), GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
                     state_of(data)->saw_press();
                   }),
                   state);
  // The gesture lives as long as the dialog.
  g_object_set_data_full(G_OBJECT(dialog), "varnisk-answer-presses", presses, g_object_unref);
}

}  // namespace

void delay_answers(GtkDialog* dialog, std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  auto* state = new AnswerDelay(dialog, delay);
  g_object_set_data_full(G_OBJECT(dialog), "varnisk-answer-delay", state,
                         [](gpointer data) { delete state_of(data); });
  state->deafen();
  state->watch_presses();
  hear_own_presses(dialog, state);
  // Mapped: the moment it can first be seen (a window manager may map it later than it was shown).
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     state_of(data)->restart();
                     return gboolean{GDK_EVENT_PROPAGATE};
                   }),
                   state);
  g_signal_connect(dialog, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer data) {
                     state_of(data)->restart();
                     return gboolean{GDK_EVENT_PROPAGATE};
                   }),
                   state);
  g_signal_connect(dialog, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer data) {
                     state_of(data)->deafen();
                     return gboolean{GDK_EVENT_PROPAGATE};
                   }),
                   state);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) {
                     const bool drop = state_of(data)->drops_key(event->hardware_keycode, event->keyval);
                     return gboolean{drop ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE};
                   }),
                   state);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) {
                     state_of(data)->key_released(event->hardware_keycode);
                     return gboolean{GDK_EVENT_PROPAGATE};
                   }),
                   state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { state_of(data)->stop(); }), state);
}

}  // namespace varnisk::platform::gtk
