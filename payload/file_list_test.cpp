#include "payload/file_list.h"

#include <gtest/gtest.h>

#include "payload/payload_error.h"

namespace helpsite {
namespace {

std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

// Eight bytes, highest first, as the decoder's readCount takes them: 3 becomes seven zero bytes
// and a 3.
std::string count(std::uint64_t value) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// One entry whose path is the given raw character bytes, counted as characters, and 2 bytes
// of contents.
std::string oneEntry(const std::string& pathBytes, std::uint64_t characters) {
  return count(1) + count(characters) + pathBytes + count(2) + "ok";
}

// Catches PayloadError alone; an exception of another type escapes and fails the test that called.
std::string failureOf(std::string_view inflated) {
  try {
    decodeFileList(inflated);
  } catch (const PayloadError& e) {
    return e.what();
  }
  return "(no failure)";
}

// 8 bytes of entry count, 8 of character count, 8 of path, 8 of contents length and 3 of contents
// make 35.
const std::string kExample = bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8}) + "a/b.html" +
                             bytes({0, 0, 0, 0, 0, 0, 0, 3}) + "abc";

TEST(DecodeFileList, ReadsTheThirtyFiveByteExample) {
  ASSERT_EQ(kExample.size(), 35u);
  const EmbeddedFileList files = decodeFileList(kExample);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, U"a/b.html");
  EXPECT_EQ(files[0].contents, "abc");
  EXPECT_EQ(encodeFileList(files), kExample);
}

TEST(DecodeFileList, EveryTruncationOfAValidListHasTooFewBytes) {
  const std::string list =
      encodeFileList({{U"a/\u20AC.html", "abc"}, {U"", ""}, {U"x\U0001F600", "z"}});
  for (std::size_t cut = 0; cut < list.size(); ++cut) {
    EXPECT_EQ(failureOf(std::string_view(list).substr(0, cut)), "too few bytes")
        << "cut at " << cut;
  }
  EXPECT_EQ(decodeFileList(list).size(), 3u);
}

// In the malformed case C3 41, the lead gives 3 and 0x41 ^ 0x80 gives 0xC1, so (3 << 6) | 0xC1 is
// U+00C1: the stray high bit is merged, not rejected.
TEST(DecodeFileList, ReadsCharactersByTheLenientRule) {
  struct Case {
    std::string pathBytes;
    std::uint64_t characters;
    std::u32string path;
  } const cases[] = {
      {bytes({0xE2, 0x82, 0xAC}), 1, U"\u20AC"},
      {bytes({0xC0, 0x80}), 1, std::u32string(1, 0)},
      {bytes({0xED, 0xA0, 0x80}), 1, std::u32string(1, 0xD800)},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 1, U"\U0010FFFF"},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), 1, U"\U0001F600"},
      {bytes({0xC3, 0x41}), 1, U"\u00C1"},
      {bytes({0x80, 0x80}), 1, U"\u1000"},
      {bytes({0xBF, 0x00}), 1, U"\u1FC0"},
      {bytes({0xF3, 0xFF, 0xFF, 0xFF}), 1, std::u32string(1, 0xFFFFF)},
      {"a/b" + bytes({0xC3, 0xA9}), 4, U"a/b\u00E9"},
  };
  for (const Case& c : cases) {
    const EmbeddedFileList files = decodeFileList(oneEntry(c.pathBytes, c.characters));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, c.path) << ::testing::PrintToString(c.pathBytes);
    // Matches only if the path consumed exactly its own bytes; one too many or too few would shift
    // the length field.
    EXPECT_EQ(files[0].contents, "ok");
  }
}

// F4 90 80 80 reads as 4, 0x110, 0x4400, then 0x110000, which is 1114112 and the first value past
// the limit.
TEST(DecodeFileList, CodePointAboveTheLastFailsWithItsValue) {
  struct Case {
    std::string pathBytes;
    const char* value;
  } const cases[] = {
      {bytes({0xF4, 0x90, 0x80, 0x80}), "1114112"},
      {bytes({0xF8, 0x80, 0x80, 0x80}), "2097152"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF}), "4194303"},
  };
  for (const Case& c : cases) {
    const std::string message = failureOf(oneEntry(c.pathBytes, 1));
    EXPECT_NE(message.find(c.value), std::string::npos) << message;
  }
}

TEST(DecodeFileList, UsesOnlyTheLastFourBytesOfTheContentsLength) {
  const std::string prefix = count(1) + count(1) + "a";
  EXPECT_EQ(decodeFileList(prefix + bytes({0, 0, 0, 1, 0, 0, 0, 5}) + "12345")[0].contents,
            "12345");
  for (const std::string& field : {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                                   bytes({0, 0, 0, 0, 0x80, 0, 0, 0})}) {
    const std::string message = failureOf(prefix + field + std::string(64, 'x'));
    EXPECT_NE(message.find("negative"), std::string::npos) << message;
  }
  EXPECT_EQ(failureOf(prefix + bytes({0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}) + "short"),
            "too few bytes");
}

TEST(DecodeFileList, CountsThatLieRunIntoTheEndOfTheBuffer) {
  std::string list = kExample;
  // Overwrites just the entry count: the one real entry decodes, then the second finds no bytes
  // for its character count.
  list.replace(0, 8, count(UINT64_MAX));
  EXPECT_EQ(failureOf(list), "too few bytes");
  EXPECT_EQ(failureOf(count(1) + count(UINT64_MAX) + "abc"), "too few bytes");
  // The last byte is a lead byte that promises two more.
  EXPECT_EQ(failureOf(count(1) + count(1) + bytes({0xE2})), "too few bytes");
}

TEST(DecodeFileList, KeepsWhatIsStoredAndIgnoresWhatFollows) {
  const std::string list = count(3) + count(0) + count(0) + count(3) + "//a" + count(1) + "1" +
                           count(3) + "//a" + count(1) + "2";
  const EmbeddedFileList files = decodeFileList(list + "trailing bytes");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, U"");
  EXPECT_EQ(files[0].contents, "");
  EXPECT_EQ(files[1].path, U"//a");
  EXPECT_EQ(files[1].contents, "1");
  EXPECT_EQ(files[2].path, U"//a");
  EXPECT_EQ(files[2].contents, "2");
  EXPECT_TRUE(decodeFileList(count(0) + "anything").empty());
}

TEST(EncodeFileList, RoundTripsArbitraryNamesAndContents) {
  std::u32string allKinds;
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu,
                      0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    allKinds += cp;
  }
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const EmbeddedFileList files = {{allKinds, binary},
                                  {U"docs/\u00FCber/index.html", "<html>"},
                                  {U"", ""},
                                  {U"docs/\u00FCber/index.html", "again"}};
  const EmbeddedFileList decoded = decodeFileList(encodeFileList(files));
  ASSERT_EQ(decoded.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(decoded[i].path, files[i].path) << i;
    EXPECT_EQ(decoded[i].contents, files[i].contents) << i;
  }
}

TEST(EncodeFileList, WritesShortestFormsAndCharacterCounts) {
  const std::string list = encodeFileList({{std::u32string{0x24, 0xA2, 0xD800, 0x10348}, ""}});
  EXPECT_EQ(list, count(1) + count(4) +
                      bytes({0x24, 0xC2, 0xA2, 0xED, 0xA0, 0x80, 0xF0, 0x90, 0x8D, 0x88}) +
                      count(0));
}

}  // namespace
}  // namespace helpsite
