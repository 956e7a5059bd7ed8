#pragma once
// Where a download is saved: a cleaned name, made free in the Downloads folder.
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::shell {

inline constexpr std::string_view kDefaultDownloadName = "indirme";
// A Linux file name holds 255 bytes. The engine writes a download under its name and
// ".wkdownload" until it is whole, and a taken name gets a number (" (999)" at the most):
// the cleaned name leaves room for both.
inline constexpr std::size_t kMaxDownloadNameBytes = 255 - std::string_view(".wkdownload").size() - 6;

// The first non-empty of: the proposed path's file name, the source URL's last
// path segment (as written), "indirme".
std::string download_file_name(std::string_view proposed_path, std::string_view source_url);
// Drops control characters, the bidirectional overrides and isolates (which can make
// "x\u202Etxt.exe" show as "xexe.txt") and the characters file names may not carry on
// any desktop the user shares files with, keeps at most 200 characters and at most
// kMaxDownloadNameBytes bytes of them (whole characters), trims white space and then
// dots; "indirme" when nothing is left. The result is one plain name: no separator, never
// "." or "..". Every name the program suggests for a file from outside goes through here.
std::string clean_download_name(std::string_view name);

// The Downloads folder exists as a folder afterwards: missing parts are created
// for the user alone (0700), as a browser does. False when that cannot be.
bool ensure_download_folder(const std::string& folder);

// Picks the first free name ("x.pdf", "x (1).pdf" ... "x (999).pdf") and creates
// it exclusively, so a file that appears meanwhile is never overwritten. None
// when every name is taken or the folder refuses files.
std::optional<std::string> reserve_download_path(const std::string& folder, const std::string& name);

}  // namespace varnisk::shell
