#include "site/content_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace helpsite {
namespace {

struct Case {
  std::string_view name;
  std::string_view type;
};

TEST(ContentTypeFor, ChoosesTheTypeByTheFirstExtensionThatIsAKey) {
  const Case cases[] = {
      {"index.html", "text/html"},
      {"page.htm", "text/html"},
      {"site.css", "text/css"},
      {"nav.js", "text/javascript"},
      {"map.svg", "image/svg+xml"},
      {"logo.png", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"intro.swf", "application/x-shockwave-flash"},
      {"page.xhtml", "application/xhtml+xml"},
      {"main.c", "text/plain"},
      {"Main.class", "application/octet-stream"},
      // Case matters: no folding of either the name or the key.
      {"INDEX.HTML", "application/octet-stream"},
      {"logo.Png", "application/octet-stream"},
      {"photo.JPG", "application/octet-stream"},
      // No candidates at all.
      {"README", "application/octet-stream"},
      {"", "application/octet-stream"},
      {".", "application/octet-stream"},
      {"...", "application/octet-stream"},
      // A final dot gives no candidate; "a.b." has the single candidate "b.".
      {"notes.", "application/octet-stream"},
      {"a.b.", "application/octet-stream"},
      {"page.html.", "application/octet-stream"},
      // A leading dot starts the first candidate.
      {".htaccess", "application/octet-stream"},
      {".png", "image/png"},
      // "a..b" tries ".b" and then "b".
      {"a..b", "application/octet-stream"},
      {"x..css", "text/css"},
      // Two-part keys are tried before their last part.
      {"src.tar.gz", "application/x-tgz"},
      {"src.tar.bz2", "application/x-bzip-compressed-tar"},
      {"x.tgz.gz", "application/x-gzip"},
      {"notes.gz", "application/x-gzip"},
      // Inner parts that are no key do not stop the search.
      {"a.txt.html", "text/html"},
      {"guide.old.html", "text/html"},
      {"intro.v2.swf", "application/x-shockwave-flash"},
      {"tags.db", "application/octet-stream"},
      {"\xc3\xa9t\xc3\xa9.html", "text/html"},
      {"x.h\xc3\xa9tml", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentTypeFor(c.name), c.type) << "name \"" << c.name << "\"";
  }
}

TEST(ContentTypeTable, EveryKeyIsDistinctAndAnsweredWithItsBareType) {
  const auto table = contentTypeTable();
  std::set<std::string_view> keys;
  for (const auto& [key, type] : table) {
    keys.insert(key);
    EXPECT_FALSE(key.empty());
    EXPECT_NE(key.front(), '.') << key;
    EXPECT_EQ(type.find_first_of("; "), std::string_view::npos) << key << " -> " << type;
    EXPECT_EQ(contentTypeFor("file." + std::string(key)), type) << key;
  }
  // A repeated key would leave one of its types unreachable.
  EXPECT_EQ(keys.size(), table.size());
}

}  // namespace
}  // namespace helpsite
