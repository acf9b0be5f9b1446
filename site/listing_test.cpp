/*
 * Builds small folder records in memory, turns them into listing pages and compares the resulting
 * HTML with expected text, then checks the two icons and the size text on their own. Most page
 * tests take the same path: record helpers make the entries, a render helper runs the stream into
 * a recording sink, and two small text scanners cut out the part or the attribute values to
 * compare. Expected strings are written out by hand in their escaped form, because the scanners do
 * not undo any escaping. The tests share no mutable state, so they can run in any order.
 */
#include "site/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "site/icons.h"
#include "tests/support/messages.h"

namespace helpsite {
namespace {

using CollectingSink = support::RecordingSink;

// Makes a file entry for a record. The name is used twice, for the entry and inside the file
// record, so it is passed along as it is and not moved. The page builder reads just the entry's
// name and the size, so the remaining fields can stay null or empty.
FolderEntry file(std::string name, std::int64_t size) {
  return FolderEntry{name, FileRecord{size, nullptr, name, nullptr, std::nullopt}};
}

// The empty optional in place of a file record is what makes the entry count as a folder.
FolderEntry folder(std::string name) { return FolderEntry{std::move(name), std::nullopt}; }

// Runs the stream once and returns everything the sink received as one string, so the places where
// a large page is split into several writes do not show in the result.
std::string render(const Segments& segments, const FolderRecord& record) {
  CollectingSink sink;
  makeListingPage(segments, record)(sink);
  return sink.bytes;
}

// Everything between the first open and the following close, exclusive.
std::string between(const std::string& page, std::string_view open, std::string_view close) {
  const auto start = page.find(open);
  // A missing opening text yields a readable marker instead of an empty string, which would pass
  // for an empty element.
  if (start == std::string::npos) return "<missing " + std::string(open) + ">";
  const auto from = start + open.size();
  // If the closing text is missing, find gives npos, the length becomes huge and substr clamps it,
  // so the result is the rest of the page.
  return page.substr(from, page.find(close, from) - from);
}

// The values of every attribute of the given name, in page order.
std::vector<std::string> attributes(const std::string& page, std::string_view name) {
  // The leading space and the =" after the name tie the match to a whole attribute name. Asking
  // for "alt" therefore skips class="alt" on the shaded rows.
  const std::string open = " " + std::string(name) + "=\"";
  std::vector<std::string> values;
  for (auto at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const auto from = at + open.size();
    // Ending at the next quote is enough, since the page writes a quote inside a name as &quot;.
    // The value comes back still escaped.
    values.push_back(page.substr(from, page.find('"', from) - from));
  }
  return values;
}

// A separate copy of the page's style text, so that an accidental change to the page shows up
// here. A deliberate change has to be made in both places; the literals may be split differently
// as long as the joined bytes match.
const std::string kStyle =
    "table { margin: 0 auto; width: 760px; border-collapse: collapse; font-family: 'sans-serif'; "
    "}\n"
    "table, th, td { border: 1px solid #353948; }\n"
    "td.size { text-align: right; font-size: 0.7em; width: 50px }\n"
    "td.date { text-align: right; font-size: 0.7em; width: 130px }\n"
    "td { padding-right: 1em; padding-left: 1em; }\n"
    "th.first { background-color: white; width: 24px }\n"
    "td.first { padding-right: 0; padding-left: 0; text-align: center }\n"
    "tr { background-color: white; }\n"
    "tr.alt { background-color: #A3B5BA}\n"
    "th { background-color: #3C4569; color: white; font-size: 1.125em; }\n"
    "h1 { width: 760px; margin: 1em auto; font-size: 1em; font-family: sans-serif }\n"
    "img { width: 20px }\n"
    "a { text-decoration: none }\n";

TEST(ListingPage, TopFolderIsWrittenByteForByte) {
  // 1500 bytes is above 1024 and is divided once, 1500 / 1024 = 1, hence "1 KB" in the expected
  // row.
  const FolderRecord record{{folder("docs"), file("index.txt", 1500)}};
  const std::string expected =
      "<html><head><title>root folder</title><style>" + kStyle +
      "</style></head><body><h1>/</h1><table><thead><th class=\"first\">"
      "<img src=\".hidden/header.png\"></th><th>Name</th><th>Modified</th><th>Size</th>"
      "</thead><tbody>"
      "<tr><td class=\"first\"><img src=\".hidden/folder.png\" alt=\"Folder\"></td>"
      "<td><a href=\"docs/\">docs</a></td><td class=\"date\"></td><td class=\"size\"></td></tr>"
      "<tr class=\"alt\"><td class=\"first\"></td><td><a href=\"index.txt\">index.txt</a></td>"
      "<td class=\"date\"></td><td class=\"size\">1 KB</td></tr>"
      "</tbody></table></body></html>";
  EXPECT_EQ(render({}, record), expected);
  // One empty segment counts as the top folder just like no segments: no row back to the top, no
  // "../" before the icons, and the title falls back to "root folder".
  EXPECT_EQ(render({""}, record), expected);
}

TEST(ListingPage, EmptyTopFolderHasAnEmptyBody) {
  const std::string expected =
      "<html><head><title>root folder</title><style>" + kStyle +
      "</style></head><body><h1>/</h1><table><thead><th class=\"first\">"
      "<img src=\".hidden/header.png\"></th><th>Name</th><th>Modified</th><th>Size</th>"
      "</thead><tbody></tbody></table></body></html>";
  EXPECT_EQ(render({}, FolderRecord{}), expected);
  EXPECT_EQ(render({""}, FolderRecord{}), expected);
}

// The title joins the segments with "/", so "core" and the empty last segment give "core/", while
// the heading skips empty segments and shows "core". Two segments put one "../" before the icon
// addresses. The row back to the top comes first and takes part in the shading, so "sub" is the
// alt row.
TEST(ListingPage, SubFolderWithTrailingSlashIsWrittenByteForByte) {
  const FolderRecord record{{folder("sub"), folder("topic")}};
  const std::string expected =
      "<html><head><title>core/</title><style>" + kStyle +
      "</style></head><body><h1>core</h1><table><thead><th class=\"first\">"
      "<img src=\"../.hidden/header.png\"></th><th>Name</th><th>Modified</th><th>Size</th>"
      "</thead><tbody>"
      "<tr><td class=\"first\"><img src=\"../.hidden/folder.png\" alt=\"Folder\"></td>"
      "<td><a href=\"/\"></a></td><td class=\"date\"></td><td class=\"size\"></td></tr>"
      "<tr class=\"alt\"><td class=\"first\"><img src=\"../.hidden/folder.png\" alt=\"Folder\">"
      "</td><td><a href=\"sub/\">sub</a></td><td class=\"date\"></td><td class=\"size\"></td>"
      "</tr>"
      "<tr><td class=\"first\"><img src=\"../.hidden/folder.png\" alt=\"Folder\"></td>"
      "<td><a href=\"topic/\">topic</a></td><td class=\"date\"></td><td class=\"size\"></td>"
      "</tr>"
      "</tbody></table></body></html>";
  EXPECT_EQ(render({"core", ""}, record), expected);
}

// Three segments, the empty last one included, give two "../" steps for the icon.
TEST(ListingPage, EmptyFolderBelowTheTopHasOnlyTheRowBackToTheTop) {
  EXPECT_EQ(between(render({"core", "sub", ""}, FolderRecord{}), "<tbody>", "</tbody>"),
            "<tr><td class=\"first\"><img src=\"../../.hidden/folder.png\" alt=\"Folder\"></td>"
            "<td><a href=\"/\"></a></td><td class=\"date\"></td><td class=\"size\"></td></tr>");
}

// Entries go in shuffled so that the sort has work to do. Names compare by byte: "Z" (0x5A) comes
// before "a" (0x61), and the accented letter, starting with 0xC3, follows all ASCII names. In the
// second call the row back to the top leads because it is a folder whose empty name sorts before
// any other.
TEST(ListingPage, PutsFoldersFirstThenFilesEachInCodePointOrder) {
  const FolderRecord record{{file("B.html", 1), folder("Z"), file("a.html", 2), folder("a"),
                             file("\xc3\xa9.txt", 3), folder("z")}};
  EXPECT_EQ(attributes(render({}, record), "href"),
            (std::vector<std::string>{"Z/", "a/", "z/", "B.html", "a.html", "\xc3\xa9.txt"}));
  EXPECT_EQ(attributes(render({"d", ""}, record), "href"),
            (std::vector<std::string>{"/", "Z/", "a/", "z/", "B.html", "a.html", "\xc3\xa9.txt"}));
}

TEST(ListingPage, MarksEveryEvenRowAlt) {
  // With the row back to the top this makes five rows. The shading runs on from folders to files
  // without starting again.
  const FolderRecord record{{folder("a"), folder("b"), file("c", 1), file("d", 2)}};
  const std::string page = render({"x", ""}, record);
  std::vector<std::string> starts;
  for (auto at = page.find("<tr"); at != std::string::npos; at = page.find("<tr", at + 1)) {
    starts.push_back(page.substr(at, page.find('>', at) - at + 1));
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"<tr>", "<tr class=\"alt\">", "<tr>",
                                              "<tr class=\"alt\">", "<tr>"}));
}

