/*
 * Manages folder pairs for the page: it checks and builds new ones, cleans ignore lists, passes
 * control requests to the sync loop and writes its status as JSON. Adding is the longest path: it
 * takes a snapshot of the settings, resolves the local folder, compares it with policy and
 * existing pairs, derives an id and hands the finished pair to the loop. The other handlers mostly
 * read arguments and forward them.
 */
#include "commands/sync_commands.h"

#include <cstdlib>

#include "core/short_hash.h"
#include "core/text.h"
#include "shell/reveal.h"
#include "state/settings.h"
#include "sync/loop/pair_folders.h"
#include "sync/store/node_id.h"

namespace varnisk::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxIgnorePatterns = 50;
constexpr std::size_t kMaxIgnoreBytes = 200;
constexpr std::size_t kMaxRemoteNameChars = 255;
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochOffset100ns = 116444736000000000ull;

// Works on decoded code points, because a byte between 0x80 and 0x9F can be a normal part of a
// UTF-8 letter. Tab and newline count as control characters too.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = core::next_code_point(text, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// Counts code points, so the cut never falls inside one; a shorter text is returned whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)core::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// HOME wins over USERPROFILE, and a variable set to an empty string counts as unset. `c.env` must
// hold a function, as calling an empty one throws.
std::optional<std::string> home_folder(const SyncCommandContext& c) {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto value = c.env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// One matching root is enough, and an empty list gives false, so the caller has to test for "no
// restriction" first.
bool is_under_allowed_root(const fs::path& folder, const std::vector<std::string>& roots,
                           const std::optional<std::string>& home) {
  for (const auto& entry : roots) {
    fs::path root(entry);
    // With the home folder "/home/u", the root "~/Work" becomes "/home/u/Work". A bare "~" is not
    // expanded, and without a known home folder the entry stays as written.
    if (home && (entry.starts_with("~/") || entry.starts_with("~\\"))) root = fs::path(*home) / entry.substr(2);
    if (sync::folder_lies_under(folder, root)) return true;
  }
  return false;
}

// The time is part of the hashed text, so adding the same folders again later normally yields a
// new id.
std::string new_pair_id(const SyncCommandContext& c, const std::string& server, const std::string& local,
                        const std::string& remote_id) {
  const auto since_1970 = c.clock.now().time_since_epoch();
  // Nanoseconds divided by 100 give 100-ns ticks: one second after 1970 is 10000000, to which the
  // offset to 1601 is added.
  const auto ticks = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100);
  return core::sha256_hex_prefix(server + "|" + local + "|" + remote_id + "|" + std::to_string(ticks + kEpochOffset100ns),
                                 6);
}

// Every check of a new pair, in order; the first that fails answers its text.
Result<fs::path> check_new_pair(SyncCommandContext& c, const SyncAddRequest& r, const state::Settings& settings,
                                const std::string& server) {
  if (!sync::is_valid_node_id(r.remote_id)) return fail("invalid-remote");
  if (r.drive && !sync::is_valid_node_id(*r.drive)) return fail("invalid-remote");
  const fs::path given(r.local);
  std::error_code error;
  if (!given.is_absolute() || !fs::is_directory(given, error)) return fail("invalid-local");
  // Links and ".." are resolved before any comparison, so the checks below, and the stored pair,
  // use the real folder and not the spelling the page sent.
  const fs::path folder = fs::canonical(given, error);
  if (error) return fail("invalid-local");
  // Refuses a file system root: "/" is its own parent, and a bare drive root has no relative part.
  if (folder.parent_path() == folder || !folder.has_relative_path()) return fail("too-broad");
  const auto home = home_folder(c);
  if (home) {
    // Only the home folder itself is too broad; folders inside it pass. If it cannot be resolved,
    // this comparison is skipped.
    const fs::path canonical_home = fs::canonical(*home, error);
    if (!error && canonical_home == folder) return fail("too-broad");
  }
  const auto& roots = c.state.managed.sync_allowed_roots;
  if (!roots.empty() && !is_under_allowed_root(folder, roots, home)) return fail("not-allowed");
  // A folder another pair has synced (its mark) is that pair's, also when reached by another path.
  const std::optional<std::string> marked = sync::folder_marked_by(folder);
  // Pairs are judged one after another, so the first one in conflict picks the answer, and within
  // one pair "overlap" comes before "duplicate". An unmarked folder has no value in `marked`,
  // which equals no id. The same remote id on another server is not a duplicate.
  for (const auto& pair : settings.sync.pairs) {
    if (sync::folders_overlap(folder, sync::real_folder(pair.local)) || marked == pair.id) return fail("overlap");
    if (pair.server == server && pair.remote_id == r.remote_id) return fail("duplicate");
  }
  return folder;
}

