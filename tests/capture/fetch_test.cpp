/*
 * Runs fetch_capture_url against local HTTP servers whose replies are scripted, and checks the
 * returned body, final address and content type or the exact error text. A test queues its replies
 * before it fetches, and they are used up in queue order, so the order of pushes has to match the
 * order of fetches. What the server recorded then shows what was really sent. The size and time
 * tests pick their numbers so that the wrong kind of failure would give a different message or
 * error code.
 */
#include "capture/fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/http_stand_in.h"

namespace vellumio::capture {
namespace {

using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::ScriptedChunk;
using testing::ScriptedResponse;

TEST(FetchCaptureUrl, RedirectIdentityAndContentType) {
  HttpStandIn first, second;
  ScriptedResponse moved;
  moved.status = 301;
  // The redirect leads to a second server, so the request recorded there proves that the fetch
  // followed it, and final_url has to name the second address.
  moved.headers = {{"Location", second.url("/article")}};
  first.push(moved);
  second.push(ScriptedResponse::text(200, "<p>hi</p>", "text/html; charset=utf-8"));
  auto r = fetch_capture_url(first.url("/start"));
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(r->final_url, second.url("/article"));
  EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(r->bytes, "<p>hi</p>");
  ASSERT_EQ(second.request_count(), 1u);
  auto sent = second.requests().front();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.header("User-Agent"), "Mozilla/5.0 (X11; Linux x86_64) VellumioCapture/1.11.16");
  EXPECT_EQ(sent.header("Accept"), "*/*");
}

TEST(FetchCaptureUrl, ContentTypeFallback) {
  struct Case {
    std::optional<std::string> header;
    std::string expected;
  } cases[] = {
      {std::nullopt, "application/octet-stream"},
      {"text/plain;\tcharset=\"x\"", "text/plain;\tcharset=\"x\""},
      {"text/html; charset=\x80", "application/octet-stream"},
      {"text/html\x7F", "application/octet-stream"},
  };
  // A tab and printable ASCII pass through unchanged. A byte of 0x80, a DEL (0x7F) or a missing
  // header turns the whole value into application/octet-stream; the good part before the bad byte
  // is not kept.
  for (const auto& c : cases) EXPECT_EQ(capture_content_type(c.header), c.expected);

  HttpStandIn server;
  ScriptedResponse odd = ScriptedResponse::text(200, "x", "text/html; charset=\x80");
  server.push(odd);
  ScriptedResponse bare = ScriptedResponse::text(200, "y");
  // Drops the headers the helper filled in, so the reply carries no Content-Type at all.
  bare.headers.clear();
  server.push(bare);
  auto high = fetch_capture_url(server.url("/high"));
  ASSERT_TRUE(high) << high.error().full_message();
  EXPECT_EQ(high->content_type, "application/octet-stream");
  auto missing = fetch_capture_url(server.url("/none"));
  ASSERT_TRUE(missing) << missing.error().full_message();
  EXPECT_EQ(missing->content_type, "application/octet-stream");
  EXPECT_EQ(missing->bytes, "y");
}

TEST(FetchCaptureUrl, FailuresNameTheUrlAsPassed) {
  HttpStandIn server, target;
  const std::string url = server.url("/page?q=1");
  // One byte past the cap: 10485760 + 1 = 10485761, the length quoted in the last message of the
  // table.
  std::string over(kFetchSizeCap + 1, 'x');
  struct Case {
    ScriptedResponse response;
    std::string message;
  } cases[] = {
      {ScriptedResponse::text(403, std::string(64 * 1024, 'n')),
       "fetch " + url + ": HTTP 403 Forbidden"},
      {ScriptedResponse::text(404, ""), "fetch " + url + ": HTTP 404 Not Found"},
      {ScriptedResponse::text(599, "odd"), "fetch " + url + ": HTTP 599 <unknown status code>"},
      {[&] {
         ScriptedResponse r = ScriptedResponse::text(200, over);
         r.cut_after = 1024;  // announce the length, send the first bytes only
         return r;
       }(),
       "fetch " + url + ": size cap 10485760 bytes exceeded (Content-Length 10485761)"},
  };
  // All cases share one address, so each reply is queued just before its own fetch to keep it
  // paired with its message.
  for (auto& c : cases) {
    server.push(c.response);
    auto r = fetch_capture_url(url);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().full_message(), c.message);
  }
  // A redirect's target that fails is still reported under the first address.
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", target.url("/gone")}};
  server.push(moved);
  target.push(ScriptedResponse::text(410, "gone"));
  auto r = fetch_capture_url(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "fetch " + url + ": HTTP 410 Gone");

