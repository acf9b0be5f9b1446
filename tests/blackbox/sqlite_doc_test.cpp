// A real documentation set packed and served: Debian's SQLite HTML docs, every file byte for
// byte, then every relative link of every page answered as the folder on disk says it should be.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path docRoot() {
  const char* root = std::getenv("HELPSITE_DOC_ROOT");
  if (root == nullptr) throw std::runtime_error("HELPSITE_DOC_ROOT must be set");
  return root;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (startsWithNoCase(text.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The values of the href and src attributes of every tag, in document order. Comments and the
// bodies of script and style elements are skipped, since "src=" inside them is code, not markup.
std::vector<std::string> linkAttributes(std::string_view html) {
  std::vector<std::string> links;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::size_t p = i + 1;
    const bool endTag = p < html.size() && html[p] == '/';
    if (endTag) ++p;
    const std::size_t nameStart = p;
    while (p < html.size() && std::isalnum(static_cast<unsigned char>(html[p]))) ++p;
    if (p == nameStart) {
      // "<!DOCTYPE", "<?xml" or a bare "<" in text.
      i = p;
      continue;
    }
    std::string tag;
    for (char c : html.substr(nameStart, p - nameStart)) tag += lower(c);

    while (p < html.size() && html[p] != '>') {
      if (isSpace(html[p]) || html[p] == '/') {
        ++p;
        continue;
      }
      const std::size_t attrStart = p;
      while (p < html.size() && !isSpace(html[p]) && html[p] != '=' && html[p] != '>' &&
             html[p] != '/') {
        ++p;
      }
      std::string attr;
      for (char c : html.substr(attrStart, p - attrStart)) attr += lower(c);
      std::size_t q = p;
      while (q < html.size() && isSpace(html[q])) ++q;
      if (q >= html.size() || html[q] != '=') continue;
      p = q + 1;
      while (p < html.size() && isSpace(html[p])) ++p;
      std::string_view value;
      if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
        const std::size_t close = html.find(html[p], p + 1);
        const std::size_t end = close == std::string_view::npos ? html.size() : close;
        value = html.substr(p + 1, end - p - 1);
        p = std::min(end + 1, html.size());
      } else {
        const std::size_t valueStart = p;
        while (p < html.size() && !isSpace(html[p]) && html[p] != '>') ++p;
        value = html.substr(valueStart, p - valueStart);
      }
      if (!endTag && (attr == "href" || attr == "src")) {
        while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
        while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
        links.push_back(replaceAll(std::string(value), "&amp;", "&"));
      }
    }
    i = p;
    if (!endTag && (tag == "script" || tag == "style")) {
      const std::size_t close = findNoCase(html, "</" + tag, i);
      i = close == std::string_view::npos ? html.size() : close;
    }
  }
  return links;
}

// True for references that leave the site or stay on the page: a scheme ("http:",
// "javascript:", "mailto:", "data:"), a network path ("//host") or a fragment alone.
bool leavesTheSite(std::string_view link) {
  if (link.starts_with("//") || link.starts_with("#")) return true;
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(link[0]))) return false;
  return std::all_of(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Removes "." and ".." segments the way a browser does; ".." never climbs above the root.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      if (last) out.emplace_back();
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string result;
  for (std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  return result.empty() ? "/" : result;
}

// The absolute path that a relative link on the page at pagePath (itself absolute) leads to,
// without its query and fragment. A backslash counts as a slash, as browsers read http URLs
// (the docs have one such link: href="\"json1.html#jptr\"").
std::string resolve(const std::string& pagePath, std::string_view written) {
  std::string link(written.substr(0, written.find_first_of("#?")));
  std::replace(link.begin(), link.end(), '\\', '/');
  if (link.empty()) return pagePath;
  if (link.starts_with("/")) return removeDotSegments(link);
  return removeDotSegments(pagePath.substr(0, pagePath.rfind('/') + 1) + link);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What the program should answer for an absolute path, judged from the folder on disk by the
// site's serving rules: 403 for a hidden or slash-holding segment, 301 for an empty segment
// before the last, 200 for a file or for a folder with its trailing "/" or the site root (its
// index page or its listing), 301 for a folder without it, else 404.
int expectedStatus(const fs::path& root, std::string_view path) {
  std::vector<std::string> segments;
  if (path != "/") {
    std::size_t start = 1;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      segments.push_back(percentDecode(
          path.substr(start, slash == std::string_view::npos ? slash : slash - start)));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  for (const std::string& s : segments) {
    if (s.starts_with(".") || s.find('/') != std::string::npos) return 403;
  }
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].empty()) return 301;
  }
  fs::path onDisk = root;
  for (const std::string& s : segments) {
    if (!s.empty()) onDisk /= s;
  }
  const bool folderOnly = !segments.empty() && segments.back().empty();
  std::error_code ec;
  if (fs::is_directory(onDisk, ec)) return segments.empty() || folderOnly ? 200 : 301;
  return !folderOnly && fs::is_regular_file(onDisk, ec) ? 200 : 404;
}

