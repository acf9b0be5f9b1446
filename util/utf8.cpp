/*
 * Converts between UTF-8 bytes and code points. The decoders share scanUtf8(), which has
 * validSequence() judge the bytes at each position and reports a whole sequence or one bad byte;
 * they differ only in what their callbacks append and whether a bad byte ends the scan.
 */
#include "util/utf8.h"

namespace helpsite {

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00FC gives 0xC0 | 3 = 0xC3, then 0x80 | 0x3C = 0xBC.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // appendUtf8() would write a surrogate as three bytes that the decoders here reject.
    appendUtf8(out, (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacementCharacter : cp);
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at the start of bytes, and its code point; 0 if the
// first byte starts no valid sequence.
std::size_t validSequence(std::string_view bytes, char32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t length;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past U+10FFFF,
  // so the ranges leave them out.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The lead byte alone does not rule out all bad values: E0 80 80 decodes to 0, below its minimum
  // of 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Walks bytes: valid(sequence, cp) for each valid sequence, invalid() for each byte that
// belongs to none. Stops early when a callback returns false.
template <class Valid, class Invalid>
void scanUtf8(std::string_view bytes, Valid valid, Invalid invalid) {
  while (!bytes.empty()) {
    char32_t cp;
    std::size_t n = validSequence(bytes, cp);
    const bool more = n == 0 ? invalid() : valid(bytes.substr(0, n), cp);
    if (!more) return;
    // Dropping just one bad byte lets decoding resume at once: E2 82 41 yields two invalid bytes
    // and then "A".
    bytes.remove_prefix(n == 0 ? 1 : n);
  }
}

}  // namespace

std::u32string decodeUtf8Lenient(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  scanUtf8(
      bytes, [&](std::string_view, char32_t cp) { return out += cp, true; },
      [&] { return out += kReplacementCharacter, true; });
  return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  scanUtf8(
      bytes, [&](std::string_view sequence, char32_t) { return out += sequence, true; },
      [&] { return appendUtf8(out, kReplacementCharacter), true; });
  return out;
}

std::optional<std::u32string> decodeUtf8Strict(std::string_view bytes) {
  std::u32string out;
  bool valid = true;
  // The assignment's value, false, is also the callback's result, so the scan ends at the first
  // bad byte.
  scanUtf8(
      bytes, [&](std::string_view, char32_t cp) { return out += cp, true; },
      [&] { return valid = false; });
  if (!valid) return std::nullopt;
  return out;
}

std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace helpsite
