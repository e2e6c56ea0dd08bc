// Trusted root certificates: the bundle compiled into the program.
// Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lk::xnet {

// The embedded root bundle (PEM), compiled into the program from the
// system's CA bundle at build time.
const std::string& EmbeddedRoots();

// The number of certificates that parse in `pem`, read in order until the
// first that does not.
size_t CountPemCertificates(std::string_view pem);

// `pem` as a root set for a transport; throws std::runtime_error("invalid
// PEM") when no certificate can be taken from it.
std::shared_ptr<const std::string> ParseRoots(std::string_view pem);

// ParseRoots of the embedded bundle, done at most once per process (under a
// lock); later calls return the same set.
std::shared_ptr<const std::string> LoadCaRootCerts();

}  // namespace lk::xnet
