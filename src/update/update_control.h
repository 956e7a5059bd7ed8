#pragma once
// The tray's two update items: start a check, install the update a check found.
// Main thread; the work runs off it.
namespace varnisk::update {

class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  virtual void start_check() = 0;
  virtual void start_install() = 0;
};

}  // namespace varnisk::update
