#pragma once
// A raw HTTP/1.1 client for tests: one TCP connection to a loopback port, read without any
// parsing help so that exact bytes, framing and a close without reply stay visible.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace helpsite::support {

using namespace std::chrono_literals;

// The port the program serves on.
inline constexpr int kPort = 4587;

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

// Every read gives up at its timeout, so that a server that keeps silent or keeps the
// connection open fails a test instead of hanging it.
class Connection {
 public:
  // Connects to port on address, an IPv4 or IPv6 literal; connected() tells whether it did.
  explicit Connection(int port = kPort, std::string_view address = "127.0.0.1");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends every byte; false when the peer took fewer (some tests look for a server that
  // closes early, so this is no failure of its own).
  bool send(std::string_view bytes);
  // Reads one response; nothing when the peer closed first (a close without any reply
  // leaves the partial bytes in pending()).
  // A response to HEAD carries no body, whatever its headers say: pass bodiless.
  std::optional<RawResponse> readResponse(std::chrono::milliseconds timeout = 20s,
                                          bool bodiless = false);
  // Reads until n bytes have come, the peer closes or the timeout passes; returns the first n
  // bytes or fewer, and leaves the rest pending.
  std::string read(std::size_t n, std::chrono::milliseconds timeout = 20s);
  // Reads until the peer closes; returns every byte not read before (including any left
  // unparsed), leaving nothing pending.
  std::string readUntilClosed(std::chrono::milliseconds timeout = 20s);
  // True once the peer has closed the connection (a reset counts); a timeout is no close.
  bool closed() const { return closed_; }
  const std::string& pending() const { return buffer_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);  // false on close or timeout
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// One request to the program's port on a fresh connection: "METHOD target HTTP/1.1" with Host
// and Connection: close.
std::optional<RawResponse> fetch(std::string_view target, std::string_view method = "GET");

}  // namespace helpsite::support
