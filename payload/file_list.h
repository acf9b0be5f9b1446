#pragma once
// The embedded file list: every file of the site as a path and its contents, in stored order,
// and its binary format (big-endian counts, UTF-8 paths counted in characters).

#include <string>
#include <string_view>
#include <vector>

namespace helpsite {

struct EmbeddedFile {
  std::u32string path;   // code points, "/" between segments; may hold surrogate values
  std::string contents;  // owned bytes
};
using EmbeddedFileList = std::vector<EmbeddedFile>;

// Decodes the file list format. Throws PayloadError ("too few bytes", a negative length, a
// code point above U+10FFFF) and produces no partial list.
EmbeddedFileList decodeFileList(std::string_view inflated);

// Encodes files in the file list format: shortest UTF-8 forms, plain unsigned counts.
// Requires every contents to be shorter than 2^31 bytes.
std::string encodeFileList(const EmbeddedFileList& files);

}  // namespace helpsite
