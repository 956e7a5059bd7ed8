#pragma once
// One running program per profile: a second start hands its arguments and working
// folder to the first and ends. Whoever holds the lock in the profile's own folder runs
// the profile; the lock file names the running instance's channel, a Unix socket in a
// folder only the user can enter, and each end checks the other's user id. Built on the
// kernel's sockets and locks (`platform/linux/single_instance.cpp`), for both backends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/main_loop.h"

namespace varnisk::platform {

// In the profile's folder: held by the running instance, and naming its channel.
inline constexpr std::string_view kProfileLockFile = "profile.lock";
// Where the profile's folder can be written by others (a folder shared on purpose), the lock is
// kept in this folder of the program's own inside it (0700) instead; the place in the profile's
// folder is held too, so programs of earlier versions still find the running one.
inline constexpr std::string_view kProfileLockFolder = "profile-lock";
// In the channel's folder: the channel, and the lock that says who listens on it (which
// programs of earlier versions also take as the running instance's).
inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::string_view kInstanceSocketFile = "instance.sock";

struct SecondStart {
  std::vector<std::string> args;  // after the program path
  std::string cwd;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // The folder of the channel this instance listens on: the one looked for first, or a
  // private one made beside it; empty when no channel could be opened.
  virtual std::string channel_folder() const = 0;
  // Where the instance of this profile before this one, which ended without closing its channel,
  // had it, when that is not this instance's channel folder and a record of what its
  // remote-control input held lies there: the folder looked for first, or a private folder of
  // the user's beside it. The profile's lock named it.
  virtual std::vector<std::string> left_channel_folders() const = 0;
  // Once what those records name was given back: removes the private folders among them with
  // what they hold.
  virtual void remove_left_channel_folders() = 0;
};

// Unanswered: another instance holds a lock but did not take this start in time; the
// caller must end rather than run beside it.
enum class InstanceRole { Primary, HandedOver, Unanswered };

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  std::unique_ptr<SingleInstance> guard;  // Primary only: keep it alive while running
  // Primary only: why the channel is not in the folder looked for first, or not open at all.
  std::string note;
  // Primary only: that the profile's folder can be written by others, and where the lock is
  // kept for that; empty when it cannot.
  std::string shared_note;
};

struct InstanceLimits {
  // The running instance's limit for one second start's whole message: a
  // client that sends slowly is dropped then, and holds up no other.
  std::chrono::milliseconds message{3000};
  // A second start's limit for handing itself over, retries included.
  std::chrono::milliseconds hand_over{10000};
};

struct InstanceFolders {
  // The profile's own folder (its data folder), the user's; its lock decides which start runs
  // the profile. Its mode stays as the user set it.
  std::string profile;
  // The channel's folder (`default_instance_folder()`), made with mode 0700. When it is
  // not the user's own, is a link, or a link stands at its lock, the channel goes to a
  // folder made beside it with a name nobody can guess.
  std::string channel;
};

// Takes the profile's lock. When another instance holds it, hands it `me` through the
// channel the lock names and returns HandedOver, or Unanswered when it did not take it
// within the limit. Otherwise opens the channel (handing `me` to whoever already listens in
// the channel's folder: a program of an earlier version) and posts each second start to
// `loop`, where `on_second_start` runs. Fails, and the start must end, only when the
// profile's lock cannot be taken or tested. A private channel folder an ended instance of the
// profile left goes here, unless a record of held input lies in it (`left_channel_folders`).
Result<InstanceClaim> claim_single_instance(const InstanceFolders& folders, const SecondStart& me, MainLoop& loop,
                                            std::function<void(SecondStart)> on_second_start,
                                            InstanceLimits limits = {});

// "$XDG_RUNTIME_DIR/varnisk-hub", else a per-user folder under /tmp (which another user
// may have made first: it is checked before use).
std::string default_instance_folder();

// The wire form of a second start, and back (strings are length-prefixed, so
// any byte may appear in an argument).
std::string encode_second_start(const SecondStart& start);
Result<SecondStart> decode_second_start(const std::string& bytes);

}  // namespace varnisk::platform
