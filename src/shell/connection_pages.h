#pragma once
// What the account session's event connection tells the pages: its state changes
// and a sign-in the server ended. From any thread; the window work goes to the main thread.
#include "state/state.h"

namespace varnisk::shell {

class ConnectionPages {
 public:
  virtual ~ConnectionPages() = default;
  // Sends "varnisk://desktop-state" with the state's name to the pages.
  virtual void announce_state(state::ConnState value) = 0;
  // Asks the main window's page, when that window exists, to link the desktop again.
  virtual void relink_main_window() = 0;
};

}  // namespace varnisk::shell
