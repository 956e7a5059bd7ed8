/*
 * Uploads local files to the server one after another and opens the editor page that each answer
 * names. run_office_document drives the work: it resolves the target folder once, then gives every
 * path to import_office_file, which checks the file, streams it through a FileBody and reads the
 * answer. Errors raised here have the kind Invalid and a short text, and failure_title_key later
 * picks the notice's title from that text. The link between node and path is recorded only after
 * the file proved unchanged and the answer passed its checks.
 */
#include "office/office_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "core/url.h"
#include "core/text.h"
#include "shell/navigation_rules.h"
#include "shell/office_files.h"
#include "state/texts.h"

namespace varnisk::office {
namespace {

using net::HubError;

// The text is more than a message: failure_title_key compares it with "too-large" and
// "unsupported", so rewording either one changes which notice the user sees.
HubError invalid(std::string text) { return HubError{HubError::Kind::Invalid, 0, std::move(text)}; }

// Lengths are compared first, so names of different length are settled without lowering either of
// them.
bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lower(a) == core::ascii_lower(b);
}

// The first listed item named `name` (and, when `folders_only`, of the kind "folder") with a text id.
Result<std::optional<std::string>, HubError> find_folder(const net::HubApi& api, std::string_view name,
                                                         bool folders_only) {
  auto items = net::read_items_response(api, "/api/v1/drive/nodes");
  if (!items) return fail(items.error());
  // An entry that fails a test is skipped rather than reported, so a malformed one cannot hide a
  // good one behind it. Even a matching name without a text id lets the search go on.
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const auto kind = item.find("kind");
    const auto item_name = item.find("name");
    const auto id = item.find("id");
    if (folders_only && (kind == item.end() || !kind->is_string() || kind->get<std::string>() != "folder")) continue;
    if (item_name == item.end() || !item_name->is_string()) continue;
    if (!same_name_ignoring_ascii_case(item_name->get<std::string>(), name)) continue;
    if (id == item.end() || !id->is_string()) continue;
    return std::optional<std::string>(id->get<std::string>());
  }
  // Empty means the listing was read and held no match; a listing that could not be read is an
  // error instead.
  return std::optional<std::string>();
}

Result<core::Json, HubError> read_json_answer(const net::HttpResponse& response) {
  auto parsed = core::parse_strict_json(response.body);
  if (!parsed) return fail(invalid(parsed.error()));
  return std::move(parsed.value());
}

// Errors of the request are passed on unchanged, because resolve_office_folder looks for the kind
// Conflict among them.
Result<std::string, HubError> create_folder(const net::HubApi& api, const std::string& name) {
  auto request = net::authorized_request(api, "POST", "/api/v1/drive/folders");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::dump_compact(core::Json{{"name", name}});
  auto response = net::send_hub_request(api, request);
  if (!response) return fail(response.error());
  auto answer = read_json_answer(*response);
  if (!answer) return fail(answer.error());
  const auto id = answer->is_object() ? answer->find("id") : answer->end();
  if (!answer->is_object() || id == answer->end() || !id->is_string()) return fail(invalid("folder"));
  return id->get<std::string>();
}


// The file's bytes for the request body, in the pieces libcurl asks for; a file
// that ends before its announced size fails the upload.
struct FileBody {
  // Owned here, so the file closes when the last holder of the FileBody lets go.
  core::UniqueFd fd;
  // Bytes still owed to the announced size, not what the file holds now.
  std::uint64_t remaining = 0;

