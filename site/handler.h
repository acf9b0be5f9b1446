#pragma once
// The request handler of the static-file service: turns one request for the site into one
// response from the method and the path alone (and the query, for a redirect).

#include "http/message.h"
#include "site/settings.h"

namespace helpsite {

// Returns the handler over settings. Rules, in order: a method other than "GET" gets 405;
// the two listing icons under "/.hidden/" get their PNG bytes; a segment that starts with "."
// or holds "/" gets 403; an empty segment before the last gets a 301 to the path without it;
// otherwise the lookup decides: 404, the file, a 301 to the same path with a trailing "/" for
// a folder requested without one (the site root excepted), or for a folder its first index file
// (answered in place) or its listing. Both redirects take their "Location" from
// settings.redirectBuilder.
// Nothing is looked up before the last rule, and a failure of the lookup passes out unchanged.
// No request header is read.
// Requires settings.redirectToIndex and settings.entityTags to be off: index files are served
// in place and no validators are sent.
Handler makeSiteHandler(ServiceSettings settings);

}  // namespace helpsite
