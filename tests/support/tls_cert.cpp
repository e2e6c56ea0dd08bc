/*
 * Makes short-lived P-256 certificates for TLS tests, either self-signed or signed by an earlier
 * one, and stores them as PEM. Both entry points generate a key, let MakeCert build and sign the
 * certificate, and pass the two to Write, which fills a TestCert with the texts and file paths. An
 * issuer is read back from the PEM texts in its TestCert, so its files are not needed again. Check
 * turns a failed OpenSSL call into an exception.
 */
#include "support/tls_cert.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "support/testsupport.h"

namespace lk::testing {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The raw 4 or 16 bytes of an IP literal; empty for a host name.
std::string IpBytes(const std::string& name) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, name.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, name.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
  return {};
}

// Host names become DNS entries in text form and IP literals become address entries in raw bytes,
// because TLS clients look up the two kinds separately.
GENERAL_NAME* MakeName(const std::string& name) {
  GENERAL_NAME* gn = GENERAL_NAME_new();
  Check(gn != nullptr, "GENERAL_NAME_new");
  std::string ip = IpBytes(name);
  ASN1_STRING* s = ip.empty() ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
  const std::string& data = ip.empty() ? name : ip;
  Check(s != nullptr && ASN1_STRING_set(s, data.data(), static_cast<int>(data.size())) == 1, "ASN1_STRING_set");
  // The set0 call hands s over to gn, so s must not be freed here.
  GENERAL_NAME_set0_value(gn, ip.empty() ? GEN_DNS : GEN_IPADD, s);
  return gn;
}

std::string ToPem(bool key, EVP_PKEY* pkey, X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr, "BIO_new");
  int ok = key ? PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr)
               : PEM_write_bio_X509(bio.get(), cert);
  Check(ok == 1, "PEM write");
  char* data = nullptr;
  // This yields a pointer into the BIO's own buffer, so the text is copied before bio is freed on
  // return.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

namespace {

// A certificate for `names` with `pkey`'s public key, issued by `issuer`
// (itself when null) and signed with `issuerKey`.
X509Ptr MakeCert(const std::vector<std::string>& names, EVP_PKEY* pkey, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  Check(!names.empty(), "no names");
  X509Ptr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  // With the top bit clear, the serial's DER form needs no leading zero byte and stays within 16
  // bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(bn);
  // Validity starts an hour in the past to allow for clocks that differ slightly, and ends 24
  // hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  Check(X509_set_pubkey(cert.get(), pkey) == 1, "X509_set_pubkey");

  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("lk test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(names.front().c_str()),
                             -1, -1, 0);
  // The name is copied, so for a self-signed certificate the subject must be complete before this
  // line.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);

  NamesPtr sans(GENERAL_NAMES_new());
  Check(sans != nullptr, "GENERAL_NAMES_new");
  // The list takes over each entry, and NamesPtr frees them along with it.
  for (const auto& n : names) sk_GENERAL_NAME_push(sans.get(), MakeName(n));
  Check(X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, sans.get(), 0, X509V3_ADD_DEFAULT) == 1, "SAN");
  BASIC_CONSTRAINTS bc{};
  bc.ca = ca ? 1 : 0;
  Check(X509_add1_ext_i2d(cert.get(), NID_basic_constraints, &bc, 1, X509V3_ADD_DEFAULT) == 1, "basicConstraints");
  // The signature covers all the fields and extensions set above, so signing has to come last.
  Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

TestCert Write(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, EVP_PKEY* pkey,
               X509* cert) {
  TestCert out;
  out.certPem = ToPem(false, nullptr, cert);
  out.keyPem = ToPem(true, pkey, nullptr);
  out.certFile = certFile.string();
  out.keyFile = keyFile.string();
  WriteFile(out.certFile, out.certPem);
  WriteFile(out.keyFile, out.keyPem);
  return out;
}

PKeyPtr ReadKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Check(bio != nullptr, "BIO_new_mem_buf");
  PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Check(key != nullptr, "PEM_read_bio_PrivateKey");
  return key;
}

X509Ptr ReadCert(const std::string& pem) {
  // The BIO reads straight from pem without copying it, so pem must stay unchanged until parsing
  // is done.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Check(bio != nullptr, "BIO_new_mem_buf");
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr, "PEM_read_bio_X509");
  return cert;
}

}  // namespace

// The same key is certified and signs, and the certificate is marked as a CA, so it can serve as a
// trusted root or as the ca of MakeSignedCert. The file names are fixed: a second call for the
// same directory replaces the first pair.
TestCert MakeSelfSignedCert(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  PKeyPtr pkey(EVP_EC_gen("P-256"));
  Check(pkey != nullptr, "EVP_EC_gen");
  X509Ptr cert = MakeCert(names, pkey.get(), nullptr, pkey.get(), true);
  return Write(dir / "cert.pem", dir / "key.pem", pkey.get(), cert.get());
}

// Makes a certificate with a fresh key that is not a CA. A stem of leaf gives leaf.pem and
// leaf-key.pem, while a stem of cert would overwrite the cert.pem of a self-signed certificate in
// the same directory.
TestCert MakeSignedCert(const std::filesystem::path& dir, const TestCert& ca, const std::vector<std::string>& names,
                        const std::string& stem) {
  PKeyPtr pkey(EVP_EC_gen("P-256"));
  Check(pkey != nullptr, "EVP_EC_gen");
  const PKeyPtr caKey = ReadKey(ca.keyPem);
  const X509Ptr caCert = ReadCert(ca.certPem);
  X509Ptr cert = MakeCert(names, pkey.get(), caCert.get(), caKey.get(), false);
  return Write(dir / (stem + ".pem"), dir / (stem + "-key.pem"), pkey.get(), cert.get());
}

}  // namespace lk::testing
