#pragma once
// Black-box test support: starts a built helpsite executable (natively or under Wine) with a
// recording stand-in for the browser launcher, and speaks raw HTTP to it over loopback.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helpsite::blackbox {

using namespace std::chrono_literals;

inline constexpr int kPort = 4587;

// Which executable the tests run, from the environment that CTest gives the test:
// HELPSITE_EXE (the executable), HELPSITE_WINEPREFIX (set for a Windows executable),
// HELPSITE_STUBS (the folder with the recording xdg-open).
struct Target {
  std::string exe;
  bool wine = false;
  std::string winePrefix;
  std::string stubs;
  std::string wineDebug = "-all";  // WINEDEBUG for a Windows executable
  static Target fromEnvironment();
  static Target withExe(std::string exe);  // the same launcher settings, another executable
};

class ServerProcess {
 public:
  ServerProcess(const Target& target, const std::vector<std::string>& arguments = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True once the port accepts connections.
  bool waitListening(std::chrono::milliseconds timeout = 30s);
  // The first URL the program handed to the browser launcher, once it has.
  std::optional<std::string> browserUrl(std::chrono::milliseconds timeout = 30s);
  // The exit status once the process has ended by itself, else nothing.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  // What the process wrote to standard error so far.
  std::string errorOutput() const;
  pid_t pid() const { return pid_; }

 private:
  Target target_;
  std::string dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitStatus_ = 0;  // once reaped_
};

struct RawResponse {
  std::string statusLine;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;     // after removing the chunked framing
  std::string rawBody;  // as it came on the wire
  bool chunked = false;
  // The value of the first header named name (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The header names in order.
  std::vector<std::string> headerNames() const;
};

class Connection {
 public:
  explicit Connection(int port = kPort);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Reads one response; nothing when the peer closed first (a close without any reply
  // leaves the partial bytes in pending()).
  // A response to HEAD carries no body, whatever its headers say: pass bodiless.
  std::optional<RawResponse> readResponse(std::chrono::milliseconds timeout = 20s, bool bodiless = false);
  // Reads until the peer closes; returns every byte received (including any left unparsed).
  std::string readUntilClosed(std::chrono::milliseconds timeout = 20s);
  const std::string& pending() const { return buffer_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);  // false on close or timeout
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// One request on a fresh connection: "GET target HTTP/1.1" with Host and Connection: close.
std::optional<RawResponse> fetch(std::string_view target, std::string_view method = "GET");

std::string readFile(const std::string& path);

// The script element the server puts into every HTML page, as a browser receives it.
extern const std::string kKeepAliveScript;

// page as served: the script right after its first "<head>", or at its end when it has none.
std::string withScript(std::string page);

// A request target for a path: bytes that may not stand raw in a request line are
// percent-encoded. A path from a link keeps its escapes; a file name from disk has none, so its
// "%" is encoded too.
std::string requestTarget(std::string_view path, bool keepEscapes);

// One server for all tests of a suite: started before the first test, ended after the last.
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess(Target::fromEnvironment());
    ASSERT_TRUE(server_->waitListening(60s)) << server_->errorOutput();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static inline ServerProcess* server_ = nullptr;
};

}  // namespace helpsite::blackbox
