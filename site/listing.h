#pragma once
// The HTML page that answers a request for a folder without an index file: a breadcrumb
// heading and a table of the folder's entries, folders first, with icons and sizes.

#include <cstdint>
#include <string>

#include "http/message.h"
#include "site/records.h"

namespace helpsite {

// Returns the listing page of a folder as a stream of UTF-8 bytes. segments are the request
// segments exactly as they came: none for the site root, else the folder's address with its
// trailing "/" (an empty last segment), every other segment non-empty. Its links are relative
// and lead to the right places from that address, the only one the handler answers with it. A row's
// link target percent-encodes "%", "#", "?", "\" and control characters of its name and starts with
// "./" when the name holds ":", so that a browser takes it as a path to that very entry. The stream
// keeps its own copy of the names and sizes it needs, so it outlives both arguments, and writes the
// same bytes each run.
BodyStream makeListingPage(const Segments& segments, const FolderRecord& folder);

// Returns the size text of a file row: the count divided by 1024 (rounding down) while it is
// above 1024, at most up to GB, digits grouped by commas, then the unit ("1,024 B", "1 KB").
// Requires bytes >= 0.
std::string formatSize(std::int64_t bytes);

}  // namespace helpsite
