#pragma once
// The packaging rules: writing one payload into the reserved region of a copy of the template
// executable, changing no byte outside the region and never its size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "payload/payload_error.h"

namespace helpsite {

inline constexpr std::string_view kInsufficientSpaceMessage = "Insufficient dummy space";

// The template holds no marker, hence no region at all. what() is the corrupted-space message
// with the (empty) length field, as for any other template whose length field is unreadable.
class NoRegionError : public PayloadError {
 public:
  using PayloadError::PayloadError;
};

// The payload is longer than the template's capacity. what() is kInsufficientSpaceMessage; the
// figures are kept for a caller that can say more about them.
class InsufficientSpaceError : public PayloadError {
 public:
  InsufficientSpaceError(std::size_t payloadLength, std::int64_t capacity)
      : PayloadError(std::string(kInsufficientSpaceMessage)),
        payloadLength_(payloadLength),
        capacity_(capacity) {}
  std::size_t payloadLength() const { return payloadLength_; }
  // Negative only when a damaged length field says so.
  std::int64_t capacity() const { return capacity_; }

 private:
  std::size_t payloadLength_;
  std::int64_t capacity_;
};

// The template with payload written into its region: the first marker found, the length
// field now holding the payload length, the payload, fill up to the capacity the old length
// field gave, and everything after the region unchanged. Throws NoRegionError when there is no
// marker, PayloadError with the corrupted-space message quoting the length field when the field
// holds no number, and InsufficientSpaceError when the payload is longer than that capacity.
std::string packPayload(std::string_view templateBytes, std::string_view payload);

// packPayload on the whole of source, written to destination. The result goes first to a new
// file beside destination under a name of its own, created exclusively (never through a link
// that stands at that name), with the mode bits of source on POSIX; that file is then renamed over
// destination, so a failure never leaves a new or half-written destination and removes the file.
// Throws what packPayload throws, and PayloadError for reading and writing failures.
void packPayloadFile(std::string_view payload, const std::filesystem::path& source,
                     const std::filesystem::path& destination);

}  // namespace helpsite
