#include "http/server.h"

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <charconv>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "http/request_target.h"
#include "platform/platform.h"

namespace helpsite {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint32_t kHeaderLimit = 51200;
// A streamed body is gathered up to this size before it goes out, so that a page made of many
// small writes costs one system call, not one per write.
constexpr std::size_t kStreamBuffer = 64 * 1024;
// Larger in-memory bodies go out in pieces of this size so that a slow reader still shows
// traffic to the idle sweeper between pieces.
constexpr std::size_t kWritePiece = 1024 * 1024;
constexpr std::string_view kServerHeader = "Server: helpsite/1.0\r\n";
constexpr std::string_view kChunkedHeader = "Transfer-Encoding: chunked\r\n";
constexpr std::string_view kKeepAliveHeader = "Connection: keep-alive\r\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
constexpr std::string_view kChunkEndAndLastChunk = "\r\n0\r\n\r\n";

// Thrown out of a stream's Sink when the client has gone, so that the stream stops early.
struct ConnectionLost {};

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  // A fresh connection counts as active so that it gets a whole period before its first byte.
  std::atomic<bool> traffic{true};
  std::atomic<bool> busy{false};
  std::list<std::shared_ptr<Connection>>::iterator entry;
};

// What the accept loop, the connection threads and the sweeper share. Connection threads hold
// it too, so it lives as long as the last of them.
struct Shared {
  Shared(ServerSettings s, Handler a) : settings(std::move(s)), application(std::move(a)) {}

  ServerSettings settings;
  Handler application;
  asio::io_context io;
  std::mutex mutex;
  std::list<std::shared_ptr<Connection>> connections;
};

// The connection's socket as Beast and Asio see it; every byte moved marks traffic.
class TrafficStream {
 public:
  explicit TrafficStream(Connection& connection) : connection_(connection) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return mark(connection_.socket.read_some(buffers, ec));
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return mark(connection_.socket.read_some(buffers));
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    return mark(connection_.socket.write_some(buffers, ec));
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return mark(connection_.socket.write_some(buffers));
  }

 private:
  std::size_t mark(std::size_t bytes) {
    if (bytes > 0) connection_.traffic.store(true, std::memory_order_relaxed);
    return bytes;
  }

  Connection& connection_;
};

// How the body of one response is delimited on the wire.
enum class Framing { kAsIs, kChunked, kNoBody };

void appendHex(std::string& out, std::size_t value) {
  char digits[2 * sizeof(std::size_t)];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  out.append(digits, end);
}

void appendChunkSize(std::string& out, std::size_t size) {
  appendHex(out, size);
  out += "\r\n";
}

// Writes responses on one connection. Its buffers are reused from request to request.
class ResponseWriter {
 public:
  explicit ResponseWriter(TrafficStream& stream) : stream_(stream) {}

  // Starts a response: makes its head, which goes out with the first body bytes.
  void begin(const Response& response, Framing framing, bool addKeepAlive) {
    framing_ = framing;
    headSent_ = false;
    head_.clear();
    pending_.clear();
    head_ += "HTTP/1.1 ";
    char code[16];
    head_.append(code, std::to_chars(std::begin(code), std::end(code), response.status).ptr);
    head_ += ' ';
    head_ += response.reason;
    head_ += "\r\n";
    bool hasServer = false;
    for (const Header& header : response.headers) {
      hasServer = hasServer || headerNameIs(header.name, "server");
      head_ += header.name;
      head_ += ": ";
      head_ += header.value;
      head_ += "\r\n";
    }
    if (!hasServer) head_ += kServerHeader;
    if (framing == Framing::kChunked) head_ += kChunkedHeader;
    if (addKeepAlive) head_ += kKeepAliveHeader;
    head_ += "\r\n";
  }

  // Sends the whole response with an in-memory body in one gathered write.
  bool sendWhole(std::string_view body) {
    if (framing_ == Framing::kNoBody) body = {};
    if (framing_ != Framing::kChunked) return send({asio::buffer(head_), asio::buffer(body), {}});
    if (body.empty()) {
      head_ += kLastChunk;
      return send({asio::buffer(head_), {}, {}});
    }
    appendChunkSize(head_, body.size());
    return send({asio::buffer(head_), asio::buffer(body), asio::buffer(kChunkEndAndLastChunk)});
  }

  // Appends streamed bytes; sends what has gathered once the buffer would overflow.
  void write(std::string_view bytes) {
    if (bytes.empty() || framing_ == Framing::kNoBody) return;
    if (pending_.size() + bytes.size() > kStreamBuffer) {
      if (!pending_.empty()) sendPending(false);
      // A large piece goes out as it is rather than through the buffer.
      if (bytes.size() >= kStreamBuffer) return sendPiece(bytes, false);
    }
    pending_ += bytes;
  }

  void flush() { sendPending(false); }

  // Sends what is left of a streamed body and its end.
  void finish() { sendPending(true); }

 private:
  void sendPending(bool last) {
    sendPiece(pending_, last);
    pending_.clear();
  }

