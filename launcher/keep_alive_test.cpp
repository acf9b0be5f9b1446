#include "launcher/keep_alive.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/zlib_streams.h"

namespace helpsite {
namespace {

using support::gzip;
using support::kFlush;
using support::RecordingSink;
using support::withScript;

// Ends the input each time, since a page without a marker gets its held bytes and the script only
// from finish. It also checks that the inserter dropped empty writes, such as the empty rest after
// a marker that closes a piece.
std::string insertInPieces(const std::vector<std::string_view>& pieces) {
  RecordingSink sink;
  ScriptInserter inserter(sink);
  for (std::string_view piece : pieces) inserter.write(piece);
  inserter.finish();
  EXPECT_EQ(sink.emptyWrites, 0);
  return sink.log;
}

// Mostly near misses. Upper case and a tag with attributes are not the exact marker, so their
// script goes to the end. The repeated beginnings, as in "<h<he<hea<head<head>", make the inserter
// give up held bytes and start holding again at the next "<".
const std::vector<std::string> kPages = {
    "<html><head><title>t</title></head><body>x</body></html>",
    "<head>",
    "",
    "<head><head>twice",
    "<html><HEAD><title>upper</title></HEAD></html>",
    "<html><head lang=\"en\"><title>attributes</title></head></html>",
    "<html><body>ends with a partial marker<hea",
    "<<head>",
    "<he<head>",
    "<h<he<hea<head<head>",
    "<head <head>",
    "no marker at all",
};

TEST(ScriptInserter, SameBytesForEveryWayOfSplittingThePage) {
  for (const std::string& page : kPages) {
    const std::string expected = withScript(page);
    const std::string_view all(page);
    EXPECT_EQ(insertInPieces({all}), expected) << page;
    for (std::size_t i = 0; i <= all.size(); ++i) {
      EXPECT_EQ(insertInPieces({all.substr(0, i), all.substr(i)}), expected)
          << page << " split at " << i;
      for (std::size_t j = i; j <= all.size(); ++j) {
        EXPECT_EQ(insertInPieces({all.substr(0, i), all.substr(i, j - i), all.substr(j)}), expected)
            << page << " split at " << i << " and " << j;
      }
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
    EXPECT_EQ(insertInPieces(bytes), expected) << page << " byte by byte";
  }
}

// No write happens at all here, unlike the empty page in kPages, which is written as an empty
// piece. The script comes from finish alone.
TEST(ScriptInserter, EmptyBodyBecomesTheScriptAlone) {
  EXPECT_EQ(insertInPieces({}), kKeepAliveScript);
}

// In the last case "<hea" is held when the flush passes. The next write does not start with the
// awaited "d>" but contains a whole marker, so the four held bytes go out first and the script
// follows the real "<head>".
TEST(ScriptInserter, FlushWhileBytesAreHeldGoesOutAheadOfThem) {
  struct Case {
    std::vector<std::string_view> items;  // kFlush stands for a flush
    std::string expected;
  };
  const std::string script(kKeepAliveScript);
  const std::vector<Case> cases = {
      {{"ab<he", kFlush, "ad>cd"}, "ab" + std::string(kFlush) + "<head>" + script + "cd"},
      {{"<", kFlush, "h", kFlush, "tml>"}, "|F||F|<html>" + script},
      {{"x<head", kFlush}, "x|F|<head" + script},
      {{kFlush, "<head>", kFlush, "y", kFlush}, "|F|<head>" + script + "|F|y|F|"},
      {{"<hea", kFlush, "<head>"}, "|F|<hea<head>" + script},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    ScriptInserter inserter(sink);
    for (std::string_view item : c.items) {
      // Items are told apart by content, so a piece of data equal to kFlush cannot be used in this
      // table.
      if (item == kFlush) {
        inserter.flush();
      } else {
        inserter.write(item);
      }
    }
    inserter.finish();
    EXPECT_EQ(sink.log, c.expected);
  }
}

// The first write is cut at 12, the end of "<html><head>", into views of the caller's memory. The
// second write holds another "<head>" but goes through whole, as the search stops after the first
// match, and finish then adds nothing.
TEST(ScriptInserter, PassesLargeWritesOnWithoutCopyingThem) {
  const std::string page = "<html><head>" + std::string(100000, 'x');
  RecordingSink sink;
  ScriptInserter inserter(sink);
  inserter.write(page);
  inserter.write(page);
  inserter.finish();
  ASSERT_EQ(sink.writeStarts.size(), 4u);  // "<head>" part, script, rest, second write
  EXPECT_EQ(sink.writeStarts[0], page.data());
  EXPECT_EQ(sink.writeStarts[2], page.data() + 12);
  EXPECT_EQ(sink.writeStarts[3], page.data());
}

// The value is matched as a bare prefix, so "text/htmlx" counts as HTML while a leading space or
// upper case does not. The two cases with a pair of headers show that the first one decides in
// either direction.
TEST(IsHtmlResponse, LooksOnlyAtTheFirstContentType) {
  struct Case {
    Headers headers;
    bool html;
  };
  const std::vector<Case> cases = {
      {{{"Content-Type", "text/html"}}, true},
      {{{"content-type", "text/html; charset=utf-8"}}, true},
      {{{"CONTENT-TYPE", "text/htmlx"}}, true},
      {{{"Content-Type", "TEXT/HTML"}}, false},
      {{{"Content-Type", "text/htm"}}, false},
      {{{"Content-Type", " text/html"}}, false},
      {{{"Content-Type", "text/plain"}, {"Content-Type", "text/html"}}, false},
      {{{"Content-Type", "text/html"}, {"Content-Type", "text/plain"}}, true},
      {{{"X-Content-Type", "text/html"}, {"Content-Length", "4"}}, false},
      {{}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(isHtmlResponse(cases[i].headers), cases[i].html) << "case " << i;
  }
}

// Stricter than the header lookup in the filter: the case of names and the order of headers count,
// so a header that was respelled or moved is a mismatch.
bool sameHeaders(const Headers& a, const Headers& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

// A "br" header ahead of "gzip" does not stop the search, and of two "gzip" headers one stays
// behind. The filter relies on such leftovers: a remaining content-encoding makes it return the
// response as it was.
TEST(TakeGzipEncoding, RemovesOnlyTheFirstExactGzip) {
  struct Case {
    Headers in;
    bool gzip;
    Headers out;
  };
  const std::vector<Case> cases = {
      {{{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}, {"X", "1"}},
       true,
       {{"Content-Type", "text/html"}, {"X", "1"}}},
      {{{"content-ENCODING", "gzip"}}, true, {}},
      {{{"Content-Encoding", "GZIP"}}, false, {{"Content-Encoding", "GZIP"}}},
      {{{"Content-Encoding", "br"}}, false, {{"Content-Encoding", "br"}}},
      {{{"Content-Encoding", "gzip, br"}}, false, {{"Content-Encoding", "gzip, br"}}},
      {{{"Content-Encoding", "br"}, {"Content-Encoding", "gzip"}},
       true,
       {{"Content-Encoding", "br"}}},
      {{{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}},
       true,
       {{"Content-Encoding", "gzip"}}},
      {{{"Transfer-Encoding", "gzip"}}, false, {{"Transfer-Encoding", "gzip"}}},
      {{}, false, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TakenEncoding taken = takeGzipEncoding(cases[i].in);
    EXPECT_EQ(taken.gzip, cases[i].gzip) << "case " << i;
    EXPECT_TRUE(sameHeaders(taken.headers, cases[i].out)) << "case " << i;
  }
}

// Returns only for a complete stream, because finish throws for one that began and did not end.
// The log holds decoded bytes alone, as no flush is sent.
std::string gunzipInPieces(const std::vector<std::string_view>& pieces) {
  RecordingSink sink;
  GunzipSink gunzip(sink);
  for (std::string_view piece : pieces) gunzip.write(piece);
  gunzip.finish();
  return sink.log;
}

// Text that compresses poorly enough to need several output rounds of the decoder.
std::string mixedText(std::size_t size) {
  // The fixed seed gives the same text for the same size, which lets tests compare two separate
  // calls. The result can run up to 3 bytes over, when the last round adds a letter and "<p>". It
  // cannot contain "<head>", since "<" appears only in "<p>".
  std::string text;
  unsigned state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 26);
    if ((state >> 8) % 7 == 0) text += "<p>";
  }
  return text;
}

TEST(GunzipSink, DecodesWhateverTheSplit) {
  const std::string page = "<html><head><title>gz</title></head><body>hello</body></html>";
  const std::string packed = gzip({page});
  const std::string_view all(packed);
  EXPECT_EQ(gunzipInPieces({all}), page);
  // The ends matter as well as the middle: an empty first piece starts the decoder without input,
  // and an empty last piece arrives after the stream has ended. The cuts between them also fall
  // inside the gzip header and the trailer.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    EXPECT_EQ(gunzipInPieces({all.substr(0, i), all.substr(i)}), page) << "split at " << i;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
  EXPECT_EQ(gunzipInPieces(bytes), page);
}

TEST(GunzipSink, DecodesALargeBody) {
  // At least 1048576 decoded bytes through a 32768-byte buffer take 32 rounds or more, so the
  // single write must keep calling the decoder while the buffer comes back full.
  const std::string body = mixedText(1 << 20);
  const std::string packed = gzip({body});
  EXPECT_EQ(gunzipInPieces({packed}), body);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < packed.size(); at += 1000) {
    pieces.push_back(std::string_view(packed).substr(at, 1000));
  }
  EXPECT_EQ(gunzipInPieces(pieces), body);
}

TEST(GunzipSink, FlushFollowsTheOutputDecodedSoFar) {
  std::vector<std::size_t> cuts;
  const std::string packed = gzip({"first part ", "second part"}, &cuts);
  RecordingSink sink;
  GunzipSink gunzip(sink);
  // The sync flush at this cut lets the decoder hand out all 11 bytes of "first part " now.
  // Without it the compressor could keep some back, and the flush would be logged ahead of them.
  gunzip.write(std::string_view(packed).substr(0, cuts[0]));
  gunzip.flush();
  gunzip.write(std::string_view(packed).substr(cuts[0]));
  gunzip.finish();
  EXPECT_EQ(sink.log, "first part |F|second part");
}

TEST(GunzipSink, DamagedStreamThrows) {
  const std::string packed = gzip({mixedText(5000)});
  std::string badMagic = packed;
  badMagic[0] = 'x';
  EXPECT_THROW(gunzipInPieces({badMagic}), std::runtime_error);
  std::string badCheck = packed;
  // The trailer is 8 bytes, the CRC and then the length, so 6 from the end is the third CRC byte.
  // The mismatch is noticed only after the body is decoded, but these 5000 or so bytes fit one
  // output buffer, so write throws before passing any of them on.
  badCheck[badCheck.size() - 6] ^= 0x55;  // inside the CRC of the trailer
  EXPECT_THROW(gunzipInPieces({badCheck}), std::runtime_error);
  EXPECT_THROW(gunzipInPieces({"plain text, not gzip"}), std::runtime_error);
}

TEST(GunzipSink, StreamCutShortThrowsAtFinish) {
  const std::string packed = gzip({"<html><head></head></html>"});
  // Length 0 is included: an empty write still starts the decoder, so finish reports a stream that
  // never ended. The full length is left out because that stream is valid.
  for (std::size_t length = 0; length < packed.size(); ++length) {
    RecordingSink sink;
    GunzipSink gunzip(sink);
    // Stands outside the throw check on purpose of order: a short stream is not damage, so write
    // must accept it and leave the error to finish.
    gunzip.write(std::string_view(packed).substr(0, length));
    EXPECT_THROW(gunzip.finish(), std::runtime_error) << "cut at " << length;
  }
}

TEST(GunzipSink, BytesAfterTheStreamAreIgnored) {
  const std::string packed = gzip({"body"});
  EXPECT_EQ(gunzipInPieces({packed + "trailing garbage"}), "body");
  // The second packed piece is a complete gzip stream of its own, yet it is ignored like the rest:
  // the result is "body" once, not twice.
  EXPECT_EQ(gunzipInPieces({packed, "more", packed}), "body");
}

// With no write and no flush the decoder never starts, so finish has nothing to miss. The filter
// depends on this for an empty body labelled gzip.
TEST(GunzipSink, NoItemsYieldNothing) {
  RecordingSink sink;
  GunzipSink gunzip(sink);
  EXPECT_NO_THROW(gunzip.finish());
  EXPECT_EQ(sink.log, "");
}

// The filter over a fake application that counts its calls and returns a prepared response.
struct FilterFixture {
  // Declared before the filter, which keeps a reference to it, so it is built first and destroyed
  // last.
  std::atomic<bool> flag{false};
  int appCalls = 0;
  Response prepared;
  // The handler reaches the counter and the response through this, so a fixture must stay where it
  // was built. It returns a copy of prepared, and a test may change that between requests.
  Handler filter = keepAliveFilter(flag, [this](const Request&) {
    ++appCalls;
    return prepared;
  });

  Response get(std::vector<std::string> segments) {
    Request request;
    request.method = "GET";
    request.segments = std::move(segments);
    return filter(request);
  }
};

// Each call runs the body into a fresh sink, so the same response can be streamed twice and
// compared. A body of another kind throws, which fails the test instead of passing as empty
// output.
std::string streamed(const Response& response) {
  const BodyStream* stream = std::get_if<BodyStream>(&response.body);
  if (!stream) throw std::logic_error("body is not streamed");
  RecordingSink sink;
  (*stream)(sink);
  return sink.log;
}

TEST(KeepAliveFilter, PingSetsTheFlagWithoutCallingTheApplication) {
  FilterFixture f;
  for (const char* method : {"GET", "POST", "HEAD"}) {
    // Reset for each method, or the first ping would hide a later one that stored nothing.
    f.flag = false;
    Request request;
    request.method = method;
    request.target = "/_ping?x=1";
    request.segments = {"_ping"};
    request.query = {{"x", "1"}};
    const Response response = f.filter(request);
    EXPECT_TRUE(f.flag) << method;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_TRUE(response.headers.empty());
    const std::string_view* body = std::get_if<std::string_view>(&response.body);
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->empty());
  }
  EXPECT_EQ(f.appCalls, 0);
}

TEST(KeepAliveFilter, PathsThatOnlyResemblePingGoToTheApplication) {
  const std::vector<std::vector<std::string>> paths = {
      {"_ping", ""}, {"", "_ping"}, {"_PING"}, {"_ping", "x"}, {"_pingx"}, {}, {""}};
  for (const auto& segments : paths) {
    FilterFixture f;
    f.prepared = Response{
        404, "Not Found", {{"Content-Type", "text/plain"}}, std::string_view("File not found")};
    const Response response = f.get(segments);
    EXPECT_EQ(f.appCalls, 1);
    EXPECT_FALSE(f.flag);
    EXPECT_EQ(response.status, 404);
  }
}

TEST(KeepAliveFilter, HtmlFileIsStreamedWithTheScriptAndWithoutLength) {
  static const std::string page = "<!DOCTYPE html><html><head><title>T</title></head></html>";
  FilterFixture f;
  f.prepared = Response{200,
                        "OK",
                        {{"Content-Type", "text/html"},
                         {"Content-Length", std::to_string(page.size())},
                         {"Cache-Control", "public, max-age=3600"}},
                        std::string_view(page)};
  const Response response = f.get({"doc", "page.html"});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_TRUE(sameHeaders(response.headers, {{"Content-Type", "text/html"},
                                             {"Cache-Control", "public, max-age=3600"}}));
  EXPECT_EQ(streamed(response), withScript(page));
  // The stream reads its source without consuming it, so a second run starts from the first byte
  // again.
  EXPECT_EQ(streamed(response), withScript(page)) << "the body can be produced again";
}

TEST(KeepAliveFilter, HtmlRewriteKeepsStatusAndOtherHeadersInOrder) {
  FilterFixture f;
  f.prepared = Response{404,
                        "Not Found",
                        {{"X-A", "1"},
                         {"content-length", "9"},
                         {"Content-Type", "text/html; charset=utf-8"},
                         {"CONTENT-LENGTH", "9"},
                         {"X-B", "2"}},
                        std::string("<p>no</p>")};
  const Response response = f.get({"x"});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Not Found");
  EXPECT_TRUE(
      sameHeaders(response.headers,
                  {{"X-A", "1"}, {"Content-Type", "text/html; charset=utf-8"}, {"X-B", "2"}}));
  EXPECT_EQ(streamed(response), std::string("<p>no</p>") + std::string(kKeepAliveScript));
}

TEST(KeepAliveFilter, LargeInMemoryBodiesAreNeverCopied) {
  static const std::string viewed = "<head>" + mixedText(100000);
  std::string owned = "<head>" + mixedText(100000);
  // Taken before the string is moved. A string this long hands over its heap buffer on a move, so
  // the address stays the same through the response and into the shared source; a copy along the
  // way would change it.
  const char* ownedBytes = owned.data();

  FilterFixture f;
  f.prepared = Response{200, "OK", {{"Content-Type", "text/html"}}, std::string_view(viewed)};
  Response fromView = f.get({"a.html"});
  // Good for one request only, as the call moves the captured string out.
  Handler ownedFilter = keepAliveFilter(f.flag, [&owned](const Request&) {
    return Response{200, "OK", {{"Content-Type", "text/html"}}, std::move(owned)};
  });
  Response fromOwned = ownedFilter(Request{});

  for (auto [response, bytes] :
       {std::pair{&fromView, viewed.data()}, std::pair{&fromOwned, ownedBytes}}) {
    RecordingSink sink;
    std::get<BodyStream>(response->body)(sink);
    // The first piece of 32760 bytes becomes three writes: "<head>", the script and the other
    // 32754 bytes. Later pieces pass whole, which makes six writes for a body of this size.
    ASSERT_GE(sink.writeStarts.size(), 3u);
    EXPECT_EQ(sink.writeStarts.front(), bytes);
    EXPECT_EQ(sink.writeStarts[2], bytes + 6);  // after "<head>" and the script
    EXPECT_EQ(sink.log.size(), viewed.size() + kKeepAliveScript.size());
  }
}

TEST(KeepAliveFilter, StreamedHtmlKeepsItsFlushes) {
  FilterFixture f;
  f.prepared = Response{200, "OK", {{"Content-Type", "text/html"}}, BodyStream([](Sink& out) {
                          out.write("<he");
                          out.flush();
                          out.write("ad>body");
                          out.flush();
                        })};
  // Three bytes are held when the first flush comes, so it is logged ahead of "<head>"; by the
  // second one nothing is held and it stays behind "body".
  EXPECT_EQ(streamed(f.get({"s"})), "|F|<head>" + std::string(kKeepAliveScript) + "body|F|");
}

TEST(KeepAliveFilter, GzipHtmlIsDecodedAndSentPlain) {
  const std::string page = "<html><head><title>z</title></head>" + mixedText(70000);
  const std::string packed = gzip({page});
  FilterFixture f;
  f.prepared = Response{200,
                        "OK",
                        {{"Content-Type", "text/html"},
                         {"content-encoding", "gzip"},
                         {"Content-Length", std::to_string(packed.size())},
                         {"Vary", "Accept-Encoding"}},
                        packed};
  const Response response = f.get({"z.html"});
  EXPECT_TRUE(
      sameHeaders(response.headers, {{"Content-Type", "text/html"}, {"Vary", "Accept-Encoding"}}));
  EXPECT_EQ(streamed(response), withScript(page));

  f.prepared.body = std::string_view();
  EXPECT_EQ(streamed(f.get({"empty.html"})), kKeepAliveScript);

  f.prepared.body = std::string("not gzip at all");
  const Response damaged = f.get({"bad.html"});
  EXPECT_THROW(streamed(damaged), std::runtime_error);
}

TEST(KeepAliveFilter, HtmlUnderAnotherEncodingIsLeftAlone) {
  static const std::string bytes = "\x1b\x02 compressed somehow";
  // The last case loses its "gzip" header in the filter's working copy, but "br" remains, so the
  // original response goes back with both headers and its length.
  const std::vector<Headers> cases = {
      {{"Content-Type", "text/html"}, {"Content-Encoding", "br"}, {"Content-Length", "21"}},
      {{"Content-Type", "text/html"}, {"Content-Encoding", "GZIP"}},
      {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip, br"}},
      {{"Content-Type", "text/html"}, {"Content-Encoding", "br"}, {"Content-Encoding", "gzip"}},
  };
  for (const Headers& headers : cases) {
    FilterFixture f;
    f.prepared = Response{200, "OK", headers, std::string_view(bytes)};
    const Response response = f.get({"p.html"});
    EXPECT_TRUE(sameHeaders(response.headers, headers));
    const std::string_view* body = std::get_if<std::string_view>(&response.body);
    ASSERT_NE(body, nullptr);
    // An equal address shows that the very same bytes come back, not a rebuilt body.
    EXPECT_EQ(body->data(), bytes.data());
  }
}

TEST(KeepAliveFilter, NonHtmlResponsesPassUntouched) {
  static const std::string png = "\x89PNG....";
  const Headers imageHeaders = {{"Content-Type", "image/png"}, {"Content-Length", "8"}};
  FilterFixture f;

  f.prepared = Response{200, "OK", imageHeaders, std::string_view(png)};
  Response response = f.get({"a.png"});
  EXPECT_TRUE(sameHeaders(response.headers, imageHeaders));
  ASSERT_TRUE(std::holds_alternative<std::string_view>(response.body));
  EXPECT_EQ(std::get<std::string_view>(response.body).data(), png.data());

  f.prepared = Response{405,
                        "Method Not Allowed",
                        {{"Content-Type", "text/plain"}},
                        std::string("Only GET is supported")};
  response = f.get({"a.html"});
  EXPECT_EQ(response.status, 405);
  ASSERT_TRUE(std::holds_alternative<std::string>(response.body));
  EXPECT_EQ(std::get<std::string>(response.body), "Only GET is supported");

  f.prepared = Response{200, "OK", {}, BodyStream([](Sink& out) { out.write("<head>"); })};
  response = f.get({"untyped"});
  EXPECT_EQ(streamed(response), "<head>");
}

// An exception from the application leaves the filter during the request itself, unlike a gzip
// error, which waits until the body is streamed.
TEST(KeepAliveFilter, ApplicationFailuresReachTheServer) {
  std::atomic<bool> flag{false};
  Handler filter =
      keepAliveFilter(flag, [](const Request&) -> Response { throw std::runtime_error("site"); });
  Request request;
  request.segments = {"index.html"};
  EXPECT_THROW(filter(request), std::runtime_error);
}

}  // namespace
}  // namespace helpsite
