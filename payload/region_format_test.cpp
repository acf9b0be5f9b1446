#include "payload/region_format.h"

#include <gtest/gtest.h>

#include "payload/payload_error.h"

namespace helpsite {
namespace {

struct FieldCase {
  std::string field;
  std::optional<std::int32_t> value;
};

TEST(ReadLengthField, ReadsTheNumberByItsLenientRules) {
  const FieldCase cases[] = {
      {"00000000000004428328", 4428328},
      {"00000000000000000000", 0},
      {"      4428328       ", 4428328},
      {"4428328abcdefghijklm", 4428328},
      {"\t\n\v\f\r \xA0"
       "12",
       12},
      {"-0000000000004428328", -4428328},
      {"00000000002147483648", INT32_MIN},
      {"00000000004294967297", 1},
      {"00000000004294967296", 0},
      {"18446744073709551615", -1},
      {"00000000000008000000", 8000000},
      {"                    ", std::nullopt},
      {"a0000000000000000001", std::nullopt},
      {"-                   ", std::nullopt},
      {"--1", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(readLengthField(c.field), c.value) << '"' << c.field << '"';
  }
}

TEST(FormatLengthField, PadsToTwentyDigits) {
  EXPECT_EQ(formatLengthField(0), "00000000000000000000");
  EXPECT_EQ(formatLengthField(4428328), "00000000000004428328");
  EXPECT_EQ(formatLengthField(UINT64_MAX), "18446744073709551615");
}

TEST(MakeTemplateRegion, HoldsMarkerCapacityAndFill) {
  const std::string region = makeTemplateRegion(kPayloadCapacity);
  ASSERT_EQ(region.size(), kRegionLength);
  EXPECT_EQ(region.substr(0, 4),
            "fe"
            "MS");
  EXPECT_EQ(region.substr(4, 20), "00000000000008000000");
  EXPECT_EQ(region.find_first_not_of('0', 24), std::string::npos);
  EXPECT_EQ(region.find(regionMarker(), 1), std::string::npos);
}

// A template region with the length field replaced and the payload space marked with a byte
// pattern, so a cut in the wrong place shows.
std::string regionWithField(std::string_view field) {
  std::string region = makeTemplateRegion(kPayloadCapacity);
  region.replace(4, 20, field);
  for (std::size_t i = 24; i < region.size(); ++i) region[i] = static_cast<char>(i * 7);
  return region;
}

TEST(ReadPayload, CutsTheLengthToThePayloadSpace) {
  struct Case {
    std::string field;
    std::size_t length;
  } const cases[] = {
      {"00000000000004428328", 4428328}, {"00000000000000000000", 0},
      {"00000000000000000001", 1},       {"00000000000007999999", 7999999},
      {"00000000000008000000", 8000000}, {"00000000000008000001", 8000000},
      {"00000000000009000000", 8000000}, {"00000000004294967297", 1},
      {"00000000002147483648", 0},       {"-0000000000004428328", 0},
      {"      4428328       ", 4428328}, {"4428328abcdefghijklm", 4428328},
  };
  for (const Case& c : cases) {
    const std::string region = regionWithField(c.field);
    const std::string_view payload = readPayload(region);
    EXPECT_EQ(payload.data(), region.data() + 24) << c.field;
    EXPECT_EQ(payload.size(), c.length) << c.field;
  }
}

TEST(ReadPayload, DoesNotCompareTheMarker) {
  std::string region = regionWithField("00000000000000000010");
  region.replace(0, 4, "xxxx");
  EXPECT_EQ(readPayload(region).size(), 10u);
}

TEST(ReadPayload, NeverPackagedTemplateGivesTheWholeFill) {
  const std::string region = makeTemplateRegion(kPayloadCapacity);
  const std::string_view payload = readPayload(region);
  EXPECT_EQ(payload.size(), kPayloadCapacity);
  EXPECT_EQ(payload.find_first_not_of('0'), std::string_view::npos);
}

TEST(ReadPayload, FieldWithoutANumberIsCorruption) {
  for (const char* field :
       {"                    ", "x0000000000004428328", "-                   "}) {
    const std::string region = regionWithField(field);
    try {
      readPayload(region);
      ADD_FAILURE() << "accepted " << field;
    } catch (const PayloadError& e) {
      EXPECT_NE(std::string(e.what()).find("corrupted"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace helpsite
