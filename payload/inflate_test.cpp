#include "payload/inflate.h"

#include <gtest/gtest.h>

#include "payload/payload_error.h"
#include "tests/support/zlib_streams.h"

namespace helpsite {
namespace {

using support::deflateAs;
using support::noise;

// Without an exception the result is a fixed text that matches no expected message, so a missing
// failure shows up as an ordinary mismatch.
std::string failureOf(std::string_view payload) {
  try {
    inflatePayload(payload);
  } catch (const PayloadError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(InflatePayload, ReturnsExactlyTheInflatedBytesAroundPieceBoundaries) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, kInflatePieceSize - 1, kInflatePieceSize,
        kInflatePieceSize + 1, 2 * kInflatePieceSize, 5 * kInflatePieceSize + 123}) {
    const std::string data = noise(size, static_cast<unsigned>(size));
    EXPECT_EQ(inflatePayload(compressPayload(data)).view(), data) << size;
  }
}

TEST(InflatePayload, IgnoresBytesAfterTheEndOfTheStream) {
  const std::string data = "<html>" + std::string(100000, 'x') + "</html>";
  EXPECT_EQ(inflatePayload(compressPayload(data) + std::string(5000, '0')).view(), data);
  EXPECT_EQ(inflatePayload(compressPayload(data) + noise(64, 1)).view(), data);
}

TEST(InflatePayload, EveryTruncationIsAPrematureEnd) {
  const std::string stream = compressPayload("a/b.html abc abc abc");
  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    EXPECT_EQ(failureOf(std::string_view(stream).substr(0, cut)),
              "premature end of compressed stream")
        << "cut at " << cut << " of " << stream.size();
  }
}

TEST(InflatePayload, RefusesStreamsThatAreNotPlainZlib) {
  const std::string data = "some documentation text, some documentation text";
  std::string badChecksum = compressPayload(data);
  badChecksum.back() ^= 0x01;
  // 0x78 0xBB: deflate, 32 KiB window, dictionary flag set, header check correct.
  std::string withDictionary = compressPayload(data);
  withDictionary[1] = static_cast<char>(0xBB);
  withDictionary.insert(2, "\x01\x02\x03\x04", 4);
  struct Case {
    const char* name;
    std::string payload;
    std::string message;
  } const cases[] = {
      {"gzip", deflateAs(data, 31), "incorrect header check"},
      {"raw deflate", deflateAs(data, -15), "incorrect header check"},
      {"wrong checksum", badChecksum, "incorrect data check"},
      {"dictionary", withDictionary, "the compressed stream asks for a preset dictionary"},
      {"fill of a never-packaged template", std::string(1000, '0'), "incorrect header check"},
      {"bad block type", std::string("\x78\x9C\x07", 3), "invalid block type"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.payload), c.message) << c.name;
}

TEST(LoadFileList, InflatesAndDecodes) {
  const EmbeddedFileList files = {{U"index.html", "<html></html>"},
                                  {U"img/a.png", noise(70000, 3)}};
  const EmbeddedFileList loaded = loadFileList(compressPayload(encodeFileList(files)) + "0000");
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].path, files[0].path);
  EXPECT_EQ(loaded[1].contents, files[1].contents);
}

TEST(LoadFileList, EmptyInflatedStreamLacksTheEntryCount) {
  try {
    loadFileList(compressPayload(""));
    ADD_FAILURE();
  } catch (const PayloadError& e) {
    EXPECT_STREQ(e.what(), "too few bytes");
  }
  EXPECT_TRUE(loadFileList(compressPayload(std::string(8, '\0'))).empty());
}

}  // namespace
}  // namespace helpsite
