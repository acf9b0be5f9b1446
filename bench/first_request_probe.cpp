// first_request_probe cold|warm PORT PATH EXECUTABLE: starts the executable and times its first
// answer to GET PATH on 127.0.0.1:PORT, the response read to its last byte.
//
//   cold  from just before the process is started to the end of the first response, connecting
//         again and again until the port accepts;
//   warm  from sending the request to the end of its response, on a connection made once the
//         port accepts and after a short settling pause, so start-up and connect are left out.
//
// Prints "PROBE mode=... ms=... status=... body_bytes=..." and ends the process it started.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Connects once; returns the socket or -1 while nothing listens yet.
int connectOnce(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int connectWhenListening(int port, pid_t child, Clock::time_point deadline) {
  for (;;) {
    const int fd = connectOnce(port);
    if (fd >= 0) return fd;
    int status;
    if (waitpid(child, &status, WNOHANG) == child || Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

struct Reply {
  int status = 0;
  std::size_t bodyBytes = 0;
  bool complete = false;
};

// Reads one response with a length or chunked framing up to its last byte.
Reply readResponse(int fd) {
  Reply reply;
  std::string data;
  char buffer[65536];
  std::size_t at = 0;
  const auto fill = [&] {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
    return true;
  };
  const auto lineEnd = [&](std::size_t from) {
    for (;;) {
      const std::size_t end = data.find("\r\n", from);
      if (end != std::string::npos) return end;
      if (!fill()) return std::string::npos;
    }
  };
  std::size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return reply;
  }
  std::string head = data.substr(0, headEnd);
  reply.status = std::atoi(head.c_str() + head.find(' ') + 1);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  at = headEnd + 4;
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    for (;;) {
      const std::size_t end = lineEnd(at);
      if (end == std::string::npos) return reply;
      const std::size_t size = std::strtoul(data.c_str() + at, nullptr, 16);
      at = end + 2;
      while (data.size() < at + size + 2) {
        if (!fill()) return reply;
      }
      if (size == 0) break;
      reply.bodyBytes += size;
      at += size + 2;
    }
  } else {
    const std::size_t field = head.find("content-length:");
    const std::size_t length = field == std::string::npos ? 0 : std::strtoul(head.c_str() + field + 15, nullptr, 10);
    while (data.size() < at + length) {
      if (!fill()) return reply;
    }
    reply.bodyBytes = length;
  }
  reply.complete = true;
  return reply;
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
  const int fd = connectWhenListening(port, child, started + std::chrono::seconds(20));
  Reply reply;
  double ms = -1;
  if (fd >= 0) {
    if (!cold) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point sent = Clock::now();
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      reply = readResponse(fd);
    }
    const Clock::time_point from = cold ? started : sent;
    ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    close(fd);
  }
  kill(child, SIGTERM);
  int status;
  waitpid(child, &status, 0);
  if (!reply.complete) {
    std::fprintf(stderr, "first_request_probe: no complete response from %s\n", argv[4]);
    return 1;
  }
  std::printf("PROBE mode=%s ms=%.3f status=%d body_bytes=%zu\n", argv[1], ms, reply.status, reply.bodyBytes);
  return 0;
}
