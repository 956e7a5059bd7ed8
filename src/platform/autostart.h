#pragma once
// Start at sign-in: whether the desktop session starts the program (hidden,
// with "--hidden") when the user signs in. On the desktop this is an XDG
// autostart entry; the headless twin keeps a flag.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace varnisk::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status set_enabled(bool enabled) = 0;
  virtual Result<bool> enabled() const = 0;
};

// "$XDG_CONFIG_HOME/autostart/{desktop_id}.desktop" naming `program` with "--hidden".
// Enabled means: our entry is there and not hidden or switched off.
class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path autostart_dir, std::string desktop_id, std::string app_name,
               std::filesystem::path program);
  Status set_enabled(bool enabled) override;
  Result<bool> enabled() const override;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path dir_;
  std::string desktop_id_;
  std::string app_name_;
  std::filesystem::path program_;
};

// The text of the autostart entry.
std::string autostart_entry_text(const std::string& app_name, const std::string& icon,
                                 const std::filesystem::path& program);
// One argument of an Exec key, quoted and escaped as the desktop entry format asks.
std::string desktop_exec_argument(const std::string& argument);

}  // namespace varnisk::platform
