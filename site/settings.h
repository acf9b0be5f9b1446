#pragma once
// The static-file service's settings record: where files come from, how they are typed and
// cached, and how folders and redirects are answered. Fixed once the site is composed.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "payload/file_list.h"
#include "site/records.h"

namespace helpsite {

// Makes the "Location" of a redirect from the request segments, the segments of the place it
// leads to and the request's query.
using RedirectBuilder =
    std::function<std::string(const Segments& request, const Segments& target, const Query& query)>;

struct ServiceSettings {
  LookupOperation lookup;
  // The "Content-Type" of a file response; the view must outlive the response.
  std::function<std::string_view(const FileRecord&)> contentType;
  std::vector<std::string> indexNames;  // searched for in a found folder, in this order
  bool listing = true;                  // answer a folder without an index file with a listing
  std::int64_t cacheLifetime = 3600;    // seconds, for "Cache-Control" of file responses
  RedirectBuilder redirectBuilder;
  bool redirectToIndex = false;  // the site handler serves index files in place only
  bool entityTags = false;       // the site handler sends no validators
};

// Returns the service's defaults: content type by file name, "index.html" then "index.htm",
// listings on, an hour's cache lifetime, relative redirects, no redirect to index files and no
// entity tags. Its lookup names nothing; a real site always puts its own in place.
ServiceSettings defaultServiceSettings();

// Returns the defaults with the lookup of a folder tree over list. Calls nothing: the list is
// first asked for by the first lookup.
ServiceSettings embeddedSiteSettings(std::function<const EmbeddedFileList&()> list);

// The default redirect builder: a reference relative to the request's URL, "../" for every
// request segment before the last and then the target path without its leading "/", segments
// percent-encoded except letters, digits and "-_.~:@&=+$,"; then the query without its "etag"
// pairs, names and values percent-encoded except letters, digits and "-_.~".
std::string relativeLocation(const Segments& request, const Segments& target, const Query& query);

}  // namespace helpsite
