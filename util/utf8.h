#pragma once
// UTF-8 conversions shared by the request parser, the file list codec, the folder tree and
// the packaging tool. Text is UTF-8 in std::string; code point sequences are std::u32string.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace helpsite {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the shortest UTF-8 form of cp (cp <= 0x10FFFF). Surrogate values are written
// as their 3-byte forms, as the file list format stores them.
void appendUtf8(std::string& out, char32_t cp);

// UTF-8 of the code points, each surrogate value replaced by U+FFFD, so that the result is
// valid UTF-8 and byte order equals code point order.
std::string toUtf8(std::u32string_view text);

// Decodes bytes as UTF-8; each byte that belongs to no valid sequence becomes U+FFFD.
// Overlong forms, surrogates and values above U+10FFFF are not valid sequences.
std::u32string decodeUtf8Lenient(std::string_view bytes);

// The same decoding re-encoded: bytes with every invalid byte replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// Decodes strictly valid UTF-8, or returns nothing when any byte is invalid.
std::optional<std::u32string> decodeUtf8Strict(std::string_view bytes);

// The path as UTF-8, for messages and stored names. POSIX paths are taken as their bytes; on
// Windows a name that is not valid UTF-16 has no such form and the conversion throws.
std::string utf8Path(const std::filesystem::path& path);

}  // namespace helpsite
