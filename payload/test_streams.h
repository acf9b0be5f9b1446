#pragma once
// Compressed streams for the payload tests, made with zlib in the formats the inflater must
// take or refuse.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace helpsite::testing {

// windowBits 15 gives a zlib stream, -15 raw deflate, 31 gzip.
inline std::string deflateAs(std::string_view data, int windowBits, int level = Z_BEST_COMPRESSION) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::string zlibStream(std::string_view data) { return deflateAs(data, 15); }

}  // namespace helpsite::testing
