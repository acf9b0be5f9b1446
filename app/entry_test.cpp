/*
 * Checks the start-path rule from a table, then calls the composed application directly, with no
 * server in between. Both application tests begin with a template region; one packs a compressed
 * file list into it and the other leaves it as made, so the same lookup of "/" succeeds in one and
 * throws in the other.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "payload/file_list.h"
#include "payload/inflate.h"
#include "payload/pack.h"
#include "payload/region_format.h"
#include "tests/support/messages.h"

namespace helpsite {
namespace {

TEST(ChooseStartPath, TakesExactlyOneArgumentUnchanged) {
  const struct {
    std::vector<std::u32string> arguments;
    std::u32string startPath;
  } cases[] = {
      {{}, U""},
      {{U"topic.html"}, U"topic.html"},
      {{U""}, U""},
      {{U"a b/c d.html"}, U"a b/c d.html"},
      {{U"  /x?y#z\\"}, U"  /x?y#z\\"},
      {{U"one", U"two"}, U""},
      {{U"one", U"two", U"three"}, U""},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseStartPath(c.arguments), c.startPath);
}

using support::request;

TEST(SiteApplication, ServesAPackedRegion) {
  // The application holds only a view of this string, so it must outlive every request and body
  // below.
  const std::string region = packPayload(
      makeTemplateRegion(kPayloadCapacity),
      compressPayload(
          encodeFileList({{U"index.html", "<html><head></head></html>"}, {U"a/b.txt", "bee"}})));
  const Handler app = composeSiteApplication(region);
  const Response top = app(request("GET", "/"));
  EXPECT_EQ(top.status, 200);
  // std::get throws unless the body holds a view, so an owned copy of the contents would fail here
  // too.
  EXPECT_EQ(std::get<std::string_view>(top.body), "<html><head></head></html>");
  const Response file = app(request("GET", "/a/b.txt"));
  EXPECT_EQ(std::get<std::string_view>(file.body), "bee");
  EXPECT_EQ(app(request("GET", "/missing")).status, 404);
}

TEST(SiteApplication, NeverPackedRegionFailsEveryLookupButAnswersTheRest) {
  const std::string region = makeTemplateRegion(kPayloadCapacity);
  const Handler app = composeSiteApplication(region);
  // These four answers must come without the file list, because loading it from this region
  // throws.
  EXPECT_EQ(app(request("POST", "/x")).status, 405);
  EXPECT_EQ(app(request("GET", "/.hidden/folder.png")).status, 200);
  EXPECT_EQ(app(request("GET", "/a//b")).status, 301);
  EXPECT_EQ(app(request("GET", "/.git")).status, 403);
  // The second round checks that a failed load stays failed, with the same message.
  for (int i = 0; i < 2; ++i) {
    try {
      app(request("GET", "/"));
      FAIL() << "a lookup over a never-packed region must fail";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "incorrect header check");
    }
  }
}

}  // namespace
}  // namespace helpsite
