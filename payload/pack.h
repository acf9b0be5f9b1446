#pragma once
// The packaging rules: writing one payload into the reserved region of a copy of the template
// executable, changing no byte outside the region and never its size.

#include <filesystem>
#include <string>
#include <string_view>

namespace helpsite {

inline constexpr std::string_view kInsufficientSpaceMessage = "Insufficient dummy space";

// The template with payload written into its region: the first marker found, the length
// field now holding the payload length, the payload, fill up to the capacity the old length
// field gave, and everything after the region unchanged. Throws PayloadError: the
// corrupted-space message quoting the length field when there is no marker or the field holds
// no number; kInsufficientSpaceMessage when the payload is longer than that capacity.
std::string packPayload(std::string_view templateBytes, std::string_view payload);

// packPayload on the whole of source, written to destination through a temporary file beside
// it that is renamed into place, so a failure never leaves a new or half-written destination.
// Throws PayloadError for packing, reading and writing failures.
void packPayloadFile(std::string_view payload, const std::filesystem::path& source,
                     const std::filesystem::path& destination);

}  // namespace helpsite
