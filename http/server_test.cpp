#include "http/server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <future>
#include <stdexcept>
#include <thread>

#include "tests/support/http_client.h"

namespace helpsite {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Must stay longer than the slowest expected reply, the 2500ms handler of the idle test, or that
// read would give up too early.
constexpr auto kWait = 5s;

// Starts a server on a port of the system's choosing and returns that port. The server runs
// on until the test program ends, as it does in the program itself.
int startServer(Handler handler, std::chrono::milliseconds idleTimeout = 30s) {
  ServerSettings settings;
  settings.port = 0;
  settings.listenAddresses = {"127.0.0.1"};
  settings.idleTimeout = idleTimeout;
  auto server = std::make_shared<HttpServer>(std::move(settings), std::move(handler));
  const std::optional<ListenFailure> failure = server->listen();
  EXPECT_FALSE(failure) << failure->operation << " " << failure->code;
  EXPECT_EQ(server->address(), "127.0.0.1");
  const int port = server->port();
  std::thread([server] { server->run(); }).detach();
  return port;
}

// The shared raw client, its reads giving up after kWait so that a server that keeps silent
// or keeps the connection open fails a test instead of hanging it.
class Client : public support::Connection {
 public:
  using Connection::Connection;

  // Waits for n bytes, or for the end of the connection, and returns what came.
  std::string read(std::size_t n) { return Connection::read(n, kWait); }

