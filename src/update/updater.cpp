/*
 * Runs the update cycle: a check fetches and judges the manifest and keeps a newer package as
 * pending; an installation downloads, verifies, stages and swaps it in, then asks for a restart.
 * Checks with a dialog and installations first claim the shared status, so a second one is refused
 * as busy. The silent check only reads that status and never changes it. Network and file work
 * runs in blocking tasks, and dialog answers start new tasks instead of working in the callback.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>

#include "core/file_place.h"
#include "core/log.h"
#include "core/short_hash.h"
#include "core/unique_fd.h"
#include "core/url.h"
#include "state/policy.h"
#include "update/download_progress.h"
#include "update/install_folder.h"
#include "update/minisign.h"

namespace varnisk::update {

// The package while it installs: an unnamed file (created exclusively, unlinked at
// once), so nothing is left behind whatever happens to the process.
struct Updater::PackageFile {
  // The file has no name any more, so closing this descriptor also frees its disk space.
  core::UniqueFd fd;
  std::uint64_t size = 0;
  // Filled after the whole body has arrived; until then the sums say nothing about the file.
  PackageDigest::Sums sums;
};

namespace {

using PackageFile = Updater::PackageFile;

using state::UpdateFailure;
namespace phase = state::update_phase;

constexpr std::string_view kApp = "varnisk::app";

std::string reason_name(UpdateFailure reason) { return std::string(state::update_failure_name(reason)); }

UpdateResult<core::UniqueFd> unnamed_file(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error code keeps this call from throwing; a folder that can't be used is reported by the
  // next step.
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (!core::prepare_private_folder(folder))
    return update_fail(UpdateFailure::Other, "indirme klasörü kullanılamıyor: " + folder.string());
  // mkostemp writes the chosen name over the X's, so this must be a writable string; afterwards it
  // holds the path to unlink. O_CLOEXEC keeps the descriptor from passing into the program that
  // the restart executes.
  std::string pattern = (folder / "package-XXXXXX").string();
  core::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return update_fail(UpdateFailure::Other, std::string("geçici dosya kurulamadı: ") + std::strerror(errno));
  ::unlink(pattern.c_str());
  return fd;
}

UpdateStatusResult write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take less than it was given: if 4096 of 10000 bytes go out, the remaining 5904
    // stay in the view for the next round. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return update_fail(UpdateFailure::Other, std::string("paket yazılamadı: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The bytes a signature covers: the hash for a prehashed one, the whole file for a legacy one.
UpdateStatusResult verify_package(const MinisignKey& key, const MinisignSignature& signature, const PackageFile& file) {
  // This sum was collected while the package was downloaded, so the file needn't be read again.
  if (signature.prehashed) {
    if (auto ok = verify_minisign(key, signature, file.sums.blake2b512); !ok)
      return update_fail(UpdateFailure::Signature, ok.error());
    return {};
  }
  // mmap refuses a length of zero, so an empty file must be turned away before it.
  if (file.size == 0) return update_fail(UpdateFailure::Signature, "boş paket");
  // The legacy form signs the file itself: it is mapped, not copied into memory.
  void* map = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, file.fd.get(), 0);
  if (map == MAP_FAILED) return update_fail(UpdateFailure::Other, std::string("paket eşlenemedi: ") + std::strerror(errno));
  // The result is kept instead of returned at once, so the mapping is released on failure too.
  auto ok = verify_minisign(key, signature,
                            std::span<const unsigned char>(static_cast<const unsigned char*>(map), file.size));
  ::munmap(map, file.size);
  if (!ok) return update_fail(UpdateFailure::Signature, ok.error());
  return {};
}

// The signature as far as it can be checked before the download: readable, made
// with the configured key's format, and naming the version it was made for.
UpdateResult<std::pair<MinisignKey, MinisignSignature>> read_signature(const std::string& public_key,
                                                                       const state::PendingUpdate& update) {
  auto key = parse_minisign_public_key(public_key);
  if (!key) return update_fail(UpdateFailure::Signature, "yapılandırmadaki " + key.error());
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return update_fail(UpdateFailure::Signature, signature.error());
  const auto version = signed_version(signature->trusted_comment);
  if (!version) return update_fail(UpdateFailure::Signature, "imzada sürüm yok");
  // Ties the signature to the offered version: a manifest for 2.1.0 with a signature made for
  // 2.0.3 ends here, before any download. The strings must be identical, so "2.1" doesn't match
  // "2.1.0". The signature itself is checked later, by verify_package.
  if (*version != update.version)
    return update_fail(UpdateFailure::Signature, "imza başka bir sürüm için: " + *version);
  return std::make_pair(*key, std::move(*signature));
}

}  // namespace

// The updater has to be owned by a shared_ptr: its tasks, timers and dialog answers hold
// weak_from_this(), which would otherwise be empty and make them do nothing.
std::shared_ptr<Updater> Updater::create(state::State& state, UpdateSettings settings, UpdateServices services) {
  return std::shared_ptr<Updater>(new Updater(state, std::move(settings), std::move(services)));
}

Updater::Updater(state::State& state, UpdateSettings settings, UpdateServices services)
    : state_(state), settings_(std::move(settings)), services_(std::move(services)) {}

std::optional<std::string> Updater::server() const { return state::server_base_url(state_); }

bool Updater::updates_allowed() const {
  return !state_.managed.disable_auto_update && settings_.install.kind != InstallKind::Managed;
}

void Updater::spawn(std::function<void(Updater&)> task) {
  // A queued task doesn't keep the updater alive and is skipped once it is gone. A running task
  // holds the locked pointer, so the updater lasts until the task returns.
  services_.runtime.spawn_blocking([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

// ---- status ----

bool Updater::try_begin_update_check(state::UpdateStatus status) {
  // The busy test and the change share one with call; split into a read and a later set, two
  // callers could both find the status free.
  const bool begun = state_.update_status.with([&](state::UpdateStatus& current) {
    if (state::is_busy(current)) return false;
    current = std::move(status);
    return true;
  });
  if (begun) emit_update_status();
  return begun;
}

void Updater::set_update_status(state::UpdateStatus status) {
  state_.update_status.set(std::move(status));
  emit_update_status();
}

void Updater::emit_update_status() {
  // Reads the status afresh, so if another thread has changed it since, the newer value is sent.
  const auto status = state_.update_status.copy();
  services_.ui.emit_status(state::serialize_update_status(status));
  refresh_update_menu();
}

UpdateMenuLabels Updater::menu_labels() const {
  const bool pending = pending_.with([](const auto& p) { return p.has_value(); });
  const auto status = state_.update_status.copy();
  return update_menu_labels(state_.ui_language, status, updates_allowed(), pending);
}

void Updater::refresh_update_menu() {
  if (services_.tray) services_.tray->update_items_changed();
}

// ---- the check ----

net::NetConfig Updater::net_config() const { return state_.net ? *state_.net : net::NetConfig{}; }

UpdateResult<net::HttpClientHandle> Updater::http_client() const {
  const net::NetConfig net = net_config();
  net::NetConfig plain;  // roots and user agent only: each request brings its own proxy choice
  plain.user_agent =
      net.user_agent.empty() ? net::make_user_agent(settings_.platform.current_version, "linux") : net.user_agent;
  plain.ca_file = net.ca_file;
  auto client = net::build_http_client(plain, false);
  if (!client) return update_fail(UpdateFailure::Network, client.error());
  return *client;
}

void Updater::log_check_failure(const UpdateError& error) const {
  core::log_warn(kApp, "güncelleme denetimi başarısız (" + reason_name(error.reason) + "): " + error.message);
}

// An empty optional means that nothing newer exists; an error means that the check itself failed.
// Callers must keep the two apart.
UpdateResult<std::optional<state::PendingUpdate>> Updater::request_update(const std::string& server) {
  auto url = fill_update_endpoint(update_endpoint_template(server, state::effective_update_channel(state_)),
                                  settings_.platform);
  if (!url) return Unexpected<UpdateError>{url.error()};
  auto client = http_client();
  if (!client) return Unexpected<UpdateError>{client.error()};

  TransferRequest request;
  request.url = *url;
  request.proxy = choose_update_proxy(net_config(), *url);
  request.limits = settings_.check_limits;
  // fetch reads this flag through the pointer during the transfer; as a member it outlives the
  // call.
  request.stop = &stopping_;
  if (state_.managed.update_from_server_only) request.only_origin_of = server;
  std::string body;
  request.on_body = [&body](std::string_view piece) -> UpdateStatusResult {
    body.append(piece);
    return {};
  };
  auto status = fetch(**client, *settings_.clock, request);
  if (!status) return Unexpected<UpdateError>{status.error()};
  // This answer carries no manifest, so it must leave before the body is parsed.
  if (*status == 204) return std::optional<state::PendingUpdate>();
  if (*status < 200 || *status > 299) return update_fail(UpdateFailure::Server, "http " + std::to_string(*status));

  auto manifest = parse_manifest(body, settings_.platform);
  if (!manifest) return Unexpected<UpdateError>{manifest.error()};
  auto newer = is_newer_version(manifest->version, settings_.platform.current_version);
  if (!newer) return Unexpected<UpdateError>{newer.error()};
  // Decided before the entry is looked at: with 2.1.0 running, a manifest for 2.1.0 without a
  // package for this platform is up to date, while one for 2.2.0 without a package is a server
  // failure.
  if (!*newer) return std::optional<state::PendingUpdate>();
  if (!manifest->entry) return update_fail(UpdateFailure::Server, "bu platform için paket yok");
  auto package = boost::urls::parse_absolute_uri(manifest->entry->package_url);
  // The origin is required here because check_for_update later dereferences origin_of for this
  // address without testing it.
  if (!package || !core::origin_of(manifest->entry->package_url) || package->scheme() != "https")
    return update_fail(UpdateFailure::Server, "paket adresi geçersiz ya da https değil");
  return manifest->entry;
}

CheckOutcome Updater::check_for_update() {
  const auto address = server();
  if (!address) return outcome::Failed{UpdateFailure::NoServer};
  auto found = request_update(*address);
  if (!found) {
    log_check_failure(found.error());
    return outcome::Failed{found.error().reason};
  }
  if (!*found) return outcome::UpToDate{};
  auto update = std::move(**found);
  // Under this policy a package elsewhere counts as nothing found; only the log tells the
  // difference, and pending_ stays as it was.
  if (state_.managed.update_from_server_only && !core::is_same_origin(*address, update.package_url)) {
    core::log_warn(kApp, "güncelleme paketi Hub dışı kökende (" + core::origin_text(*core::origin_of(update.package_url)) +
                             "); yok sayıldı");
    return outcome::UpToDate{};
  }
  // Copied out first, since update is moved away on the next line.
  outcome::Available available{update.version, update.notes};
  // A new find replaces an earlier pending package; a check that finds nothing or fails leaves the
  // earlier one in place.
  pending_.set(std::move(update));
  refresh_update_menu();
  return available;
}

Result<std::optional<outcome::Available>> Updater::run_update_check(const std::optional<std::string>& parent) {
  const std::string& running = settings_.platform.current_version;
  if (!updates_allowed()) {
    // Set without claiming the status, because no check follows that would have to release it.
    set_update_status(phase::Managed{});
    show_update_dialog(update_dialog_texts(state_.ui_language, outcome::Managed{}, running, server()), parent);
    return fail("managed");
  }
  if (!try_begin_update_check(phase::Checking{})) return fail("busy");
  const CheckOutcome result = check_for_update();
  // This releases the claim made above. Failures come back as an outcome and pass here too; if
  // Checking stayed, every later check or installation would be refused as busy.
  set_update_status(update_status_from_outcome(result));
  show_update_dialog(update_dialog_texts(state_.ui_language, result, running, server()), parent);
  if (const auto* failed = std::get_if<outcome::Failed>(&result)) return fail(reason_name(failed->reason));
  if (const auto* available = std::get_if<outcome::Available>(&result)) return std::optional(*available);
  return std::optional<outcome::Available>();
}

void Updater::start_update_check_task(std::optional<std::string> parent) {
  // The result can be dropped because run_update_check has already shown it in a dialog.
  spawn([parent = std::move(parent)](Updater& self) { (void)self.run_update_check(parent); });
}

// ---- dialogs ----

void Updater::show_update_dialog(const UpdateDialogTexts& texts, const std::optional<std::string>& parent) {
  // The follow-up and parent are copied, since the answer may come long after texts is gone.
  services_.ui.show_dialog(texts, parent, [weak = weak_from_this(), follow_up = texts.follow_up, parent](bool accepted) {
    if (auto self = weak.lock()) self->on_update_dialog_answer(accepted, follow_up, parent);
  });
}

void Updater::on_update_dialog_answer(bool accepted, DialogFollowUp follow_up, const std::optional<std::string>& parent) {
  // Declining changes nothing: a found package stays pending and can still be installed from the
  // menu.
  if (!accepted) return;
  if (follow_up == DialogFollowUp::Install) start_update_install_task();
  if (follow_up == DialogFollowUp::CheckAgain) start_update_check_task(parent);
}

// ---- installation ----

Status Updater::install_pending_update(bool dialog) {
  // Claimed before the package is taken, so a refused call leaves pending_ untouched.
  if (!try_begin_update_check(phase::Downloading{})) return fail("busy");
  // Taking the package out leaves nothing pending while it installs; the failure path below puts
  // it back.
  auto update = pending_.exchange(std::nullopt);
  if (!update) {
    // Gives the claim back, as there is nothing to install.
    set_update_status(phase::Idle{});
    return fail("no update");
  }
  refresh_update_menu();
  auto installed = install(*update);
  // The status stays at Installing, because a restart has been requested.
  if (installed) return {};

  const UpdateError& error = installed.error();
  core::log_warn(kApp, "güncelleme yüklenemedi (" + reason_name(error.reason) + "): " + error.message);
  // Must come before the status change, which refreshes the menu: the menu then sees the package
  // and offers it again.
  pending_.set(std::move(*update));
  set_update_status(phase::InstallFailed{error.reason});
  if (dialog) show_update_dialog(install_failed_dialog_texts(state_.ui_language, error.reason, server()), std::nullopt);
  return fail(reason_name(error.reason));
}

void Updater::start_update_install_task() {
  spawn([](Updater& self) { (void)self.install_pending_update(true); });
}

UpdateStatusResult Updater::install(const state::PendingUpdate& update) {
  if (settings_.install.kind != InstallKind::SelfContained)
    return update_fail(UpdateFailure::Other, "bu kurulum kendini güncelleyemez: " + settings_.install.why);
  // Done before the download, so an unreadable signature or a wrong version costs no transfer.
  auto signature = read_signature(settings_.public_key, update);
  if (!signature) return Unexpected<UpdateError>{signature.error()};
  auto package = download(update);
  if (!package) return Unexpected<UpdateError>{package.error()};
  set_update_status(phase::Installing{});
  // Nothing from the package is unpacked until this has passed.
  if (auto verified = verify_package(signature->first, signature->second, *package); !verified) return verified;
  core::log_info(kApp, "güncelleme paketi doğrulandı: " + update.version + ", " + std::to_string(package->size) +
                           " bayt, sha256 " + core::lower_hex(package->sums.sha256));
  return put_in_place(update, *package);
}

UpdateResult<PackageFile> Updater::download(const state::PendingUpdate& update) {
  auto file = unnamed_file(settings_.download_dir);
  if (!file) return Unexpected<UpdateError>{file.error()};
  auto client = http_client();
  if (!client) return Unexpected<UpdateError>{client.error()};
  PackageFile package{std::move(*file), 0, {}};
  PackageDigest digest;
  DownloadProgress progress;
  TransferRequest request;
  request.url = update.package_url;
  request.proxy = choose_update_proxy(net_config(), update.package_url);
  request.limits = settings_.download_limits;
  request.stop = &stopping_;
  // The package was on the server's origin when the check found it; it stays there.
  if (state_.managed.update_from_server_only) request.only_origin_of = server().value_or(update.package_url);
  request.on_length = [&progress](std::optional<std::uint64_t> total) { progress.announce(total); };
  request.on_body = [&](std::string_view piece) -> UpdateStatusResult {
    // An error here ends the transfer and comes back from fetch unchanged, so a full disk is
    // reported as such and not as a network failure. Only pieces written in full are hashed and
    // counted.
    if (auto written = write_all(package.fd.get(), piece); !written) return written;
    digest.update(piece);
    package.size += piece.size();
    if (auto percent = progress.add(piece.size())) set_update_status(phase::Downloading{*percent});
    return {};
  };
  // Blocks until the transfer is over, which is why the callbacks may refer to the local package,
  // digest and progress.
  auto status = fetch(**client, *settings_.clock, request);
  if (!status) return Unexpected<UpdateError>{status.error()};
  // fetch hands over only the body of a 2xx answer, so with any other status the file is still
  // empty and is dropped here.
  if (*status < 200 || *status > 299) return update_fail(UpdateFailure::Server, "http " + std::to_string(*status));
  package.sums = digest.finish();
  return package;
}

UpdateStatusResult Updater::put_in_place(const state::PendingUpdate& update, const PackageFile& package) {
  const auto& root = settings_.install.root;
  // Writing left the file offset at the end, where a reader would find no bytes.
  if (::lseek(package.fd.get(), 0, SEEK_SET) != 0)
    return update_fail(UpdateFailure::Other, std::string("paket okunamadı: ") + std::strerror(errno));
  // Shared with the clean-up in start(), which could otherwise delete the folder being staged.
  std::lock_guard files(install_files_);
  remove_staging_folders(root);
  auto staging = stage_package(root, package.fd.get(), settings_.archive);
  if (!staging) return Unexpected<UpdateError>{staging.error()};
  // After this the new tree is the install and the staging folder holds the old one, which is what
  // makes the way back below possible.
  if (auto swapped = swap_install(root, *staging); !swapped) {
    remove_staging_folders(root);
    return swapped;
  }
  core::log_info(kApp, "güncelleme kuruldu: " + update.version + "; yeniden başlatılıyor");
  // On success the old tree isn't removed here; the clean-up in start() does that when the program
  // next runs.
  const Status restarted = services_.ui.restart(root / kProgramInBundle);
  if (!restarted) {
    // The old tree is still beside the install: it goes back in.
    (void)swap_install(root, *staging);
    // Runs after the swap back, so it removes the new tree and not the one in use.
    remove_staging_folders(root);
    return update_fail(UpdateFailure::Other, "yeniden başlatılamadı: " + restarted.error());
  }
  return {};
}

// ---- set-up and the silent check ----

void Updater::start() {
  core::log_info(kApp, "güncelleme: " + settings_.install.why);
  if (settings_.install.kind == InstallKind::SelfContained) {
    // Removes what an earlier installation left beside the program, in the background so that
    // start() doesn't wait for the disk.
    spawn([](Updater& self) {
      std::lock_guard files(self.install_files_);
      remove_staging_folders(self.settings_.install.root);
    });
  }
  schedule_silent_check(settings_.first_silent_check);
}

void Updater::schedule_silent_check(std::chrono::milliseconds delay) {
  // Each timer fires once, and the next is set only after its check has finished. Silent checks
  // therefore don't overlap, and the interval counts from the end of one check. When the updater
  // is gone, the chain ends.
  services_.loop.post_after(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      // Moved off the loop, which would otherwise stand still during the request.
      self->spawn([](Updater& updater) {
        updater.silent_update_check();
        updater.schedule_silent_check(updater.settings_.silent_check_interval);
      });
    }
  });
}

void Updater::silent_update_check() {
  if (!updates_allowed()) return;
  // Skips this round while another check or an installation runs; the next one comes after the
  // usual interval.
  if (state_.update_status.with([](const state::UpdateStatus& s) { return state::is_busy(s); })) return;
  const CheckOutcome result = check_for_update();
  const auto* available = std::get_if<outcome::Available>(&result);
  // Failures have already been logged and show nothing. A found package is pending by now, so the
  // menu offers it even without a notice.
  if (!available || !services_.notices) return;
  services_.notices->show("update",
                       std::string(state::localized_text(state_.ui_language, "update_ready")) + " — " + available->version,
                       std::string(state::localized_text(state_.ui_language, "update_body")));
}

}  // namespace varnisk::update
