/*
 * Turns command-line arguments into a list of existing office files. collect_office_files sends
 * each argument through argument_path, which drops options and foreign URLs and decodes file URLs,
 * then joins a relative path to the given folder. What remains must be a regular file with an
 * office extension that is not in the list yet.
 */
#include "shell/office_files.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "core/text.h"

namespace varnisk::shell {
namespace {

std::optional<std::string> argument_path(const std::string& arg) {
  if (arg.size() >= 7 && arg.starts_with("file://")) return file_url_to_path(arg);
  if (arg.starts_with("-") || arg.find("://") != std::string::npos) return std::nullopt;
  if (arg.size() >= 7 && arg.starts_with("mailto:")) return std::nullopt;
  return arg;
}

}  // namespace

std::string file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return core::ascii_lower(name.substr(dot + 1));
}

bool is_office_extension(std::string_view path) {
  const std::string ext = file_extension(path);
  return std::find(kOfficeExtensions.begin(), kOfficeExtensions.end(), ext) != kOfficeExtensions.end();
}

std::optional<std::string> file_url_to_path(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->scheme() != "file") return std::nullopt;
  const std::string host(parsed->encoded_host());
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string path = parsed->path();  // percent-decoded
  // The path is already decoded here, so an escape such as "%00" has become a real NUL, which
  // would cut the name short in system calls.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> collect_office_files(const std::vector<std::string>& args, const std::string& cwd) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::vector<fs::path> taken;
  for (const auto& arg : args) {
    if (files.size() == kMaxLaunchFiles) break;
    auto path = argument_path(arg);
    if (!path) continue;
    fs::path full = fs::path(*path).is_absolute() ? fs::path(*path) : fs::path(cwd) / *path;
    // Normalising the text makes "./a.docx" and "a.docx" equal for the duplicate test below;
    // symbolic links are not resolved, so two names for one file both stay.
    full = full.lexically_normal();
    std::error_code ec;
    // With `ec` passed, a missing or unreachable file is skipped instead of throwing.
    if (!fs::is_regular_file(full, ec) || !is_office_extension(full.native())) continue;
    if (std::find(taken.begin(), taken.end(), full) != taken.end()) continue;
    taken.push_back(full);
    files.push_back(full.native());
  }
  return files;
}

}  // namespace varnisk::shell
