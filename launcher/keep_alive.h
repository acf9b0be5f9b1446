#pragma once
// The keep-alive filter between the HTTP server and the site: answers "/_ping" by setting the
// keep-alive flag, and streams every HTML page with the keep-alive script after its "<head>".

#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#include "http/message.h"

namespace helpsite {

// The script element put into every HTML page: every 60 s it sends a synchronous GET for
// "/_ping". 189 printable ASCII bytes, no line break.
extern const std::string_view kKeepAliveScript;

// True iff the value of the first header named content-type (any case) begins with the bytes
// "text/html". Later content-type headers are not looked at; "TEXT/HTML" is not HTML.
bool isHtmlResponse(const Headers& headers);

struct TakenEncoding {
  bool gzip = false;  // whether a header was removed
  Headers headers;    // the input without that header
};

// Removes the first content-encoding header (any name case) whose value is exactly "gzip".
// Other content-encoding headers ("GZIP", "br", "gzip, br") are passed over and stay.
TakenEncoding takeGzipEncoding(Headers headers);

// Writes what it is given on to next, with the keep-alive script right after the first exact
// "<head>", however the writes split it, or at the end when there is none. At most 5 bytes are
// held back; a flush while bytes are held goes out ahead of them. next must outlive it.
class ScriptInserter : public Sink {
 public:
  explicit ScriptInserter(Sink& next) : next_(next) {}

  void write(std::string_view bytes) override;
  void flush() override;
  // Ends the input: when no "<head>" has been seen, the held bytes and then the script follow.
  void finish();

 private:
  void pass(std::string_view bytes);
  void passHeld();

  Sink& next_;
  bool passing_ = false;
  // The held bytes are always the first heldSize_ bytes of "<head>", and the rest of the
  // marker is the part still awaited, so the count says it all.
  std::size_t heldSize_ = 0;
};

// Decodes one gzip stream written to it in pieces and writes the decoded bytes on to next as
// they come out. Flushes pass through behind the output so far. A body that never writes or
// flushes starts no decoder and yields nothing. Bytes after the end of the gzip stream are
// ignored. next must outlive it.
class GunzipSink : public Sink {
 public:
  explicit GunzipSink(Sink& next) : next_(next) {}
  ~GunzipSink() override;
  GunzipSink(const GunzipSink&) = delete;
  GunzipSink& operator=(const GunzipSink&) = delete;

  // Throws std::runtime_error when the bytes are not a valid gzip stream.
  void write(std::string_view bytes) override;
  void flush() override;
  // Ends the input. Throws std::runtime_error when the gzip stream has begun but not ended.
  void finish();

 private:
  void start();

  Sink& next_;
  z_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
};

// Wraps the application: a request whose segments are exactly {"_ping"} stores true into flag
// and gets 200 "OK" with no headers and an empty body, without calling the application. Every
// other request goes to the application; its response comes back untouched unless it is HTML.
// An HTML response loses its length headers and a "gzip" content-encoding (its body is then
// decoded) and gets a streamed body with the script inserted; an HTML response under any other
// content-encoding is left as it is, since its bytes cannot be read. flag must outlive the
// returned handler.
Handler keepAliveFilter(std::atomic<bool>& flag, Handler application);

}  // namespace helpsite
