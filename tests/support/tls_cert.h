// Self-signed TLS certificates for tests that run HTTPS peers in-process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lk::testing {

// A PEM certificate and its private key, both as text and as files.
struct TestCert {
  std::string certPem, keyPem, certFile, keyFile;
};

// A self-signed certificate (EC P-256, valid now-1h..now+1d, usable as a CA)
// for the given names (IP addresses become IP SANs, others DNS SANs; the
// first name is also the subject CN), written as cert.pem and key.pem into
// `dir`. Throws std::runtime_error when OpenSSL fails.
TestCert MakeSelfSignedCert(const std::filesystem::path& dir,
                            const std::vector<std::string>& names = {"127.0.0.1", "localhost"});

// A server certificate for `names` signed by `ca` (made by
// MakeSelfSignedCert, as an Elasticsearch node's HTTP CA signs its
// certificate), written as `stem`.pem and `stem`-key.pem into `dir`.
TestCert MakeSignedCert(const std::filesystem::path& dir, const TestCert& ca, const std::vector<std::string>& names,
                        const std::string& stem = "node");

}  // namespace lk::testing
