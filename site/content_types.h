#pragma once
// Media types of the site's files, chosen by the extensions of a file name through a fixed
// table; a name the table does not know is sent as "application/octet-stream".

#include <span>
#include <string_view>
#include <utility>

namespace helpsite {

inline constexpr std::string_view kDefaultContentType = "application/octet-stream";

// Extension without its dot, and the bare media type sent for it.
using ContentTypeEntry = std::pair<std::string_view, std::string_view>;

// Returns the content type for one UTF-8 path segment. The candidates are the texts after each
// dot, from the first dot to the last, leaving out the empty text after a final dot; the first
// candidate that is a key of the table (exact, case-sensitive) decides, so "x.tar.gz" is a
// tarball and not a plain gzip file. Without a hit, returns kDefaultContentType.
// Safe to call from any number of threads.
std::string_view contentTypeFor(std::string_view name);

// The table in its stored order; exposed so that it can be checked as a whole.
std::span<const ContentTypeEntry> contentTypeTable();

}  // namespace helpsite
