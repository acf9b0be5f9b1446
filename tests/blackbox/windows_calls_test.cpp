// What the Windows executable asks of Windows, read from Wine's relay trace, which this test's
// prefix limits to the calls below: the socket options it sets and the COM apartment it enters
// before the shell opens the browser. Wine accepts either way; the trace shows what was asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

struct TracedCall {
  std::string thread;
  std::string function;  // "dll.name"
  std::vector<unsigned long long> arguments;
};

// The calls in a relay trace, in order; each "TTTT:Call dll.name(hex,hex,...)" line is one.
std::vector<TracedCall> tracedCalls(const std::string& trace) {
  static const std::regex call(R"(([0-9a-f]+):Call ([A-Za-z0-9_]+\.[A-Za-z0-9_]+)\(([^)]*)\))");
  std::vector<TracedCall> calls;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), call);
       it != std::sregex_iterator(); ++it) {
    TracedCall c{(*it)[1], (*it)[2], {}};
    const std::string arguments = (*it)[3];
    for (std::size_t pos = 0; pos < arguments.size();) {
      std::size_t end = arguments.find(',', pos);
      if (end == std::string::npos) end = arguments.size();
      c.arguments.push_back(std::stoull(arguments.substr(pos, end - pos), nullptr, 16));
      pos = end + 1;
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

constexpr unsigned long long kSolSocket = 0xffff;
constexpr unsigned long long kSoReuseAddr = 4;
constexpr unsigned long long kSoExclusiveAddrUse = 0xfffffffb;  // ~SO_REUSEADDR
constexpr unsigned long long kIpProtoTcp = 6;
constexpr unsigned long long kTcpNoDelay = 1;
// COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE
constexpr unsigned long long kShellApartment = 0x2 | 0x4;

TEST(WindowsCalls, ListensWithoutAddressReuseAndEntersAnApartmentBeforeTheShell) {
  Target target = Target::fromEnvironment();
  target.wineDebug = "+relay";
  ServerProcess server(target, {"topic.html"});
  ASSERT_TRUE(server.waitListening(60s)) << server.errorOutput();
  EXPECT_EQ(server.browserUrl(), "http://127.0.0.1:4587/topic.html");
  // An accepted connection gets TCP_NODELAY: proof that the trace shows the options set.
  ASSERT_TRUE(fetch("/_ping").has_value());

  std::vector<TracedCall> calls;
  bool noDelaySeen = false;
  for (int i = 0; i < 100 && !noDelaySeen; ++i) {
    calls = tracedCalls(server.errorOutput());
    for (const TracedCall& c : calls) {
      noDelaySeen = noDelaySeen || (c.function == "ws2_32.setsockopt" && c.arguments.size() >= 3 &&
                                    c.arguments[1] == kIpProtoTcp && c.arguments[2] == kTcpNoDelay);
    }
    if (!noDelaySeen) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(noDelaySeen) << server.errorOutput();

  bool bound = false;
  for (const TracedCall& c : calls) {
    if (c.function == "ws2_32.bind") bound = true;
    if (c.function == "ws2_32.setsockopt") {
      ASSERT_GE(c.arguments.size(), 3u);
      // Neither the sharing that SO_REUSEADDR allows on Windows nor an exclusive claim.
      EXPECT_FALSE(c.arguments[1] == kSolSocket &&
                   (c.arguments[2] == kSoReuseAddr || c.arguments[2] == kSoExclusiveAddrUse))
          << c.thread << ":" << c.function << " option " << std::hex << c.arguments[2];
    }
  }
  EXPECT_TRUE(bound);

  // The trace holds Wine's own processes too (thread numbers are unique across them): the
  // apartment must be entered on the thread that calls the shell, before it does.
  const auto shell = std::find_if(calls.begin(), calls.end(), [](const TracedCall& c) {
    return c.function == "shell32.ShellExecuteA";
  });
  ASSERT_TRUE(shell != calls.end()) << "no shell call";
  // Wine's ole32 forwards the call to combase, under whose name the trace shows it.
  const auto apartment = std::find_if(calls.begin(), shell, [&](const TracedCall& c) {
    return c.function == "combase.CoInitializeEx" && c.thread == shell->thread;
  });
  ASSERT_TRUE(apartment != shell) << "no apartment entered before the shell call";
  EXPECT_EQ(apartment->arguments, (std::vector<unsigned long long>{0, kShellApartment}));
}

}  // namespace
}  // namespace helpsite::blackbox
