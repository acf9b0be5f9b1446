#include "site/listing.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "site/icons.h"

namespace helpsite {
namespace {

constexpr std::string_view kStyle =
    "table { margin: 0 auto; width: 760px; border-collapse: collapse; font-family: "
    "'sans-serif'; }\n"
    "table, th, td { border: 1px solid #353948; }\n"
    "td.size { text-align: right; font-size: 0.7em; width: 50px }\n"
    "td.date { text-align: right; font-size: 0.7em; width: 130px }\n"
    "td { padding-right: 1em; padding-left: 1em; }\n"
    "th.first { background-color: white; width: 24px }\n"
    "td.first { padding-right: 0; padding-left: 0; text-align: center }\n"
    "tr { background-color: white; }\n"
    "tr.alt { background-color: #A3B5BA}\n"
    "th { background-color: #3C4569; color: white; font-size: 1.125em; }\n"
    "h1 { width: 760px; margin: 1em auto; font-size: 1em; font-family: sans-serif }\n"
    "img { width: 20px }\n"
    "a { text-decoration: none }\n";

// Rows are gathered into pieces of about this size before they go to the sink, so that a
// folder of hundreds of entries is neither one write per row nor one write for the page.
constexpr std::size_t kPieceSize = 16 * 1024;

void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// Writes a row's link target for name, escaped for the attribute: the name itself, except
// what a browser would not read as part of one path segment. "%", "#", "?" and "\" would start
// an escape, a fragment, a query or a new segment, and control characters are dropped or
// refused, so these are percent-encoded; a name with ":" could read as a scheme
// ("javascript:..."), so it gets a leading "./". Non-ASCII and spaces stay as they are.
void appendLinkTarget(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string target;
  if (name.find(':') != std::string_view::npos) target += "./";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%' || c == '#' || c == '?' || c == '\\') {
      target += '%';
      target += kHex[byte >> 4];
      target += kHex[byte & 15];
    } else {
      target += c;
    }
  }
  appendEscaped(out, target);
}

std::string repeatUp(std::size_t times) {
  std::string up;
  for (std::size_t i = 0; i < times; ++i) up += "../";
  return up;
}

struct Row {
  std::string name;  // empty for the row that leads back to the site's top folder
  bool isFolder;
  std::int64_t size;
};

// Everything a page needs, fixed when the page is asked for; the stream only reads it.
struct Page {
  std::string head;           // from "<html>" up to and including "<tbody>"
  std::string folderIconSrc;  // escaped
  std::vector<Row> rows;      // in row order
};

void appendRow(std::string& out, const Page& page, const Row& row, bool alt) {
  out += alt ? "<tr class=\"alt\">" : "<tr>";
  out += "<td class=\"first\">";
  if (row.isFolder) {
    out += "<img src=\"";
    out += page.folderIconSrc;
    out += "\" alt=\"Folder\">";
  }
  out += "</td><td><a href=\"";
  if (row.name.empty()) {
    // The empty-name row leads to the site's top folder, an absolute address on every page.
    out += '/';
  } else {
    appendLinkTarget(out, row.name);
    if (row.isFolder) out += '/';
  }
  out += "\">";
  appendEscaped(out, row.name);
  out += "</a></td><td class=\"date\"></td><td class=\"size\">";
  if (!row.isFolder) appendEscaped(out, formatSize(row.size));
  out += "</td></tr>";
}

void writePage(const Page& page, Sink& sink) {
  std::string piece = page.head;
  bool alt = false;
  for (const Row& row : page.rows) {
    appendRow(piece, page, row, alt);
    alt = !alt;
    if (piece.size() >= kPieceSize) {
      sink.write(piece);
      piece.clear();
    }
  }
  piece += "</tbody></table></body></html>";
  sink.write(piece);
}

}  // namespace

// Row and breadcrumb links are relative to the folder's address with its trailing "/", the
// only address at which the handler answers with this page.
BodyStream makeListingPage(const Segments& segments, const FolderRecord& folder) {
  const bool isTop = segments.empty() || (segments.size() == 1 && segments.front().empty());

  std::vector<std::string_view> named;
  for (const std::string& segment : segments) {
    if (!segment.empty()) named.push_back(segment);
  }

  auto page = std::make_shared<Page>();
  const std::string iconPrefix = repeatUp(segments.empty() ? 0 : segments.size() - 1);
  appendEscaped(page->folderIconSrc, iconPrefix + ".hidden/folder.png");

  std::string title;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) title += '/';
    title += segments[i];
  }
  if (title.empty()) title = "root folder";

  std::string& head = page->head;
  head += "<html><head><title>";
  appendEscaped(head, title);
  head += "</title><style>";
  head += kStyle;
  head += "</style></head><body><h1>";
  if (named.empty()) {
    head += '/';
  } else {
    const std::size_t n = named.size();
    for (std::size_t k = 0; k + 1 < n; ++k) {
      head += "<a href=\"";
      head += repeatUp(n - 1 - k);
      head += "\">";
      appendEscaped(head, named[k]);
      head += "</a> / ";
    }
    appendEscaped(head, named.back());
  }
  head += "</h1><table><thead><th class=\"first\"><img src=\"";
  appendEscaped(head, iconPrefix + ".hidden/" + std::string(kHeaderIconStem) + ".png");
  head += "\"></th><th>Name</th><th>Modified</th><th>Size</th></thead><tbody>";

  std::vector<Row>& rows = page->rows;
  rows.reserve(folder.entries.size() + 1);
  if (!isTop) rows.push_back(Row{std::string(), true, 0});
  for (const FolderEntry& entry : folder.entries) {
    rows.push_back(Row{entry.name, entry.isFolder(), entry.isFolder() ? 0 : entry.file->size});
  }
  // Byte order of UTF-8 names is code point order, so plain string comparison serves.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    return a.name < b.name;
  });

  return
      [page = std::shared_ptr<const Page>(std::move(page))](Sink& sink) { writePage(*page, sink); };
}

std::string formatSize(std::int64_t bytes) {
  static constexpr std::string_view kUnits[] = {"B", "KB", "MB", "GB"};
  std::size_t unit = 0;
  while (bytes > 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  const std::string digits = std::to_string(bytes);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  text += ' ';
  text += kUnits[unit];
  return text;
}

}  // namespace helpsite
