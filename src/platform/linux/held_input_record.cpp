/*
 * Writes the input state held at an X display as one JSON object, and reads it back for a later
 * start. `keep` encodes the state with its writer's process stamp and replaces the file, or
 * unlinks it when nothing is held. On the way back, `read_left_input` passes the bytes from
 * `read_record` through `decode_held_input`, then hands the state over only if the stamped process
 * no longer runs. Decoding is all or nothing: one value out of range rejects the whole record, and
 * a rejected file is removed.
 */
#include "platform/linux/held_input_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace varnisk::platform {
namespace {

constexpr std::string_view kControlLog = "varnisk::control";
// Far above any record: 256 lent codes, every key and three buttons take under 8 KiB.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;
// Key codes 8 to 255 are 248 values, so a list without duplicates always fits.
constexpr std::size_t kMaxEntries = 256;
constexpr std::size_t kMaxDisplayName = 255;
// The X protocol keeps key codes within 8 to 255.
constexpr unsigned kMinKeycode = 8;
constexpr unsigned kMaxKeycode = 255;
constexpr std::uint32_t kMaxKeysym = 0x1fffffff;  // key symbols are 29 bits
constexpr std::uint32_t kUnicodeKeysyms = 0x01000000;  // plus the code point
constexpr char32_t kLastCodePoint = 0x10FFFF;

// The start time of a process (field 22 of /proc/{pid}/stat); none when it is not running.
std::optional<std::uint64_t> started_at(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself: the fields follow the last ')'.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // The text after the last ')' begins with field 3, so this skips 19 words, fields 3 to 21, and
  // the next extraction reads field 22.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  std::uint64_t started = 0;
  if (!(fields >> started)) return std::nullopt;
  return started;
}

std::optional<unsigned> number_in(const core::Json& value, unsigned low, unsigned high) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto n = value.get<std::uint64_t>();
  // Compared in 64 bits before narrowing: 4294967334 would turn into the valid key code 38 if it
  // were cast first.
  if (n < low || n > high) return std::nullopt;
  return static_cast<unsigned>(n);
}

