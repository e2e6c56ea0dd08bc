/*
 * Draws random bytes into a buffer and spells them out in hexadecimal.
 */
#include "core/uuid/uuid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

namespace lk::uuid {

std::string Rand(size_t count) {
  std::vector<unsigned char> bytes(count);
  for (size_t done = 0; done < count;) {
    // RAND_bytes takes its length as an int, so a larger count is drawn in several pieces.
    const int chunk = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
    if (RAND_bytes(bytes.data() + done, chunk) != 1) throw std::runtime_error("uuid: the random source failed");
    done += static_cast<size_t>(chunk);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (unsigned char b : bytes) {
    // Byte 0xa7 gives "a", then "7".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace lk::uuid