// Covers both ways text reaches the page: between tags and inside a quoted attribute, where a raw
// quote would end the value early. Non-ASCII bytes and spaces must come through unchanged.
TEST(ListingPage, EscapesNamesInLinksTextsTitleAndHeading) {
  const FolderRecord record{{file("a&b'c.html", 5000), file("q\"<>.txt", 10),
                             file("\xc3\xa9t\xc3\xa9 \xe2\x9c\x93.html", 1)}};
  const std::string page = render({"x&y", "<b>", ""}, record);
  EXPECT_NE(page.find("<td><a href=\"a&amp;b&#39;c.html\">a&amp;b&#39;c.html</a></td>"
                      "<td class=\"date\"></td><td class=\"size\">4 KB</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"q&quot;&lt;&gt;.txt\">q&quot;&lt;&gt;.txt</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93.html\">"
                      "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93.html</a>"),
            std::string::npos);
  EXPECT_EQ(between(page, "<title>", "</title>"), "x&amp;y/&lt;b&gt;/");
  EXPECT_EQ(between(page, "<h1>", "</h1>"), "<a href=\"../\">x&amp;y</a> / &lt;b&gt;");
}

TEST(ListingPage, StyleHoldsExactlyThirteenLinesEachEndedByALineFeed) {
  const std::string page = render({}, FolderRecord{});
  const std::string style = between(page, "<style>", "</style>");
  EXPECT_EQ(style, kStyle);
  EXPECT_EQ(std::count(style.begin(), style.end(), '\n'), 13);
  EXPECT_EQ(style.back(), '\n');
  // The same count over the whole page shows that the markup outside the style adds no line feeds
  // of its own.
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 13);
  EXPECT_EQ(page.find('\r'), std::string::npos);
}

