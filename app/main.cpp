// helpsite: serves the documentation site carried in its own payload region to the default
// browser, and ends by itself once no page of the site has called back for a watchdog period.

#include <cstdlib>

#include "app/entry.h"
#include "launcher/launcher.h"
#include "payload/region.h"

int main() {
  using namespace helpsite;
  const std::u32string startPath = chooseStartPath(programArguments());
  runLauncher(kPort, startPath, composeSiteApplication(payloadRegion()));
  // The server and connection threads are still running and use the program's shared
  // constants; ending at once, without running static destructors, abandons them cleanly.
  std::_Exit(0);
}
