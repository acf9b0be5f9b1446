#include "payload/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "payload/payload_error.h"

namespace helpsite {

void InflatedBuffer::Free::operator()(char* bytes) const { std::free(bytes); }

namespace {

// Ends the inflater on every way out, failures included.
class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&stream_, 15) != Z_OK) {
      throw PayloadError(stream_.msg ? stream_.msg : "the inflater could not be started");
    }
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

[[noreturn]] void failInflate(int code, const z_stream& stream) {
  if (code == Z_NEED_DICT) throw PayloadError("the compressed stream asks for a preset dictionary");
  if (stream.msg) throw PayloadError(stream.msg);
  if (code == Z_MEM_ERROR) throw PayloadError("out of memory while inflating");
  throw PayloadError("inflating failed with zlib error " + std::to_string(code));
}

// The output grows in one block: each inflate call writes one piece at its end, and the block
// doubles when the next piece would not fit. Large blocks are remapped rather than copied by
// realloc, and pages the block reserves but never fills are never touched, so the pieces cost
// no join and no second copy of the stream.
class GrowingBlock {
 public:
  GrowingBlock() = default;
  GrowingBlock(const GrowingBlock&) = delete;
  GrowingBlock& operator=(const GrowingBlock&) = delete;
  ~GrowingBlock() { std::free(bytes_); }

  // Room for one more piece at the end.
  char* nextPiece() {
    if (capacity_ - size_ < kInflatePieceSize) {
      if (capacity_ > std::numeric_limits<std::size_t>::max() / 2) {
        throw PayloadError("the inflated stream is larger than memory can address");
      }
      grow(std::max(kFirstCapacity, 2 * capacity_));
    }
    return bytes_ + size_;
  }
  void added(std::size_t bytes) { size_ += bytes; }

  // The block cut to exactly its size.
  InflatedBuffer take() {
    if (size_ == 0) return {};
    grow(size_);
    InflatedBuffer buffer(bytes_, size_);
    bytes_ = nullptr;
    capacity_ = size_ = 0;
    return buffer;
  }

 private:
  // Large enough to be mapped on its own, so that growing it never copies.
  static constexpr std::size_t kFirstCapacity = 1 << 20;

  void grow(std::size_t capacity) {
    char* grown = static_cast<char*>(std::realloc(bytes_, capacity));
    if (grown == nullptr) throw PayloadError("out of memory while inflating");
    bytes_ = grown;
    capacity_ = capacity;
  }

  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

InflatedBuffer inflatePayload(std::string_view payload) {
  Inflater inflater;
  z_stream& stream = inflater.stream();
  constexpr std::size_t kMaxBlock = std::numeric_limits<uInt>::max();
  // zlib counts input in 32-bit units; a payload never comes near that, but a larger one is
  // offered in the largest blocks zlib takes rather than cut short.
  auto offerInput = [&] {
    const std::size_t block = std::min(payload.size(), kMaxBlock);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    stream.avail_in = static_cast<uInt>(block);
    payload.remove_prefix(block);
  };
  offerInput();

  GrowingBlock block;
  for (;;) {
    char* piece = block.nextPiece();
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = static_cast<uInt>(kInflatePieceSize);
    const int code = inflate(&stream, Z_NO_FLUSH);
    block.added(kInflatePieceSize - stream.avail_out);
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) failInflate(code, stream);
    if (stream.avail_in == 0 && stream.avail_out != 0) {
      // zlib took all it was given and still has room to write: it needs more input.
      if (payload.empty()) throw PayloadError("premature end of compressed stream");
      offerInput();
    }
  }
  return block.take();
}

EmbeddedFileList loadFileList(std::string_view payload) {
  return decodeFileList(inflatePayload(payload).view());
}

std::string compressPayload(std::string_view fileList) {
  uLongf size = compressBound(static_cast<uLong>(fileList.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                           reinterpret_cast<const Bytef*>(fileList.data()),
                           static_cast<uLong>(fileList.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) {
    throw PayloadError("compressing the site failed with zlib error " + std::to_string(rc));
  }
  out.resize(size);
  return out;
}

}  // namespace helpsite
