#pragma once
// Where the PAC script lives and how it is fetched: the location is settled
// once at set-up, and every (re)load reads the file or downloads it afresh,
// always directly (never through a proxy), with a 1 MiB limit.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::net {

inline constexpr std::size_t kPacScriptLimit = 1024 * 1024;

// The normalised file, http or https URL for a configured text (a URL or an absolute path), or none.
std::optional<std::string> resolve_pac_location(std::string_view text);

struct PacDownloadLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{20000};
};

// The script text, or an error text for the engine's log line.
Result<std::string> load_pac_script(const std::string& location, const std::optional<std::filesystem::path>& ca_file,
                                    PacDownloadLimits limits = {});
// The body bytes of an http(s) PAC URL.
Result<std::string> download_pac_script(const std::string& url, const std::optional<std::filesystem::path>& ca_file,
                                        PacDownloadLimits limits = {});

}  // namespace varnisk::net
