#include "app/entry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "http/request_target.h"
#include "payload/file_list.h"
#include "payload/pack.h"
#include "payload/region_format.h"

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

Request get(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = target;
  request.segments = requestSegments(target);
  request.query = parseQuery(target);
  return request;
}

std::string compressed(std::string_view bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(SiteApplication, ServesAPackedRegion) {
  const std::string region = packPayload(
      makeTemplateRegion(kPayloadCapacity),
      compressed(encodeFileList({{U"index.html", "<html><head></head></html>"}, {U"a/b.txt", "bee"}})));
  const Handler app = composeSiteApplication(region);
  const Response top = app(get("GET", "/"));
  EXPECT_EQ(top.status, 200);
  EXPECT_EQ(std::get<std::string_view>(top.body), "<html><head></head></html>");
  const Response file = app(get("GET", "/a/b.txt"));
  EXPECT_EQ(std::get<std::string_view>(file.body), "bee");
  EXPECT_EQ(app(get("GET", "/missing")).status, 404);
}

TEST(SiteApplication, NeverPackedRegionFailsEveryLookupButAnswersTheRest) {
  const std::string region = makeTemplateRegion(kPayloadCapacity);
  const Handler app = composeSiteApplication(region);
  EXPECT_EQ(app(get("POST", "/x")).status, 405);
  EXPECT_EQ(app(get("GET", "/.hidden/folder.png")).status, 200);
  EXPECT_EQ(app(get("GET", "/a//b")).status, 301);
  EXPECT_EQ(app(get("GET", "/.git")).status, 403);
  for (int i = 0; i < 2; ++i) {
    try {
      app(get("GET", "/"));
      FAIL() << "a lookup over a never-packed region must fail";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "incorrect header check");
    }
  }
}

}  // namespace
}  // namespace helpsite
