/*
 * Turns start at sign-in on and off by writing or removing a desktop entry file, and reads the
 * state back from that file. No state is kept in memory, so changes made to the file by other
 * programs show up in the next enabled() call. set_enabled builds the text with
 * autostart_entry_text, which passes the program path through desktop_exec_argument, and enabled()
 * looks up single keys with entry_value.
 */
#include "platform/autostart.h"

#include <optional>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"

namespace varnisk::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// A key of our own entry, exactly as written; none when the file lacks it.
std::optional<std::string> entry_value(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  bool in_main_group = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("[")) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    // The equals sign must follow the key directly, so a longer key that merely starts the same
    // does not match. The first match in the main group wins.
    if (in_main_group && line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string desktop_exec_argument(const std::string& argument) {
  std::string quoted;
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  for (char c : argument) {
    if (c == '%') {
      // A single percent sign would start a field code in an Exec key, so a literal one is
      // doubled, quoted or not.
      quoted += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted = "\"" + quoted + "\"";
  // The value's own escape rule comes on top of the quoting: a backslash is written twice.
  std::string escaped;
  // For the path /opt/a$b, quoting gives "/opt/a\$b" and this pass makes it "/opt/a\\$b" in the
  // file. The order matters, since the backslashes added by quoting must be doubled as well.
  for (char c : quoted) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

std::string autostart_entry_text(const std::string& app_name, const std::string& icon,
                                 const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=" + app_name + "\n"
         "Exec=" + desktop_exec_argument(program.string()) + " --hidden\n"
         "Icon=" + icon + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::filesystem::path autostart_dir, std::string desktop_id, std::string app_name,
                           std::filesystem::path program)
    : dir_(std::move(autostart_dir)),
      desktop_id_(std::move(desktop_id)),
      app_name_(std::move(app_name)),
      program_(std::move(program)) {}

std::filesystem::path XdgAutostart::entry_path() const { return dir_ / (desktop_id_ + ".desktop"); }

Status XdgAutostart::set_enabled(bool enabled) {
  if (!enabled) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so switching off twice succeeds.
    std::filesystem::remove(entry_path(), ec);
    if (ec) return fail(ec.message());
    return {};
  }
  const std::string program = program_.string();
  // A line break cannot be written into an Exec key.
  if (!program_.is_absolute() || program.find_first_of("\r\n") != std::string::npos) {
    return fail("program path cannot be started by the desktop: " + program);
  }
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return fail(ec.message());
  // The desktop id serves as the icon name too. The folder has to exist before this write, hence
  // the step above.
  return core::write_file_atomic(entry_path(), autostart_entry_text(app_name_, desktop_id_, program_), false);
}

Result<bool> XdgAutostart::enabled() const {
  std::error_code ec;
  if (!std::filesystem::exists(entry_path(), ec)) {
    // A missing file leaves the error code clear and simply means off; a set code means the state
    // could not be determined.
    if (ec) return fail(ec.message());
    return false;
  }
  auto text = core::read_whole_file(entry_path());
  if (!text) return fail(text.error());
  if (entry_value(*text, "Hidden") == "true") return false;
  if (entry_value(*text, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

}  // namespace varnisk::platform
