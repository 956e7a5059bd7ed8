#pragma once
// Local office documents named on a command line (the program's own or a
// second start's).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::shell {

inline constexpr std::size_t kMaxLaunchFiles = 10;
// In the order the file dialog's filter lists them.
inline constexpr std::array<std::string_view, 20> kOfficeExtensions = {
    "docx", "dotx", "docm", "odt", "rtf", "txt", "md", "doc",  // text documents
    "xlsx", "xltx", "xlsm", "ods", "csv", "tsv", "xls",        // spreadsheets
    "pptx", "potx", "pptm", "odp", "ppt"};                     // presentations

// The text after the last "." of the last component, ASCII lower-cased; empty when
// there is none or the only "." is the first character (".docx").
std::string file_extension(std::string_view path);
// The path's extension, ASCII lower-cased, is one of the 20 office extensions.
bool is_office_extension(std::string_view path);
// "file:///home/u/a.docx" -> "/home/u/a.docx"; none for another host or a bad escape.
std::optional<std::string> file_url_to_path(std::string_view url);
// Office files among the arguments, in order, at most 10, each once. Relative
// paths are taken from `cwd`, the folder the user typed them in.
std::vector<std::string> collect_office_files(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace varnisk::shell
