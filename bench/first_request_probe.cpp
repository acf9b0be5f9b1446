// first_request_probe cold|warm PORT PATH EXECUTABLE: starts the executable and times its first
// answer to GET PATH on 127.0.0.1:PORT, the response read to its last byte.
//
//   cold  from just before the process is started to the end of the first response, connecting
//         again and again until the port accepts;
//   warm  from sending the request to the end of its response, on a connection made once the
//         port accepts and after a short settling pause, so start-up and connect are left out.
//
// Prints "PROBE mode=... ms=... status=... body_bytes=..." and ends the process it started.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using helpsite::support::Connection;
using helpsite::support::RawResponse;

// Connects again and again until the port accepts; nothing once the child has ended or the
// deadline has passed.
std::unique_ptr<Connection> connectWhenListening(int port, pid_t child,
                                                 Clock::time_point deadline) {
  for (;;) {
    auto connection = std::make_unique<Connection>(port);
    if (connection->connected()) return connection;
    int status;
    if (waitpid(child, &status, WNOHANG) == child || Clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "cold") != 0 && std::strcmp(argv[1], "warm") != 0)) {
    std::fprintf(stderr, "usage: first_request_probe cold|warm PORT PATH EXECUTABLE\n");
    return 2;
  }
  const bool cold = std::strcmp(argv[1], "cold") == 0;
  const int port = std::atoi(argv[2]);
  const std::string request =
      std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[2] + "\r\n\r\n";

  const Clock::time_point started = Clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    execl(argv[4], argv[4], static_cast<char*>(nullptr));
    _exit(127);
  }
  std::unique_ptr<Connection> connection =
      connectWhenListening(port, child, started + std::chrono::seconds(20));
  std::optional<RawResponse> reply;
  double ms = -1;
  if (connection) {
    if (!cold) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point sent = Clock::now();
    if (connection->send(request)) reply = connection->readResponse();
    const Clock::time_point from = cold ? started : sent;
    ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    connection.reset();
  }
  kill(child, SIGTERM);
  int status;
  waitpid(child, &status, 0);
  if (!reply) {
    std::fprintf(stderr, "first_request_probe: no complete response from %s\n", argv[4]);
    return 1;
  }
  std::printf("PROBE mode=%s ms=%.3f status=%d body_bytes=%zu\n", argv[1], ms, reply->status,
              reply->body.size());
  return 0;
}