TEST(ListingPage, HeaderPictureHasNoAltAndFolderPicturesHaveSrcThenAlt) {
  const std::string page = render({"core", ""}, FolderRecord{{folder("sub")}});
  EXPECT_EQ(between(page, "<thead>", "</thead>"),
            "<th class=\"first\"><img src=\"../.hidden/header.png\"></th><th>Name</th>"
            "<th>Modified</th><th>Size</th>");
  // Two values against three pictures: the row back to the top and "sub" have an alt text, the
  // header picture has none.
  EXPECT_EQ(attributes(page, "alt"), (std::vector<std::string>{"Folder", "Folder"}));
  EXPECT_EQ(attributes(page, "src"),
            (std::vector<std::string>{"../.hidden/header.png", "../.hidden/folder.png",
                                      "../.hidden/folder.png"}));
}

TEST(ListingPage, TitleAndBreadcrumbFollowTheSegments) {
  struct Case {
    Segments segments;
    std::string title;
    std::string heading;
  };
  // A breadcrumb link climbs one step for each named folder after it: from /a/b/c/, "a" needs
  // "../../" and "b" needs "../". The last name is plain text, so "c:d" gets no link and no "./".
  const Case cases[] = {
      {{"core", "sub", ""}, "core/sub/", "<a href=\"../\">core</a> / sub"},
      {{"a", "b", "c", ""}, "a/b/c/", "<a href=\"../../\">a</a> / <a href=\"../\">b</a> / c"},
      {{"core", ""}, "core/", "core"},
      {{"a&b", "c:d", ""}, "a&amp;b/c:d/", "<a href=\"../\">a&amp;b</a> / c:d"},
  };
  for (const Case& c : cases) {
    const std::string page = render(c.segments, FolderRecord{});
    EXPECT_EQ(between(page, "<title>", "</title>"), c.title);
    EXPECT_EQ(between(page, "<h1>", "</h1>"), c.heading) << c.title;
  }
}

