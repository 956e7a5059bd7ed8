#pragma once
// What the account commands ask of the secure-browser windows when a session ends.

namespace varnisk::securebrowser {

class SecureBrowserWindows {
 public:
  virtual ~SecureBrowserWindows() = default;
  // Every secure-browser window closes and the gateway is cut off; any thread (the work runs on the main thread).
  virtual void close_all() = 0;
};

}  // namespace varnisk::securebrowser
