#pragma once
// The tray's two update items: their labels, start a check, install the update a check found.
// The labels from any thread; the starts on the main thread, and the work runs off it.
#include "update/update_texts.h"

namespace varnisk::update {

class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  virtual void start_check() = 0;
  virtual void start_install() = 0;
  // The two items for the current status.
  virtual UpdateMenuLabels menu_labels() const = 0;
};

}  // namespace varnisk::update
