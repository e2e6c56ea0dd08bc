/*
 * Turns the root bundle linked into the program into a shared PEM string: the raw bytes are copied
 * once, must yield at least one certificate under OpenSSL, and are then cached for later callers.
 */
#include "xnet/roots.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>
#include <stdexcept>

namespace lk::xnet {

// Generated from the system's CA bundle (embed_roots.cmake).
extern const unsigned char kEmbeddedRootsData[];
extern const size_t kEmbeddedRootsSize;

const std::string& EmbeddedRoots() {
  static const std::string roots(reinterpret_cast<const char*>(kEmbeddedRootsData), kEmbeddedRootsSize);
  return roots;
}

size_t CountPemCertificates(std::string_view pem) {
  // The BIO reads the view's bytes in place, so they must stay valid until BIO_free; the explicit
  // length means no terminating zero is needed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  size_t n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the input reads as an error
  return n;
}

std::shared_ptr<const std::string> ParseRoots(std::string_view pem) {
  // One leading certificate is enough: good, broken, good counts as 1 and passes, and the text is
  // kept whole.
  if (CountPemCertificates(pem) == 0) throw std::runtime_error("invalid PEM");
  return std::make_shared<const std::string>(pem);
}

std::shared_ptr<const std::string> LoadCaRootCerts() {
  static std::mutex mu;
  static std::shared_ptr<const std::string> roots;
  std::lock_guard<std::mutex> lk(mu);
  // If ParseRoots throws, roots stays null and the next call tries again.
  if (!roots) roots = ParseRoots(EmbeddedRoots());
  return roots;
}

}  // namespace lk::xnet
