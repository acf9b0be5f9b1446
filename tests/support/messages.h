#pragma once
// The application side of HTTP for tests: requests as the server would hand them over, a sink
// that records what reaches the end of a chain, and pages as a browser receives them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace helpsite::support {

// A request for method and raw target, its segments and query decoded as the server does.
Request request(std::string method, std::string target);

// How RecordingSink::log shows a flush.
inline constexpr std::string_view kFlush = "|F|";

// Records everything that reaches it.
struct RecordingSink : Sink {
  std::string bytes;                     // every byte written, in order
  std::string log;                       // the same bytes with each flush shown as kFlush
  int emptyWrites = 0;                   // writes that carried nothing
  std::vector<const char*> writeStarts;  // where the bytes of each write were

  void write(std::string_view written) override;
  void flush() override;
};

// The script element the server puts into every HTML page, as a browser receives it.
extern const std::string kKeepAliveScript;

// page as served: the script right after its first "<head>", or at its end when it has none.
std::string withScript(std::string page);

// The request target a browser sends for the link href (the attribute's text) on the page at
// the absolute path page, or nothing when the link leaves the site. Like the URL parser of
// browsers for http: surrounding spaces and controls go, tabs and line breaks anywhere go, a
// scheme or "//" makes the link absolute, "\" counts as "/", "#" starts the fragment and "?"
// the query, dot segments (also "%2e") are removed, and the path is percent-encoded where a
// browser does it; an existing "%" stays as it is.
std::optional<std::string> browserTarget(const std::string& page, std::string_view href);

}  // namespace helpsite::support
