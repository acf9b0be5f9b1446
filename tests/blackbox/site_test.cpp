// The packed sample site as a browser sees it: every file byte for byte, index pages, listing
// pages, the built-in icons and the refusals; and a never-packed template, which serves nothing.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

namespace fs = std::filesystem;

using SampleSite = ServerSuite;

// Walks the folder on disk and asks for each regular file, so a file left out of the packed site
// fails here; something packed that the folder lacks goes unnoticed.
TEST_F(SampleSite, ServesEveryFileByteForByte) {
  // HELPSITE_SAMPLE must name the folder that the executable in HELPSITE_EXE was packed from,
  // since its files are the expected bodies.
  const fs::path root = std::getenv("HELPSITE_SAMPLE");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    const std::string contents = readFile(entry.path().string());
    // With false, a "%" in a file name is encoded too: "a%20b.html" on disk is requested as
    // "/a%2520b.html".
    auto r = fetch(requestTarget("/" + relative, false));
    ASSERT_TRUE(r.has_value()) << relative;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << relative;
    EXPECT_EQ(r->header("Cache-Control"), "public, max-age=3600") << relative;
    const bool html = relative.ends_with(".html") || relative.ends_with(".htm");
    if (html) {
      EXPECT_EQ(r->header("Content-Type"), "text/html") << relative;
      // The comparison covers the order of the headers as well as their names. A page goes out
      // chunked, with no Content-Length.
      EXPECT_EQ(r->headerNames(), (std::vector<std::string>{"Content-Type", "Cache-Control",
                                                            "Server", "Transfer-Encoding"}))
          << relative;
      EXPECT_EQ(r->body, withScript(contents)) << relative;
    } else {
      EXPECT_EQ(r->headerNames(), (std::vector<std::string>{"Content-Type", "Content-Length",
                                                            "Cache-Control", "Server"}))
          << relative;
      EXPECT_EQ(r->header("Content-Length"), std::to_string(contents.size())) << relative;
      // Comparing inside EXPECT_TRUE keeps a binary body out of the failure message.
      EXPECT_TRUE(r->body == contents) << relative;
    }
    ++files;
  }
  // An empty or wrong folder would otherwise pass without a single request.
  EXPECT_GT(files, 5);
}

TEST_F(SampleSite, AnswersTheTopFolderWithItsIndexPage) {
  const std::string index = readFile(std::string(std::getenv("HELPSITE_SAMPLE")) + "/index.html");
  auto r = fetch("/");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "text/html");
  EXPECT_EQ(r->body, withScript(index));
}

// Relies on the sample's reference folder having no index page; with one, the title and charset
// checked here would not match.
TEST_F(SampleSite, ListsAFolderWithoutIndex) {
  auto r = fetch("/reference/");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(r->header("Content-Length").has_value());
  // The title is the folder's path without its leading slash, and the script comes straight after
  // the head tag.
  EXPECT_TRUE(r->body.starts_with("<html><head>" + kKeepAliveScript + "<title>reference/</title>"))
      << r->body.substr(0, 300);
  EXPECT_TRUE(r->body.ends_with("</html>"));
}

TEST_F(SampleSite, ServesTheBuiltInIcons) {
  auto r = fetch("/.hidden/folder.png");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "image/png");
  // These eight bytes are the PNG signature, so an error text sent under an image type fails.
  EXPECT_TRUE(r->body.starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(SampleSite, RefusesAndRedirectsWithFixedResponses) {
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
    const char* location;
  } cases[] = {
      {"HEAD", "/", 405, "", nullptr},
      {"POST", "/index.html", 405, "Only GET is supported", nullptr},
      {"get", "/", 405, "Only GET is supported", nullptr},
      {"GET", "/.x", 403, "Forbidden", nullptr},
      {"GET", "/a%2Fb", 403, "Forbidden", nullptr},
      {"GET", "/.hidden/folder.gif", 403, "Forbidden", nullptr},
      {"GET", "/no/such/page.html", 404, "File not found", nullptr},
      {"GET", "/index.html/", 404, "File not found", nullptr},
      {"GET", "/a//b?q=a+b&etag=1", 301, "Redirect", "../../a/b?q=a%20b"},
      // A folder is answered only at its address with the trailing "/", index page or not.
      {"GET", "/reference", 301, "Redirect", "../reference/"},
      {"GET", "/guide?x=1&etag=2", 301, "Redirect", "../guide/?x=1"},
      {"GET", "/reference/responses.html/", 404, "File not found", nullptr},
  };
  // Locations are relative to the requested address. From "/a//b", "../../a/b" drops the empty
  // segment and then "a", giving "/a/b"; the query's "+" becomes "%20" and etag is dropped. From
  // "/reference", ".." stays at the root, giving "/reference/".
  for (const auto& c : cases) {
    auto r = fetch(c.target, c.method);
    ASSERT_TRUE(r.has_value()) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r->header("Content-Type"), "text/plain") << c.target;
    // A reply to HEAD carries no body, so that row's text is not compared.
    if (std::string_view(c.method) != "HEAD") {
      EXPECT_EQ(r->body, c.body) << c.target;
    }
    if (c.location) {
      EXPECT_EQ(r->header("Location"), c.location);
    }
  }
}

// Starts its own server on the same fixed port, which is free because the suite's shared server is
// deleted before this suite begins.
TEST(NeverPackedTemplate, ClosesSiteRequestsWithoutReplyAndStillAnswersTheRest) {
  ServerProcess server(Target::withExe(std::getenv("HELPSITE_TEMPLATE")));
  ASSERT_TRUE(server.waitListening()) << server.errorOutput();
  // The second round shows that the first failed request neither ended the server nor changed its
  // answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Connection c;
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.readUntilClosed(), "");
  }
  auto ping = fetch("/_ping");
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->status, 200);
  // These answers need no packed site: a refused method, a built-in icon and a redirect worked out
  // from the path alone.
  for (auto [method, target, status] :
       {std::tuple{"POST", "/x", 405}, std::tuple{"GET", "/.hidden/folder.png", 200},
        std::tuple{"GET", "/a//b", 301}}) {
    auto r = fetch(target, method);
    ASSERT_TRUE(r.has_value()) << target;
    EXPECT_EQ(r->status, status) << target;
  }
}

}  // namespace
}  // namespace helpsite::blackbox
