#pragma once
// The reserved payload region of this executable: kRegionLength bytes of read-only data that
// the build places and the packaging step fills.

#include <string_view>

namespace helpsite {

// The whole region, in place in the loaded image; constant for the whole run.
std::string_view payloadRegion();

}  // namespace helpsite
