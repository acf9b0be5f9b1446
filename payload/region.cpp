#include "payload/region.h"

#include "payload/region_format.h"

// Defined in region.S from the generated template file; the compiler sees only the symbol,
// so nothing of the region's content can be folded into code.
extern "C" const char helpsite_payload_region[];

namespace helpsite {

std::string_view payloadRegion() {
  return std::string_view(helpsite_payload_region, kRegionLength);
}

}  // namespace helpsite