  // Zero tells the reader that the body is complete, none that it failed. With 10 bytes remaining
  // and room for 16 it reads at most 10; once they are delivered the next call returns 0, so bytes
  // appended to the file meanwhile are not sent.
  std::optional<std::size_t> fill(char* buffer, std::size_t size) {
    if (remaining == 0) return 0;
    // The minimum is taken in 64 bits before narrowing, so the result fits size_t whatever
    // remains.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining));
    ssize_t got;
    // A signal may interrupt the read before any byte arrives; that is no failure, so it is tried
    // again.
    do {
      got = ::read(fd.get(), buffer, wanted);
    } while (got < 0 && errno == EINTR);
    // Zero from read is the end of the file, yet bytes are still owed at this point, so it counts
    // as a failure like a read error.
    if (got <= 0) return std::nullopt;
    remaining -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
};

// What shows that a file was written while it was read: its size and its modification and
// change times (a rewrite in place keeps the size; the times move).
struct FileVersion {
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// On failure errno still holds the reason from fstat, and open_upload turns it into the error
// text, so nothing may overwrite it in between.
std::optional<FileVersion> version_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileVersion{info.st_size, info.st_mtim, info.st_ctim};
}

// Asks the open descriptor, not the path. A failed fstat counts as changed, and so does a chmod
// during the upload, since it moves the change time.
bool unchanged_since(int fd, const FileVersion& before) {
  const auto now = version_of(fd);
  return now && now->size == before.size && same_time(now->modified, before.modified) &&
         same_time(now->changed, before.changed);
}

// The file's bytes as they are once opened, and its version then.
struct OpenedUpload {
  // Shared because the request's body callback reads through it while import_office_file still
  // needs its descriptor after the response.
  std::shared_ptr<FileBody> body;
  FileVersion version;
};

Result<OpenedUpload, HubError> open_upload(const std::string& path) {
  // A regular file only, opened without waiting: a FIFO put in its place never holds the task.
  auto opened = core::open_regular_file(path, core::LinkAtName::Follow);
  if (!opened) return fail(invalid(opened.error()));
  auto body = std::make_shared<FileBody>();
  body->fd = std::move(*opened);
  // Taken before the first read, so any write during the upload is measured against the state
  // before it.
  const auto version = version_of(body->fd.get());
  if (!version) return fail(invalid(core::system_error_text(errno)));
  // What was opened is what goes, whatever stood at the path a moment ago.
  if (static_cast<std::uint64_t>(version->size) > kMaxImportBytes) return fail(invalid("too-large"));
  // The same size becomes the request's body_size, so the announced length and the bytes that
  // fill() delivers agree.
  body->remaining = static_cast<std::uint64_t>(version->size);
  return OpenedUpload{std::move(body), *version};
}

// "/tmp/rapor.docx" gives "rapor.docx". A path ending in a slash or a name that is not valid UTF-8
// gives "dosya", because the name travels in the import's query.
std::string upload_name(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name.empty() && core::is_valid_utf8(name) ? name : "dosya";
}

// Expects an object like {"node":{"id":"n1"},"editor_path":"/docs/n1"}. The pointers lead into
// `answer` and are not kept past the call; node_id is written only on success. The path must pass
// is_safe_relative_path because the main window navigates to it.
Result<std::string, HubError> accepted_editor_path(const core::Json& answer, std::string& node_id) {
  const core::Json* id = nullptr;
  const core::Json* editor = nullptr;
  if (answer.is_object()) {
    const auto node = answer.find("node");
    if (node != answer.end() && node->is_object() && node->contains("id")) id = &(*node)["id"];
    if (answer.contains("editor_path")) editor = &answer["editor_path"];
  }
  if (!id || !id->is_string() || id->get<std::string>().empty() || !editor || !editor->is_string() ||
      !shell::is_safe_relative_path(editor->get<std::string>())) {
    return fail(invalid("import response"));
  }
  node_id = id->get<std::string>();
  return editor->get<std::string>();
}

// The kind is tested along with the text, so an error of another kind that happens to carry the
// same text keeps the general title.
std::string_view failure_title_key(const HubError& error) {
  if (error.kind == HubError::Kind::Invalid && error.text == "too-large") return "file_too_large";
  if (error.kind == HubError::Kind::Invalid && error.text == "unsupported") return "file_unsupported";
  return "file_open_failed";
}

// Unlike upload_name, this repairs invalid bytes instead of replacing the whole name, so the user
// can still recognise the file in the notice.
std::string shown_file_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return core::to_valid_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view office_content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"md", "text/markdown"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
  };
  // The table is compared exactly and its keys are lower case, so the lookup for any letter case
  // rests on file_extension returning lower case.
  const std::string ext = shell::file_extension(path);
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

