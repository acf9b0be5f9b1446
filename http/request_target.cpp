/*
 * Cuts the raw target at its separators first and percent-decodes each piece afterwards, so an
 * escaped "/", "&" or "=" stays data and never splits anything. Both parsers consume a shrinking
 * view and copy bytes out when decoding, so their results do not refer to target.
 */
#include "http/request_target.h"

#include "util/utf8.h"

namespace helpsite {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two more characters, so a "%" with fewer left, as in "a%4", is kept
    // literally; "%2F" gives 2 * 16 + 15 = 47, the byte for "/".
    if (c == '%' && text.size() - i >= 3) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::vector<std::string> requestSegments(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::vector<std::string> segments;
  if (path.empty() || path == "/") return segments;
  if (path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    // Repair follows decoding because one character may be spread over several escapes: "%C3%A9"
    // is valid UTF-8 only once both bytes are joined.
    segments.push_back(sanitizeUtf8(percentDecode(path.substr(0, slash), false)));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

Query parseQuery(std::string_view target) {
  Query query;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  for (;;) {
    const std::size_t end = rest.find_first_of("&;");
    const std::string_view piece = rest.substr(0, end);
    // "a&&b" and a trailing "&" carry no pair; keeping them would only invent empty names.
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      QueryPair pair{percentDecode(piece.substr(0, equals), true), std::nullopt};
      // Keeps "a" (no value) distinct from "a=" (empty value); "a=b=c" gives the value "b=c".
      if (equals != std::string_view::npos)
        pair.value = percentDecode(piece.substr(equals + 1), true);
      query.push_back(std::move(pair));
    }
    if (end == std::string_view::npos) return query;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace helpsite
