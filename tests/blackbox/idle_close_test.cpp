// A connection that moves no byte is closed between one and two sweeps of 30 s after its last
// traffic, and the thread that served it closes its socket rather than leaving it shut down.
// Slow by nature: it runs in a network namespace of its own, beside the rest.

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

// The program's ends of its connections that a process still holds. In this namespace every
// socket on the port but the listener is one; a closed one is gone, or orphaned (inode 0)
// while TCP finishes with it.
int heldServerEnds() {
  int held = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readFile(table));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (local.ends_with(":11EB") && state != "0A" && inode != "0") ++held;
    }
  }
  return held;
}

bool waitHeldServerEnds(int count, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (heldServerEnds() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

TEST(IdleConnections, AreClosedWithinTwoSweepsAndTheirSocketsReleased) {
  ServerProcess server(Target::fromEnvironment());
  ASSERT_TRUE(server.waitListening()) << server.errorOutput();
  // The probes of waitListening are gone first.
  ASSERT_TRUE(waitHeldServerEnds(0, 10s));

  const struct {
    const char* name;
    std::string sent;
    bool answered;  // the client reads the reply; its idle time starts after it
  } cases[] = {
      {"never sends a byte", "", false},
      {"stops inside the header", "GET /_ping HTTP/1.1\r\nHost: x\r\n", false},
      {"idle after a reply", "GET /_ping HTTP/1.1\r\nHost: x\r\n\r\n", true},
  };
  std::vector<std::future<std::chrono::milliseconds>> idle;
  for (const auto& c : cases) {
    idle.push_back(std::async(std::launch::async, [&c] {
      Connection connection;
      EXPECT_TRUE(connection.connected()) << c.name;
      connection.send(c.sent);
      if (c.answered) {
        EXPECT_TRUE(connection.readResponse().has_value()) << c.name;
      }
      const auto start = std::chrono::steady_clock::now();
      connection.readUntilClosed(90s);
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }));
  }
  // The check below sees each connection held, so that its release means something.
  EXPECT_TRUE(waitHeldServerEnds(3, 10s)) << heldServerEnds();
  for (std::size_t i = 0; i < idle.size(); ++i) {
    const auto elapsed = idle[i].get();
    EXPECT_GE(elapsed, 29s) << cases[i].name;
    EXPECT_LE(elapsed, 62s) << cases[i].name;  // 60 s, and slack for a busy machine
  }
  EXPECT_TRUE(waitHeldServerEnds(0, 5s)) << heldServerEnds() << " still held";
  const auto ping = fetch("/_ping");
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->status, 200);
}

}  // namespace
}  // namespace helpsite::blackbox
