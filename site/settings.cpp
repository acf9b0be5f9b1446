/*
 * Supplies the settings the service runs with and the builder of its redirect addresses. The
 * defaults find nothing on lookup; the embedded-site settings start from them and replace just the
 * lookup with one backed by a folder tree.
 */
#include "site/settings.h"

#include <memory>
#include <utility>

#include "site/content_types.h"
#include "site/tree.h"

namespace helpsite {
namespace {

bool isAlphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Works byte by byte, so a two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9".
void appendEncoded(std::string& out, std::string_view bytes, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    if (isAlphanumeric(c) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

}  // namespace

std::string relativeLocation(const Segments& request, const Segments& target, const Query& query) {
  std::string location;
  // One step up for each segment after the first leads to the root: "/a/b" resolves against "/a/"
  // and needs one "../".
  for (std::size_t i = 1; i < request.size(); ++i) location += "../";
  for (std::size_t i = 0; i < target.size(); ++i) {
    // The target path starts with "/", which a relative reference leaves out.
    if (i > 0) location += '/';
    // "/", "?", "#" and "%" are not in the kept set, so a segment cannot split or end the path.
    appendEncoded(location, target[i], "-_.~:@&=+$,");
  }
  char separator = '?';
  for (const QueryPair& pair : query) {
    // Skipping before the separator is written keeps "?" for the first pair that remains.
    if (pair.name == "etag") continue;
    location += separator;
    separator = '&';
    appendEncoded(location, pair.name, "-_.~");
    if (pair.value) {
      location += '=';
      appendEncoded(location, *pair.value, "-_.~");
    }
  }
  return location;
}

ServiceSettings defaultServiceSettings() {
  ServiceSettings settings;
  settings.lookup = [](const Segments&) -> LookupResult { return NotFound{}; };
  settings.contentType = [](const FileRecord& file) { return contentTypeFor(file.name); };
  settings.indexNames = {"index.html", "index.htm"};
  settings.listing = true;
  settings.cacheLifetime = 3600;
  settings.redirectBuilder = relativeLocation;
  settings.redirectToIndex = false;
  settings.entityTags = false;
  return settings;
}

ServiceSettings embeddedSiteSettings(std::function<const EmbeddedFileList&()> list) {
  ServiceSettings settings = defaultServiceSettings();
  // Copies of the lambda share this one tree and keep it alive.
  auto tree = std::make_shared<const FolderTree>(std::move(list));
  settings.lookup = [tree](const Segments& segments) { return tree->lookup(segments); };
  return settings;
}

}  // namespace helpsite
