// uuid: random identifier texts. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace lk::uuid {

// `count` bytes from the system's cryptographic random source, each as two
// lowercase hexadecimal digits, high half first (32 characters by default).
// Throws std::runtime_error when the random source fails, rather than
// returning a predictable identifier.
std::string Rand(size_t count = 16);

}  // namespace lk::uuid
