// Bursts of short connections while every core is busy: each client sends one GET, reads the
// first bytes of the answer and closes, so connection threads start and end as fast as the
// server can make them. After every burst the process must still run and answer /_ping. A fault
// in starting or ending threads strikes in few starts, so the test makes many fresh starts.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

int envInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

// Waits for fd to become ready for events; false on timeout.
bool waitReady(int fd, short events, int milliseconds) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, milliseconds) == 1;
}

enum class Visit { kAnswered, kNotConnected, kClosedUnanswered, kTimedOut };

// One short client: connect, one GET, read at least `want` bytes (or until the server closes),
// close with whatever is left unread.
Visit shortVisit(std::size_t want) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Visit::kNotConnected;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
            (errno == EINPROGRESS && waitReady(fd, POLLOUT, 10000));
  int error = 0;
  socklen_t length = sizeof error;
  ok = ok && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  static constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1:4587\r\n\r\n";
  ok = ok && send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(kRequest.size());
  Visit outcome = ok ? Visit::kAnswered : Visit::kNotConnected;
  std::size_t received = 0;
  while (ok && received < want) {
    if (!waitReady(fd, POLLIN, 10000)) {
      outcome = received > 0 ? Visit::kAnswered : Visit::kTimedOut;
      break;
    }
    char chunk[256];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      outcome = received > 0 ? Visit::kAnswered : Visit::kClosedUnanswered;
      break;
    }
    received += static_cast<std::size_t>(n);
  }
  close(fd);
  return outcome;
}

// One process per core that spins until it is ended, or at the latest when `limit` has passed.
class BusyCores {
 public:
  explicit BusyCores(std::chrono::seconds limit) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const pid_t parent = getpid();
    for (unsigned i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // A spinner ends with the test, even when the test dies without its destructor.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
        const auto end = std::chrono::steady_clock::now() + limit;
        volatile unsigned long spins = 0;
        while (std::chrono::steady_clock::now() < end) spins = spins + 1;
        _exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Sends `total` short visits, `parallel` at a time; returns how many ended each way.
std::array<int, 4> burst(int total, int parallel) {
  std::atomic<int> left{total};
  std::array<std::atomic<int>, 4> outcomes{};
  std::vector<std::thread> clients;
  for (int i = 0; i < parallel; ++i) {
    clients.emplace_back([&] {
      while (left.fetch_sub(1) > 0) outcomes[static_cast<int>(shortVisit(100))].fetch_add(1);
    });
  }
  for (std::thread& client : clients) client.join();
  return {outcomes[0].load(), outcomes[1].load(), outcomes[2].load(), outcomes[3].load()};
}

TEST(ConnectionChurn, EveryStartSurvivesBurstsOfShortConnectionsOnBusyCores) {
  const int starts = envInt("HELPSITE_CHURN_STARTS", 30);
  const int connections = envInt("HELPSITE_CHURN_CONNECTIONS", 800);
  const int parallel = 16;
  const Target target = Target::fromEnvironment();
  const auto begin = std::chrono::steady_clock::now();
  int crashed = 0;
  for (int start = 1; start <= starts; ++start) {
    // Every probe of waitListening is a connection, which is what is under test: a process that
    // ends while it is probed has crashed. Only a start that still runs but never listened is
    // made once more, and shown, so that a rare slow start under Wine does not hide the figure.
    auto launched = std::make_unique<ServerProcess>(target);
    bool listening = launched->waitListening(60s);
    if (!listening && !launched->waitExit(0ms)) {
      std::cout << "start " << start << " still runs but did not listen, starting again\n"
                << launched->errorOutput() << std::endl;
      launched.reset();
      launched = std::make_unique<ServerProcess>(target);
      listening = launched->waitListening(60s);
    }
    if (!listening) {
      const std::optional<int> exited = launched->waitExit(0ms);
      ASSERT_TRUE(exited) << "start " << start << ": still runs but not listening again\n"
                          << launched->errorOutput();
      ++crashed;
      ADD_FAILURE() << "start " << start << ": ended with status " << *exited
                    << " before it listened\n"
                    << launched->errorOutput();
      continue;
    }
    ServerProcess& server = *launched;
    std::array<int, 4> visits;
    {
      const BusyCores busy(120s);
      visits = burst(connections, parallel);
    }
    const std::optional<int> exited = server.waitExit(0ms);
    const std::optional<RawResponse> ping = exited ? std::nullopt : fetch("/_ping");
    const bool alive = !exited && ping && ping->status == 200;
    if (!alive) ++crashed;
    EXPECT_TRUE(alive) << "start " << start << ": "
                       << (exited ? "ended with status " + std::to_string(*exited)
                                  : std::string("no answer to /_ping"))
                       << "\n"
                       << server.errorOutput();
    EXPECT_EQ(visits[0], connections)
        << "start " << start << ": not connected " << visits[1] << ", closed without reply "
        << visits[2] << ", no reply within 10 s " << visits[3];
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
  std::cout << "crashed " << crashed << " of " << starts << " starts, " << connections
            << " connections each, " << seconds.count() << " s" << std::endl;
}

}  // namespace
}  // namespace helpsite::blackbox
