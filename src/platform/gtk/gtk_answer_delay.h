#pragma once
// Keeps a question deaf after it appears and after each return of the keyboard focus until the
// user has been still for a while, so that only an act made while the user could read it answers
// it: a click or a key meant for what was on the screen before (a run of clicks that a page timed
// for the spot where the question's button will be, a key held down) is not taken as the answer.
#include <gtk/gtk.h>

#include <chrono>

namespace varnisk::platform::gtk {

// Until `delay` has passed in quiet since the dialog was mapped or last regained focus, its
// response buttons are insensitive and its key presses are dropped (Escape aside: a refusal
// needs no wait); losing the focus makes it deaf again. Quiet means no key press and no press or
// release of a pointer button anywhere on the display (the X server's raw input, so a click on
// another window or a key typed elsewhere counts too), and no pointer button held down at its
// end: each one starts the stretch again, so a run of clicks at the spot of a button that is
// about to listen never answers it, however long the run. A key that is down when the dialog
// maps or when it starts to listen answers nothing until it has been let go. When it listens,
// the focus goes to the refusal (GTK_RESPONSE_CANCEL), so Enter or Space by habit refuses. The
// state lives with the dialog and goes with it.
void delay_answers(GtkDialog* dialog, std::chrono::milliseconds delay);

}  // namespace varnisk::platform::gtk
