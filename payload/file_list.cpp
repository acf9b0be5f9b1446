#include "payload/file_list.h"

#include <cstdint>

#include "payload/payload_error.h"
#include "util/utf8.h"

namespace helpsite {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// One forward pass over the inflated buffer; every read checks what is left first.
class ListReader {
 public:
  explicit ListReader(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t readCount() {
    std::uint64_t value = 0;
    for (unsigned char b : take(8)) value = (value << 8) | b;
    return value;
  }

  // Only the last four bytes of the 64-bit field count, read as a signed number.
  std::int32_t readContentsLength() {
    const std::string_view field = take(8);
    std::uint32_t value = 0;
    for (unsigned char b : field.substr(4)) value = (value << 8) | b;
    return static_cast<std::int32_t>(value);
  }

  // The lenient reading of one character: the bytes after the first are XORed with 0x80 and
  // ORed in whatever their values, so overlong, surrogate and malformed forms all read.
  char32_t readCharacter() {
    const auto first = static_cast<unsigned char>(take(1)[0]);
    if (first < 0x80) return first;
    std::size_t more;
    char32_t cp;
    if (first < 0xE0) {
      more = 1, cp = first ^ 0xC0u;
    } else if (first < 0xF0) {
      more = 2, cp = first ^ 0xE0u;
    } else {
      more = 3, cp = first ^ 0xF0u;
    }
    for (unsigned char b : take(more)) cp = (cp << 6) | (b ^ 0x80u);
    if (cp > kMaxCodePoint) {
      throw PayloadError("file list holds a path character above U+10FFFF: code point " +
                         std::to_string(static_cast<std::uint32_t>(cp)));
    }
    return cp;
  }

  std::string_view take(std::size_t count) {
    if (count > bytes_.size()) throw PayloadError("too few bytes");
    const std::string_view taken = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return taken;
  }

 private:
  std::string_view bytes_;
};

void appendCount(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

EmbeddedFileList decodeFileList(std::string_view inflated) {
  ListReader reader(inflated);
  EmbeddedFileList files;
  // The counts come from the data, so they only bound the loops; memory grows as entries
  // actually arrive and the end of the buffer stops any count that lies.
  for (std::uint64_t entries = reader.readCount(); entries != 0; --entries) {
    EmbeddedFile file;
    for (std::uint64_t characters = reader.readCount(); characters != 0; --characters) {
      file.path += reader.readCharacter();
    }
    const std::int32_t length = reader.readContentsLength();
    if (length < 0) {
      throw PayloadError("file list holds a negative contents length: " + std::to_string(length));
    }
    file.contents = std::string(reader.take(static_cast<std::size_t>(length)));
    files.push_back(std::move(file));
  }
  return files;
}

std::string encodeFileList(const EmbeddedFileList& files) {
  std::string out;
  appendCount(out, files.size());
  for (const EmbeddedFile& file : files) {
    appendCount(out, file.path.size());
    for (char32_t cp : file.path) appendUtf8(out, cp);
    appendCount(out, file.contents.size());
    out += file.contents;
  }
  return out;
}

}  // namespace helpsite
