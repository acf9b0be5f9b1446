#include "payload/pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "payload/payload_error.h"
#include "payload/region_format.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace helpsite {

namespace {

// The field as a C-style quoted string, so that a damaged field shows even unprintable bytes.
std::string quote(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      // Holds a backslash, an x, two hex digits and the terminating zero; byte 0x01 becomes \x01.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    }
  }
  out += '"';
  return out;
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PayloadError("cannot open " + utf8Path(path) + " for reading");
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw PayloadError("cannot read " + utf8Path(path));
  return bytes;
}

}  // namespace

std::string packPayload(std::string_view templateBytes, std::string_view payload) {
  const std::string marker = regionMarker();
  const std::size_t markerAt = templateBytes.find(marker);
  const std::string_view afterMarker = markerAt == std::string_view::npos
                                           ? std::string_view()
                                           : templateBytes.substr(markerAt + marker.size());
  const std::string_view field = afterMarker.substr(0, kLengthFieldWidth);
  const std::string_view remainder = afterMarker.substr(field.size());

  const std::optional<std::int32_t> capacity = readLengthField(field);
  if (!capacity) {
    const std::string message =
        "the reserved payload space has been corrupted: length field " + quote(field);
    if (markerAt == std::string_view::npos) throw NoRegionError(message);
    throw PayloadError(message);
  }
  if (*capacity < 0 || payload.size() > static_cast<std::size_t>(*capacity)) {
    throw InsufficientSpaceError(payload.size(), *capacity);
  }
  const auto space = static_cast<std::size_t>(*capacity);

  std::string packed;
  packed.reserve(markerAt + marker.size() + kLengthFieldWidth + space + remainder.size());
  packed.append(templateBytes.substr(0, markerAt));
  packed += marker;
  packed += formatLengthField(payload.size());
  packed.append(payload);
  packed.append(space - payload.size(), kFillByte);
  packed.append(remainder.substr(std::min(space, remainder.size())));
  return packed;
}

namespace {

// Writes bytes to a new file beside destination, named after it with a random part, and returns
// its path. A name that is taken, by anything at all, is never written through: another is tried.
std::filesystem::path writeTemporaryBeside(const std::filesystem::path& destination,
                                           std::string_view bytes,
                                           std::filesystem::perms permissions) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%016llx",
                  static_cast<unsigned long long>(random()));
    std::filesystem::path temporary = destination;
    temporary += suffix;
    try {
      platform::writeNewFile(temporary, bytes, permissions);
      return temporary;
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists) throw PayloadError(error.what());
    }
  }
  throw PayloadError("cannot find a free name for a temporary file beside " +
                     utf8Path(destination));
}

}  // namespace

void packPayloadFile(std::string_view payload, const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
  const std::string packed = packPayload(readWholeFile(source), payload);
  // The packed copy is as runnable as the template it came from.
  std::error_code error;
  const std::filesystem::perms permissions = std::filesystem::status(source, error).permissions();
  if (error) {
    throw PayloadError("cannot read the mode of " + utf8Path(source) + ": " + error.message());
  }

  const std::filesystem::path temporary = writeTemporaryBeside(destination, packed, permissions);
  // A rename replaces whatever destination names, a symbolic link itself rather than its target.
  std::filesystem::rename(temporary, destination, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    // Windows refuses to replace a program that is running, or a read-only file.
    const std::string hint =
        error == std::errc::permission_denied ? " (is it running, or read-only?)" : "";
    throw PayloadError("cannot move " + utf8Path(temporary) + " to " + utf8Path(destination) +
                       ": " + error.message() + hint);
  }
}

}  // namespace helpsite
