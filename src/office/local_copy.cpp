#include "office/local_copy.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/one_shot.h"
#include "core/text.h"
#include "shell/download_names.h"
#include "shell/navigation_rules.h"
#include "state/texts.h"
#include "sync/store/node_id.h"

namespace varnisk::office {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPageIdBytes = 36;

std::string invalid_text(const std::string& text) { return net::format_hub_error({net::HubError::Kind::Invalid, 0, text}); }

// The temporary file beside the destination: ".~varnisk-{pid}-{n}.part", a per-process
// counter keeping concurrent saves into one folder apart.
std::string next_part_file_name() {
  static std::atomic<unsigned> counter{0};
  return std::string(kPartFilePrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         std::string(kPartFileSuffix);
}

// A file the user saves: the mode any program's new file has, and the chosen folder is
// neither created nor opened.
core::AtomicWriteOptions local_copy_write() {
  core::AtomicWriteOptions options;
  options.mode = 0666;
  options.sync_folder = false;
  options.create_folders = false;
  options.temp_name = next_part_file_name;
  return options;
}

// Streams the content through `write`; the error text on failure.
Result<void> stream_content(const net::HubApi& api, const std::string& node_id, const core::ChunkWriter& write) {
  auto request = net::authorized_request(api, "GET", "/api/v1/drive/nodes/" + node_id + "/content");
  request.deadline = kTransferDeadline;
  std::optional<std::string> write_error;
  request.on_body = [&](std::string_view piece) {
    Status written = write(piece);
    if (!written) write_error = written.error();
    return written.ok();
  };
  auto response = net::send_hub_request(api, request);
  if (write_error) return fail(invalid_text(*write_error));
  if (!response) return fail(net::format_hub_error(response.error()));
  return {};
}

std::string file_name_text(const fs::path& path) { return core::to_valid_utf8(path.filename().string()); }

}  // namespace

std::optional<std::string> document_in_page(std::string_view url) {
  auto path = url;
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    const auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  const auto pieces = shell::path_segments(path);
  std::optional<std::string> id;
  if (pieces.size() == 2 && (pieces[0] == "docs" || pieces[0] == "sheets" || pieces[0] == "slides")) id = pieces[1];
  if (pieces.size() == 3 && pieces[0] == "office") id = pieces[2];
  if (!id || id->size() != kPageIdBytes || !sync::is_valid_node_id(*id)) return std::nullopt;
  return id;
}

SaveProposal propose_save(const state::State& state, const std::string& node_id, const std::string& node_name,
                          const std::optional<std::string>& downloads) {
  const auto previous = state.office_links.with([&](const state::OfficeLinks& links) -> std::optional<std::string> {
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      if (it->first == node_id) return it->second;
    }
    return std::nullopt;
  });
  // The server's name is cleaned as a download's: a dialog reads "../x" or "/x" as a place
  // outside the proposed folder, and one Enter would save there.
  if (!previous) return {downloads, shell::clean_download_name(node_name)};
  const fs::path place(*previous);
  SaveProposal proposal{std::nullopt, file_name_text(place)};
  if (place.has_parent_path()) proposal.folder = place.parent_path().string();
  return proposal;
}

Result<std::string, std::string> read_node_name(const net::HubApi& api, const std::string& node_id) {
  auto response = net::send_hub_request(api, net::authorized_request(api, "GET", "/api/v1/drive/nodes/" + node_id));
  if (!response) return fail(net::format_hub_error(response.error()));
  auto answer = core::parse_strict_json(response->body);
  if (!answer) return fail(invalid_text(answer.error()));
  if (!answer->is_object() || !answer->contains("name") || !(*answer)["name"].is_string()) {
    return fail(invalid_text("missing field `name`"));
  }
  return (*answer)["name"].get<std::string>();
}

