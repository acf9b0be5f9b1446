#include "launcher/launcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "launcher/keep_alive.h"
#include "tests/support/http_client.h"
#include "util/utf8.h"

namespace helpsite {
namespace {

std::string openedUrl(int port, const std::string& bytes, bool ipv6) {
  std::string url;
  launch(port, bytes, ipv6, [&url](const char* opened) { url = opened; });
  return url;
}

TEST(Launch, BuildsTheUrlFromAddressPortAndBytesUnchanged) {
  struct Case {
    int port;
    std::string bytes;
    bool ipv6;
    std::string url;
  };
  const std::vector<Case> cases = {
      {4587, "", false, "http://127.0.0.1:4587/"},
      {4587, "topic.html", false, "http://127.0.0.1:4587/topic.html"},
      {4587, "my topic.html", false, "http://127.0.0.1:4587/my topic.html"},
      {4587, "/topic.html", false, "http://127.0.0.1:4587//topic.html"},
      {4587, "a b/c.html?q=1#part", false, "http://127.0.0.1:4587/a b/c.html?q=1#part"},
      {4587, "\xC3\xA9t\xC3\xA9.html", false, "http://127.0.0.1:4587/\xC3\xA9t\xC3\xA9.html"},
      {65535, std::string(300, 'p'), false, "http://127.0.0.1:65535/" + std::string(300, 'p')},
      {1, "x", false, "http://127.0.0.1:1/x"},
      {4587, "", true, "http://[::1]:4587/"},
      {4587, "a b/c.html?q=1#part", true, "http://[::1]:4587/a b/c.html?q=1#part"},
      {65535, std::string(300, 'p'), true, "http://[::1]:65535/" + std::string(300, 'p')},
      {65535, "", true, "http://[::1]:65535/"},
  };
  for (const Case& c : cases) EXPECT_EQ(openedUrl(c.port, c.bytes, c.ipv6), c.url);
}

TEST(ExecutableName, IsTheLastComponentOfTheProgramPath) {
  struct Case {
    std::u32string path;
    std::string name;
  };
  const std::vector<Case> cases = {
      {U"C:\\Program Files\\Help\\helpsite.exe", "helpsite.exe"},
      {U"/usr/local/bin/helpsite", "helpsite"},
      {U"docs/sub\\help.exe", "help.exe"},
      {U"help\u00E9.exe", "help\xC3\xA9.exe"},
      {U"helpsite", "helpsite"},
      {U"C:\\dir\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(executableName(c.path), c.name);
}

// Runs the watchdog with a sleeper that counts periods and, during each period, lets a page
// call back when calls says so (calls[i] is the period i + 1).
int periodsUntilEnd(const std::vector<bool>& calls) {
  std::atomic<bool> flag{true};
  int periods = 0;
  runWatchdog(flag, std::chrono::microseconds(7), [&](std::chrono::microseconds period) {
    EXPECT_EQ(period.count(), 7);
    // Every check that found the flag set has stored false before the next sleep, so a call
    // landing between that load and that store is lost.
    EXPECT_TRUE(periods == 0 || !flag);
    if (periods < static_cast<int>(calls.size()) && calls[periods]) flag = true;
    ++periods;
    EXPECT_LT(periods, 1000) << "the watchdog should have ended";
    if (periods >= 1000) flag = false;
  });
  return periods;
}

TEST(RunWatchdog, EndsAtTheFirstCheckAfterAPeriodWithoutCall) {
  struct Case {
    std::vector<bool> calls;
    int periods;
  };
  const std::vector<Case> cases = {
      {{}, 2},                               // no page: the flag starts set
      {{true}, 2},                           // a call in the first period changes nothing
      {{false, true}, 3},                    // seen at the second check, absent at the third
      {std::vector<bool>(50, true), 51},     // a page calling in every period keeps it running
      {{true, true, false, true, true}, 3},  // one silent period ends it
      {{false, false, true}, 2},             // a call after the end is never seen
  };
  for (const Case& c : cases) EXPECT_EQ(periodsUntilEnd(c.calls), c.periods);
}

// A socket listening on 127.0.0.1 at a port of the system's choosing, and that port.
std::pair<int, int> listenOnIpv4Loopback() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::listen(s, 1), 0);
  socklen_t length = sizeof(address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  return {s, ntohs(address.sin_port)};
}

// Whether this system has an IPv6 loopback to listen on: some containers switch IPv6 off.
bool hasIpv6Loopback() {
  const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(s);
  return bound;
}

int freeLoopbackPort() {
  const auto [s, port] = listenOnIpv4Loopback();
  ::close(s);
  return port;
}

// One HTTP/1.0 exchange, so that the reply ends where the connection does.
std::string exchange(int port, const std::string& target, const char* address = "127.0.0.1") {
  support::Connection connection(port, address);
  if (!connection.connected()) return "connect failed";
  EXPECT_TRUE(connection.send("GET " + target + " HTTP/1.0\r\n\r\n"));
  return connection.readUntilClosed();
}

bool isOk(const std::string& reply) {
  return reply.starts_with("HTTP/1.") && reply.find(" 200 OK\r\n") == 8;
}

TEST(RunLauncher, ServesThroughTheFilterOpensTheBrowserAndWatches) {
  const int port = freeLoopbackPort();
  LauncherServices services;
  services.server.port = port;
  services.server.listenAddresses = {"127.0.0.1"};
  std::string url;
  std::string pingReply;
  std::string pageReply;
  // The shell's stand-in: the server must already listen when it is called.
  services.openUrl = [&](const char* opened) {
    url = opened;
    pageReply = exchange(port, "/start.html");
  };
  std::vector<long long> sleeps;
  services.sleep = [&](std::chrono::microseconds period) {
    sleeps.push_back(period.count());
    // A page calling back during the second period keeps the run going one period longer.
    if (sleeps.size() == 2) pingReply = exchange(port, "/_ping");
  };
  services.showError = [](const std::string& title, const std::string& text) {
    ADD_FAILURE() << title << ": " << text;
  };
  services.watchdogPeriod = kWatchdogPeriod;
  int siteCalls = 0;
  runLauncher(services, U"start.html", [&siteCalls](const Request&) {
    ++siteCalls;
    return Response{200,
                    "OK",
                    {{"Content-Type", "text/html"}, {"Content-Length", "13"}},
                    std::string_view("<head></head>")};
  });

  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/start.html");
  EXPECT_TRUE(isOk(pageReply)) << pageReply;
  std::string lowerReply = pageReply;
  for (char& c : lowerReply) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lowerReply.find("content-length"), std::string::npos) << pageReply;
  EXPECT_TRUE(pageReply.ends_with("\r\n\r\n<head>" + std::string(kKeepAliveScript) + "</head>"))
      << pageReply;
  EXPECT_TRUE(isOk(pingReply)) << pingReply;
  EXPECT_EQ(siteCalls, 1);
  EXPECT_EQ(sleeps, std::vector<long long>(3, 120'000'000));
}

TEST(RunLauncher, OpensTheBrowserOnIpv6LoopbackWhenAnotherProgramHoldsIpv4) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  const auto [holder, port] = listenOnIpv4Loopback();
  LauncherServices services;
  services.server.port = port;
  std::string url;
  std::string reply;
  services.openUrl = [&](const char* opened) {
    url = opened;
    reply = exchange(port, "/start.html", "::1");
  };
  services.sleep = [](std::chrono::microseconds) {};
  bool failed = false;
  services.showError = [&failed](const std::string&, const std::string&) { failed = true; };
  runLauncher(services, U"start.html", [](const Request&) {
    return Response{200, "OK", {{"Content-Length", "2"}}, std::string_view("ok")};
  });
  ::close(holder);