// Splits an address into request segments: no segments for "/", an empty last one after a
// trailing "/".
Segments segmentsOf(const std::string& address) {
  Segments segments;
  // Without this early return the loop would give one empty segment for "/".
  if (address == "/") return segments;
  std::size_t from = 1;
  while (true) {
    const auto slash = address.find('/', from);
    // For "/core/sub/" the loop cuts "core", then "sub", then starts at position 10, the length of
    // the string. substr allows that start and returns the empty last segment. The address must
    // begin with "/", since the first character is skipped unchecked.
    segments.push_back(address.substr(from, slash == std::string::npos ? slash : slash - from));
    if (slash == std::string::npos) return segments;
    from = slash + 1;
  }
}

TEST(ListingPage, EveryLinkResolvesFromTheFolderAddressWithItsTrailingSlash) {
  struct Case {
    std::string folder;                // with its trailing "/"
    std::vector<std::string> targets;  // what the page's links must lead to, in page order
  };
  const FolderRecord record{{folder("x"), file("a.html", 7)}};
  // Targets follow page order: breadcrumb links from the heading, the row back to the top, then
  // the folder and the file.
  const Case cases[] = {
      {"/core/", {"/", "/core/x/", "/core/a.html"}},
      {"/core/sub/", {"/core/", "/", "/core/sub/x/", "/core/sub/a.html"}},
      {"/a/b/c/", {"/a/", "/a/b/", "/", "/a/b/c/x/", "/a/b/c/a.html"}},
  };
  for (const Case& c : cases) {
    const std::string page = render(segmentsOf(c.folder), record);
    std::vector<std::string> targets;
    for (const std::string& href : attributes(page, "href")) {
      // A link that resolves to no address on the site becomes a visible text, so it shows up as a
      // mismatch in the list.
      targets.push_back(support::browserTarget(c.folder, href).value_or("(off the site)"));
    }
    EXPECT_EQ(targets, c.targets) << c.folder;
    for (const std::string& src : attributes(page, "src")) {
      const std::optional<std::string> target = support::browserTarget(c.folder, src);
      EXPECT_TRUE(target == "/.hidden/folder.png" || target == "/.hidden/header.png")
          << c.folder << " " << src;
    }
  }
}

// Only the link target of a row changes with these characters; its text is the name, escaped.
TEST(ListingPage, RowLinkTargetsEncodeWhatABrowserWouldReadOtherwise) {
  struct Case {
    std::string name;
    bool isFolder;
    std::string href;
    std::string text;
  };
  // Percent-encoding comes before HTML escaping, so "#" becomes "%23" while the "#" within "&#39;"
  // stays. A file named "%41" must be linked as "%2541", or a browser would ask for "A". The name
  // with a NUL needs an explicit length, because a string built from a plain literal would stop
  // there.
  const Case cases[] = {
      {"C#.html", false, "C%23.html", "C#.html"},
      {"what?.txt", false, "what%3F.txt", "what?.txt"},
      {"50%.txt", false, "50%25.txt", "50%.txt"},
      {"%41", false, "%2541", "%41"},
      {"a\\b.html", false, "a%5Cb.html", "a\\b.html"},
      {"tab\there", false, "tab%09here", "tab\there"},
      {"lf\ncr\r", false, "lf%0Acr%0D", "lf\ncr\r"},
      {std::string("nul\0", 4), false, "nul%00", std::string("nul\0", 4)},
      {"\x01\x1f\x7f", false, "%01%1F%7F", "\x01\x1f\x7f"},
      {"javascript:alert(1)", false, "./javascript:alert(1)", "javascript:alert(1)"},
      {"C:", false, "./C:", "C:"},
      {"x:y", true, "./x:y/", "x:y"},
      {"a:b?&c", false, "./a:b%3F&amp;c", "a:b?&amp;c"},
      {"dir#1", true, "dir%231/", "dir#1"},
      {"a&b'c.html", false, "a&amp;b&#39;c.html", "a&amp;b&#39;c.html"},
      {"q\"<>.txt", false, "q&quot;&lt;&gt;.txt", "q&quot;&lt;&gt;.txt"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93.html", false, "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93.html",
       "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93.html"},
      {"\xc2\x80 x", false, "\xc2\x80 x", "\xc2\x80 x"},
      {"[x]|^`{}+;=@$,!*()~", false, "[x]|^`{}+;=@$,!*()~", "[x]|^`{}+;=@$,!*()~"},
  };
  for (const Case& c : cases) {
    const FolderRecord record{{c.isFolder ? folder(c.name) : file(c.name, 1)}};
    // The cut runs from the link's opening quote to its closing tag, so one comparison covers both
    // target and text. Rendering as the top folder leaves out the row back to the top, making the
    // tested row the first match.
    EXPECT_EQ(between(render({}, record), "<td><a href=\"", "</a>"), c.href + "\">" + c.text)
        << c.href;
  }
  // The row back to the top and the breadcrumb links are fixed texts.
  const std::string page = render({"a#", "b?", ""}, FolderRecord{});
  EXPECT_EQ(attributes(page, "href"), (std::vector<std::string>{"../", "/"}));
  EXPECT_EQ(between(page, "<h1>", "</h1>"), "<a href=\"../\">a#</a> / b?");
}

