/*
 * Settles a request through a chain of early returns whose order matters. Refusals, icons and the
 * empty-segment redirect need only the method and the segments; what is left goes to
 * settings_.lookup. The kind of record that comes back picks the path: a file is wrapped by
 * fileResponse, a folder goes to redirect or folderResponse, and anything else is a 404.
 * folderResponse may look up once more, for an index file. The fixed responses are built once and
 * copied out to each caller.
 */
#include "site/handler.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "site/icons.h"
#include "site/listing.h"

namespace helpsite {
namespace {

constexpr std::string_view kHiddenFolder = ".hidden";
constexpr std::string_view kFolderIconName = "folder.png";

// The body is held as a view and not copied, so its bytes must outlive the response and its
// copies; callers pass string literals or the icon bytes.
Response fixedResponse(int status, std::string reason, std::string value, std::string_view body) {
  return Response{status, std::move(reason), Headers{{"Content-Type", std::move(value)}},
                  Body{body}};
}

const Response& methodRefused() {
  static const Response response =
      fixedResponse(405, "Method Not Allowed", "text/plain", "Only GET is supported");
  return response;
}

const Response& forbidden() {
  static const Response response = fixedResponse(403, "Forbidden", "text/plain", "Forbidden");
  return response;
}

const Response& notFound() {
  static const Response response = fixedResponse(404, "Not Found", "text/plain", "File not found");
  return response;
}

const Response& folderIcon() {
  static const Response response = fixedResponse(200, "OK", "image/png", folderIconPng());
  return response;
}

const Response& headerIcon() {
  static const Response response = fixedResponse(200, "OK", "image/png", headerIconPng());
  return response;
}

// An exact match on two segments: "/.hidden/folder.png/" has a third, empty one, so it fails here
// and ends as a 403.
bool isIconPath(const Segments& segments, std::string_view name) {
  return segments.size() == 2 && segments[0] == kHiddenFolder && segments[1] == name;
}

bool isForbidden(const std::string& segment) {
  return segment.starts_with('.') || segment.find('/') != std::string::npos;
}

bool hasInnerEmptySegment(const Segments& segments) {
  // An empty last segment only marks a trailing "/", so it is left out: {"a", "", "b"} gives true,
  // {"a", ""} false. With no segments 0 is subtracted, since end() - 1 would lie before the range.
  return std::any_of(segments.begin(), segments.end() - (segments.empty() ? 0 : 1),
                     [](const std::string& segment) { return segment.empty(); });
}

class SiteHandler {
 public:
  explicit SiteHandler(ServiceSettings settings) : settings_(std::move(settings)) {}

  Response operator()(const Request& request) const {
    static const std::string headerIconName = std::string(kHeaderIconStem) + ".png";
    const Segments& segments = request.segments;

    if (request.method != "GET") return methodRefused();
    // The icon checks must stay ahead of isForbidden, which would refuse ".hidden" for its leading
    // dot.
    if (isIconPath(segments, kFolderIconName)) return folderIcon();
    if (isIconPath(segments, headerIconName)) return headerIcon();
    if (std::any_of(segments.begin(), segments.end(), isForbidden)) return forbidden();
    if (hasInnerEmptySegment(segments)) return redirect(segments, request.query);

    LookupResult result = settings_.lookup(segments);
    if (auto* file = std::get_if<FileRecord>(&result)) return fileResponse(*file);
    if (auto* folder = std::get_if<FolderRecord>(&result)) {
      // Relative links in a folder's page resolve against its address, so a folder is only
      // answered at the address that ends in "/"; "/a/b" is sent to "/a/b/".
      if (!segments.empty() && !segments.back().empty()) {
        Segments withSlash = segments;
        withSlash.emplace_back();
        // No inner segment is empty by now, so redirect drops nothing and keeps the empty last one
        // that stands for the "/".
        return redirect(withSlash, request.query);
      }
      return folderResponse(segments, *folder);
    }
    return notFound();
  }

 private:
  // The redirect to segments without their empty segments, the last one kept even when empty.
  Response redirect(const Segments& segments, const Query& query) const {
    Segments target;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // {"a", "", ""} becomes {"a", ""}, so a trailing "/" survives the clean-up.
      if (!segments[i].empty() || i + 1 == segments.size()) target.push_back(segments[i]);
    }
    return Response{301, "Moved Permanently",
                    Headers{{"Content-Type", "text/plain"},
                            {"Location", settings_.redirectBuilder(segments, target, query)}},
                    Body{std::string_view("Redirect")}};
  }

  Response fileResponse(const FileRecord& file) const {
    return file.makeResponse(
        200, "OK",
        Headers{{"Content-Type", std::string(settings_.contentType(file))},
                {"Content-Length", std::to_string(file.size)},
                {"Cache-Control", "public, max-age=" + std::to_string(settings_.cacheLifetime)}});
  }

  // A folder, requested with its trailing "/" (or as the site root), is answered in place by
  // its first index file (sub-folders of that name don't count), else by its listing.
  Response folderResponse(const Segments& segments, const FolderRecord& folder) const {
    // The order of indexNames decides, not the order of the folder's entries.
    for (const std::string& index : settings_.indexNames) {
      const bool present = std::any_of(
          folder.entries.begin(), folder.entries.end(),
          [&](const FolderEntry& entry) { return !entry.isFolder() && entry.name == index; });
      if (!present) continue;
      Segments indexSegments = segments;
      if (!indexSegments.empty() && indexSegments.back().empty()) {
        // {"both", ""} becomes {"both", "index.html"}; a site root without segments takes the else
        // branch and becomes {"index.html"}.
        indexSegments.back() = index;
      } else {
        indexSegments.push_back(index);
      }
      LookupResult result = settings_.lookup(indexSegments);
      if (auto* file = std::get_if<FileRecord>(&result)) return fileResponse(*file);
      // An index name that was listed but is not found as a file ends in a 404; later names and
      // the listing are not tried.
      return notFound();
    }
    if (!settings_.listing) return notFound();
    return Response{200, "OK", Headers{{"Content-Type", "text/html; charset=utf-8"}},
                    Body{makeListingPage(segments, folder)}};
  }

  ServiceSettings settings_;
};

}  // namespace

Handler makeSiteHandler(ServiceSettings settings) {
  // Handler must be copyable; the settings are shared rather than copied with it.
  auto handler = std::make_shared<const SiteHandler>(std::move(settings));
  return [handler](const Request& request) { return (*handler)(request); };
}

}  // namespace helpsite
