#pragma once
// What the rest of the program asks of the tray when something it shows changed.
// Any thread; nothing waits for the main thread.
namespace varnisk::tray {

class TrayRefresh {
 public:
  virtual ~TrayRefresh() = default;
  // Rebuilds the whole menu, then relabels it (accounts or the brand changed).
  virtual void refresh_tray() = 0;
  // Relabels the status line, the sync line and the sync toggle now.
  virtual void update_tray() = 0;
  // What the relabel shows may have changed: the next tick relabels.
  virtual void inputs_changed() = 0;
};

}  // namespace varnisk::tray
