#pragma once
// The HTTP/1.1 server: listens on loopback, serves each connection on a thread of its own
// with keep-alive, and hands every request to the application. It never produces an error
// status: any failure closes the connection (before the first byte: without a reply).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.h"

namespace helpsite {

struct ServerSettings {
  int port = 4587;
  // Tried in order; the first that binds is used. IPv6 only where the system offers it.
  std::vector<std::string> listenAddresses{"127.0.0.1", "::1"};
  // The idle sweeper's period.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
};

// Why no listen address could be used: the socket operation ("socket", "setsockopt", "bind",
// "listen") and its native error code.
struct ListenFailure {
  std::string operation;
  int code = 0;
};

class HttpServer {
 public:
  HttpServer(ServerSettings settings, Handler application);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on the first address that can be bound. Returns the failure of the last
  // candidate when none can.
  std::optional<ListenFailure> listen();

  // The port listened on: the settings' port, or the one the system chose when that is 0.
  // Requires a successful listen().
  int port() const;

  // The listen address that was bound, as the settings give it ("127.0.0.1", "::1").
  // Requires a successful listen().
  const std::string& address() const;

  // Accepts and serves until the process ends. Requires a successful listen().
  [[noreturn]] void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace helpsite
