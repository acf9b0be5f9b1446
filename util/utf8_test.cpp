/*
 * Pins down how UTF-8 sanitizing, encoding and strict decoding treat malformed bytes and
 * surrogates, comparing exact bytes for each.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace helpsite {
namespace {

TEST(Utf8, SanitizeReplacesEachInvalidByteAndKeepsValidSequences) {
  // Literals such as "a\xFF" "b" stay split because a hex escape takes in every following hex
  // digit, so "\xFFb" would be one escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut off
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeUtf8(c.in), c.out) << c.in;
}

TEST(Utf8, EncodesShortestFormsAndReplacesSurrogatesOnlyInText) {
  std::string raw;
  for (char32_t cp : {U'\x41', U'\xE9', U'\x20AC', U'\x1F600', char32_t{0xD800}})
    appendUtf8(raw, cp);
  // The lone surrogate 0xD800 comes out as the three bytes ED A0 80, not as U+FFFD (EF BF BD).
  EXPECT_EQ(raw, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80");
  EXPECT_EQ(toUtf8(std::u32string{0x61, 0xDFFF, 0x62}),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8, StrictDecodingRejectsAnyInvalidByte) {
  EXPECT_EQ(decodeUtf8Strict("a\xC3\xA9"), std::u32string(U"a\xE9"));
  EXPECT_FALSE(decodeUtf8Strict("a\xFF").has_value());
  // These are the bytes appendUtf8 gives for 0xD800, so its output can fail strict decoding.
  EXPECT_FALSE(decodeUtf8Strict("\xED\xA0\x80").has_value());
}

}  // namespace
}  // namespace helpsite
