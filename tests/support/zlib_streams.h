#pragma once
// Compressed streams for tests, in the formats that the program's inflaters must take or
// refuse, and bytes that do not compress. A payload is made by the program's own
// compressPayload (payload/inflate.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace helpsite::support {

// One deflate stream of the parts at zlib's best level, in the format windowBits gives: 15 a
// zlib stream, -15 raw deflate, 31 gzip. Every part but the last ends with a sync flush, so
// that its bytes can be decoded before the rest arrives; cuts, when given, receives the
// compressed length at the end of each part. Throws std::runtime_error when zlib fails.
std::string deflateParts(const std::vector<std::string_view>& parts, int windowBits,
                         std::vector<std::size_t>* cuts = nullptr);

// data as one deflate stream in the format windowBits gives.
std::string deflateAs(std::string_view data, int windowBits);

// A gzip stream of the parts, as deflateParts.
std::string gzip(const std::vector<std::string_view>& parts,
                 std::vector<std::size_t>* cuts = nullptr);

// size bytes of noise from a generator seeded with seed: the same bytes for the same seed.
std::string noise(std::size_t size, unsigned seed);

}  // namespace helpsite::support
