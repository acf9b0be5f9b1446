// The server, the keep-alive endpoint and the browser launch, seen from outside the process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

using Requests = ServerSuite;

void expectPingReply(const std::optional<RawResponse>& r, const std::string& what) {
  ASSERT_TRUE(r.has_value()) << what;
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK") << what;
  EXPECT_EQ(r->headerNames(), (std::vector<std::string>{"Server", "Transfer-Encoding"})) << what;
  EXPECT_EQ(r->header("Transfer-Encoding"), "chunked") << what;
  EXPECT_EQ(r->rawBody, "0\r\n\r\n") << what;
}

TEST_F(Requests, KeepAliveEndpointIgnoresMethodAndQuery) {
  for (const char* target : {"/_ping", "/%5Fping", "/_ping?x=1"}) {
    for (const char* method : {"GET", "POST"}) {
      expectPingReply(fetch(target, method), std::string(method) + " " + target);
    }
  }
}

TEST_F(Requests, OtherPathsAreNotTheEndpoint) {
  const struct {
    const char* target;
    int status;
  } cases[] = {{"/_ping/", 404}, {"/_PING", 404}, {"/_ping/x", 404}, {"//_ping", 301}};
  for (const auto& c : cases) {
    auto r = fetch(c.target);
    ASSERT_TRUE(r.has_value()) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(r->body, "File not found") << c.target;
    }
  }
}

