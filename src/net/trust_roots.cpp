/*
 * Turns a PEM file into DER blobs, the blobs into parsed certificates, and adds those to a TLS
 * context's store. Loading answers a failure with an empty list, while from_der fails as a whole
 * at the first blob it refuses. ExtraRoots owns its certificates; the store takes references of
 * its own, so the object need not outlive the context. OpenSSL's error queue belongs to the
 * thread, so it is cleared to keep old errors from being read as new ones.
 */
#include "net/trust_roots.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <curl/curl.h>

#include "core/atomic_file.h"

namespace varnisk::net {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "bilinmeyen TLS hatası";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

std::vector<std::string> load_extra_root_certs(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kRootFileLimit) return {};
  const auto read = core::read_whole_file(path, kRootFileLimit, core::LinkAtName::Follow);
  if (!read) return {};
  const std::string& text = *read;

  // The BIO reads from `text` without copying it, so `text` must outlive it. The size limit keeps
  // the cast to int exact.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::vector<std::string> certs;
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    // OpenSSL allocates all three buffers in each round, and the holders free them for skipped
    // sections too.
    std::unique_ptr<char, OpensslFree> n(name), h(header);
    std::unique_ptr<unsigned char, OpensslFree> d(data);
    if (std::string_view(name) == "CERTIFICATE") certs.emplace_back(reinterpret_cast<char*>(data), len);
  }
  // The end of the input reads as "no start line"; anything else is a broken structure.
  const unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) return {};
  return certs;
}

Result<std::shared_ptr<const ExtraRoots>> ExtraRoots::from_der(const std::vector<std::string>& der) {
  // The holder exists before the loop, so an early return frees the certificates parsed so far.
  std::shared_ptr<ExtraRoots> roots(new ExtraRoots());
  for (const auto& blob : der) {
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(blob.size()));
    // d2i_X509 moves p past what it parsed; a p short of the end means extra bytes after the
    // certificate, which are refused as well.
    if (!cert || p != reinterpret_cast<const unsigned char*>(blob.data()) + blob.size()) {
      X509_free(cert);
      return fail("kök sertifika reddedildi: " + openssl_error_text());
    }
    roots->certs_.push_back(cert);
  }
  return std::shared_ptr<const ExtraRoots>(std::move(roots));
}

ExtraRoots::~ExtraRoots() {
  for (X509* cert : certs_) X509_free(cert);
}

void ExtraRoots::add_to(SSL_CTX* ctx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* cert : certs_) X509_STORE_add_cert(store, cert);  // a duplicate of a system root is harmless
  ERR_clear_error();
}

void ensure_crypto_provider() {
  // libcurl's global set-up initialises OpenSSL; the first call wins and later ones only count.
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)once;
}

}  // namespace varnisk::net
