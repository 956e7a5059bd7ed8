#pragma once
// Extra root certificates from the policy's ca_file, added on top of the
// system store (never instead of it).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;

namespace varnisk::net {

inline constexpr std::uintmax_t kRootFileLimit = 1024 * 1024;

// DER data of every CERTIFICATE section, in file order; empty when the file is unreadable,
// larger than 1 MiB or not well-formed PEM. Never logs.
std::vector<std::string> load_extra_root_certs(const std::filesystem::path& path);

// Certificates the TLS layer accepts as roots, shared by every connection of a client.
class ExtraRoots {
 public:
  // Fails with the TLS layer's reason when one of the certificates is refused.
  static Result<std::shared_ptr<const ExtraRoots>> from_der(const std::vector<std::string>& der);
  ~ExtraRoots();
  std::size_t size() const { return certs_.size(); }
  // Adds the roots to a TLS context whose system store is already loaded.
  void add_to(SSL_CTX* ctx) const;

 private:
  ExtraRoots() = default;
  std::vector<X509*> certs_;
};

// The TLS library's process-wide set-up; safe to call from any thread, any number of times.
void ensure_crypto_provider();

}  // namespace varnisk::net
