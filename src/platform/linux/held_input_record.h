#pragma once
// What remote-control input holds at the display while it runs - key codes lent to
// characters, keys and pointer buttons held down - kept in a small file in the instance
// folder. A program killed in the middle leaves that state at the X server (it outlives
// its client); the next start that holds the profile's lock reads the record and gives
// it back (`gtk::give_back_left_input`).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::platform {

// In the folder of the single instance's channel (`SingleInstance::channel_folder`), beside it.
inline constexpr std::string_view kHeldInputFile = "held-input.json";

// The key symbol a character is typed with: Latin-1 characters have key symbols of their own
// value, the rest Unicode key symbols. Key codes are lent to such symbols only.
std::uint32_t character_keysym(char32_t c);
// Whether `keysym` is one of those, so a lent key code may carry it; Escape, Return or
// Control_L never is.
bool is_character_keysym(std::uint32_t keysym);

struct LentKey {
  unsigned keycode = 0;
  std::uint32_t keysym = 0;  // the character it was lent to
  bool operator==(const LentKey&) const = default;
};

struct HeldInput {
  std::string display;  // the X display it is held on (":0")
  std::vector<LentKey> lent;
  std::vector<unsigned> keys;     // X key codes held down
  std::vector<unsigned> buttons;  // pointer buttons held down (1-3)
  bool empty() const { return lent.empty() && keys.empty() && buttons.empty(); }
  bool operator==(const HeldInput&) const = default;
};

// A process, told apart from a later one that got its id: the id and the time it started.
struct ProcessStamp {
  pid_t pid = 0;
  std::uint64_t started = 0;  // clock ticks after boot, as /proc/{pid}/stat has it
  bool operator==(const ProcessStamp&) const = default;
};
ProcessStamp this_process();
bool is_running(const ProcessStamp& process);

// One injector's record: each change replaces the file (0600, never through a link), and
// nothing held removes it. Not forced to disk: a power cut takes the display's state too.
class HeldInputRecord {
 public:
  explicit HeldInputRecord(std::string path) : path_(std::move(path)), owner_(this_process()) {}
  void keep(const HeldInput& held);

 private:
  std::string path_;
  ProcessStamp owner_;
  bool failed_ = false;  // the first failure is logged, the others not
};

// The record a killed program left at `path`: none when there is no record, when its writer
// still runs (a running session's state is its own), or when it cannot be read or is bad (then
// it goes, with the temporary files of its cut-short writes).
std::optional<HeldInput> read_left_input(const std::string& path);
// Removes the record and the temporary files of its cut-short writes.
void remove_held_input_record(const std::string& path);

// The record's text, and back; exposed for tests.
std::string encode_held_input(const HeldInput& held, const ProcessStamp& owner);
struct HeldInputFile {
  HeldInput held;
  ProcessStamp owner;
};
std::optional<HeldInputFile> decode_held_input(std::string_view text);

}  // namespace varnisk::platform
