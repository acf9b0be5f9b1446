#include "payload/pack.h"

#include <gtest/gtest.h>

#include <iterator>

#include "payload/payload_error.h"
#include "payload/region_format.h"
#include "tests/support/files.h"

namespace helpsite {
namespace {

using support::readFile;
using support::writeFile;

constexpr std::size_t kSmallCapacity = 1000;
const std::string kBefore =
    std::string("MZ executable header, fe M S, ") + std::string(300, '\x01');
const std::string kAfter = std::string(200, '\x02') + "trailing sections";

// A template the size of a small program: other bytes, the region, more other bytes.
std::string fakeTemplate() { return kBefore + makeTemplateRegion(kSmallCapacity) + kAfter; }

// Returns the error text for comparison; a call that does not throw gives a text that none of the
// expected messages equals or contains.
std::string failureOf(std::string_view templateBytes, std::string_view payload) {
  try {
    packPayload(templateBytes, payload);
  } catch (const PayloadError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(PackPayload, ChangesOnlyTheRegionAndKeepsTheLength) {
  const std::string original = fakeTemplate();
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{437}, kSmallCapacity}) {
    const std::string payload(length, 'P');
    const std::string packed = packPayload(original, payload);
    ASSERT_EQ(packed.size(), original.size()) << length;
    EXPECT_EQ(packed.substr(0, kBefore.size()), kBefore);
    EXPECT_EQ(packed.substr(packed.size() - kAfter.size()), kAfter);
    const std::string_view region =
        std::string_view(packed).substr(kBefore.size(), 24 + kSmallCapacity);
    EXPECT_EQ(region.substr(0, 4), regionMarker());
    EXPECT_EQ(region.substr(4, 20), formatLengthField(length));
    EXPECT_EQ(readPayload(region), payload);
    EXPECT_EQ(region.substr(24 + length).find_first_not_of('0'), std::string_view::npos);
  }
}

TEST(PackPayload, PayloadLongerThanTheCapacityDoesNotFitAndTellsBothLengths) {
  try {
    packPayload(fakeTemplate(), std::string(kSmallCapacity + 1, 'P'));
    ADD_FAILURE() << "no failure";
  } catch (const InsufficientSpaceError& e) {
    EXPECT_EQ(e.what(), kInsufficientSpaceMessage);
    EXPECT_EQ(e.payloadLength(), kSmallCapacity + 1);
    EXPECT_EQ(e.capacity(), static_cast<std::int64_t>(kSmallCapacity));
  }
}

TEST(PackPayload, MissingMarkerOrNumberIsCorruptionQuotingTheField) {
  std::string noNumber = fakeTemplate();
  noNumber.replace(kBefore.size() + 4, 20, "x\"\x01 damaged field!!!");
  struct Case {
    const char* name;
    std::string templateBytes;
    std::string quoted;
    bool noRegion;
  } const cases[] = {
      {"no marker", kBefore + kAfter, "\"\"", true},
      {"no number", noNumber, "\"x\\\"\\x01 damaged field!!!\"", false},
      {"file ends in the field", kBefore + regionMarker() + "  ", "\"  \"", false},
  };
  for (const Case& c : cases) {
    const std::string message = failureOf(c.templateBytes, "P");
    EXPECT_NE(message.find("corrupted"), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find(c.quoted), std::string::npos) << c.name << ": " << message;
    bool noRegion = false;
    try {
      packPayload(c.templateBytes, "P");
    } catch (const NoRegionError&) {
      noRegion = true;
    } catch (const PayloadError&) {
    }
    EXPECT_EQ(noRegion, c.noRegion) << c.name;
  }
}

TEST(PackPayload, UsesTheFirstMarker) {
  // Adds a second region of 29 bytes: 4 of marker, 20 of length field and 5 of fill. It has room
  // for the payload too, so writing there would show in the comparison of the last 29 bytes.
  const std::string original = fakeTemplate() + regionMarker() + "00000000000000000005" + "00000";
  const std::string packed = packPayload(original, "abc");
  EXPECT_EQ(packed.size(), original.size());
  EXPECT_EQ(readPayload(std::string_view(packed).substr(kBefore.size())), "abc");
  EXPECT_EQ(packed.substr(packed.size() - 29), original.substr(original.size() - 29));
}

TEST(PackPayload, RepackingAcceptsAtMostTheFirstPayloadLength) {
  // The length field now says 300 instead of 1000. The next packing takes that as its capacity, so
  // 301 bytes are refused although fill bytes still follow.
  const std::string once = packPayload(fakeTemplate(), std::string(300, 'A'));
  EXPECT_EQ(failureOf(once, std::string(301, 'B')), kInsufficientSpaceMessage);
  const std::string twice = packPayload(once, std::string(300, 'B'));
  EXPECT_EQ(twice.size(), once.size());
  EXPECT_EQ(readPayload(std::string_view(twice).substr(kBefore.size())), std::string(300, 'B'));
  // A one-byte payload shrinks the capacity to 1, and two bytes no longer fit.
  const std::string thrice = packPayload(twice, "C");
  EXPECT_EQ(thrice.size(), once.size());
  EXPECT_EQ(failureOf(thrice, "CC"), kInsufficientSpaceMessage);
}

class PackPayloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pack_payload_file_test_" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(PackPayloadFileTest, WritesThePackedFileAndNothingElse) {
  writeFile(folder_ / "template", fakeTemplate());
  packPayloadFile("payload", folder_ / "template", folder_ / "out");
  EXPECT_EQ(readFile(folder_ / "out"), packPayload(fakeTemplate(), "payload"));
  EXPECT_EQ(readFile(folder_ / "template"), fakeTemplate());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(PackPayloadFileTest, ThePackedFileIsAsRunnableAsTheTemplate) {
  namespace fs = std::filesystem;
  writeFile(folder_ / "template", fakeTemplate());
  const fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::permissions(folder_ / "template", mode);
  packPayloadFile("payload", folder_ / "template", folder_ / "out");
  EXPECT_EQ(fs::status(folder_ / "out").permissions(), mode);
}

TEST_F(PackPayloadFileTest, FailureWritesNothing) {
  writeFile(folder_ / "template", fakeTemplate());
  writeFile(folder_ / "no marker", kBefore + kAfter);
  EXPECT_THROW(
      packPayloadFile(std::string(kSmallCapacity + 1, 'P'), folder_ / "template", folder_ / "out"),
      PayloadError);
  EXPECT_THROW(packPayloadFile("P", folder_ / "no marker", folder_ / "out"), PayloadError);
  EXPECT_THROW(packPayloadFile("P", folder_ / "missing", folder_ / "out"), PayloadError);
  EXPECT_THROW(packPayloadFile("P", folder_ / "template", folder_ / "no such folder" / "out"),
               PayloadError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            2);
}

}  // namespace
}  // namespace helpsite