  // Text that does not parse as an address gets a message without the "fetch <url>:" prefix that
  // the failures above carry.
  auto invalid = fetch_capture_url("not a url");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().full_message(), "invalid URL: contains white space");
}

TEST(FetchCaptureUrl, BodyOfExactlyTheCapIsAccepted) {
  HttpStandIn server;
  // The cap is inclusive: 10485760 bytes pass here, while 10485761 fail in the test above.
  server.push(ScriptedResponse::text(200, std::string(kFetchSizeCap, 'a'), "application/pdf"));
  auto r = fetch_capture_url(server.url("/big.pdf"));
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(r->bytes.size(), kFetchSizeCap);
  EXPECT_EQ(r->content_type, "application/pdf");
}

TEST(FetchCaptureUrl, StreamedBodyStopsAtTheCap) {
  HttpStandIn server;
  ScriptedResponse chunked = ScriptedResponse::text(200, "");
  const std::string mib(1 << 20, 'z');
  // Ten chunks of 1048576 bytes make 10485760, exactly the cap, so the single "!" after them is
  // the first byte too many.
  for (int i = 0; i < 10; ++i) chunked.chunks.push_back({mib});
  chunked.chunks.push_back({"!"});
  // The rest of the 11 MB would come only much later: a fetch that waited for the whole body
  // before checking would end with the time limit instead of the cap.
  chunked.chunks.push_back({std::string(1 << 20, 'z'), 10min});
  server.push(chunked);
  const std::string url = server.url("/stream");
  // Five minutes is shorter than the last chunk's ten-minute delay, so waiting for that chunk
  // would end in a timeout and a different error.
  auto r = fetch_capture_url(url, FetchLimits{.total = 5min});
  ASSERT_FALSE(r);
  // There is no Content-Length part in this message, because the excess is found by counting bytes
  // as they arrive.
  EXPECT_EQ(r.error().full_message(), "fetch " + url + ": size cap 10485760 bytes exceeded");
}

TEST(FetchCaptureUrl, StallEndsWithTheTimeLimit) {
  // Pins the defaults that callers get when they pass no limits: 30 seconds and 10 * 1024 * 1024 =
  // 10485760 bytes.
  EXPECT_EQ(FetchLimits{}.total, std::chrono::milliseconds(30s));
  EXPECT_EQ(FetchLimits{}.size_cap, 10'485'760u);
  HttpStandIn server;
  ScriptedResponse partial;
  // The first bytes arrive at once and the rest after ten minutes, so the limit must also cover
  // the body and not just the wait for a reply.
  partial.chunks = {{"<html>"}, {"never", 10min}};
  server.push(partial);
  ScriptedResponse silent;
  silent.stall = true;
  server.push(silent);
  for (std::string_view path : {"/partial", "/silent"}) {
    auto r = fetch_capture_url(server.url(path), FetchLimits{.total = 300ms});
    ASSERT_FALSE(r) << path;
    // The error carries a standard code, so a caller can recognise a timeout without reading the
    // message.
    EXPECT_EQ(r.error().code(), std::make_error_code(std::errc::timed_out)) << path;
  }
}

// The environment's proxy settings reach the fetch: a fixed public address goes to the
// stand-in as a proxy-form request.
TEST(FetchCaptureUrl, HonoursTheEnvironmentsProxy) {
  HttpStandIn proxy;
  proxy.set_handler([](const testing::RecordedRequest& req) {
    // A client that talks to an HTTP proxy puts the full address in the request line. A request in
    // another form gets the 502 and fails the fetch.
    if (req.target == "http://www.youtube.com/watch?v=abc")
      return ScriptedResponse::text(200, "watch page", "text/html");
    return ScriptedResponse::text(502, "unexpected " + req.target);
  });
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  auto r = fetch_capture_url("http://www.youtube.com/watch?v=abc");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(r->bytes, "watch page");
  EXPECT_EQ(r->final_url, "http://www.youtube.com/watch?v=abc");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests().front().header("Host"), "www.youtube.com");
}

}  // namespace
}  // namespace vellumio::capture