std::optional<std::vector<unsigned>> numbers_in(const core::Json& list, unsigned low, unsigned high) {
  // A missing list arrives here as a null value, which is no array, so it rejects the record
  // instead of counting as empty.
  if (!list.is_array() || list.size() > kMaxEntries) return std::nullopt;
  std::vector<unsigned> out;
  for (const auto& item : list) {
    auto n = number_in(item, low, high);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// The record's bytes: a regular file of ours, read no further than the cap. None when there is
// no record; an error when there is one that cannot be taken.
Result<std::optional<std::string>> read_record(const std::string& path) {
  // `O_NOFOLLOW` refuses a link in the file's place, and `O_NONBLOCK` keeps the open of a FIFO
  // from waiting for a writer, so that the check below can turn it down.
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(core::errno_text("open"));
  }
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file that is checked is the one that is
  // read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    return fail("not a regular file of the user's");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(core::errno_text("read"));
    if (n == 0) return std::optional<std::string>(std::move(text));
    // Checked before appending: exactly 16384 bytes still pass, one more fails.
    if (text.size() + static_cast<std::size_t>(n) > kMaxRecordBytes) return fail("too large");
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::uint32_t character_keysym(char32_t c) {
  // U+00E9 stays 0xE9, while U+20AC lies outside both ranges and becomes 0x010020AC.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint32_t>(c);
  return kUnicodeKeysyms + static_cast<std::uint32_t>(c);
}

bool is_character_keysym(std::uint32_t keysym) {
  // Strips the Unicode offset if there is one, then maps the character forward again; only the
  // form `character_keysym` itself gives survives. 0x01000041 comes back as 0x41 and is refused,
  // and so is Return, 0xFF0D, which comes back as 0x0100FF0D.
  const char32_t c = keysym >= kUnicodeKeysyms ? keysym - kUnicodeKeysyms : keysym;
  return c <= kLastCodePoint && character_keysym(c) == keysym;
}

ProcessStamp this_process() {
  const pid_t pid = ::getpid();
  return {pid, started_at(pid).value_or(0)};
}

bool is_running(const ProcessStamp& process) {
  if (process.pid <= 0) return false;
  // Process ids are reused, so the id alone proves nothing: a stamp of id 4200 started at tick 100
  // does not match a process 4200 started at tick 900.
  const auto started = started_at(process.pid);
  return started && *started == process.started;
}

std::string encode_held_input(const HeldInput& held, const ProcessStamp& owner) {
  core::Json lent = core::Json::array();
  // Each lent key goes as a pair, key code first: code 200 lent to U+20AC is [200,16785580].
  // `decode_held_input` relies on this order.
  for (const auto& l : held.lent) lent.push_back({l.keycode, l.keysym});
  const core::Json record = {{"pid", owner.pid},   {"started", owner.started}, {"display", held.display},
                             {"lent", lent},       {"keys", held.keys},        {"buttons", held.buttons}};
  return core::dump_compact(record);
}

std::optional<HeldInputFile> decode_held_input(std::string_view text) {
  auto parsed = core::parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const core::Json& r = *parsed;
  HeldInputFile out;
  const auto pid = r.value("pid", core::Json());
  // The upper bound is the largest signed 32-bit value, so the cast below cannot make the id
  // negative.
  if (!pid.is_number_unsigned() || pid.get<std::uint64_t>() == 0 || pid.get<std::uint64_t>() > 0x7fffffff) {
    return std::nullopt;
  }
  out.owner.pid = static_cast<pid_t>(pid.get<std::uint64_t>());
  const auto started = r.value("started", core::Json());
  if (!started.is_number_unsigned()) return std::nullopt;
  out.owner.started = started.get<std::uint64_t>();
  const auto display = r.value("display", core::Json());
  if (!display.is_string() || display.get<std::string>().size() > kMaxDisplayName) return std::nullopt;
  out.held.display = display.get<std::string>();
  const auto lent = r.value("lent", core::Json());
  if (!lent.is_array() || lent.size() > kMaxEntries) return std::nullopt;
  for (const auto& pair : lent) {
    if (!pair.is_array() || pair.size() != 2) return std::nullopt;
    const auto keycode = number_in(pair[0], kMinKeycode, kMaxKeycode);
    // Only the 29-bit range is checked here; whether the symbol stands for a character is what
    // `is_character_keysym` answers.
    if (!keycode || !pair[1].is_number_unsigned() || pair[1].get<std::uint64_t>() > kMaxKeysym) return std::nullopt;
    out.held.lent.push_back({*keycode, static_cast<std::uint32_t>(pair[1].get<std::uint64_t>())});
  }
  auto keys = numbers_in(r.value("keys", core::Json()), kMinKeycode, kMaxKeycode);
  auto buttons = numbers_in(r.value("buttons", core::Json()), 1, 3);
  if (!keys || !buttons) return std::nullopt;
  out.held.keys = std::move(*keys);
  out.held.buttons = std::move(*buttons);
  return out;
}

void HeldInputRecord::keep(const HeldInput& held) {
  Status kept;
  if (held.empty()) {
    // A file that is already gone is the wanted state, so `ENOENT` is no failure.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) kept = fail(core::errno_text("unlink"));
  } else {
    core::AtomicWriteOptions options;
    options.sync_content = false;
    options.sync_folder = false;
    options.create_folders = false;
    kept = core::write_file_atomic(path_, encode_held_input(held, owner_), options);
  }
  // The exchange runs only after a failure and returns the flag's former value. Nothing resets it,
  // so a later success does not bring the warning back.
  if (!kept && !std::exchange(failed_, true)) {
    core::log_warn(kControlLog, "tutulan giriş kaydı yazılamadı: " + kept.error());
  }
}

std::optional<HeldInput> read_left_input(const std::string& path) {
  auto text = read_record(path);
  // The outer result holds an error, the inner optional the absence of a file; absence is ordinary
  // and ends without a warning.
  if (text && !*text) return std::nullopt;
  std::optional<HeldInputFile> file;
  if (text) file = decode_held_input(**text);
  if (!file) {
    core::log_warn(kControlLog, "tutulan giriş kaydı bozuk, siliniyor: " + (text ? std::string("not a record") : text.error()));
    remove_held_input_record(path);
    return std::nullopt;
  }
  if (is_running(file->owner)) return std::nullopt;
  // The file stays in place here, so a caller that has given the input back removes it with
  // `remove_held_input_record`.
  return std::move(file->held);
}

void remove_held_input_record(const std::string& path) {
  ::unlink(path.c_str());
  const std::filesystem::path record(path);
  const std::string name = record.filename().string();
  const std::string folder = record.parent_path().string();
  // A bare file name has an empty parent path, which means the current folder.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG || !core::is_temp_file_name_of(entry->d_name, name)) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace varnisk::platform