Result<std::string, HubError> resolve_office_folder(const state::State& state, const net::HubApi& api) {
  auto configured = state.settings.with([](const auto& s) { return s.office.folder_id; });
  // A configured id is used as it stands, without a listing; the server first meets it as the
  // import's parent_id.
  if (configured) return *configured;
  const std::string name(state::localized_text(state.ui_language, "opened_folder"));
  auto found = find_folder(api, name, true);
  if (!found) return fail(found.error());
  if (*found) return **found;
  auto created = create_folder(api, name);
  // Only a conflict is worth a second look; success and other errors are final.
  if (created || created.error().kind != HubError::Kind::Conflict) return created;
  // Someone created it meanwhile, perhaps as another kind: the name alone decides now.
  auto again = find_folder(api, name, false);
  if (!again) return fail(again.error());
  if (*again) return **again;
  // The name was taken at creation but is not in the listing either, so the conflict itself is
  // reported.
  return fail(created.error());
}

Result<std::string, HubError> import_office_file(const OfficeServices& services, const net::HubApi& api,
                                                 const std::string& folder, const std::string& path) {
  struct stat info {};
  // These checks by path come before the file is opened; open_upload repeats the size check on the
  // descriptor. A file of exactly 104857600 bytes passes, and one that is both too large and
  // unsupported is reported as "too-large".
  if (::stat(path.c_str(), &info) != 0) return fail(invalid(core::system_error_text(errno)));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxImportBytes) return fail(invalid("too-large"));
  if (!shell::is_office_extension(path)) return fail(invalid("unsupported"));
  const std::string name = upload_name(path);
  auto opened = open_upload(path);
  if (!opened) return fail(opened.error());
  const auto& [body, before] = *opened;
  const auto size = static_cast<std::uint64_t>(before.size);

  // Both values are encoded, since a name like "a&b.docx" would otherwise end its parameter at the
  // ampersand; it is sent as "a%26b.docx".
  auto request = net::authorized_request(api, "POST",
                                         "/api/v1/office/import?name=" + core::form_encode(name) +
                                             "&parent_id=" + core::form_encode(folder) + "&source=desktop");
  request.headers.push_back({"Content-Type", std::string(office_content_type(path))});
  request.body_size = size;
  request.deadline = kTransferDeadline;
  // The captured copy of the pointer keeps the file open for as long as the request holds the
  // callback.
  request.body_source = [body](char* buffer, std::size_t max) { return body->fill(buffer, max); };
  auto response = net::send_hub_request(api, request);
  if (!response) return fail(response.error());
  // Written while it was sent, the server holds a mix of old and new bytes: not the document.
  if (!unchanged_since(body->fd.get(), before)) return fail(invalid(std::string(kChangedDuringUpload)));
  auto answer = read_json_answer(*response);
  if (!answer) return fail(answer.error());
  std::string node_id;
  auto editor = accepted_editor_path(*answer, node_id);
  if (!editor) return fail(editor.error());
  state::record_office_link(services.state, node_id, path);
  return editor;
}

void run_office_document(const OfficeServices& services, const net::HubApi& api,
                         const std::vector<std::string>& files) {
  const auto text = [&](std::string_view key) {
    return std::string(state::localized_text(services.state.ui_language, key));
  };
  services.notices.show("file", text("file_uploading"), "");
  // One folder serves the whole list, so a failure here ends the task before any file is tried.
  auto folder = resolve_office_folder(services.state, api);
  if (!folder) {
    const std::string error = net::format_hub_error(folder.error());
    core::log_warn(kOfficeTarget, "klasör: " + error);
    services.notices.show("file", text("file_open_failed"), error);
    return;
  }
  for (const auto& path : files) {
    auto editor = import_office_file(services, api, *folder, path);
    if (!editor) {
      core::log_warn(kOfficeTarget, "içe aktarma: " + net::format_hub_error(editor.error()));
      services.notices.show("file", text(failure_title_key(editor.error())), shown_file_name(path));
      // One failed file does not stop the ones after it.
      continue;
    }
    core::log_info(kOfficeTarget, "yerel dosya düzenleyicide açıldı");
    // Each success navigates the same window: after two imports the second file's page is the one
    // requested last.
    services.main_window.navigate(*editor);
  }
}

}  // namespace varnisk::office