  // Sends the head if it is still due, then bytes as one piece of the body, and with last the
  // end of the body.
  void sendPiece(std::string_view bytes, bool last) {
    std::string& prefix = headSent_ ? chunkLine_ : head_;
    if (headSent_) chunkLine_.clear();
    std::string_view suffix;
    if (framing_ == Framing::kChunked) {
      if (!bytes.empty()) appendChunkSize(prefix, bytes.size());
      if (last) {
        suffix = bytes.empty() ? kLastChunk : kChunkEndAndLastChunk;
      } else if (!bytes.empty()) {
        suffix = "\r\n";
      }
    }
    if (prefix.empty() && bytes.empty() && suffix.empty()) return;
    if (!send({asio::buffer(prefix), asio::buffer(bytes), asio::buffer(suffix)})) {
      throw ConnectionLost{};
    }
    headSent_ = true;
  }

  // One gathered write of up to three pieces; unused pieces are empty.
  bool send(const std::array<asio::const_buffer, 3>& pieces) {
    error_code ec;
    asio::write(
        stream_, pieces,
        [](const error_code& error, std::size_t) { return error ? 0 : kWritePiece; }, ec);
    return !ec;
  }

  TrafficStream& stream_;
  Framing framing_ = Framing::kAsIs;
  bool headSent_ = false;
  std::string head_;
  std::string chunkLine_;
  std::string pending_;
};

class WriterSink final : public Sink {
 public:
  explicit WriterSink(ResponseWriter& writer) : writer_(writer) {}
  void write(std::string_view bytes) override { writer_.write(bytes); }
  void flush() override { writer_.flush(); }

 private:
  ResponseWriter& writer_;
};

// Statuses whose responses never carry a body, whatever their headers say.
bool statusHasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// True iff the request asks for an interim 100 (Continue) before it sends its body.
bool expectsContinue(const http::request<http::buffer_body>& message) {
  const auto expect = message.find(http::field::expect);
  return expect != message.end() && boost::beast::iequals(expect->value(), "100-continue");
}

// Reads the rest of the request's body into nothing, so that the next request can follow it.
bool discardBody(TrafficStream& stream, boost::beast::flat_buffer& buffer,
                 http::request_parser<http::buffer_body>& parser) {
  char scratch[8192];
  while (!parser.is_done()) {
    parser.get().body().data = scratch;
    parser.get().body().size = sizeof scratch;
    error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec && ec != http::error::need_buffer) return false;
  }
  return true;
}

// Answers the requests of one connection one after another. Returns when the connection is
// to be closed: by the client, by the rules of keep-alive, or by any failure.
void serveRequests(Shared& shared, Connection& connection) {
  TrafficStream stream(connection);
  ResponseWriter writer(stream);
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) return;
    const auto& message = parser.get();
    Request request;
    request.method = std::string(message.method_string());
    request.version = message.version() >= 11 ? 11 : 10;
    request.target = std::string(message.target());
    request.segments = requestSegments(request.target);
    request.query = parseQuery(request.target);
    bool keepAlive = message.keep_alive();
    if (request.version == 11 && expectsContinue(message) && !parser.is_done()) {
      error_code ec;
      asio::write(stream, asio::buffer(kContinue), ec);
      if (ec) return;
    }
    if (!discardBody(stream, buffer, parser)) return;

    // Only the application's own call is exempt from the idle sweep: writing the response,
    // streamed or not, is traffic like any other, and a write that makes no progress for a whole
    // period ends the connection.
    connection.busy.store(true);
    Response response;
    try {
      response = shared.application(request);
    } catch (...) {
      return;
    }
    // The response's first write gets a whole period from here, whatever the sweeps saw while the
    // application computed it.
    connection.traffic.store(true);
    connection.busy.store(false);

    Framing framing = Framing::kChunked;
    if (request.method == "HEAD" || statusHasNoBody(response.status)) {
      framing = Framing::kNoBody;
    } else if (hasHeader(response.headers, "content-length")) {
      framing = Framing::kAsIs;
    } else if (request.version == 10) {
      // Without a length an HTTP/1.0 client learns the end of the body from the close.
      framing = Framing::kAsIs;
      keepAlive = false;
    }
    // An HTTP/1.0 client keeps the connection only when the response says so.
    const bool addKeepAlive =
        keepAlive && request.version == 10 && !hasHeader(response.headers, "connection");
    writer.begin(response, framing, addKeepAlive);

    if (const BodyStream* produce = std::get_if<BodyStream>(&response.body)) {
      try {
        WriterSink sink(writer);
        (*produce)(sink);
        writer.finish();
      } catch (...) {
        return;
      }
    } else {
      std::string_view body;
      if (const auto* view = std::get_if<std::string_view>(&response.body)) body = *view;
      if (const auto* owned = std::get_if<std::string>(&response.body)) body = *owned;
      if (!writer.sendWhole(body)) return;
    }
    if (!keepAlive) return;
  }
}

