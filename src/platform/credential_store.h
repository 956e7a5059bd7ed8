#pragma once
// Session tokens, one per server address. They live in the desktop's keyring (the
// Secret Service) and, only when the keyring cannot take them, in a token file
// "token-{short_sha256_hex(server)}.secret" readable by the user alone. The server
// address is the key exactly as given: no normalisation happens here.
//
// The value written last wins: a token file exists only when the last write or delete
// could not reach the keyring (a successful keyring write removes it), so a present
// file is newer than whatever the keyring still holds and is read first. A delete that
// cannot reach the keyring leaves an empty file, which reads as no token.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::platform {

// What the program asks of the credential store; safe from any thread. The calls
// block until the keyring answers or its timeout passes.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> secret_get(std::string_view server) = 0;
  // Fails only when the token file, the last resort, cannot be written.
  virtual Status secret_set(std::string_view server, std::string_view token) = 0;
  virtual void secret_delete(std::string_view server) = 0;
  // Whether a token is stored for `server`, as this process last saw it (its last read, write
  // or delete of that server); none when it has not been asked yet. Never waits on the keyring.
  virtual std::optional<bool> token_known(std::string_view server) = 0;
};

// One keyring: the Secret Service on the desktop, a map in memory on the headless
// backend. A failure means the keyring could not be used (not answering, locked,
// refused); a missing entry is no failure.
class SecretKeyring {
 public:
  virtual ~SecretKeyring() = default;
  virtual Result<std::optional<std::string>> read(std::string_view server) = 0;
  virtual Status write(std::string_view server, std::string_view token) = 0;
  virtual Status erase(std::string_view server) = 0;
};

// The store over a keyring (none: the token file alone) with its token files in `config_dir`.
std::shared_ptr<CredentialStore> make_credential_store(std::shared_ptr<SecretKeyring> keyring,
                                                       std::filesystem::path config_dir);

// A keyring that keeps its entries in memory for the life of the object.
std::shared_ptr<SecretKeyring> make_memory_keyring();

std::filesystem::path secret_file_name(const std::filesystem::path& folder, std::string_view server);

}  // namespace varnisk::platform
