/*
 * Runs two parsers of a request target over tables of raw targets and expected results. Both
 * tables begin with targets that must give an empty result, then go through separators, percent
 * escapes and malformed input. The path and query rules differ on "+", on empty pieces and on
 * invalid UTF-8.
 */
#include "http/request_target.h"

#include <gtest/gtest.h>

namespace helpsite {
namespace {

using Segments = std::vector<std::string>;

// Splitting comes before decoding, so "/a%2Fb" is one segment "a/b". One leading slash is dropped
// and an empty rest gives no segments, yet "//" gives two empty ones. Invalid UTF-8 becomes
// U+FFFD, while broken escapes stay as text.
TEST(RequestSegments, SplitsDecodesAndRepairsEachSegment) {
  const struct {
    std::string target;
    Segments segments;
  } cases[] = {
      {"", {}},
      {"/", {}},
      {"/?x", {}},
      {"?x", {}},
      {"/a", {"a"}},
      {"/core/", {"core", ""}},
      {"/a//b", {"a", "", "b"}},
      {"//", {"", ""}},
      {"///", {"", "", ""}},
      {"/a/b.html?x=1/2", {"a", "b.html"}},
      {"/a?b?c", {"a"}},
      {"/a%2Fb", {"a/b"}},
      {"/a%2fb/c", {"a/b", "c"}},
      {"/x+y.html", {"x+y.html"}},
      {"/%7e%7E", {"~~"}},
      {"/%20a%20", {" a "}},
      {"/%zz", {"%zz"}},
      {"/%4", {"%4"}},
      {"/a%", {"a%"}},
      {"/%%41", {"%A"}},
      {"/%4g%41", {"%4gA"}},
      {"/%C3%A9t%c3%a9", {"\xC3\xA9t\xC3\xA9"}},
      {"/%FF", {"\xEF\xBF\xBD"}},
      {"/a\xFFz", {"a\xEF\xBF\xBDz"}},
      {"/%C3", {"\xEF\xBF\xBD"}},
      {"/%C0%80", {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"/%00", {std::string(1, '\0')}},
      {"a/b", {"a", "b"}},  // no leading "/": nothing to drop
  };
  for (const auto& c : cases) EXPECT_EQ(requestSegments(c.target), c.segments) << c.target;
}

// Empty pieces vanish, and "x" has no value where "x=" has an empty one. Invalid bytes such as
// \xFF stay unrepaired here.
TEST(ParseQuery, SplitsPiecesAndDecodesNamesAndValuesAsBytes) {
  using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const struct {
    std::string target;
    Pairs pairs;
  } cases[] = {
      {"/a", {}},
      {"/a?", {}},
      {"/?x", {{"x", std::nullopt}}},
      {"/?x=", {{"x", ""}}},
      {"/?=v", {{"", "v"}}},
      {"/?a=1&b=2;c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"/?a&&b;;&", {{"a", std::nullopt}, {"b", std::nullopt}}},
      {"/?a=b=c", {{"a", "b=c"}}},
      {"/?q=x+y%2By", {{"q", "x y+y"}}},
      {"/?a+b=%20", {{"a b", " "}}},
      {"/?n%3D=%26v", {{"n=", "&v"}}},
      {"/?x=%zz%4", {{"x", "%zz%4"}}},
      {"/?x=%FF%c3", {{"x", "\xFF\xC3"}}},
      {"/?x=a?b", {{"x", "a?b"}}},
      {"/p/?etag=1&k", {{"etag", "1"}, {"k", std::nullopt}}},
  };
  for (const auto& c : cases) {
    Pairs got;
    for (const QueryPair& pair : parseQuery(c.target)) got.emplace_back(pair.name, pair.value);
    EXPECT_EQ(got, c.pairs) << c.target;
  }
}

}  // namespace
}  // namespace helpsite