// last_sync and last_error are written as null when unset, so both keys are present in each entry.
AnswerJson status_json(const sync::SyncPairStatus& s) {
  const auto optional = [](const std::optional<std::string>& v) { return v ? AnswerJson(*v) : AnswerJson(nullptr); };
  AnswerJson out = AnswerJson::object();
  out["id"] = s.id;
  out["local"] = s.local;
  out["remote_name"] = s.remote_name;
  out["state"] = s.state;
  out["last_sync"] = optional(s.runtime.last_sync);
  out["last_error"] = optional(s.runtime.last_error);
  out["pending"] = s.runtime.pending;
  out["conflicts"] = s.runtime.conflicts;
  out["uploaded"] = s.runtime.uploaded;
  out["downloaded"] = s.runtime.downloaded;
  out["pending_deletes"] = s.runtime.pending_deletes;
  out["read_only"] = s.runtime.read_only;
  out["watch"] = s.runtime.watch;
  return out;
}

}  // namespace

// Unsuitable patterns are skipped, not reported, and do not use up the limit: with 3 blank entries
// among 53, the other 50 can all be kept. Order and repeated patterns stay as given.
std::vector<std::string> clean_ignore_list(const std::vector<std::string>& patterns) {
  std::vector<std::string> kept;
  for (const auto& pattern : patterns) {
    if (kept.size() == kMaxIgnorePatterns) break;
    const std::string_view trimmed = core::trim_unicode_white_space(pattern);
    // The length is counted in bytes after trimming: 100 two-byte letters fit exactly, 101 make
    // 202 bytes and are dropped.
    if (trimmed.empty() || trimmed.size() > kMaxIgnoreBytes || has_control_character(trimmed)) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

AnswerJson write_sync_status(const sync::SyncStatusList& statuses) {
  AnswerJson pairs = AnswerJson::array();
  for (const auto& s : statuses.pairs) pairs.push_back(status_json(s));
  AnswerJson out = AnswerJson::object();
  out["pairs"] = std::move(pairs);
  out["paused"] = statuses.paused;
  return out;
}

// Policy and the configured server are tested before the folder, so a disabled sync answers
// "disabled" whatever the request holds. Nothing is handed to the sync loop until all checks have
// passed.
Result<std::string> sync_add(SyncCommandContext& c, const SyncAddRequest& r) {
  if (c.state.managed.disable_sync) return fail("disabled");
  const auto server = state::server_base_url(c.state);
  if (!server) return fail("no server");
  // Checking against a copy means the slow file system calls do not run inside an access to the
  // shared settings.
  const state::Settings settings = c.state.settings.copy();
  auto folder = check_new_pair(c, r, settings, *server);
  if (!folder) return fail(folder.error());
  state::SyncPair pair;
  pair.local = folder->string();
  // Must follow the assignment of `pair.local`, since the id is derived from the resolved path.
  pair.id = new_pair_id(c, *server, pair.local, r.remote_id);
  pair.server = *server;
  pair.drive = r.drive;
  pair.remote_id = r.remote_id;
  pair.remote_name = first_chars(r.remote_name, kMaxRemoteNameChars);
  pair.ignore = r.ignore ? clean_ignore_list(*r.ignore) : std::vector<std::string>{};
  c.sync.add(pair);
  return pair.id;
}

Status open_sync_folder(SyncCommandContext& c, const std::optional<std::string>& id) {
  return shell::reveal_sync_folder(c.files, c.state, id);
}

void register_sync_commands(Dispatcher& d, std::shared_ptr<SyncCommandContext> context) {
  // Fills in the process environment only when the caller supplied no lookup of its own. It
  // happens before registration, so the sync_add handler finds a callable `env`.
  if (!context->env) {
    context->env = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
  }
  auto c = context;
  d.register_command("sync_add", [c](const CommandCall& call) -> Answer {
    SyncAddRequest r;
    auto local = call.args.text("local");
    if (!local) return fail(local.error());
    auto remote_id = call.args.text("remoteId");
    if (!remote_id) return fail(remote_id.error());
    auto remote_name = call.args.text("remoteName");
    if (!remote_name) return fail(remote_name.error());
    auto drive = call.args.optional_text("drive");
    if (!drive) return fail(drive.error());
    auto ignore = call.args.optional_text_list("ignore");
    if (!ignore) return fail(ignore.error());
    r = {*local, *remote_id, *remote_name, *drive, *ignore};
    auto id = sync_add(*c, r);
    if (!id) return fail(id.error());
    return AnswerJson(*id);
  });
  d.register_command("sync_update", [c](const CommandCall& call) -> Answer {
    auto id = call.args.text("id");
    if (!id) return fail(id.error());
    auto paused = call.args.optional_boolean("paused");
    if (!paused) return fail(paused.error());
    auto ignore = call.args.optional_text_list("ignore");
    if (!ignore) return fail(ignore.error());
    std::optional<std::vector<std::string>> cleaned;
    // An absent list stays an empty optional, while a given list is passed on even if cleaning
    // leaves nothing in it, so the loop can tell the two apart.
    if (*ignore) cleaned = clean_ignore_list(**ignore);
    if (auto updated = c->sync.update(*id, *paused, std::move(cleaned)); !updated) return fail(updated.error());
    return answer_null();
  });
  d.register_command("sync_remove", [c](const CommandCall& call) -> Answer {
    auto id = call.args.text("id");
    if (!id) return fail(id.error());
    c->sync.remove(*id);
    return answer_null();
  });
  d.register_command("sync_pause_all", [c](const CommandCall& call) -> Answer {
    auto paused = call.args.boolean("paused");
    if (!paused) return fail(paused.error());
    c->sync.set_paused(*paused);
    // Follows the change of the pause state, so the tray is refreshed after the new state has been
    // set.
    c->tray.update_tray();
    return answer_null();
  });
  d.register_command("sync_now", [c](const CommandCall&) -> Answer {
    c->sync.sync_now();
    return answer_null();
  });
  d.register_command("sync_resolve_deletes", [c](const CommandCall& call) -> Answer {
    auto id = call.args.text("id");
    if (!id) return fail(id.error());
    auto apply = call.args.boolean("apply");
    if (!apply) return fail(apply.error());
    c->sync.resolve_deletes(*id, *apply);
    return answer_null();
  });
  d.register_command("sync_status", [c](const CommandCall&) -> Answer {
    return write_sync_status(c->sync.statuses());
  });
  d.register_command("open_sync_folder", [c](const CommandCall& call) -> Answer {
    // The id may be missing; the empty optional is then passed on, and the reveal function picks
    // what to open.
    auto id = call.args.optional_text("id");
    if (!id) return fail(id.error());
    if (auto opened = open_sync_folder(*c, *id); !opened) return fail(opened.error());
    return answer_null();
  });
}

}  // namespace varnisk::commands
