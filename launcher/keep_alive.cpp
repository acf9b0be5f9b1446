#include "launcher/keep_alive.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace helpsite {

namespace {

// The script exactly as every page receives it: one line, no line break.
constexpr char kScriptBytes[] =
    R"(<script>setInterval(function(){var x;if(window.XMLHttpRequest){x=new XMLHttpRequest();}else{x=new ActiveXObject("Microsoft.XMLHTTP");}x.open("GET","/_ping",false);x.send();},60000)</script>)";
static_assert(sizeof(kScriptBytes) - 1 == 189);

constexpr std::string_view kHeadMarker = "<head>";
constexpr std::string_view kHtmlTypePrefix = "text/html";
constexpr std::string_view kTypeHeader = "content-type";
constexpr std::string_view kEncodingHeader = "content-encoding";
constexpr std::string_view kGzipValue = "gzip";
constexpr std::string_view kLengthHeader = "content-length";
constexpr std::string_view kPingSegment = "_ping";

// In-memory bodies go down the chain in pieces of this size, so that no stage ever sees more
// than one piece at a time.
constexpr std::size_t kPieceSize = 32760;
constexpr std::size_t kInflateBufferSize = 32768;

}  // namespace

const std::string_view kKeepAliveScript{kScriptBytes, sizeof(kScriptBytes) - 1};

bool isHtmlResponse(const Headers& headers) {
  for (const Header& header : headers) {
    if (headerNameIs(header.name, kTypeHeader)) return header.value.starts_with(kHtmlTypePrefix);
  }
  return false;
}

TakenEncoding takeGzipEncoding(Headers headers) {
  auto gzip = std::find_if(headers.begin(), headers.end(), [](const Header& header) {
    return headerNameIs(header.name, kEncodingHeader) && header.value == kGzipValue;
  });
  if (gzip == headers.end()) return {false, std::move(headers)};
  headers.erase(gzip);
  return {true, std::move(headers)};
}

void ScriptInserter::pass(std::string_view bytes) {
  if (!bytes.empty()) next_.write(bytes);
}

void ScriptInserter::passHeld() {
  pass(kHeadMarker.substr(0, heldSize_));
  heldSize_ = 0;
}

void ScriptInserter::write(std::string_view bytes) {
  if (passing_) {
    pass(bytes);
    return;
  }
  const std::string_view awaited = kHeadMarker.substr(heldSize_);
  if (bytes.starts_with(awaited)) {
    // The held bytes and the start of this write complete the marker.
    passHeld();
    pass(bytes.substr(0, awaited.size()));
    pass(kKeepAliveScript);
    pass(bytes.substr(awaited.size()));
    passing_ = true;
    return;
  }
  if (std::size_t at = bytes.find(kHeadMarker); at != std::string_view::npos) {
    passHeld();
    pass(bytes.substr(0, at + kHeadMarker.size()));
    pass(kKeepAliveScript);
    pass(bytes.substr(at + kHeadMarker.size()));
    passing_ = true;
    return;
  }
  if (awaited.starts_with(bytes)) {
    heldSize_ += bytes.size();
    return;
  }
  // The held bytes cannot begin the marker any more ("<head>" has no prefix that is also its
  // suffix); only the tail of this write still can.
  passHeld();
  for (std::size_t k = std::min(bytes.size(), kHeadMarker.size() - 1); k > 0; --k) {
    if (bytes.ends_with(kHeadMarker.substr(0, k))) {
      pass(bytes.substr(0, bytes.size() - k));
      heldSize_ = k;
      return;
    }
  }
  pass(bytes);
}

void ScriptInserter::flush() { next_.flush(); }

void ScriptInserter::finish() {
  if (passing_) return;
  passHeld();
  pass(kKeepAliveScript);
  passing_ = true;
}

GunzipSink::~GunzipSink() {
  if (started_) inflateEnd(&stream_);
}

void GunzipSink::start() {
  // 31: a gzip wrapper around a deflate stream with a 32 KiB window.
  if (inflateInit2(&stream_, 31) != Z_OK) throw std::runtime_error("gzip body: no decoder");
  started_ = true;
}

void GunzipSink::write(std::string_view bytes) {
  if (!started_) start();
  if (ended_) return;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream_.avail_in = static_cast<uInt>(bytes.size());
  char out[kInflateBufferSize];
  // Runs until the input is used up and the decoder has nothing more to give for it.
  for (;;) {
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = sizeof(out);
    const int result = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = sizeof(out) - stream_.avail_out;
    if (result == Z_STREAM_END) {
      ended_ = true;
      if (produced > 0) next_.write(std::string_view(out, produced));
      return;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      throw std::runtime_error(std::string("gzip body: damaged stream (") +
                               (stream_.msg ? stream_.msg : "inflate failed") + ")");
    }
    if (produced > 0) next_.write(std::string_view(out, produced));
    if (stream_.avail_in == 0 && stream_.avail_out != 0) return;
    if (result == Z_BUF_ERROR && produced == 0) return;
  }
}

void GunzipSink::flush() {
  if (!started_) start();
  next_.flush();
}

void GunzipSink::finish() {
  if (started_ && !ended_) throw std::runtime_error("gzip body: stream ends before its end");
}

namespace {

// The body of an HTML response as the filter keeps it until the server asks for it: a view
// into process-lifetime bytes, owned bytes shared by every copy of the stream, or a stream.
using Source = std::variant<std::string_view, std::shared_ptr<const std::string>, BodyStream>;

Source takeSource(Body&& body) {
  if (auto* view = std::get_if<std::string_view>(&body)) return *view;
  if (auto* owned = std::get_if<std::string>(&body)) {
    return std::make_shared<const std::string>(std::move(*owned));
  }
  return std::move(std::get<BodyStream>(body));
}

void writeInPieces(std::string_view bytes, Sink& sink) {
  for (std::size_t at = 0; at < bytes.size(); at += kPieceSize) {
    sink.write(bytes.substr(at, kPieceSize));
  }
}

void feed(const Source& source, Sink& sink) {
  if (auto* view = std::get_if<std::string_view>(&source)) {
    writeInPieces(*view, sink);
  } else if (auto* owned = std::get_if<std::shared_ptr<const std::string>>(&source)) {
    writeInPieces(**owned, sink);
  } else {
    std::get<BodyStream>(source)(sink);
  }
}

}  // namespace

Handler keepAliveFilter(std::atomic<bool>& flag, Handler application) {
  return [&flag, application = std::move(application)](const Request& request) -> Response {
    if (request.segments.size() == 1 && request.segments.front() == kPingSegment) {
      // A plain store: nothing else is ordered by it, and the watchdog only needs to see it.
      flag.store(true, std::memory_order_relaxed);
      return Response{200, "OK", {}, std::string_view{}};
    }
    Response response = application(request);
    if (!isHtmlResponse(response.headers)) return response;
    TakenEncoding taken = takeGzipEncoding(response.headers);
    if (hasHeader(taken.headers, kEncodingHeader)) return response;
    std::erase_if(taken.headers,
                  [](const Header& header) { return headerNameIs(header.name, kLengthHeader); });
    return Response{
        response.status, std::move(response.reason), std::move(taken.headers),
        BodyStream([gzip = taken.gzip, source = takeSource(std::move(response.body))](Sink& out) {
          ScriptInserter inserter(out);
          if (gzip) {
            GunzipSink gunzip(inserter);
            feed(source, gunzip);
            gunzip.finish();
          } else {
            feed(source, inserter);
          }
          inserter.finish();
        })};
  };
}

}  // namespace helpsite
