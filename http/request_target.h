#pragma once
// The decoded parts of a request target: the path as UTF-8 segments and the query as byte
// pairs. The server makes both for every request, so handlers never see percent escapes.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace helpsite {

// The path of target (everything before its first "?") as segments. "" and "/" give none;
// otherwise one leading "/" is dropped and the rest split at every "/", so "//" gives two
// empty segments and a trailing "/" an empty last one. Each segment is percent-decoded
// ("%" and two hex digits become that byte, any other "%" and every "+" stay) and then made
// valid UTF-8, each invalid byte becoming U+FFFD. A "%2F" stays inside its segment as "/".
std::vector<std::string> requestSegments(std::string_view target);

// The query of target (everything after its first "?") as pairs, split at every "&" and
// ";". Each piece is split at its first "=" into name and value; a piece without "=" is a
// name with no value, and an empty piece gives no pair. Names and values are percent-decoded
// like segments except that "+" becomes a space, and stay bytes (no UTF-8 repair).
Query parseQuery(std::string_view target);

}  // namespace helpsite