// Many thousands of requests go over one keep-alive connection at a time; when the program
// closes it, a new one is opened and the request sent once more.
class Client {
 public:
  std::optional<RawResponse> get(const std::string& target) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connection_ || !connection_->connected()) {
        connection_ = std::make_unique<Connection>();
        ++connections_;
      }
      connection_->send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:4587\r\n\r\n");
      if (auto r = connection_->readResponse(30s)) return r;
      connection_.reset();
    }
    return std::nullopt;
  }
  int connections() const { return connections_; }

 private:
  std::unique_ptr<Connection> connection_;
  int connections_ = 0;
};

// The types of the extensions this documentation set uses; a name without one of them gets
// the default type.
std::string expectedContentType(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},      {".htm", "text/html"},     {".css", "text/css"},
      {".js", "text/javascript"},  {".gif", "image/gif"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},      {".svg", "image/svg+xml"}, {".ico", "image/vnd.microsoft.icon"},
      {".pdf", "application/pdf"}, {".txt", "text/plain"},
  };
  const auto found = types.find(file.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

std::vector<fs::path> filesUnder(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root));
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool isHtml(const fs::path& file) {
  return file.extension() == ".html" || file.extension() == ".htm";
}

using SqliteDocs = ServerSuite;

TEST_F(SqliteDocs, ServesEveryFileByteForByte) {
  const auto start = Clock::now();
  const fs::path root = docRoot();
  Client client;
  int files = 0, pages = 0;
  std::size_t bytes = 0;
  for (const fs::path& relative : filesUnder(root)) {
    const std::string name = relative.generic_string();
    const std::string contents = readFile((root / relative).string());
    const auto r = client.get(requestTarget("/" + name, false));
    ASSERT_TRUE(r.has_value()) << name << ": no reply";
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << name;
    EXPECT_EQ(r->header("Cache-Control"), "public, max-age=3600") << name;
    EXPECT_EQ(r->header("Content-Type"), expectedContentType(relative)) << name;
    if (isHtml(relative)) {
      EXPECT_FALSE(r->header("Content-Length").has_value()) << name;
      EXPECT_EQ(r->header("Transfer-Encoding"), "chunked") << name;
      EXPECT_TRUE(r->body == withScript(contents))
          << name << ": the page differs from the file with the script";
      ++pages;
    } else {
      EXPECT_EQ(r->header("Content-Length"), std::to_string(contents.size())) << name;
      EXPECT_TRUE(r->body == contents) << name << ": the body differs from the file";
    }
    bytes += contents.size();
    ++files;
  }
  EXPECT_GT(files, 900) << "the documentation set is smaller than expected";
  std::printf("files: %d (%d HTML pages, %zu bytes) over %d connection(s) in %.2f s\n", files,
              pages, bytes, client.connections(), secondsSince(start));
}

TEST_F(SqliteDocs, AnswersEveryRelativeLinkAsTheFolderOnDiskSays) {
  const auto start = Clock::now();
  const fs::path root = docRoot();

  // Each distinct target once, with the first page that links to it for the messages.
  std::map<std::string, std::string> targets;
  std::size_t references = 0;
  for (const fs::path& relative : filesUnder(root)) {
    if (!isHtml(relative)) continue;
    const std::string pagePath = "/" + relative.generic_string();
    for (const std::string& link : linkAttributes(readFile((root / relative).string()))) {
      if (leavesTheSite(link)) continue;
      ++references;
      targets.emplace(resolve(pagePath, link), pagePath);
    }
  }
  // Every folder also as a start path or a typed address names it, without the trailing "/".
  std::size_t folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    targets.emplace("/" + fs::relative(entry.path(), root).generic_string(), "no page");
    ++folders;
  }

  Client client;
  int broken = 0;
  int redirects = 0;
  std::vector<std::string> brokenExamples;
  for (const auto& [path, page] : targets) {
    const int expected = expectedStatus(root, path);
    if (expected == 404) {
      ++broken;
      if (brokenExamples.size() < 10) brokenExamples.push_back(path + " (on " + page + ")");
    }
    const auto r = client.get(requestTarget(path, true));
    ASSERT_TRUE(r.has_value()) << path << " (linked from " << page << "): no reply";
    EXPECT_EQ(r->status, expected) << path << " (linked from " << page << ")";
    if (r->status != 301) continue;
    // A redirect leads, as a browser follows it, to an address that answers by itself.
    ++redirects;
    const std::optional<std::string> location = r->header("Location");
    ASSERT_TRUE(location.has_value()) << path << ": a redirect without a Location";
    const std::string next = resolve(path, *location);
    const int nextExpected = expectedStatus(root, next);
    EXPECT_NE(nextExpected, 301) << path << " is sent on to " << next;
    const auto followed = client.get(requestTarget(next, true));
    ASSERT_TRUE(followed.has_value()) << next << " (redirected from " << path << "): no reply";
    EXPECT_EQ(followed->status, nextExpected) << next << " (redirected from " << path << ")";
  }
  EXPECT_GE(static_cast<std::size_t>(redirects), folders);
  EXPECT_GT(targets.size(), 1000u)
      << "the link scan found fewer links than this documentation set has";
  std::printf(
      "links: %zu references, %zu distinct targets checked, %d broken in the source, %d "
      "redirect(s) followed, over %d connection(s) in %.2f s\n",
      references, targets.size(), broken, redirects, client.connections(), secondsSince(start));
  for (const std::string& example : brokenExamples) {
    std::printf("  broken in the source: %s\n", example.c_str());
  }
}

}  // namespace
}  // namespace helpsite::blackbox