Result<std::string, std::string> download_local_copy(const OfficeServices& services, const net::HubApi& api,
                                                     const std::string& node_id, const std::string& destination) {
  const fs::path target(destination);
  if (!target.has_parent_path() || target.filename().empty()) return fail(invalid_text("dest"));
  // The content goes to a temporary file that replaces the destination only when whole.
  std::optional<std::string> stream_error;
  const auto produce = [&](const core::ChunkWriter& write) -> Status {
    auto streamed = stream_content(api, node_id, write);
    if (!streamed) stream_error = streamed.error();
    return streamed;
  };
  if (Status saved = core::write_file_atomic_from(target, produce, local_copy_write()); !saved)
    return fail(stream_error ? *stream_error : invalid_text(saved.error()));
  state::record_office_link(services.state, node_id, destination);
  services.notices.show("file", std::string(state::localized_text(services.state.ui_language, "saved_local")),
                  file_name_text(target));
  return core::to_valid_utf8(destination);
}

namespace {

// The save flow's steps, each on the thread its work belongs to; `done` runs once.
struct LocalCopyFlow : std::enable_shared_from_this<LocalCopyFlow> {
  LocalCopyFlow(LocalCopyDeps d, net::HubApi a, std::optional<std::string> id, std::function<void(LocalCopyResult)> f)
      : deps(std::move(d)), api(std::move(a)), node_id(std::move(id)), done(std::move(f)) {}

  LocalCopyDeps deps;
  net::HubApi api;
  std::optional<std::string> node_id;  // none: the main window's document
  std::function<void(LocalCopyResult)> done;

  // Main thread: the document of the main window when none was given, then the node on the runtime.
  void on_main_window(std::optional<std::string> main_url, std::optional<std::string> downloads) {
    if (!node_id) {
      node_id = main_url ? document_in_page(*main_url) : std::nullopt;
      if (!node_id) return done(fail("no-document"));
    }
    deps.runtime.spawn([self = shared_from_this(), downloads] { self->read_node(downloads); });
  }

  // Runtime: the node's name and the proposal, then the dialog on the main thread.
  void read_node(const std::optional<std::string>& downloads) {
    auto name = read_node_name(api, *node_id);
    if (!name) return done(fail(name.error()));
    const SaveProposal proposal = propose_save(deps.services.state, *node_id, *name, downloads);
    platform::FileRequest request;
    request.kind = platform::FileRequest::Kind::SaveFile;
    request.title = std::string(state::localized_text(deps.services.state.ui_language, "save_local_copy"));
    request.folder = proposal.folder;
    request.file_name = proposal.file_name;
    core::OneShotSender<std::vector<std::string>> answer(
        [self = shared_from_this()](std::optional<std::vector<std::string>> chosen) { self->on_chosen(chosen); });
    choose_files_on_main(deps, std::move(request),
                         [answer](std::vector<std::string> paths) { answer.send(std::move(paths)); });
  }

  void on_chosen(const std::optional<std::vector<std::string>>& chosen) {
    if (!chosen) return done(fail("channel closed"));
    if (chosen->empty()) return done(std::optional<std::string>());
    deps.runtime.spawn([self = shared_from_this(), destination = chosen->front()] { self->download(destination); });
  }

  // Runtime: the content into place.
  void download(const std::string& destination) {
    auto saved = download_local_copy(deps.services, api, *node_id, destination);
    if (!saved) return done(fail(saved.error()));
    done(std::optional<std::string>(std::move(saved.value())));
  }
};

}  // namespace

void choose_files_on_main(const LocalCopyDeps& deps, platform::FileRequest request,
                          std::function<void(std::vector<std::string> chosen)> chosen) {
  deps.loop.post([&chooser = deps.chooser, request = std::move(request), chosen = std::move(chosen)]() mutable {
    chooser.choose_files(request, std::move(chosen));
  });
}

void save_drive_node_locally(const LocalCopyDeps& deps, std::optional<std::string> node_id,
                             std::function<void(LocalCopyResult)> done) {
  // The policy that disables opening files disables saving them too.
  if (deps.services.state.managed.disable_file_open) return done(fail("disabled"));
  auto api = deps.session.session_api();
  if (!api) return done(fail("not-linked"));
  if (node_id && !sync::is_valid_node_id(*node_id)) return done(fail("invalid"));
  auto flow = std::make_shared<LocalCopyFlow>(deps, std::move(*api), std::move(node_id), std::move(done));
  deps.main_window.read_location([flow](std::optional<std::string> main_url, std::optional<std::string> downloads) {
    flow->on_main_window(std::move(main_url), std::move(downloads));
  });
}

}  // namespace varnisk::office
