#include "payload/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "payload/payload_error.h"

namespace helpsite {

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

// A piece is filled by zlib before it is read, so it is allocated without being cleared.
struct Piece {
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kInflatePieceSize);
  std::size_t size = 0;
};

std::string join(std::vector<Piece>& pieces) {
  std::size_t total = 0;
  for (const Piece& piece : pieces) {
    if (piece.size > std::numeric_limits<std::size_t>::max() - total) {
      throw PayloadError("the inflated stream is larger than memory can address");
    }
    total += piece.size;
  }
  std::string buffer;
  buffer.reserve(total);
  for (Piece& piece : pieces) {
    buffer.append(piece.bytes.get(), piece.size);
    // Each piece goes as soon as it is copied, so the pieces and the buffer overlap little.
    piece.bytes.reset();
  }
  return buffer;
}

}  // namespace

std::string inflatePayload(std::string_view payload) {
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

  std::vector<Piece> pieces;
  for (;;) {
    if (pieces.empty() || pieces.back().size == kInflatePieceSize) pieces.emplace_back();
    Piece& piece = pieces.back();
    stream.next_out = reinterpret_cast<Bytef*>(piece.bytes.get() + piece.size);
    stream.avail_out = static_cast<uInt>(kInflatePieceSize - piece.size);
    const int code = inflate(&stream, Z_NO_FLUSH);
    piece.size = kInflatePieceSize - stream.avail_out;
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) failInflate(code, stream);
    if (stream.avail_in == 0 && stream.avail_out != 0) {
      // zlib took all it was given and still has room to write: it needs more input.
      if (payload.empty()) throw PayloadError("premature end of compressed stream");
      offerInput();
    }
  }
  return join(pieces);
}

EmbeddedFileList loadFileList(std::string_view payload) {
  return decodeFileList(inflatePayload(payload));
}

}  // namespace helpsite
