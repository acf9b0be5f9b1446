#pragma once
// The entity tag of a file's contents: the MD5 digest of its bytes written in Base64, with
// both steps available on their own so that each can be checked against its published vectors.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace helpsite {

using Md5Digest = std::array<std::uint8_t, 16>;

// Returns the MD5 digest of bytes.
Md5Digest md5(std::string_view bytes);

// Returns bytes in Base64 with the standard alphabet, padded with "=" to a multiple of four.
std::string base64(std::string_view bytes);

// Returns the entity tag of contents: base64 of md5, always 24 characters.
std::string entityTagOf(std::string_view contents);

}  // namespace helpsite
