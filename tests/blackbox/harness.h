#pragma once
// Black-box test support: starts a built helpsite executable (natively or under Wine) with a
// recording stand-in for the browser launcher; the raw HTTP client comes from tests/support.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/messages.h"

namespace helpsite::blackbox {

using namespace std::chrono_literals;

// The raw HTTP client, whole-file reading and pages as served, shared with the unit tests.
using support::Connection;
using support::fetch;
using support::kKeepAliveScript;
using support::kPort;
using support::RawResponse;
using support::readFile;
using support::withScript;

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