  // Waits for the server to close the connection and returns everything it sent.
  std::string readToEnd() { return readUntilClosed(kWait); }
};

// Answers by the first path segment, one kind of response each.
Response sampleSite(const Request& request) {
  // The target "/" has no segments, so indexing without this check would be out of range. It then
  // falls through to the "?" reply.
  const std::string what = request.segments.empty() ? "" : request.segments[0];
  if (what == "length") {
    return Response{200,
                    "OK",
                    {{"Content-Type", "text/plain"}, {"Content-Length", "5"}},
                    std::string_view("hello")};
  }
  // No Content-Length here, so the framing is the server's choice: chunked for HTTP/1.1, ended by
  // the close for HTTP/1.0.
  if (what == "owned") return Response{200, "OK", {{"X-A", "1"}}, std::string("hello")};
  if (what == "empty") return Response{};
  if (what == "missing") return Response{404, "Not Found", {}, std::string_view("none")};
  // A handler's own server header, in any letter case, replaces the default one.
  if (what == "server") return Response{200, "OK", {{"SERVER", "mine/2"}}, std::string("x")};
  if (what == "nocontent") return Response{204, "No Content", {}, std::string()};
  // Empty writes and the repeated flush must leave no trace, since a zero-sized chunk would end
  // the body. The flush sends "ab" as one chunk; "c" and "de" are gathered and leave together as a
  // chunk of 3.
  if (what == "stream") {
    return Response{200, "OK", {{"Content-Type", "text/html"}}, BodyStream([](Sink& sink) {
                      sink.write("");
                      sink.write("ab");
                      sink.write("");
                      sink.flush();
                      sink.flush();
                      sink.write("c");
                      sink.write("");
                      sink.write("de");
                    })};
  }
  if (what == "throw") throw std::runtime_error("no site");
  // The flush puts the head and "partial" on the wire before the failure. "lost" is still in the
  // server's buffer when the exception comes, so it is dropped.
  if (what == "cut") {
    return Response{200, "OK", {}, BodyStream([](Sink& sink) {
                      sink.write("partial");
                      sink.flush();
                      sink.write("lost");
                      throw std::runtime_error("broken stream");
                    })};
  }
  // Without a flush these few bytes stay below the stream buffer's 64 KiB, and the head waits with
  // them, so the client receives nothing at all.
  if (what == "quietthrow") {
    return Response{200, "OK", {}, BodyStream([](Sink& sink) {
                      sink.write("never sent");
                      throw std::runtime_error("broken stream");
                    })};
  }
  return Response{200, "OK", {{"Content-Length", "1"}}, std::string_view("?")};
}

// Reports what the server made of the request.
Response echo(const Request& request) {
  std::string body =
      request.method + " " + std::to_string(request.version) + " " + request.target + " [";
  for (const std::string& segment : request.segments) body += segment + "|";
  body += "] [";
  for (const QueryPair& pair : request.query) {
    // The "=" appears only for a pair that has a value, which keeps "y" and "z=" apart in the
    // result.
    body += pair.name + (pair.value ? "=" + *pair.value : "") + "|";
  }
  body += "]";
  // Braced initializers are evaluated left to right, so the size is taken before the body is moved
  // away.
  return Response{200, "OK", {{"Content-Length", std::to_string(body.size())}}, std::move(body)};
}

int sampleSitePort() {
  // Started on first use and then shared by the tests that call this; sampleSite keeps no state
  // between requests.
  static const int port = startServer(sampleSite);
  return port;
}

// The handler's headers come first in their given order, then the server's own. Tests that keep
// the connection also use its size to know how much to read.
const std::string kLengthReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
    "Server: helpsite/1.0\r\n\r\nhello";

// Requests that would otherwise keep the connection ask for a close, so readToEnd() returns
// without waiting out its limit. The HTTP/1.0 request for "owned" is closed even with keep-alive,
// as its body has no other end mark.
TEST(HttpServer, FramesEachKindOfResponse) {
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {"GET /length HTTP/1.1\r\nConnection: close\r\n\r\n", kLengthReply},
      {"GET /owned HTTP/1.1\r\nconnection: Close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nServer: helpsite/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n"},
      {"GET /missing HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nServer: helpsite/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nnone\r\n0\r\n\r\n"},
      {"GET /empty HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nServer: helpsite/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"GET /server HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nSERVER: mine/2\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n"},
      {"GET /stream HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: helpsite/1.0\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n"},
      // Without a length an HTTP/1.0 client is told the end of the body by the close.
      {"GET /owned HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nServer: helpsite/1.0\r\n\r\nhello"},
      {"GET /owned HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nServer: helpsite/1.0\r\n\r\nhello"},
      {"GET /stream HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: helpsite/1.0\r\n\r\nabcde"},
      {"GET /length HTTP/1.0\r\n\r\n", kLengthReply},
      {"HEAD /length HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
       "Server: helpsite/1.0\r\n\r\n"},
      {"GET /nocontent HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nServer: helpsite/1.0\r\n\r\n"},
      // After bytes went out a failing stream can only cut the response off.
      {"GET /cut HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nServer: helpsite/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
       "7\r\npartial\r\n"},
      {"GET /cut HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK\r\nServer: helpsite/1.0\r\n\r\npartial"},
  };
  for (const auto& c : cases) {
    Client client(sampleSitePort());
    client.send(c.request);
    EXPECT_EQ(client.readToEnd(), c.reply) << c.request;
    // A timeout would return the same bytes, so the close needs its own check.
    EXPECT_TRUE(client.closed()) << c.request;
  }
}

// Covers a throwing handler, a stream that fails before anything was sent, malformed requests and
// a header of 60000 bytes, above the server's limit of 51200. None of them gets an error status.
TEST(HttpServer, ClosesWithoutAnyReplyOnFailuresBeforeTheFirstByte) {
  const std::string cases[] = {
      "GET /throw HTTP/1.1\r\n\r\n",
      "GET /quietthrow HTTP/1.1\r\n\r\n",
      "NOT HTTP AT ALL\r\n\r\n",
      "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
      "GET / HTTP/1.1\r\nX-Big: " + std::string(60000, 'a') + "\r\n\r\n",
  };
  for (const std::string& request : cases) {
    Client client(sampleSitePort());
    client.send(request);
    // Shortens the label, which for the oversized header would otherwise be 60000 characters long.
    EXPECT_EQ(client.readToEnd(), "") << request.substr(0, 40);
    EXPECT_TRUE(client.closed()) << request.substr(0, 40);
  }
}

TEST(HttpServer, AcceptsHeaderBlocksUpToItsLimit) {
  Client client(sampleSitePort());
  // 50000 bytes plus the other lines stay just under the limit of 51200.
  client.send("GET /length HTTP/1.1\r\nConnection: close\r\nX-Big: " + std::string(50000, 'a') +
              "\r\n\r\n");
  EXPECT_EQ(client.readToEnd(), kLengthReply);
}

TEST(HttpServer, ServesRequestsOneAfterAnotherOnAKeptConnection) {
  Client client(sampleSitePort());
  client.send("GET /length HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read(kLengthReply.size()), kLengthReply);
  // Request bodies are read and dropped, so the request after them is found.
  client.send("POST /length HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789");
  EXPECT_EQ(client.read(kLengthReply.size()), kLengthReply);
  // The end of this body is known from its chunks rather than from a length, and it too must be
  // consumed in full.
  client.send("POST /length HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(client.read(kLengthReply.size()), kLengthReply);
  // Far larger than the server's 8192-byte scratch space, so its discard loop has to go round many
  // times.
  client.send("PUT /length HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'z'));
  EXPECT_EQ(client.read(kLengthReply.size()), kLengthReply);
  // A bodiless answer to HEAD leaves nothing behind that could pass for the next response.
  client.send("HEAD /length HTTP/1.1\r\n\r\n");
  // The reply is the usual one without the 5 bytes of "hello", though Content-Length still says 5.
  // A body sent by mistake would show up at the start of the next read.
  EXPECT_EQ(client.read(kLengthReply.size() - 5), kLengthReply.substr(0, kLengthReply.size() - 5));
  // Two requests in one go: answered in order.
  client.send("GET /empty HTTP/1.1\r\n\r\nGET /length HTTP/1.1\r\nConnection: close\r\n\r\n");
  // The server may read both requests at once, so its read buffer must outlive the first request
  // for the second to be found.
  EXPECT_EQ(client.readToEnd(),
            "HTTP/1.1 200 OK\r\nServer: helpsite/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
            "0\r\n\r\n" +
                kLengthReply);
  EXPECT_TRUE(client.closed());
}

// Three requests share one connection. The first two ask to keep it and get the extra Connection
// header; the third doesn't ask, so it gets the plain reply and the close.
TEST(HttpServer, KeepsAnHttp10ConnectionOnlyWhenAskedAndTheLengthIsKnown) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
      "Server: helpsite/1.0\r\nConnection: keep-alive\r\n\r\nhello";
  Client client(sampleSitePort());
  client.send("GET /length HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(client.read(reply.size()), reply);
  client.send("GET /length HTTP/1.0\r\nconnection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.read(reply.size()), reply);
  client.send("GET /length HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.readToEnd(), kLengthReply);
  EXPECT_TRUE(client.closed());
}

// The method and target arrive untouched, even a lower-case "get", while the segments are decoded.
// In "/a%2Fb//c/" the escaped slash stays inside its segment, and the double and trailing slashes
// each give an empty one.
TEST(HttpServer, HandsTheApplicationTheRequestAsSentAndDecoded) {
  const struct {
    std::string requestLine;
    std::string seen;
  } cases[] = {
      {"GET / HTTP/1.1", "GET 11 / [] []"},
      {"get /a%2Fb//c/?x=1+2&y;z= HTTP/1.1",
       "get 11 /a%2Fb//c/?x=1+2&y;z= [a/b||c||] [x=1 2|y|z=|]"},
      {"POST /%FF+%41 HTTP/1.0", "POST 10 /%FF+%41 [\xEF\xBF\xBD+A|] []"},
  };
  static const int port = startServer(echo);
  for (const auto& c : cases) {
    Client client(port);
    client.send(c.requestLine + "\r\nConnection: close\r\n\r\n");
    const std::string reply = client.readToEnd();
    // Skips the head, whose Content-Length differs from case to case.
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.seen) << c.requestLine;
  }
}

TEST(HttpServer, SendsFlushedBytesBeforeTheStreamGoesOn) {
  // Shared with the handler, because the server's thread and its handler outlive this test.
  auto flushed = std::make_shared<std::promise<void>>();
  const int port = startServer([flushed](const Request&) {
    return Response{200, "OK", {}, BodyStream([flushed](Sink& sink) {
                      sink.write("first");
                      sink.flush();
                      // The rest only comes once the client has seen what was flushed.
                      if (flushed->get_future().wait_for(kWait) != std::future_status::ready) {
                        throw std::runtime_error("flush not seen");
                      }
                      sink.write("second");
                    })};
  });
  const std::string head =
      "HTTP/1.1 200 OK\r\nServer: helpsite/1.0\r\nTransfer-Encoding: chunked\r\n\r\n";
  Client client(port);
  client.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  // The 10 bytes are the whole first chunk: "5", a line end, "first" and another line end.
  EXPECT_EQ(client.read(head.size() + 10), head + "5\r\nfirst\r\n");
  flushed->set_value();
  EXPECT_EQ(client.readToEnd(), "6\r\nsecond\r\n0\r\n\r\n");
}

// The numbers come to 23890 bytes, which fit in the server's 64 KiB buffer. The 200000 bytes after
// them don't, so the gathered text has to go out first and the large piece after it, in that
// order.
TEST(HttpServer, StreamsLargeBodiesWithoutChangingThem) {
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
  const std::string big(200000, 'b');
  expected += big;
  const int port = startServer([expected, big](const Request&) {
    return Response{200, "OK", {}, BodyStream([expected, big](Sink& sink) {
                      const std::string_view small(expected.data(), expected.size() - big.size());
                      // 13 does not divide 23890, so the last piece has just 9 bytes; substr()
                      // cuts it at the end of the view.
                      for (std::size_t at = 0; at < small.size(); at += 13) {
                        sink.write(small.substr(at, 13));
                      }
                      sink.write(big);
                    })};
  });
  Client client(port);
  client.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string reply = client.readToEnd();
  // Parsing a reply cut short by the time limit would only give misleading failures.
  ASSERT_TRUE(client.closed());
  // Undo the chunking; every chunk is non-empty except the last.
  std::string body;
  std::size_t at = reply.find("\r\n\r\n") + 4;
  for (;;) {
    const std::size_t lineEnd = reply.find("\r\n", at);
    ASSERT_NE(lineEnd, std::string::npos);
    // Chunk sizes are hexadecimal: the 200000-byte piece is announced as 30d40.
    const std::size_t size = std::stoul(reply.substr(at, lineEnd - at), nullptr, 16);
    if (size == 0) {
      // Also proves that nothing follows the final chunk.
      EXPECT_EQ(reply.substr(lineEnd), "\r\n\r\n");
      break;
    }
    body += reply.substr(lineEnd + 2, size);
    ASSERT_EQ(reply.substr(lineEnd + 2 + size, 2), "\r\n");
    // Steps over the line end after the size, the data and the line end after the data: 2 + size +
    // 2.
    at = lineEnd + 4 + size;
  }
  EXPECT_EQ(body, expected);
}

TEST(HttpServer, ClosesIdleConnectionsButWaitsForTheApplication) {
  const int port = startServer(
      [](const Request& request) {
        if (!request.segments.empty() && request.segments[0] == "slow") {
          // Long enough for at least two sweeps at a period of 1s, so a server that ignored
          // running handlers would cut this connection.
          std::this_thread::sleep_for(2500ms);
        }
        return Response{200, "OK", {{"Content-Length", "0"}}, std::string_view()};
      },
      1s);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nServer: helpsite/1.0\r\n\r\n";
  Client idle(port);
  Client slow(port);
  slow.send("GET /slow HTTP/1.1\r\n\r\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(idle.readToEnd(), "");
  EXPECT_TRUE(idle.closed());
  // A new connection counts as active, so the first sweep after it clears that mark and the next
  // one closes it: about 2s in all, before the slow handler is done.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_EQ(slow.read(reply.size()), reply);
  EXPECT_FALSE(slow.closed());
  // Idle again after its answer: closed by a later sweep.
  EXPECT_EQ(slow.readToEnd(), "");
  EXPECT_TRUE(slow.closed());
}

TEST(HttpServer, ClosesAConnectionWhoseReaderStallsOnAStreamedOrInMemoryBody) {
  // Far more than the socket buffers of both ends hold while the client reads nothing.
  static const std::string big(32 << 20, 'x');
  const int port = startServer(
      [](const Request& request) {
        if (request.segments[0] == "stream") {
          return Response{200, "OK", {}, BodyStream([](Sink& sink) {
                            const std::string_view all(big);
                            for (std::size_t at = 0; at < all.size(); at += 100000) {
                              sink.write(all.substr(at, 100000));
                            }
                          })};
        }
        return Response{
            200, "OK", {{"Content-Length", std::to_string(big.size())}}, std::string_view(big)};
      },
      // Long enough for a loaded machine to read both requests before a sweep can end them.
      500ms);
  Client stream(port);
  Client memory(port);
  stream.send("GET /stream HTTP/1.1\r\n\r\n");
  memory.send("GET /memory HTTP/1.1\r\n\r\n");
  // Several idle periods in which the server's writes cannot move a byte.
  std::this_thread::sleep_for(2000ms);
  for (Client* client : {&stream, &memory}) {
    const char* name = client == &stream ? "stream" : "memory";
    const std::string received = client->readToEnd();
    EXPECT_TRUE(client->closed()) << name;
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"))
        << name << ": " << received.substr(0, 80);
    // More than one stream buffer came, so the writer had filled the socket and was blocked
    // when the connection was ended.
    EXPECT_GT(received.size(), 64u << 10) << name;
    EXPECT_LT(received.size(), big.size()) << name;
  }
}

TEST(HttpServer, AnswersAnExpectationOfContinueBeforeReadingTheBody) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string keptReply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
      "Server: helpsite/1.0\r\nConnection: keep-alive\r\n\r\nhello";
  const struct {
    std::string head;
    std::string body;
    bool interim;  // the client waits for it before sending the body
    const std::string& reply;
  } cases[] = {
      {"POST /length HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n", "0123456789",
       true, kLengthReply},
      {"PUT /length HTTP/1.1\r\nexpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n",
       "3\r\nabc\r\n0\r\n\r\n", true, kLengthReply},
      // HTTP/1.0 has no interim responses; a request without a body has nothing to wait for.
      {"POST /length HTTP/1.0\r\nExpect: 100-continue\r\nConnection: keep-alive\r\n"
       "Content-Length: 3\r\n\r\n",
       "abc", false, keptReply},
      {"GET /length HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", "", false, kLengthReply},
      {"POST /length HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 3\r\n\r\n", "abc", false,
       kLengthReply},
  };
  for (const auto& c : cases) {
    Client client(sampleSitePort());
    client.send(c.head);
    if (c.interim) {
      EXPECT_EQ(client.read(interim.size()), interim) << c.head;
    }
    client.send(c.body);
    EXPECT_EQ(client.read(c.reply.size()), c.reply) << c.head;
    // The body was taken off the connection: the next request is found after it.
    client.send("GET /length HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.readToEnd(), kLengthReply) << c.head;
  }
}

// Holds port on address as a listening socket without SO_REUSEADDR, so nobody else can bind it.
std::optional<tcp::acceptor> holdPort(asio::io_context& io, const char* address, int port) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port));
  error_code ec;
  // Each call yields its error, and the chain stops at the first one, so a later step never runs
  // on an acceptor that failed earlier.
  if (acceptor.open(endpoint.protocol(), ec) || acceptor.bind(endpoint, ec) ||
      acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    // Lets the caller decide what an unusable address means: a failed test for IPv4, a skipped
    // test or no matter for IPv6.
    return std::nullopt;
  }
  return acceptor;
}

TEST(HttpServer, ReportsTheBindFailureOfTheLastAddress) {
  asio::io_context io;
  // Port 0 again: the system picks a free port, which the server under test is then told to use.
  std::optional<tcp::acceptor> v4 = holdPort(io, "127.0.0.1", 0);
  ASSERT_TRUE(v4);
  const int port = v4->local_endpoint().port();
  // Where the system has IPv6 the same port is held there too; where it has none, the
  // IPv6 candidate cannot hide the IPv4 failure.
  std::optional<tcp::acceptor> v6 = holdPort(io, "::1", port);
  ServerSettings settings;
  settings.port = port;
  HttpServer server(settings, sampleSite);
  const std::optional<ListenFailure> failure = server.listen();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->operation, "bind");
  EXPECT_EQ(failure->code, EADDRINUSE);
}

TEST(HttpServer, FallsBackToIpv6WhenIpv4IsTaken) {
  asio::io_context io;
  std::optional<tcp::acceptor> v4 = holdPort(io, "127.0.0.1", 0);
  ASSERT_TRUE(v4);
  const int port = v4->local_endpoint().port();
  if (!holdPort(io, "::1", port)) GTEST_SKIP() << "no IPv6 loopback here";
  ServerSettings settings;
  settings.port = port;
  auto server = std::make_shared<HttpServer>(settings, sampleSite);
  ASSERT_FALSE(server->listen());
  EXPECT_EQ(server->address(), "::1");
  std::thread([server] { server->run(); }).detach();
  Client client(port, "::1");
  client.send("GET /length HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.readToEnd(), kLengthReply);
}

}  // namespace
}  // namespace helpsite
