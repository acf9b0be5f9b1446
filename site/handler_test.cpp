/*
 * Checks the handler from outside: a request is built from a method and a target, and the whole
 * response, flattened to text by describe, is compared with the expected text. Two fixed file
 * lists feed the handlers, site() for the rules and oddSite() for names that are awkward in a URL.
 * Expected listings come from makeListingPage itself, so these tests check which page is sent and
 * not its markup. Other tests compare body addresses, count reads of the file list and check
 * relativeLocation directly.
 */
#include "site/handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "http/request_target.h"
#include "payload/file_list.h"
#include "site/icons.h"
#include "site/listing.h"
#include "site/tree.h"
#include "tests/support/messages.h"

namespace helpsite {
namespace {

using support::request;

// Covers the three forms a body can take: a view, an owned string, or a stream that is run into a
// recording sink to collect its bytes.
std::string bodyOf(const Body& body) {
  if (const auto* view = std::get_if<std::string_view>(&body)) return std::string(*view);
  if (const auto* owned = std::get_if<std::string>(&body)) return *owned;
  support::RecordingSink sink;
  std::get<BodyStream>(body)(sink);
  return sink.bytes;
}

// The whole response as text: status line, headers in order, a blank line, the body.
std::string describe(const Response& response) {
  std::string out = std::to_string(response.status) + " " + response.reason + "\n";
  for (const Header& header : response.headers) out += header.name + ": " + header.value + "\n";
  return out + "\n" + bodyOf(response.body);
}

// The length is worked out from the body given here, so a file answer with a wrong Content-Length
// fails the comparison. 3600 is the cache lifetime these tests expect from embeddedSiteSettings.
std::string fileAnswer(std::string_view type, std::string_view body) {
  return "200 OK\nContent-Type: " + std::string(type) +
         "\nContent-Length: " + std::to_string(body.size()) +
         "\nCache-Control: public, max-age=3600\n\n" + std::string(body);
}

// Icons carry neither Content-Length nor Cache-Control, unlike files.
std::string iconAnswer(std::string_view png) {
  return "200 OK\nContent-Type: image/png\n\n" + std::string(png);
}

const std::string kMethodRefused =
    "405 Method Not Allowed\nContent-Type: text/plain\n\nOnly GET is supported";
const std::string kForbidden = "403 Forbidden\nContent-Type: text/plain\n\nForbidden";
const std::string kNotFound = "404 Not Found\nContent-Type: text/plain\n\nFile not found";

std::string redirectTo(std::string_view location) {
  return "301 Moved Permanently\nContent-Type: text/plain\nLocation: " + std::string(location) +
         "\n\nRedirect";
}

// Entries are chosen to collide: "a/b" lies beside "a/b.html", "doc" is both a file and a folder,
// "subindex/index.html" is a folder with an index file's name, and "x y.html" would be served if
// "+" in a path were read as a space. A later test takes site()[1] to be "core/a.html", so keep
// that entry second.
const EmbeddedFileList& site() {
  static const EmbeddedFileList files = {
      {U"index.html", "<html>root</html>"},
      {U"core/a.html", "<p>a</p>"},
      {U"core/x.html", "<p>x</p>"},
      {U"a/b.html", "<p>b</p>"},
      {U"a/b", "bee"},
      {U"deep/er/f.txt", "f"},
      {U"a dir/\u00e9/f.txt", "f"},
      {U"withhtm/index.htm", "htm"},
      {U"both/index.htm", "htm"},
      {U"both/index.html", "html"},
      {U"subindex/index.html/inner.txt", "inner"},
      {U"a b.html", "space"},
      {U"x+y.html", "plus"},
      {U"x y.html", "not this"},
      {U"\u00e9.html", "e acute"},
      {U"doc", "shadowed"},
      {U"doc/intro.html", "intro"},
      {U"notes.unknownext", "?"},
      {U"empty.txt", ""},
  };
  return files;
}

const EmbeddedFileList& listOfSite() { return site(); }

// The target is written as it would stand in a request line, still percent-encoded, and expected
// is the full text that describe gives.
struct Case {
  std::string method;
  std::string target;
  std::string expected;
};

void expectAnswers(const Handler& handler, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(describe(handler(request(c.method, c.target))), c.expected)
        << c.method << " " << c.target;
  }
}

TEST(SiteHandler, AnswersEachRuleInOrder) {
  // Where one request breaks several rules, the expected answer shows which comes first: "POST
  // /a//b" is a 405 and not a redirect, and "/a//.b" is a 403 and not a 301. The Location values
  // climb with "../" once less than the request has segments: "/a//b" is {"a", "", "b"}, hence
  // "../../a/b". A query keeps its pairs apart from "etag", and its "+" comes back as "%20".
  const Handler handler = makeSiteHandler(embeddedSiteSettings(listOfSite));
  expectAnswers(
      handler,
      {
          // Only GET, whatever the path.
          {"HEAD", "/", kMethodRefused},
          {"POST", "/core/a.html", kMethodRefused},
          {"get", "/", kMethodRefused},
          {"POST", "/a//b", kMethodRefused},
          {"POST", "/.hidden/folder.png", kMethodRefused},
          // The icons come before the segment check; anything near them is forbidden.
          {"GET", "/.hidden/folder.png", iconAnswer(folderIconPng())},
          {"GET", "/.hidden/folder.png?v=1", iconAnswer(folderIconPng())},
          {"GET", "/.hidden/" + std::string(kHeaderIconStem) + ".png", iconAnswer(headerIconPng())},
          {"GET", "/.hidden/folder.png/", kForbidden},
          {"GET", "/.hidden/folder.gif", kForbidden},
          {"GET", "/.hidden/", kForbidden},
          // Dot segments and encoded slashes.
          {"GET", "/.x", kForbidden},
          {"GET", "/a/.b/c", kForbidden},
          {"GET", "/..", kForbidden},
          {"GET", "/%2e", kForbidden},
          {"GET", "/a%2Fb", kForbidden},
          {"GET", "/a%2fb.html", kForbidden},
          {"GET", "/a//.b", kForbidden},
          // Empty segments before the last.
          {"GET", "/a//b", redirectTo("../../a/b")},
          {"GET", "/a//b?x=1&etag=2", redirectTo("../../a/b?x=1")},
          {"GET", "/a//b?q=a+b", redirectTo("../../a/b?q=a%20b")},
          {"GET", "/a//", redirectTo("../../a/")},
          {"GET", "//", redirectTo("../")},
          // Lookup.
          {"GET", "/a/b.html", fileAnswer("text/html", "<p>b</p>")},
          {"GET", "/a/b", fileAnswer("application/octet-stream", "bee")},
          {"GET", "/a/b.html/", kNotFound},
          {"GET", "/missing.html", kNotFound},
          {"GET", "/A/b.html", kNotFound},
          {"GET", "/core/x.html?v=2", fileAnswer("text/html", "<p>x</p>")},
          {"GET", "/core/a%20b.html", kNotFound},
          {"GET", "/a%20b.html", fileAnswer("text/html", "space")},
          {"GET", "/x+y.html", fileAnswer("text/html", "plus")},
          {"GET", "/%C3%A9.html", fileAnswer("text/html", "e acute")},
          {"GET", "/%C3.html", kNotFound},
          {"GET", "/notes.unknownext", fileAnswer("application/octet-stream", "?")},
          {"GET", "/empty.txt", fileAnswer("text/plain", "")},
          {"GET", "/doc/",
           "200 OK\nContent-Type: text/html; charset=utf-8\n\n" +
               bodyOf(makeListingPage(
                   {"doc", ""}, std::get<FolderRecord>(FolderTree(listOfSite).lookup({"doc"}))))},
      });
}

// A folder's page is written for its address with the trailing "/"; the address without it is
// sent there, with or without an index file, and keeps its query as the other redirect does.
TEST(SiteHandler, RedirectsAFolderAddressWithoutItsTrailingSlash) {
  // The handler adds the empty segment before it builds the Location, so "/core" counts as
  // {"core", ""} and gets one "../". That step is more than "/core" needs, but a browser cannot
  // climb above the root, so "../core/" still leads to "/core/". With "?etag" nothing of the query
  // is left, and no "?" is written. "/doc" shows that the folder wins over the file of the same
  // name.
  const Handler handler = makeSiteHandler(embeddedSiteSettings(listOfSite));
  expectAnswers(handler,
                {
                    {"GET", "/core", redirectTo("../core/")},
                    {"GET", "/deep/er", redirectTo("../../deep/er/")},
                    {"GET", "/core?x=1", redirectTo("../core/?x=1")},
                    {"GET", "/core?x=1&etag=2&q=a+b", redirectTo("../core/?x=1&q=a%20b")},
                    {"GET", "/core?etag", redirectTo("../core/")},
                    {"GET", "/withhtm", redirectTo("../withhtm/")},
                    {"GET", "/doc", redirectTo("../doc/")},
                    {"GET", "/subindex/index.html", redirectTo("../../subindex/index.html/")},
                    {"GET", "/a%20dir/%C3%A9", redirectTo("../../a%20dir/%C3%A9/")},
                    // Not a folder: answered as before.
                    {"GET", "/a/b", fileAnswer("application/octet-stream", "bee")},
                    {"GET", "/a/b.html/", kNotFound},
                    {"GET", "/deep/er/f.txt/", kNotFound},
                    {"GET", "/core/missing", kNotFound},
                    {"GET", "/missing", kNotFound},
                    // The site root has no "/" to add.
                    {"GET", "", fileAnswer("text/html", "<html>root</html>")},
                    {"GET", "/", fileAnswer("text/html", "<html>root</html>")},
                });
}

TEST(SiteHandler, AnswersAFolderWithItsFirstIndexFileInPlace) {
  // In "both", index.htm is stored ahead of index.html, yet index.html is served: the order of the
  // index names counts, not that of the files.
  const Handler handler = makeSiteHandler(embeddedSiteSettings(listOfSite));
  expectAnswers(handler, {
                             {"GET", "/", fileAnswer("text/html", "<html>root</html>")},
                             {"GET", "", fileAnswer("text/html", "<html>root</html>")},
                             {"GET", "/?x=1", fileAnswer("text/html", "<html>root</html>")},
                             {"GET", "/withhtm/", fileAnswer("text/html", "htm")},
                             {"GET", "/both/", fileAnswer("text/html", "html")},
                         });
}

// The listing is given the segments exactly as they came, with the empty last one kept.
TEST(SiteHandler, AnswersAFolderWithoutIndexFileWithItsListing) {
  const Handler handler = makeSiteHandler(embeddedSiteSettings(listOfSite));
  // A second tree over the same list supplies the folder records for the expected pages,
  // independently of the handler's own lookup.
  const FolderTree tree(listOfSite);
  // The record is looked up by the folder's plain path, while the page is built from the segments
  // of the request; the two differ by the empty last segment. "/subindex/" belongs here because
  // its "index.html" is a folder and so does not count as an index file.
  const struct {
    std::string target;
    Segments folder;
    Segments given;
  } cases[] = {
      {"/core/", {"core"}, {"core", ""}},
      {"/subindex/", {"subindex"}, {"subindex", ""}},
      {"/subindex/index.html/", {"subindex", "index.html"}, {"subindex", "index.html", ""}},
      {"/deep/er/", {"deep", "er"}, {"deep", "er", ""}},
  };
  for (const auto& c : cases) {
    const std::string page =
        bodyOf(makeListingPage(c.given, std::get<FolderRecord>(tree.lookup(c.folder))));
    EXPECT_EQ(describe(handler(request("GET", c.target))),
              "200 OK\nContent-Type: text/html; charset=utf-8\n\n" + page)
        << c.target;
  }
}

// Names that a file system allows and a URL reads otherwise, encoded and decoded with the
// file list format as a packed site would be.
const EmbeddedFileList& oddSite() {
  // Each file's contents repeat its own path, so no two bodies are equal and a link that lands on
  // the wrong file shows up in the comparison. The name with a zero character needs its length of
  // 8 given, or the literal would be cut at "nul". The paths make eight folders below the root,
  // which the page count in the link test relies on; update that count when adding a folder.
  static const EmbeddedFileList files = decodeFileList(encodeFileList({
      {U"C#.html", "C#.html"},
      {U"what?.txt", "what?.txt"},
      {U"50%.txt", "50%.txt"},
      {U"%41.txt", "%41.txt"},
      {U"%2e%2e", "%2e%2e"},
      {U"%", "%"},
      {U"a\\b.html", "a\\b.html"},
      {U"\\", "\\"},
      {U"tab\there.txt", "tab\there.txt"},
      {U"line\nfeed\r.txt", "line\nfeed\r.txt"},
      {std::u32string(U"nul\0.txt", 8), std::string("nul\0.txt", 8)},
      {U"\x01\x1f\x7f.txt", "\x01\x1f\x7f.txt"},
      {U"javascript:alert(1)", "javascript:alert(1)"},
      {U"C:", "C:"},
      {U"mailto:a@b?c", "mailto:a@b?c"},
      {U"a&b'c\"<>.html", "a&b'c\"<>.html"},
      {U"\u00e9t\u00e9 \u2713.html", "\u00e9t\u00e9 \u2713.html"},
      {U"in side.txt", "in side.txt"},
      {U"\u0080\ufeff.txt", "\u0080\ufeff.txt"},
      {U"[x]|^`{}+;=@$,!*()~.txt", "[x]|^`{}+;=@$,!*()~.txt"},
      {U"dir#1/inner?.txt", "dir#1/inner?.txt"},
      {U"x:y/a\\b/deep#.txt", "x:y/a\\b/deep#.txt"},
      {U"50%/%41/x", "50%/%41/x"},
      {U"tab\tdir/ctl\x01.txt", "tab\tdir/ctl\x01.txt"},
      {U"sp ace/\u00e9/f.txt", "sp ace/\u00e9/f.txt"},
  }));
  return files;
}

// Undoes HTML escaping in a single pass, so text that was itself an entity is decoded once:
// "&amp;lt;" becomes "&lt;" and not "<". An "&" that starts none of the five entities is copied as
// it stands.
std::string htmlUnescape(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        // The loop adds the last step itself: for the five characters of "&amp;" i moves on by 4
        // here and by 1 there.
        i += entity.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

// Walks the listings of a site as a browser would, from "/" down every folder row: every link
// of every row must reach its own file or folder, the row back to "/" included.
TEST(SiteHandler, EveryRowLinkOfAListingReachesItsOwnEntry) {
  const Handler handler = makeSiteHandler(embeddedSiteSettings(oddSite));
  struct Page {
    std::string address;  // as the browser holds it
    Segments folder;      // what it lists
  };
  // Serves as the work queue of the walk: it starts with the top page and grows by one page for
  // each folder row found.
  std::vector<Page> pages = {{"/", {}}};
  std::size_t links = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // A copy, because the push_back below may move the vector's elements while this page is still
    // in use.
    const Page page = pages[p];
    const Response listing = handler(request("GET", page.address));
    ASSERT_EQ(listing.status, 200) << page.address;
    const std::string html = bodyOf(listing.body);
    for (auto row = html.find("<tr"); row != std::string::npos; row = html.find("<tr", row + 1)) {
      const std::string cells = html.substr(row, html.find("</tr>", row) - row);
      const bool isFolder = cells.find("alt=\"Folder\"") != std::string::npos;
      // 9 is the length of the text searched for, so hrefAt is the first character of the address.
      const std::size_t hrefAt = cells.find("<a href=\"") + 9;
      const std::size_t hrefEnd = cells.find('"', hrefAt);
      const std::string href = htmlUnescape(cells.substr(hrefAt, hrefEnd - hrefAt));
      // The name starts 2 characters after hrefEnd, past the closing quote and the ">", and runs
      // up to "</a>".
      const std::string name =
          htmlUnescape(cells.substr(hrefEnd + 2, cells.find("</a>") - hrefEnd - 2));

      // The request the link ought to amount to, built straight from the raw names. It passes
      // through no URL encoding or parsing, so an error there cannot hide by appearing on both
      // sides.
      Request own;
      own.method = "GET";
      // An empty name marks the row back to "/"; its own request keeps no segments, which is the
      // site root.
      if (!name.empty()) {
        own.segments = page.folder;
        own.segments.push_back(name);
        // The empty last segment asks for the folder's page itself; without it the answer would be
        // the 301.
        if (isFolder) own.segments.emplace_back();
      }
      const std::optional<std::string> target = support::browserTarget(page.address, href);
      ASSERT_TRUE(target.has_value()) << "the link to " << name << " leaves the site: " << href;
      const Response reached = handler(request("GET", *target));
      // Demanding 200 also rules out a link that reaches its entry only by way of a redirect, such
      // as a folder link without its "/".
      EXPECT_EQ(reached.status, 200) << href << " on " << page.address << " requests " << *target;
      EXPECT_EQ(describe(reached), describe(handler(own)))
          << href << " on " << page.address << " does not reach " << name;
      ++links;
      // The row back to "/" is not queued, since walking the top page again and again would never
      // end.
      if (isFolder && !name.empty()) {
        Segments folder = page.folder;
        folder.push_back(name);
        // The next page is requested at the address the link resolved to, so an encoding error in
        // a parent folder's link would carry into its children.
        pages.push_back({*target, folder});
      }
    }
  }
  // Every folder was reached; one link per file and per folder, and one back to "/" on every
  // page but the top.
  EXPECT_EQ(pages.size(), 9u);
  // With 25 files and 9 pages this is 25 + 2 * 8 = 41: each of the 8 folders adds its row in the
  // parent and its own row back.
  EXPECT_EQ(links, oddSite().size() + 2 * (pages.size() - 1));
}

TEST(SiteHandler, SendsTheStoredBytesAndSharedFixedBodies) {
  const Handler handler = makeSiteHandler(embeddedSiteSettings(listOfSite));
  const Response file = handler(request("GET", "/core/a.html"));
  // Equal addresses, not just equal text, show that the file's bytes are sent from the list
  // without a copy. std::get also throws if the body is not a view.
  EXPECT_EQ(std::get<std::string_view>(file.body).data(), site()[1].contents.data());

  for (const char* target : {"/.x", "/nothing", "/.hidden/folder.png"}) {
    const Response first = handler(request("GET", target));
    const Response second = handler(request("GET", target));
    // Two answers to the same target must point at the same bytes, so a fixed body is not built
    // anew for each request.
    EXPECT_EQ(std::get<std::string_view>(first.body).data(),
              std::get<std::string_view>(second.body).data())
        << target;
  }
  EXPECT_EQ(std::get<std::string_view>(handler(request("GET", "/.hidden/folder.png")).body).data(),
            folderIconPng().data());
}

TEST(SiteHandler, TouchesTheTreeOnlyForRequestsThatNeedALookup) {
  int calls = 0;
  // This source stands in for a payload that cannot be read: it counts the call and then throws,
  // so calls shows when the list is first asked for. Creating the handler must not ask for it
  // either.
  const Handler handler = makeSiteHandler(embeddedSiteSettings([&]() -> const EmbeddedFileList& {
    ++calls;
    throw std::runtime_error("damaged payload region");
  }));
  EXPECT_EQ(calls, 0);
  expectAnswers(handler, {
                             {"POST", "/x", kMethodRefused},
                             {"GET", "/.hidden/folder.png", iconAnswer(folderIconPng())},
                             {"GET", "/.hidden/" + std::string(kHeaderIconStem) + ".png",
                              iconAnswer(headerIconPng())},
                             {"GET", "/.git", kForbidden},
                             {"GET", "/a//b", redirectTo("../../a/b")},
                         });
  EXPECT_EQ(calls, 0);

  // The trailing-"/" redirect is for folders only, so it needs the lookup.
  for (const char* target : {"/", "/core/a.html", "/nothing", "/core"}) {
    try {
      // The exception has to come through the handler as it was thrown; an answer of any kind,
      // even a 404, counts as a failure.
      handler(request("GET", target));
      ADD_FAILURE() << target << " was answered";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "damaged payload region") << target;
    }
  }
  // Four requests failed but the source ran once: the later ones get the same error again without
  // a new attempt to read the list.
  EXPECT_EQ(calls, 1);
}

