#pragma once
// What the tray's account items ask of the account commands. Main thread; nothing waits.
#include <string>

namespace varnisk::tray {

class AccountSwitch {
 public:
  virtual ~AccountSwitch() = default;
  // The sign-in page for one more account.
  virtual void add_account() = 0;
  // Makes `server` the active account.
  virtual void switch_account(const std::string& server) = 0;
};

}  // namespace varnisk::tray