void serveConnection(const std::shared_ptr<Shared>& shared,
                     const std::shared_ptr<Connection>& connection) {
  try {
    serveRequests(*shared, *connection);
  } catch (...) {
    // Every failure on a connection ends just that connection, without a trace.
  }
  {
    const std::lock_guard lock(shared->mutex);
    shared->connections.erase(connection->entry);
  }
  error_code ignored;
  connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection->socket.close(ignored);
}

// Blocking reads and writes have no timeouts, so this thread is what ends idle connections:
// every period it closes each connection that has moved no byte since the previous sweep and
// is not in the application's call. Shutting the socket down makes every later read or write
// fail at once and, on POSIX, wakes one that is blocked; Winsock's shutdown leaves a pending
// receive or send waiting, so its I/O is cancelled too. The woken thread closes the socket
// itself, and only after taking itself out of the list under the mutex held here, so the
// handle is still open, and still this socket's, while the sweep uses it. A connection that
// stays in the list is shut down again at every later sweep.
[[noreturn]] void sweepIdleConnections(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::this_thread::sleep_for(shared->settings.idleTimeout);
    const std::lock_guard lock(shared->mutex);
    for (const std::shared_ptr<Connection>& connection : shared->connections) {
      if (connection->busy.load()) continue;
      if (connection->traffic.exchange(false)) continue;
      error_code ignored;
      connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
      platform::cancelSocketIo(static_cast<std::uintptr_t>(connection->socket.native_handle()));
    }
  }
}

// True for the failures that say the system has no such address family or address (IPv6
// switched off); those never hide the failure of an earlier candidate.
bool isUnavailable(const error_code& ec) {
  return ec == asio::error::address_family_not_supported ||
         ec == boost::system::errc::address_not_available;
}

}  // namespace

struct HttpServer::Impl {
  Impl(ServerSettings settings, Handler application)
      : shared(std::make_shared<Shared>(std::move(settings), std::move(application))),
        acceptor(shared->io) {}

  // Tries one address; returns the failed operation or nothing when the acceptor is bound.
  std::optional<std::pair<std::string, error_code>> bind(const std::string& address) {
    error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) return std::pair{std::string("bind"), ec};
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(shared->settings.port));
    if (acceptor.open(endpoint.protocol(), ec)) return std::pair{std::string("socket"), ec};
    if (platform::reuseListenAddress() &&
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) {
      return std::pair{std::string("setsockopt"), ec};
    }
    if (acceptor.bind(endpoint, ec)) return std::pair{std::string("bind"), ec};
    return std::nullopt;
  }

  std::shared_ptr<Shared> shared;
  tcp::acceptor acceptor;
  std::string address;  // the candidate that bound
};

HttpServer::HttpServer(ServerSettings settings, Handler application)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(application))) {}

HttpServer::~HttpServer() = default;

std::optional<ListenFailure> HttpServer::listen() {
  std::optional<std::pair<std::string, error_code>> failure;
  std::optional<std::string> bound;
  for (const std::string& address : impl_->shared->settings.listenAddresses) {
    auto attempt = impl_->bind(address);
    if (!attempt) {
      bound = address;
      break;
    }
    error_code ignored;
    impl_->acceptor.close(ignored);
    if (!failure || !isUnavailable(attempt->second)) failure = std::move(attempt);
  }
  if (!bound) {
    if (!failure) return ListenFailure{"socket", asio::error::address_family_not_supported};
    return ListenFailure{failure->first, failure->second.value()};
  }
  error_code ec;
  if (impl_->acceptor.listen(tcp::acceptor::max_listen_connections, ec)) {
    error_code ignored;
    impl_->acceptor.close(ignored);
    return ListenFailure{"listen", ec.value()};
  }
  impl_->address = std::move(*bound);
  return std::nullopt;
}

int HttpServer::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

const std::string& HttpServer::address() const { return impl_->address; }

void HttpServer::run() {
  const std::shared_ptr<Shared> shared = impl_->shared;
  // Without a thread for the sweeper the server still serves; idle connections then stay.
  platform::startThread([shared] { sweepIdleConnections(shared); });
  for (;;) {
    tcp::socket socket(shared->io);
    error_code ec;
    impl_->acceptor.accept(socket, ec);
    if (ec) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Connection> connection;
    try {
      connection = std::make_shared<Connection>(std::move(socket));
      const std::lock_guard lock(shared->mutex);
      connection->entry = shared->connections.insert(shared->connections.end(), connection);
    } catch (...) {
      continue;
    }
    bool started = false;
    try {
      started =
          platform::startThread([shared, connection] { serveConnection(shared, connection); });
    } catch (...) {
      // No memory to hand the work over: the same as no thread.
    }
    if (!started) {
      // No thread to serve it: the connection is dropped, and the next one may fare better.
      const std::lock_guard lock(shared->mutex);
      shared->connections.erase(connection->entry);
    }
  }
}

}  // namespace helpsite