TEST(ListingPage, StreamKeepsItsOwnCopyAndWritesTheSameBytesEachTime) {
  BodyStream stream;
  std::string direct;
  {
    // The segments and the record live in this inner block and are destroyed before the stream
    // runs, so the stream has to work from data of its own.
    Segments segments{"big", ""};
    FolderRecord record;
    // 600 rows of over 100 bytes each far exceed the 16 KiB piece size, so this page goes out in
    // several writes. Every third entry is a folder, the others are files.
    for (int i = 0; i < 600; ++i) {
      record.entries.push_back(i % 3 ? file("f" + std::to_string(1000 + i), i * 997)
                                     : folder("d" + std::to_string(1000 + i)));
    }
    direct = render(segments, record);
    stream = makeListingPage(segments, record);
  }
  CollectingSink first;
  CollectingSink second;
  stream(first);
  stream(second);
  EXPECT_EQ(first.bytes, direct);
  EXPECT_EQ(second.bytes, direct);
  // 600 entries plus the row back to the top; a single named folder has no breadcrumb links.
  EXPECT_EQ(attributes(direct, "href").size(), 601u);
  EXPECT_TRUE(direct.ends_with("</tbody></table></body></html>"));
}

// Reads four bytes, most significant first, the order PNG uses for its numbers. The cast keeps
// bytes from 0x80 up from being sign-extended and spoiling the higher bits. The caller makes sure
// that four bytes exist at the position.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(ListingIcons, AreEightBitRgbaPngsOfTheirSizes) {
  struct Case {
    std::string_view png;
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case cases[] = {{folderIconPng(), 20, 17}, {headerIconPng(), 16, 12}};
  for (const Case& c : cases) {
    // The signature and header chunk take 33 bytes and the end chunk 12. ASSERT leaves the test
    // here if the data is no longer than that, so the indexing below stays in range.
    ASSERT_GT(c.png.size(), 33u + 12u);
    EXPECT_EQ(c.png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(c.png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian32(c.png, 16), c.width);
    EXPECT_EQ(bigEndian32(c.png, 20), c.height);
    EXPECT_EQ(c.png[24], 8);  // bits per channel
    EXPECT_EQ(c.png[25], 6);  // RGBA
    // The end chunk starts with zero bytes, so the view needs its length spelled out; measured as
    // a C string it would be empty.
    EXPECT_EQ(c.png.substr(c.png.size() - 12),
              std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  }
}

TEST(FormatSize, DividesWhileAbove1024AndGroupsDigits) {
  struct Case {
    std::int64_t bytes;
    std::string text;
  };
  // The limit is "above 1024", so exactly 1024 of a unit stays in that unit: 1048576 / 1024 = 1024
  // gives "1,024 KB", while 1049600 becomes 1025 and then 1, "1 MB". Division drops the remainder,
  // so 2047 is "1 KB". GB is the last unit, so larger counts just grow more digit groups, up to
  // the largest 64-bit value.
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1,000 B"},
      {1024, "1,024 B"},
      {1025, "1 KB"},
      {2047, "1 KB"},
      {10000, "9 KB"},
      {1048576, "1,024 KB"},
      {1049600, "1 MB"},
      {1030350, "1,006 KB"},
      {1073741824, "1,024 MB"},
      {1074790400, "1 GB"},
      {1099511627776, "1,024 GB"},
      {1125899906842624, "1,048,576 GB"},
      {INT64_MAX, "8,589,934,591 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace helpsite
