/*
 * Packs and unpacks gzip data held wholly in memory. Gzip writes the header and trailer itself
 * around one raw deflate pass, while Gunzip lets zlib parse the container and collects the output
 * in chunks. Both return a default Error on success and release the zlib stream on every path
 * after it was started.
 */
#include "apiclient/gzip.h"

#include <zlib.h>

#include <cstdint>

namespace lk::apiclient {

namespace {

void PutLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Error Gzip(std::string_view data, int level, std::string& out) {
  if (level < -1 || level > 9) return Error("gzip: invalid compression level: " + std::to_string(level));
  z_stream zs{};
  // Negative window bits: a raw deflate stream; the container is ours.
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error("gzip: cannot start the compressor");
  }
  out.clear();
  // Level 9 gives 2, level 1 gives 4, and the rest, -1 included, give 0.
  const char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
  out.append({'\x1f', '\x8b', '\x08', '\x00', '\x00', '\x00', '\x00', '\x00', xfl, '\xff'});
  const size_t header = out.size();
  // deflateBound covers the worst case, so a single Z_FINISH call can complete; the spare room is
  // cut off below.
  out.resize(header + deflateBound(&zs, data.size()));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + header);
  zs.avail_out = static_cast<uInt>(out.size() - header);
  const int rc = deflate(&zs, Z_FINISH);
  const size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Error("gzip: compression failed");
  out.resize(header + written);
  // Checksum and length describe the uncompressed input, not the deflate stream.
  PutLE32(out, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), data.size())));
  PutLE32(out, static_cast<uint32_t>(data.size()));
  return Error();
}

Error Gunzip(std::string_view data, std::string& out, size_t maxSize) {
  out.clear();
  if (data.empty()) return Error("gzip: empty input");
  z_stream zs{};
  // 16 + window bits: the gzip container, checked by zlib.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot start the decompressor");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  Error err;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = sizeof buf - zs.avail_out;
    // Checked before appending, so out never grows past maxSize: with a limit of 20000, a first
    // chunk of 16384 fits, and a second of 5000 fails and isn't added.
    if (out.size() + got > maxSize) {
      err = Error("gzip: decompressed data exceeds " + std::to_string(maxSize) + " bytes");
      break;
    }
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // The reset keeps the remaining input and the output so far, so the next member's data is
      // appended to out.
      inflateReset(&zs);  // a further member follows
      continue;
    }
    // No progress with all input used means the member was cut short; this must come before the
    // general check, which would report it as bad data.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      err = Error("unexpected EOF");
      break;
    }
    if (rc != Z_OK) {
      // total_in restarts at 0 with each member, so an error within the 10-byte fixed header of a
      // later member is named the same way.
      err = Error(rc == Z_DATA_ERROR && zs.total_in < 10 ? "gzip: invalid header"
                                                          : std::string("gzip: ") + (zs.msg ? zs.msg : "invalid data"));
      break;
    }
  }
  inflateEnd(&zs);
  return err;
}

}  // namespace lk::apiclient