TEST_F(Requests, ServesSeveralRequestsOnOneConnection) {
  Connection c;
  ASSERT_TRUE(c.connected());
  // A request body is read and dropped, so the next request on the connection still parses.
  c.send("POST /_ping HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  expectPingReply(c.readResponse(), "first");
  c.send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\nGET /_ping HTTP/1.1\r\nHost: x\r\n\r\n");
  auto missing = c.readResponse();
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  expectPingReply(c.readResponse(), "pipelined");
}

TEST_F(Requests, AnswersHttp10WithABodyEndedByClose) {
  Connection c;
  c.send("GET /missing HTTP/1.0\r\n\r\n");
  const std::string all = c.readUntilClosed();
  // The status line names the version the server speaks, as HTTP/1.1 asks of a server.
  EXPECT_TRUE(all.starts_with("HTTP/1.1 404 Not Found\r\n")) << all;
  EXPECT_EQ(all.find("Transfer-Encoding"), std::string::npos) << all;
  EXPECT_TRUE(all.ends_with("\r\n\r\nFile not found")) << all;
}

TEST_F(Requests, ClosesWithoutReplyOnOversizedOrBrokenRequests) {
  const std::string big =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(60000, 'a') + "\r\n\r\n";
  for (const std::string& request : {big, std::string("NOT HTTP AT ALL\r\n\r\n")}) {
    Connection c;
    c.send(request);
    EXPECT_EQ(c.readUntilClosed(), "") << request.substr(0, 30);
  }
  expectPingReply(fetch("/_ping"), "after the bad requests");
}

struct UrlCase {
  std::vector<std::string> arguments;
  std::string url;
  std::optional<std::string> underWine;  // Wine's launcher rewrites some characters on the way
};

TEST(BrowserLaunch, OpensTheStartPathFromTheCommandLine) {
  const Target target = Target::fromEnvironment();
  const std::string base = "http://127.0.0.1:4587/";
  const UrlCase cases[] = {
      {{}, base, base},
      {{"topic.html"}, base + "topic.html", base + "topic.html"},
      {{"one.html", "two.html"}, base, base},
      {{""}, base, base},
      {{"a b/c.html"}, base + "a b/c.html", base + "a%20b/c.html"},
      {{"/lead.html"}, base + "/lead.html", std::nullopt},
      {{"say \"hi\" x\\y.html"}, base + "say \"hi\" x\\y.html", std::nullopt},
      // Natively the code page is UTF-8. Wine's ANSI code page here is 1252, which has no
      // U+4E2D: it is skipped, and Wine's launcher turns the 1252 byte of U+00E9 back into UTF-8.
      {{"a\u4e2d\u00e9.html"}, base + "a\u4e2d\u00e9.html", base + "a\u00e9.html"},
  };
  for (const UrlCase& c : cases) {
    ServerProcess server(target, c.arguments);
    auto url = server.browserUrl();
    ASSERT_TRUE(url.has_value()) << server.errorOutput();
    if (!target.wine) {
      EXPECT_EQ(*url, c.url);
    } else if (c.underWine) {
      EXPECT_EQ(*url, *c.underWine);
    } else {
      EXPECT_TRUE(url->starts_with(base)) << *url;
    }
  }
}

// A listener of another program on the port, on 127.0.0.1 and, with ipv6, on ::1 too. It sets
// address reuse only to bind past the connections of earlier tests that wait out their close; a
// listening socket still keeps every other socket off the port.
class PortHolder {
 public:
  explicit PortHolder(bool ipv6) {
    const int one = 1;
    v4_ = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(v4_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = bind(v4_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(v4_, 1) == 0;
    if (ipv6) v6_ = socket(AF_INET6, SOCK_STREAM, 0);
    if (v6_ >= 0) {
      setsockopt(v6_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 b{};
      b.sin6_family = AF_INET6;
      b.sin6_port = htons(kPort);
      b.sin6_addr = in6addr_loopback;
      held_ =
          held_ && bind(v6_, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 && listen(v6_, 1) == 0;
    }
  }
  ~PortHolder() {
    close(v4_);
    if (v6_ >= 0) close(v6_);
  }
  bool held() const { return held_; }

 private:
  int v4_ = -1, v6_ = -1;
  bool held_ = false;
};

TEST(ListenFailure, IsReportedAndTheBrowserStillOpens) {
  Target target = Target::fromEnvironment();
  // Without a display Wine dismisses the box at once; its relay trace, which the prefix limits
  // to MessageBoxA, shows the text, the title and the style (MB_TASKMODAL | MB_ICONERROR) given.
  target.wineDebug = "+relay";
  PortHolder holder(true);
  ASSERT_TRUE(holder.held());
  ServerProcess server(target, {"topic.html"});
  EXPECT_EQ(server.browserUrl(), "http://127.0.0.1:4587/topic.html");
  const std::string name = target.exe.substr(target.exe.rfind('/') + 1);
  const std::string expected =
      // The Windows build binds without address reuse, so another program's listener makes the
      // port one in use there too.
      target.wine ? "MessageBoxA(00000000,\"bind: Address already in use (WSAEADDRINUSE)\",\"" +
                        name + "\",00002010)"
                  : name + ": bind: Address already in use (EADDRINUSE)\n";
  std::string shown;
  for (int i = 0; i < 100; ++i) {
    // Wine prints each string argument as its address, a space and the quoted text.
    shown = std::regex_replace(server.errorOutput(), std::regex("([(,])[0-9a-f]+ \""), "$1\"");
    if (shown.find(target.wine ? "MessageBoxA(" : "\n") != std::string::npos) break;
    usleep(100000);
  }
  if (target.wine) {
    EXPECT_NE(shown.find(expected), std::string::npos) << shown;
  } else {
    EXPECT_EQ(shown, expected);
  }
}

TEST(BrowserLaunch, GoesToIpv6LoopbackWhenAnotherProgramHoldsIpv4) {
  const Target target = Target::fromEnvironment();
  {
    auto holder = std::make_unique<PortHolder>(false);
    ASSERT_TRUE(holder->held());
    ServerProcess server(target, {"topic.html"});
    EXPECT_EQ(server.browserUrl(), "http://[::1]:4587/topic.html") << server.errorOutput();
    // The browser is asked only once the server listens, so it is already serving there.
    Connection c(kPort, "::1");
    ASSERT_TRUE(c.connected());
    c.send(
        "GET /_ping HTTP/1.1\r\nHost: [::1]:4587\r\n\r\n"
        "GET / HTTP/1.1\r\nHost: [::1]:4587\r\n\r\n");
    expectPingReply(c.readResponse(), "on ::1");
    auto page = c.readResponse();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(kKeepAliveScript), std::string::npos);
    // Let go first: the program's end is waited for on ::1 below, where it listens; on
    // 127.0.0.1 the holder would only keep the wait for it busy.
    holder.reset();
  }
  // The program is gone from ::1 before the next test.
  for (int i = 0; i < 50 && Connection(kPort, "::1").connected(); ++i) usleep(100000);
}

}  // namespace
}  // namespace helpsite::blackbox
