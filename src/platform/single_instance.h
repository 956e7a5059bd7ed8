#pragma once
// One running program per user: a second start hands its arguments and working
// folder to the first and ends. The channel is a Unix socket in a folder only
// the user can enter, and the first instance checks the peer's user id.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/main_loop.h"

namespace varnisk::platform {

struct SecondStart {
  std::vector<std::string> args;  // after the program path
  std::string cwd;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

enum class InstanceRole { Primary, HandedOver };

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  std::unique_ptr<SingleInstance> guard;  // Primary only: keep it alive while running
};

// Claims the channel in `folder` (created with mode 0700). When another
// instance answers, hands it `me` and returns HandedOver. Otherwise listens and
// posts each second start to `loop`, where `on_second_start` runs.
Result<InstanceClaim> claim_single_instance(const std::string& folder, const SecondStart& me, MainLoop& loop,
                                            std::function<void(SecondStart)> on_second_start);

// "$XDG_RUNTIME_DIR/varnisk-hub", else a per-user folder under /tmp.
std::string default_instance_folder();

// The wire form of a second start, and back (strings are length-prefixed, so
// any byte may appear in an argument).
std::string encode_second_start(const SecondStart& start);
Result<SecondStart> decode_second_start(const std::string& bytes);

}  // namespace varnisk::platform
