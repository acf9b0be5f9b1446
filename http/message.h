#pragma once
// Requests and responses as the application sees them, apart from the wire.
// A body is bytes in memory or a push-based stream written into a Sink.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace helpsite {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// True iff name equals lowerName without regard to ASCII letter case.
// Requires lowerName to be in lower case.
bool headerNameIs(std::string_view name, std::string_view lowerName);

// True iff some header is named lowerName, without regard to ASCII letter case.
// Requires lowerName to be in lower case.
bool hasHeader(const Headers& headers, std::string_view lowerName);

// The receiving end of a streamed body.
class Sink {
 public:
  virtual ~Sink() = default;
  // Appends bytes to the body. An empty write carries nothing and never ends the body.
  virtual void write(std::string_view bytes) = 0;
  // Asks that everything written so far be sent at once.
  virtual void flush() = 0;
};

// A streamed body: writes its items into the sink in order and returns at the end of the body.
// A throw ends the body with an error; the server then cuts the response off.
using BodyStream = std::function<void(Sink&)>;

// Bytes that outlive every response (a view into process-lifetime data), bytes owned by the
// response, or a stream.
using Body = std::variant<std::string_view, std::string, BodyStream>;

struct Response {
  int status = 200;
  std::string reason = "OK";
  Headers headers;
  Body body;
};

struct QueryPair {
  std::string name;
  std::optional<std::string> value;
};
using Query = std::vector<QueryPair>;

struct Request {
  std::string method;
  int version = 11;                   // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string target;                 // the raw request target
  std::vector<std::string> segments;  // decoded path segments, UTF-8
  Query query;
};

using Handler = std::function<Response(const Request&)>;

}  // namespace helpsite
