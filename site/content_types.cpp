/*
 * Finds a media type by looking up the dotted endings of a file name in a constant table. The
 * table is the single source: a sorted map is built from it once for lookups, while the table
 * itself is handed out in its written order. Both hold views of string literals, so results stay
 * valid for the whole run and nothing has to be freed.
 */
#include "site/content_types.h"

#include <map>

namespace helpsite {
namespace {

// Kept in this order; the map below is filled from it pair by pair.
constexpr ContentTypeEntry kTable[] = {
    {"apk", "application/vnd.android.package-archive"},
    {"asc", "text/plain"},
    {"asf", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},
    {"bz2", "application/x-bzip"},
    {"c", "text/plain"},
    {"class", "application/octet-stream"},
    {"conf", "text/plain"},
    {"cpp", "text/plain"},
    {"css", "text/css"},
    {"cxx", "text/plain"},
    {"dtd", "text/xml"},
    {"dvi", "application/x-dvi"},
    {"epub", "application/epub+zip"},
    {"gif", "image/gif"},
    {"gz", "application/x-gzip"},
    {"hs", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jar", "application/java-archive"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"log", "text/plain"},
    {"manifest", "text/cache-manifest"},
    {"m3u", "audio/x-mpegurl"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"ogg", "audio/ogg"},
    {"pac", "application/x-ns-proxy-autoconfig"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"ps", "application/postscript"},
    {"qt", "video/quicktime"},
    {"sig", "application/pgp-signature"},
    {"spl", "application/futuresplash"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"tar", "application/x-tar"},
    {"tar.bz2", "application/x-bzip-compressed-tar"},
    {"tar.gz", "application/x-tgz"},
    {"tbz", "application/x-bzip-compressed-tar"},
    {"text", "text/plain"},
    {"tgz", "application/x-tgz"},
    {"torrent", "application/x-bittorrent"},
    {"ttf", "application/x-font-truetype"},
    {"txt", "text/plain"},
    {"wav", "audio/x-wav"},
    {"wax", "audio/x-ms-wax"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"xbm", "image/x-xbitmap"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"zip", "application/zip"},
};

using ContentTypeMap = std::map<std::string_view, std::string_view>;

// Built on first use; the function-local static makes a racing second caller wait for the
// first build instead of making its own.
const ContentTypeMap& contentTypeMap() {
  static const ContentTypeMap map = [] {
    ContentTypeMap m;
    // With insert_or_assign a repeated key would take its last type in the table, whereas insert
    // would keep the first. The keys are distinct at present, so the map has as many entries as
    // the table.
    for (const auto& [extension, type] : kTable) m.insert_or_assign(extension, type);
    return m;
  }();
  return map;
}

}  // namespace

// The bound dot + 1 < size ends the search at a final dot: in "notes." the dot is at 5 and the
// size is 6, so no candidate is tried.
std::string_view contentTypeFor(std::string_view name) {
  const ContentTypeMap& map = contentTypeMap();
  // Each candidate is the rest after the next dot, so "tar.gz" is tried before "gz".
  for (auto dot = name.find('.'); dot != std::string_view::npos && dot + 1 < name.size();
       dot = name.find('.', dot + 1)) {
    // "guide.old.html" misses with "old.html" and then hits with "html"; "src.tar.gz" hits at once
    // with "tar.gz" and does not reach "gz".
    if (auto hit = map.find(name.substr(dot + 1)); hit != map.end()) return hit->second;
  }
  return kDefaultContentType;
}

// The span refers to the static array itself, so it is valid at any time and costs no copy.
std::span<const ContentTypeEntry> contentTypeTable() { return kTable; }

}  // namespace helpsite
