#pragma once
// What the shell asks of the account session above it: whether one runs (the
// memory saver waits for one).
namespace varnisk::shell {

class SessionStatus {
 public:
  virtual ~SessionStatus() = default;
  virtual bool session_running() const = 0;
};

}  // namespace varnisk::shell
