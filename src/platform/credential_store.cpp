#include "platform/credential_store.h"

#include <map>
#include <mutex>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/short_hash.h"
#include "core/text.h"

namespace varnisk::platform {
namespace {

namespace fs = std::filesystem;


// The folder that holds token files is the user's alone.
Status ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Written to a private temporary file that replaces the old one, so a reader never
// sees half a token and the token is never readable by others, not even briefly.
Status write_private_file(const fs::path& path, std::string_view content) {
  return core::write_file_atomic(path, content, core::AtomicWriteOptions{});
}

// What the token file says: nothing (no file), or the token it holds (none for an empty
// file, a file that is not text, or one that cannot be read: the file still wins then).
struct TokenFile {
  bool present = false;
  std::optional<std::string> token;
};

TokenFile read_token_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  const auto read = core::read_whole_file(path);
  if (!read) return {true, std::nullopt};
  const std::string& text = *read;
  if (!core::is_valid_utf8(text)) return {true, std::nullopt};
  const auto token = core::trim_ascii_white_space(text);
  if (token.empty()) return {true, std::nullopt};
  return {true, std::string(token)};
}

bool remove_token_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return !ec;
}

class FallbackCredentialStore final : public CredentialStore {
 public:
  FallbackCredentialStore(std::shared_ptr<SecretKeyring> keyring, fs::path config_dir)
      : keyring_(std::move(keyring)), config_dir_(std::move(config_dir)) {}

  std::optional<std::string> secret_get(std::string_view server) override {
    auto token = read_current(server);
    note_presence(server, token.has_value());
    return token;
  }

  Status secret_set(std::string_view server, std::string_view token) override {
    const auto file = secret_file_name(config_dir_, server);
    if (keyring_ && keyring_->write(server, token)) {
      // A file left by an earlier fallback would win over the keyring: it goes, or it takes the token too.
      if (!remove_token_file(file)) {
        if (auto written = write_private_file(file, token); !written) return written;
      }
      note_presence(server, true);
      return {};
    }
    core::log_warn("varnisk::secrets", "işletim sistemi anahtar deposu kullanılamıyor; belirteç kullanıcıya özel dosyada");
    if (auto folder = ensure_private_folder(config_dir_); !folder) return folder;
    if (auto written = write_private_file(file, token); !written) return written;
    note_presence(server, true);
    // The file wins over an older keyring entry anyway; this only keeps the keyring tidy.
    if (keyring_) (void)keyring_->erase(server);
    return {};
  }

  void secret_delete(std::string_view server) override {
    const auto file = secret_file_name(config_dir_, server);
    const bool erased = !keyring_ || keyring_->erase(server);
    // A keyring that cannot erase keeps its entry: an empty file then stands for "no token".
    if (erased || !ensure_private_folder(config_dir_) || !write_private_file(file, "")) remove_token_file(file);
    note_presence(server, false);
  }

  std::optional<bool> token_known(std::string_view server) override {
    std::lock_guard lock(presence_mutex_);
    const auto it = presence_.find(server);
    if (it == presence_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::optional<std::string> read_current(std::string_view server) {
    auto file = read_token_file(secret_file_name(config_dir_, server));
    if (file.present) return std::move(file.token);
    if (!keyring_) return std::nullopt;
    auto stored = keyring_->read(server);
    if (stored && *stored) return **stored;
    return std::nullopt;
  }

  void note_presence(std::string_view server, bool stored) {
    std::lock_guard lock(presence_mutex_);
    presence_[std::string(server)] = stored;
  }

  std::shared_ptr<SecretKeyring> keyring_;
  fs::path config_dir_;
  std::mutex presence_mutex_;
  std::map<std::string, bool, std::less<>> presence_;
};

class MemoryKeyring final : public SecretKeyring {
 public:
  Result<std::optional<std::string>> read(std::string_view server) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(server);
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(std::string_view server, std::string_view token) override {
    std::lock_guard lock(mutex_);
    entries_[std::string(server)] = std::string(token);
    return {};
  }
  Status erase(std::string_view server) override {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(server); it != entries_.end()) entries_.erase(it);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_credential_store(std::shared_ptr<SecretKeyring> keyring, fs::path config_dir) {
  return std::make_shared<FallbackCredentialStore>(std::move(keyring), std::move(config_dir));
}

std::shared_ptr<SecretKeyring> make_memory_keyring() { return std::make_shared<MemoryKeyring>(); }

fs::path secret_file_name(const fs::path& folder, std::string_view server) {
  return folder / ("token-" + core::short_sha256_hex(server) + ".secret");
}

}  // namespace varnisk::platform
