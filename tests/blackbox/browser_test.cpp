// The packed sample site in a real browser: headless Chromium, started by the program through
// the desktop's URL opener, runs the page's keep-alive script and gets its reply, as its own
// network log records; and it follows a folder's redirect and renders its listing page.
// Screenshots stay for a person to look at.

#include <gtest/gtest.h>

// Boost.JSON built in this one file, header-only, for reading the browser's network log.
#include <boost/json/src.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const char* const kStartUrl = "http://127.0.0.1:4587/";
const char* const kPingUrl = "http://127.0.0.1:4587/_ping";
// The listing is asked for without its trailing "/", as a typed address would be; the browser
// follows the redirect to the address with it.
const char* const kBareListingUrl = "http://127.0.0.1:4587/reference";
const char* const kListingUrl = "http://127.0.0.1:4587/reference/";

fs::path artifacts() {
  const char* dir = std::getenv("HELPSITE_BROWSER_ARTIFACTS");
  if (dir == nullptr) throw std::runtime_error("HELPSITE_BROWSER_ARTIFACTS must be set");
  return dir;
}

// The stand-in opener writes NAME.rc once the browser has ended; the browser's own start-up
// is slow, so the wait is generous but bounded.
std::optional<std::string> waitBrowserEnd(const std::string& name,
                                          std::chrono::seconds timeout = 200s) {
  const fs::path rc = artifacts() / (name + ".rc");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(rc)) {
      std::string status = readFile(rc.string());
      while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
      return status;
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

struct LoggedResponse {
  std::string url;
  std::string statusLine;
};

// Every response the browser read, with the URL it asked for, in the order of its log. A
// request is a URL_REQUEST source whose job started for a URL; its response headers event
// holds the status line first. The numeric codes of sources and events come from the log's
// own constants, since they change between browser versions.
std::vector<LoggedResponse> loggedResponses(const json::value& netlog) {
  const json::object& constants = netlog.as_object().at("constants").as_object();
  const auto urlRequest =
      constants.at("logSourceType").as_object().at("URL_REQUEST").to_number<std::int64_t>();
  const json::object& eventTypes = constants.at("logEventTypes").as_object();
  const auto startJob = eventTypes.at("URL_REQUEST_START_JOB").to_number<std::int64_t>();
  const auto responseHeaders =
      eventTypes.at("HTTP_TRANSACTION_READ_RESPONSE_HEADERS").to_number<std::int64_t>();

  std::map<std::int64_t, std::string> requestUrls;
  std::vector<LoggedResponse> responses;
  for (const json::value& event : netlog.as_object().at("events").as_array()) {
    const json::object& e = event.as_object();
    const json::object& source = e.at("source").as_object();
    const json::value* params = e.if_contains("params");
    if (source.at("type").to_number<std::int64_t>() != urlRequest || params == nullptr ||
        !params->is_object()) {
      continue;
    }
    const auto id = source.at("id").to_number<std::int64_t>();
    const auto type = e.at("type").to_number<std::int64_t>();
    if (type == startJob) {
      if (const json::value* url = params->as_object().if_contains("url");
          url != nullptr && url->is_string()) {
        requestUrls[id] = std::string(url->as_string());
      }
    } else if (type == responseHeaders && requestUrls.contains(id)) {
      const json::array& headers = params->as_object().at("headers").as_array();
      if (!headers.empty())
        responses.push_back({requestUrls[id], std::string(headers.front().as_string())});
    }
  }
  return responses;
}

// The status lines of the responses for url.
std::vector<std::string> statusLinesFor(const std::vector<LoggedResponse>& responses,
                                        std::string_view url) {
  std::vector<std::string> lines;
  for (const LoggedResponse& r : responses) {
    if (r.url == url) lines.push_back(r.statusLine);
  }
  return lines;
}

std::vector<LoggedResponse> readNetlog(const std::string& name) {
  return loggedResponses(json::parse(readFile((artifacts() / (name + "-netlog.json")).string())));
}

void expectScreenshot(const std::string& name) {
  const std::string png = readFile((artifacts() / (name + ".png")).string());
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"))
      << name << ".png is missing or not a PNG picture";
  std::printf("screenshot: %s (%zu bytes)\n", (artifacts() / (name + ".png")).c_str(), png.size());
}

TEST(RealBrowser, OpensTheStartPageWhosePingIsAnsweredAndRendersARedirectedListing) {
  fs::create_directories(artifacts());
  for (const char* name : {"start", "listing"}) {
    for (const char* suffix : {".png", "-netlog.json", ".rc", ".log"}) {
      fs::remove(artifacts() / (name + std::string(suffix)));
    }
  }

  ServerProcess server(Target::fromEnvironment());
  ASSERT_TRUE(server.waitListening(60s)) << server.errorOutput();
  EXPECT_EQ(server.browserUrl(60s), kStartUrl);

  const auto started = waitBrowserEnd("start");
  ASSERT_TRUE(started.has_value())
      << "the browser never ended; see " << (artifacts() / "start.log");
  EXPECT_EQ(*started, "0") << readFile((artifacts() / "start.log").string());

  const auto startLog = readNetlog("start");
  EXPECT_EQ(statusLinesFor(startLog, kStartUrl), std::vector<std::string>{"HTTP/1.1 200 OK"});
  const std::vector<std::string> pings = statusLinesFor(startLog, kPingUrl);
  EXPECT_FALSE(pings.empty()) << "the page never called back within the browser's virtual time";
  for (const std::string& line : pings) EXPECT_EQ(line, "HTTP/1.1 200 OK");
  expectScreenshot("start");

  // The second page goes through the same stand-in opener, so it sees the same browser flags.
  const std::string opener = (fs::path(Target::fromEnvironment().stubs) / "xdg-open").string();
  const std::string command =
      "HELPSITE_BROWSER_SHOT=listing '" + opener + "' '" + kBareListingUrl + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto listed = waitBrowserEnd("listing");
  ASSERT_TRUE(listed.has_value()) << "the browser never ended; see "
                                  << (artifacts() / "listing.log");
  EXPECT_EQ(*listed, "0") << readFile((artifacts() / "listing.log").string());
  const auto listingLog = readNetlog("listing");
  EXPECT_EQ(statusLinesFor(listingLog, kBareListingUrl),
            std::vector<std::string>{"HTTP/1.1 301 Moved Permanently"});
  EXPECT_EQ(statusLinesFor(listingLog, kListingUrl), std::vector<std::string>{"HTTP/1.1 200 OK"});
  std::set<std::string> icons;
  for (const LoggedResponse& r : listingLog) {
    if (!r.url.starts_with("http://127.0.0.1:4587/.hidden/")) continue;
    EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK") << r.url;
    icons.insert(r.url);
  }
  EXPECT_EQ(icons.size(), 2u)
      << "the listing shows a header icon and a folder icon for its parent row";
  expectScreenshot("listing");
}

}  // namespace
}  // namespace helpsite::blackbox
