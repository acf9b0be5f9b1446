/*
 * Makes test streams with zlib; both shorter helpers go through deflateParts, which feeds all
 * parts to one deflate state and gathers the output piece by piece. noise() takes the low byte of
 * each mt19937 draw, a sequence the C++ standard fixes for a given seed.
 */
#include "tests/support/zlib_streams.h"

#include <zlib.h>

#include <random>
#include <stdexcept>

namespace helpsite::support {

std::string deflateParts(const std::vector<std::string_view>& parts, int windowBits,
                         std::vector<std::size_t>* cuts) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[i].data()));
    z.avail_in = static_cast<uInt>(parts[i].size());
    const int mode = i + 1 == parts.size() ? Z_FINISH : Z_SYNC_FLUSH;
    int result;
    do {
      char buffer[4096];
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof(buffer);
      result = deflate(&z, mode);
      // Z_BUF_ERROR is let through: it just means that nothing was left to do, as when the
      // previous round filled the buffer exactly.
      if (result == Z_STREAM_ERROR) {
        deflateEnd(&z);
        throw std::runtime_error("deflate");
      }
      // A full buffer may hide more output, so deflate runs again; the last part must also reach
      // Z_STREAM_END, or the trailer would be missing.
      out.append(buffer, sizeof(buffer) - z.avail_out);
    } while (z.avail_out == 0 || (mode == Z_FINISH && result != Z_STREAM_END));
    if (cuts) cuts->push_back(out.size());
  }
  deflateEnd(&z);
  return out;
}

std::string deflateAs(std::string_view data, int windowBits) {
  return deflateParts({data}, windowBits);
}

std::string gzip(const std::vector<std::string_view>& parts, std::vector<std::size_t>* cuts) {
  return deflateParts(parts, 31, cuts);
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace helpsite::support
