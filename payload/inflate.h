#pragma once
// From the payload to the embedded file list: inflating the one zlib stream of the payload,
// and the whole step of inflating and decoding, which keeps no inflated bytes afterwards.

#include <cstddef>
#include <string>
#include <string_view>

#include "payload/file_list.h"

namespace helpsite {

// The inflater fills pieces of this size; the buffer is joined from them once the end is known.
inline constexpr std::size_t kInflatePieceSize = 32760;

// Inflates the zlib stream (window bits 15, no dictionary) at the start of payload into one
// buffer of exactly the inflated size; bytes after the end of the stream are ignored.
// Throws PayloadError: "premature end of compressed stream" when the payload ends first,
// zlib's own message for a damaged stream, or a message for a dictionary request or any other
// zlib failure. Never returns a partial buffer.
std::string inflatePayload(std::string_view payload);

// inflatePayload then decodeFileList; the inflated buffer is gone when this returns.
// Throws PayloadError from either step.
EmbeddedFileList loadFileList(std::string_view payload);

}  // namespace helpsite
