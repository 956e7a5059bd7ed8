#pragma once
// One running program per user: a second start hands its arguments and working
// folder to the first and ends. The channel is a Unix socket in a folder only
// the user can enter, and the first instance checks the peer's user id.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/main_loop.h"

namespace varnisk::platform {

// In the instance folder: whoever holds the lock is the running instance; the socket is its channel.
inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::string_view kInstanceSocketFile = "instance.sock";

struct SecondStart {
  std::vector<std::string> args;  // after the program path
  std::string cwd;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

// Unanswered: another instance holds the lock but did not take this start in
// time; the caller must end rather than run beside it.
enum class InstanceRole { Primary, HandedOver, Unanswered };

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  std::unique_ptr<SingleInstance> guard;  // Primary only: keep it alive while running
};

struct InstanceLimits {
  // The running instance's limit for one second start's whole message: a
  // client that sends slowly is dropped then, and holds up no other.
  std::chrono::milliseconds message{3000};
  // A second start's limit for handing itself over, retries included.
  std::chrono::milliseconds hand_over{10000};
};

// Claims the channel in `folder` (created with mode 0700). When another
// instance holds it, hands it `me` and returns HandedOver, or Unanswered when
// it did not take it within the limit. Otherwise listens and posts each
// second start to `loop`, where `on_second_start` runs.
Result<InstanceClaim> claim_single_instance(const std::string& folder, const SecondStart& me, MainLoop& loop,
                                            std::function<void(SecondStart)> on_second_start,
                                            InstanceLimits limits = {});

// "$XDG_RUNTIME_DIR/varnisk-hub", else a per-user folder under /tmp.
std::string default_instance_folder();

// The wire form of a second start, and back (strings are length-prefixed, so
// any byte may appear in an argument).
std::string encode_second_start(const SecondStart& start);
Result<SecondStart> decode_second_start(const std::string& bytes);

}  // namespace varnisk::platform
