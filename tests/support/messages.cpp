/*
 * Builds requests with the server's own target parsers, records what a sink receives, and works
 * out independently what a browser would show or request. browserTarget is the long part: it
 * cleans the href, rejects links that leave the site, splits off the query, joins the path to the
 * page's folder, resolves dot segments and percent-encodes what remains. That order matters, since
 * each step relies on the one before.
 */
#include "tests/support/messages.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "http/request_target.h"

namespace helpsite::support {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

Request request(std::string method, std::string target) {
  Request made;
  made.method = std::move(method);
  made.segments = requestSegments(target);
  made.query = parseQuery(target);
  // Moved last, because both parsers above still read target.
  made.target = std::move(target);
  return made;
}

void RecordingSink::write(std::string_view written) {
  if (written.empty()) ++emptyWrites;
  // Kept for comparing addresses, to see whether bytes were passed on in place; the sink does not
  // keep the memory behind them alive.
  writeStarts.push_back(written.data());
  bytes += written;
  log += written;
}

void RecordingSink::flush() { log += kFlush; }

// Written out here rather than taken from the program, so that a change to the program's
// script shows as a failure.
const std::string kKeepAliveScript =
    "<script>setInterval(function(){var x;if(window.XMLHttpRequest){x=new XMLHttpRequest();}"
    "else{x=new ActiveXObject(\"Microsoft.XMLHTTP\");}x.open(\"GET\",\"/_ping\",false);"
    "x.send();},60000)</script>";

std::string withScript(std::string page) {
  const std::size_t head = page.find("<head>");
  if (head == std::string::npos) return page + kKeepAliveScript;
  // 6 is the length of "<head>". The match is exact, so a tag with attributes or capitals counts
  // as no head.
  return page.insert(head + 6, kKeepAliveScript);
}

std::optional<std::string> browserTarget(const std::string& page, std::string_view href) {
  auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!href.empty() && isTrimmed(href.front())) href.remove_prefix(1);
  while (!href.empty() && isTrimmed(href.back())) href.remove_suffix(1);
  std::string link;
  for (char c : href) {
    if (c != '\t' && c != '\n' && c != '\r') link += c;
  }
  // A colon makes a scheme when a letter starts the link and just letters, digits, "+", "-" or "."
  // precede the colon: "mailto:x" leaves the site, while "a/b:c" stays a relative path.
  const std::size_t colon = link.find(':');
  if (colon != std::string::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(link[0])) &&
      std::all_of(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string query;
  // Whichever of "#" and "?" comes first decides: "a?b#c" has the query "?b", "a#b?c" has none.
  // Cutting here also keeps backslashes in the query from being turned into slashes.
  const std::size_t end = link.find_first_of("#?");
  if (end != std::string::npos && link[end] == '?') {
    query = link.substr(end, link.find('#', end) - end);
  }
  link = link.substr(0, end);
  std::replace(link.begin(), link.end(), '\\', '/');
  if (link.starts_with("//")) return std::nullopt;
  if (link.empty()) {
    link = page;
  } else if (!link.starts_with("/")) {
    // On "/a/b.html" the link "c.html" becomes "/a/c.html".
    link = page.substr(0, page.rfind('/') + 1) + link;
  }

  std::vector<std::string> kept;
  std::size_t from = 1;
  for (bool last = false; !last;) {
    const std::size_t slash = link.find('/', from);
    last = slash == std::string::npos;
    const std::string segment = link.substr(from, last ? slash : slash - from);
    const std::string lower = lowerAscii(segment);
    if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      if (!kept.empty()) kept.pop_back();
      // A dot segment at the end still names a folder, so an empty segment keeps the final slash:
      // "/a/b/.." gives "/a/". Going above the root is ignored.
      if (last) kept.emplace_back();
    } else if (lower == "." || lower == "%2e") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    from = slash + 1;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string target;
  for (const std::string& segment : kept) {
    target += '/';
    for (char c : segment) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte >= 0x7F ||
          std::string_view("\"<>`{}|^").find(c) != std::string_view::npos) {
        target += '%';
        target += kHex[byte >> 4];
        target += kHex[byte & 15];
      } else {
        target += c;
      }
    }
  }
  return (target.empty() ? "/" : target) + query;
}

}  // namespace helpsite::support