TEST(SiteHandler, DefaultSettingsFindNothing) {
  // Without a site even "/" is a 404, neither an index file nor an empty listing.
  const Handler handler = makeSiteHandler(defaultServiceSettings());
  expectAnswers(handler, {{"GET", "/", kNotFound}, {"GET", "/index.html", kNotFound}});
}

TEST(RelativeLocation, EncodesTargetSegmentsAndQuery) {
  // The number of "../" follows the request and not the target: {"", "", "x"} has three segments
  // and gives two. In a path segment ":@&=+$," stay as they are while "!*'()%?#" are encoded; in a
  // query "&", "=" and "/" are encoded as well. A key without a value is written without "=", an
  // empty key with an empty value gives "?=", and only the exact key "etag" is dropped, so "ETag"
  // stays.
  const struct {
    Segments request;
    Segments target;
    Query query;
    std::string expected;
  } cases[] = {
      {{"a", "", "b"}, {"a", "b"}, {}, "../../a/b"},
      {{"", "", "x"}, {"x"}, {}, "../../x"},
      {{"a b", "", "\u00e9:@&=+$,-_.~!*'()%?#"},
       {"a b", "\u00e9:@&=+$,-_.~!*'()%?#"},
       {},
       "../../a%20b/%C3%A9:@&=+$,-_.~%21%2A%27%28%29%25%3F%23"},
      {{"a", "", "b"},
       {"a", "b"},
       {{"x", "1"},
        {"etag", "2"},
        {"flag", std::nullopt},
        {"etag", std::nullopt},
        {"e&t", "a=b/c~"}},
       "../../a/b?x=1&flag&e%26t=a%3Db%2Fc~"},
      {{"a", "", "b"}, {"a", "b"}, {{"etag", "1"}}, "../../a/b"},
      {{"a", "", "b"}, {"a", "b"}, {{"", ""}}, "../../a/b?="},
      {{"a", "", "b"}, {"a", "b"}, {{"ETag", "1"}}, "../../a/b?ETag=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relativeLocation(c.request, c.target, c.query), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace helpsite
