#include "app/entry.h"

#include <memory>

#include "payload/inflate.h"
#include "payload/region_format.h"
#include "platform/platform.h"
#include "site/handler.h"
#include "site/settings.h"
#include "util/once_cell.h"

namespace helpsite {

std::vector<std::u32string> programArguments() {
  std::vector<std::u32string> elements = platform::commandLine();
  if (!elements.empty()) elements.erase(elements.begin());
  return elements;
}

std::u32string chooseStartPath(const std::vector<std::u32string>& arguments) {
  return arguments.size() == 1 ? arguments.front() : std::u32string();
}

Handler composeSiteApplication(std::string_view region) {
  // The cells are owned by the handler, which the server keeps for the whole process, so
  // the views into the file list that the tree hands out stay valid.
  auto payload =
      std::make_shared<OnceCell<std::string_view>>([region] { return readPayload(region); });
  auto files = std::make_shared<OnceCell<EmbeddedFileList>>(
      [payload] { return loadFileList(payload->get()); });
  auto handler = std::make_shared<OnceCell<Handler>>([files] {
    return makeSiteHandler(
        embeddedSiteSettings([files]() -> const EmbeddedFileList& { return files->get(); }));
  });
  return [handler](const Request& request) { return handler->get()(request); };
}

}  // namespace helpsite
