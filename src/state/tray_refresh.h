#pragma once
// What the rest of the program asks of the tray when something it shows changed. Declared
// here, below the subsystems, so the sync and the updater tell the tray themselves.
// Any thread; nothing waits for the main thread.
namespace varnisk::state {

class TrayRefresh {
 public:
  virtual ~TrayRefresh() = default;
  // Rebuilds the whole menu, then relabels it (accounts or the brand changed).
  virtual void refresh_tray() = 0;
  // Relabels the status line, the sync line and the sync toggle now.
  virtual void update_tray() = 0;
  // What the relabel shows may have changed: the next tick relabels.
  virtual void inputs_changed() = 0;
  // The updater's two items changed: the tray takes their labels from the updater now.
  virtual void update_items_changed() = 0;
};

}  // namespace varnisk::state
