#pragma once
// The format of the reserved payload region (marker, 20-digit length field, payload space):
// reading the payload out of it, writing the length field, and making the template region.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace helpsite {

inline constexpr std::size_t kMarkerLength = 4;
inline constexpr std::size_t kLengthFieldWidth = 20;
inline constexpr std::size_t kPayloadCapacity = 8000000;
inline constexpr std::size_t kRegionLength = kMarkerLength + kLengthFieldWidth + kPayloadCapacity;
static_assert(kRegionLength == 8000024);
inline constexpr char kFillByte = '0';

// The four marker bytes that open the region. Joined at run time from two halves, so that
// the executable holds them in one piece only inside the region itself.
std::string regionMarker();

// The payload inside region: the bytes after the marker and the length field, as many as the
// length field says, cut to the payload space (zero or negative gives an empty payload). The
// marker is not compared. Returns a view into region, never a copy. Throws PayloadError when
// the length field holds no number.
std::string_view readPayload(std::string_view region);

// Reads a length field: white space (0x09-0x0D, 0x20, 0xA0) skipped, an optional "-", one or
// more decimal digits, anything after them ignored; the value is taken modulo 2^32 as a signed
// 32-bit number. Returns nothing when no digit stands where the number must begin.
std::optional<std::int32_t> readLengthField(std::string_view field);

// length in decimal, padded on the left with "0" to exactly kLengthFieldWidth characters.
std::string formatLengthField(std::uint64_t length);

// The never-packaged region: marker, formatLengthField(capacity), capacity fill bytes.
std::string makeTemplateRegion(std::size_t capacity);

}  // namespace helpsite
