#include "payload/region.h"

#include <gtest/gtest.h>

#include "payload/inflate.h"
#include "payload/payload_error.h"
#include "payload/region_format.h"

namespace helpsite {
namespace {

TEST(PayloadRegion, IsTheNeverPackagedTemplate) {
  const std::string_view region = payloadRegion();
  ASSERT_EQ(region.size(), kRegionLength);
  EXPECT_EQ(region, makeTemplateRegion(kPayloadCapacity));
}

TEST(PayloadRegion, TemplateFailsOnlyWhenInflated) {
  const std::string_view payload = readPayload(payloadRegion());
  EXPECT_EQ(payload.data(), payloadRegion().data() + 24);
  EXPECT_EQ(payload.size(), kPayloadCapacity);
  try {
    loadFileList(payload);
    ADD_FAILURE();
  } catch (const PayloadError& e) {
    // The first two fill bytes, 0x3030, are 12336, not a multiple of 31 as a zlib header must be.
    EXPECT_STREQ(e.what(), "incorrect header check");
  }
}

}  // namespace
}  // namespace helpsite