  EXPECT_FALSE(failed);
  EXPECT_EQ(url, "http://[::1]:" + std::to_string(port) + "/start.html");
  EXPECT_TRUE(isOk(reply)) << reply;
}

TEST(RunLauncher, ListeningFailureShowsTheErrorBoxAndStillOpensTheBrowser) {
  LauncherServices services;
  services.server.port = freeLoopbackPort();
  // An address of no local interface: bind fails on every system.
  services.server.listenAddresses = {"192.0.2.1"};
  std::string url;
  services.openUrl = [&url](const char* opened) { url = opened; };
  int sleeps = 0;
  services.sleep = [&sleeps](std::chrono::microseconds) { ++sleeps; };
  std::string title;
  std::string text;
  services.showError = [&](const std::string& t, const std::string& x) {
    title = t;
    text = x;
  };
  runLauncher(services, U"", [](const Request&) { return Response{}; });

  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(services.server.port) + "/");
  EXPECT_EQ(sleeps, 2);
  // runLauncher returns only once the box has been dismissed.
  const std::string started = toUtf8(platform::commandLine().front());
  EXPECT_FALSE(title.empty());
  EXPECT_TRUE(started == title || started.ends_with("/" + title)) << started << " " << title;
  EXPECT_EQ(text, "bind: " + platform::describeSocketError(EADDRNOTAVAIL));
}

}  // namespace
}  // namespace helpsite
