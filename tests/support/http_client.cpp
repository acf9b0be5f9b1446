/*
 * Opens one TCP connection per Connection and takes HTTP/1.1 replies off it through a single
 * buffer. fill() is the one place that receives: it appends to buffer_, and the readers call it
 * until they hold enough, then erase what they consumed, so bytes past one response wait for the
 * next read. Each reader turns its timeout into one deadline at entry, which covers all the fills
 * it needs. closed_ records that the peer ended the connection, which tells that case from a
 * timeout.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace helpsite::support {

namespace {

// The casts matter: tolower is undefined for negative values, which a plain char above 0x7F may
// have.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RawResponse::headerNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

Connection::Connection(int port, std::string_view address) {
  const std::string text(address);
  sockaddr_storage storage{};
  socklen_t size = 0;
  // Both pointers view the same zeroed storage; whichever parse succeeds sets the family that
  // socket() uses below. Text that is neither kind of literal leaves fd_ at -1.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v4;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v6;
  } else {
    return;
  }
  fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Connect without blocking: a listener whose backlog is full would otherwise hold the
  // connect for the kernel's whole SYN retry time.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  bool ok = connect(fd_, reinterpret_cast<sockaddr*>(&storage), size) == 0;
  // The socket turns writable when the attempt ends, whether it worked or not, so SO_ERROR has to
  // tell which. The wait is at most 2000 ms.
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd_, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    ok = poll(&p, 1, 2000) == 1 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         error == 0;
  }
  if (!ok) {
    close(fd_);
    fd_ = -1;
    return;
  }
  // Blocking again, so that send() waits for room in the socket buffer instead of failing when it
  // is full.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::send(std::string_view bytes) {
  // The kernel may take just part of the bytes, so the view shrinks by what went out until nothing
  // is left.
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has closed gives an error here, not a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::fill(std::chrono::steady_clock::time_point deadline) {
  if (closed_ || fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Less than a whole millisecond left counts as expired, even if bytes are already waiting.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  // Zero is an orderly close and a negative result an error such as a reset; both end all further
  // filling.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawResponse> Connection::readResponse(std::chrono::milliseconds timeout,
                                                    bool bodiless) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawResponse r;
  // Keeping two bytes past end leaves the last header line its own line break.
  std::istringstream head(buffer_.substr(0, end + 2));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  r.statusLine = line;
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12; a shorter line leaves status
  // at 0.
  if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  // The head leaves the buffer here, so if the body then falls short, pending() holds body bytes
  // alone.
  buffer_.erase(0, end + 4);

  if (bodiless) return r;
  if (auto length = r.header("Content-Length")) {
    const std::size_t n = std::stoul(*length);
    while (buffer_.size() < n) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = r.rawBody = buffer_.substr(0, n);
    buffer_.erase(0, n);
  } else if (auto te = r.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
    r.chunked = true;
    // pos walks over the chunks without erasing, so the framing is still there to copy into
    // rawBody, and a timeout midway leaves it all pending.
    std::size_t pos = 0;
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n", pos)) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
      }
      const std::size_t size = std::stoul(buffer_.substr(pos, lineEnd - pos), nullptr, 16);
      // Size line, its CRLF, the data and the data's CRLF. For "5\r\nhello\r\n" at pos 0, lineEnd
      // is 1 and need is 1 + 2 + 5 + 2 = 10.
      const std::size_t need = lineEnd + 2 + size + 2;
      while (buffer_.size() < need) {
        if (!fill(deadline)) return std::nullopt;
      }
      r.body += buffer_.substr(lineEnd + 2, size);
      pos = need;
      if (size == 0) break;
    }
    r.rawBody = buffer_.substr(0, pos);
    buffer_.erase(0, pos);
  } else {
    // With neither header the body runs until the peer closes, or until the deadline; closed()
    // tells which.
    while (fill(deadline)) {
    }
    r.body = r.rawBody = buffer_;
    buffer_.clear();
  }
  return r;
}

std::string Connection::read(std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer_.size() < n && fill(deadline)) {
  }
  std::string got = buffer_.substr(0, n);
  buffer_.erase(0, got.size());
  return got;
}

std::string Connection::readUntilClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) {
  }
  return std::exchange(buffer_, {});
}

std::optional<RawResponse> fetch(std::string_view target, std::string_view method) {
  Connection c;
  if (!c.connected()) return std::nullopt;
  c.send(std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1:4587\r\nConnection: close\r\n\r\n");
  // A HEAD reply may announce a Content-Length without sending a body; reading it as a GET reply
  // would wait for bytes that never come.
  return c.readResponse(20s, method == "HEAD");
}

}  // namespace helpsite::support
