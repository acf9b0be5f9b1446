/*
 * Checks the digest, the Base64 step and their combination against fixed expected strings. Digests
 * are compared as lowercase hex, so that a failure prints readable text.
 */
#include "site/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace helpsite {
namespace {

// Writes the high half of a byte first, so 0x0c becomes "0c" and leading zeros are kept.
std::string hex(const Md5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

TEST(Md5, MatchesThePublishedTestSuite) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(md5(c.input)), c.digest) << '"' << c.input << '"';
}

// Lengths on either side of where the padding needs a second block, and of whole blocks.
TEST(Md5, PadsCorrectlyAroundBlockBoundaries) {
  // 55 bytes still fit one block with their padding, while 56 and 63 need two. 64 leaves an empty
  // rest and a block of padding alone. 119 and 120 repeat the 55 and 56 cases after one whole
  // block.
  const struct {
    std::size_t length;
    std::string digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(md5(std::string(c.length, 'a'))), c.digest) << c.length << " bytes";
  }
}

TEST(Md5, TreatsBytesAsUnsigned) {
  // The length 4 is needed because the text starts with a zero byte, at which the plain
  // constructor would stop.
  EXPECT_EQ(hex(md5(std::string("\x00\xff\x10\x80", 4))), "738b5ac8f660204a368291e9c4e1e9de");
}

TEST(Base64, MatchesThePublishedVectorsWithPadding) {
  // The last input splits into the values 62, 63, 62, 63, which covers the two non-alphanumeric
  // characters and bytes above 0x7F.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& [input, encoded] : cases) EXPECT_EQ(base64(input), encoded) << input;
}

TEST(EntityTag, IsBase64OfTheDigest) {
  EXPECT_EQ(entityTagOf("helpsite"), "hcPaQbN651dknQ0cL7Q9QA==");
  // Empty contents still have a 16-byte digest, so the tag is full length.
  EXPECT_EQ(entityTagOf("").size(), 24u);
}

}  // namespace
}  // namespace helpsite
