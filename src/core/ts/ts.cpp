/*
 * Turns clock readings into whole-second stamps and back, and shifts a stamp by an amount taken
 * from a hash.
 */
#include "core/ts/ts.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lk::ts {

Ts Now(Clock& clock) { return Of(clock.Now()); }

TimePoint Time(Ts t) { return TimePoint(std::chrono::seconds(t)); }

Ts Of(TimePoint t) {
  // Rounds toward the past: 1.9 s gives 1, while half a second before the epoch gives -1, which
  // the cast wraps to 4294967295.
  return static_cast<Ts>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

Ts RandomlyWithinNext(Ts t, uint32_t n, std::optional<uint32_t> salt) {
  if (n == 0) throw std::invalid_argument("ts: RandomlyWithinNext needs a span above zero");
  const uint32_t seed = t + salt.value_or(0);
  const unsigned char in[4] = {static_cast<unsigned char>(seed >> 24), static_cast<unsigned char>(seed >> 16),
                               static_cast<unsigned char>(seed >> 8), static_cast<unsigned char>(seed)};
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in, sizeof in, d, &len, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("ts: MD5 digest failed");
  }
  const uint32_t r = uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | uint32_t{d[3]};
  // For t = 100, n = 60 and r = 125 this gives 100 + 5 = 105.
  return t + r % n;
}

}  // namespace lk::ts
