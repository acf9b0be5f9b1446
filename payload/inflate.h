#pragma once
// From the payload to the embedded file list and back: inflating the one zlib stream of the
// payload, the whole step of inflating and decoding, and compressing a list into a payload.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "payload/file_list.h"

namespace helpsite {

// The inflater writes its output in pieces of this size.
inline constexpr std::size_t kInflatePieceSize = 32760;

// The inflated stream: one block of exactly its size, owned.
class InflatedBuffer {
 public:
  InflatedBuffer() = default;
  InflatedBuffer(char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  struct Free {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char, Free> bytes_;
  std::size_t size_ = 0;
};

// Inflates the zlib stream (window bits 15, no dictionary) at the start of payload into one
// buffer of exactly the inflated size; bytes after the end of the stream are ignored.
// Throws PayloadError: "premature end of compressed stream" when the payload ends first,
// zlib's own message for a damaged stream, or a message for a dictionary request or any other
// zlib failure. Never returns a partial buffer.
InflatedBuffer inflatePayload(std::string_view payload);

// inflatePayload then decodeFileList; the inflated buffer is gone when this returns.
// Throws PayloadError from either step.
EmbeddedFileList loadFileList(std::string_view payload);

// The payload for an encoded file list: one zlib stream at zlib's best level, the form
// inflatePayload reads. Throws PayloadError when zlib fails.
std::string compressPayload(std::string_view fileList);

}  // namespace helpsite
