#include "payload/region_format.h"

#include <algorithm>

#include "payload/payload_error.h"

namespace helpsite {

std::string regionMarker() {
  // Read through volatile pointers so the optimiser cannot fold the halves into one
  // four-byte constant, which would put a second marker into the code.
  static const char* volatile const halves[] = {"fe", "MS"};
  std::string marker = halves[0];
  marker += halves[1];
  return marker;
}

std::string_view readPayload(std::string_view region) {
  const std::string_view afterMarker = region.substr(std::min(region.size(), kMarkerLength));
  const std::string_view field = afterMarker.substr(0, kLengthFieldWidth);
  const std::string_view space = afterMarker.substr(field.size());
  const std::optional<std::int32_t> length = readLengthField(field);
  if (!length) {
    throw PayloadError(
        "the reserved payload space has been corrupted: its length field holds no number");
  }
  if (*length <= 0) return space.substr(0, 0);
  return space.substr(0, static_cast<std::size_t>(*length));
}

std::optional<std::int32_t> readLengthField(std::string_view field) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(field[i]); };
  std::size_t i = 0;
  while (i < field.size() &&
         ((byte(i) >= 0x09 && byte(i) <= 0x0D) || byte(i) == 0x20 || byte(i) == 0xA0)) {
    ++i;
  }
  const bool negative = i < field.size() && field[i] == '-';
  if (negative) ++i;
  const std::size_t firstDigit = i;
  // Unsigned arithmetic wraps modulo 2^32, which is exactly the reduction the field asks for.
  std::uint32_t value = 0;
  while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(field[i] - '0');
    ++i;
  }
  if (i == firstDigit) return std::nullopt;
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::string formatLengthField(std::uint64_t length) {
  std::string digits = std::to_string(length);
  if (digits.size() < kLengthFieldWidth) digits.insert(0, kLengthFieldWidth - digits.size(), '0');
  return digits;
}

std::string makeTemplateRegion(std::size_t capacity) {
  std::string region = regionMarker();
  region += formatLengthField(capacity);
  region.append(capacity, kFillByte);
  return region;
}

}  // namespace helpsite
