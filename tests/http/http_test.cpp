/*
 * Drives the HTTP client against a local scripted server and checks both ends: what the server
 * recorded and what the call returned. A typical test creates an HttpStandIn, pushes its answers,
 * builds a Request with the options under test, calls send, and then reads the result. An HTTP
 * error status still counts as a result with a status; a failed result means a refused request, a
 * broken or timed-out transfer, a size limit or a cancellation. The HttpText tests need no server
 * and feed tables of inputs to the text helpers. The log level is shared by the whole program, so
 * tests that change it set it back before they end.
 */
#include "util/http/http.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::http {
namespace {

using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::ScriptedChunk;
using testing::ScriptedResponse;

// Both directions are checked: the answers as the caller sees them, then the requests as the
// server recorded them.
TEST(HttpSend, JsonAndRawPostsArriveByteForByte) {
  HttpStandIn server;
  // Pushed answers are used up in order, so the JSON post gets the 201 and the raw post gets the
  // 200. They have to be queued before the requests go out.
  server.push(ScriptedResponse::json(201, R"({"ok":true})"));
  server.push(ScriptedResponse::text(200, "fine"));

  auto json_req = Request::post_json(server.url("/v1/items?x=1&y=a%20b"), R"({"a":[1,2]})");
  json_req.headers.push_back({"X-Trace", "t-1"});
  // The lower-case name is deliberate: the search through the recorded names below is
  // case-sensitive, so it would miss a header whose spelling had been normalised on the way.
  json_req.headers.push_back({"authorization", "Bearer k"});
  auto r1 = send(json_req);
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_EQ(r1->status, 201);
  EXPECT_EQ(r1->body, R"({"ok":true})");
  EXPECT_EQ(r1->header("content-type"), "application/json");

  // The explicit length is needed because the text begins with a zero byte; without it the string
  // would be empty. The 11 bytes are 3 binary ones, a space and the 7 letters of "payload".
  std::string raw("\x00\x01\xff payload", 11);
  auto r2 = send(Request::post(server.url("/raw"), raw));
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(r2->text(), "fine");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/items?x=1&y=a%20b");
  EXPECT_EQ(reqs[0].body, R"({"a":[1,2]})");
  // The caller's headers go out in the order given, names as written.
  std::vector<std::string> names;
  for (const auto& [k, v] : reqs[0].headers) names.push_back(k);
  auto at = [&](std::string_view n) {
    // A missing name yields names.size(), larger than the index of a header that was sent. The
    // last name of the chain, "authorization", would therefore pass the order checks even if
    // absent.
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_LT(at("Content-Type"), at("X-Trace"));
  EXPECT_LT(at("X-Trace"), at("authorization"));
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].body, raw);
  // A raw body carries no content type of its own.
  EXPECT_FALSE(reqs[1].has_header("content-type"));
}

// Covers both kinds of file part, bytes held in memory and a file read from disk, mixed with plain
// text parts, so that a reordering by kind would show up.
TEST(HttpSend, MultipartKeepsPartOrderAndBareTextParts) {
  HttpStandIn server;
  testing::TempDir dir;
  // The name on disk is clip.wav while the part is declared as b.wav, which shows that the
  // announced file name comes from the request and not from the path.
  testing::write_file(dir / "clip.wav", "RIFF-from-disk");
  // The length of 10 keeps the zero byte in the middle: 4 letters, 2 binary bytes, 4 letters. Cut
  // at the zero, the part would hold only "RIFF".
  std::string audio("RIFF\x00\x01wave", 10);
  auto req = Request::post_form(
      server.url("/upload"),
      {FormPart::text("model", "whisper-1"), FormPart::file("file", "a.wav", "audio/wav", audio),
       FormPart::text("language", "de"),
       FormPart::file_at("extra", dir / "clip.wav", "b.wav", "audio/x-wav")});
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().message();

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string ct = reqs[0].header("content-type");
  ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;
  auto parts = testing::parse_multipart(reqs[0].body, testing::multipart_boundary(ct));
  ASSERT_TRUE(parts);
  // A fatal check, because the loop below indexes the parsed parts by the position in the wanted
  // list.
  ASSERT_EQ(parts->size(), 4u);
  struct Want {
    std::string name;
    // An empty optional means the attribute must be absent, which is not the same as present and
    // empty. Text parts must carry neither a file name nor a content type.
    std::optional<std::string> file_name, type;
    std::string data;
  };
  std::vector<Want> want = {{"model", std::nullopt, std::nullopt, "whisper-1"},
                            {"file", "a.wav", "audio/wav", audio},
                            {"language", std::nullopt, std::nullopt, "de"},
                            {"extra", "b.wav", "audio/x-wav", "RIFF-from-disk"}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ((*parts)[i].name, want[i].name);
    EXPECT_EQ((*parts)[i].file_name, want[i].file_name);
    EXPECT_EQ((*parts)[i].content_type, want[i].type);
    EXPECT_EQ((*parts)[i].data, want[i].data);
  }
  // Byte for byte: a text part is nothing but its disposition line.
  std::string b = "--" + testing::multipart_boundary(ct);
  // The boundary differs from run to run as far as this test cares, so it is taken from the
  // Content-Type header and the expected body is built around it. Every part opens with the
  // boundary line, and the closing one has two extra dashes.
  EXPECT_EQ(reqs[0].body,
            b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" + b +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
                "Content-Type: audio/wav\r\n\r\n" +
                audio + "\r\n" + b +
                "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n" + b +
                "\r\nContent-Disposition: form-data; name=\"extra\"; filename=\"b.wav\"\r\n"
                "Content-Type: audio/x-wav\r\n\r\nRIFF-from-disk\r\n" +
                b + "--\r\n");
}

// The receiver is given raw bytes, not decoded text, so a chunk may end in the middle of a UTF-8
// character and only the joined chunks are valid text.
TEST(HttpSend, StreamedChunksSplitInsideACharacterArriveWholeAndInOrder) {
  HttpStandIn server;
  std::string text = "naïve café — 日本語 done";
  ScriptedResponse resp;
  resp.headers = {{"Content-Type", "text/event-stream"}};
  // Cut inside "ï", inside "—" and inside "本", with pauses so they arrive apart.
  size_t a = text.find("ï") + 1, b = text.find("—") + 2, c = text.find("本") + 1;
  resp.chunks = {{text.substr(0, a)},
                 {text.substr(a, b - a), 30ms},
                 {text.substr(b, c - b), 30ms},
                 {text.substr(c), 30ms}};
  server.push(resp);

  std::vector<std::string> got;
  auto req = Request::get(server.url("/stream"));
  req.on_chunk = [&](std::string_view chunk) {
    got.emplace_back(chunk);
    // Returning true keeps the transfer going; returning false ends it with an error.
    return true;
  };
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  // With a receiver set, a successful body goes to it alone and is not collected a second time in
  // the response.
  EXPECT_TRUE(r->body.empty());
  std::string joined;
  for (const auto& g : got) joined += g;
  EXPECT_EQ(joined, text);
  // The exact number of chunks is left open, since the network may join neighbouring pieces. At
  // least two proves that the body was handed over while it was still arriving.
  EXPECT_GE(got.size(), 2u);
}

TEST(HttpSend, ErrorAnswersAreCollectedEvenWhenStreaming) {
  HttpStandIn server;
  server.push(ScriptedResponse::text(503, "try later"));
  int calls = 0;
  auto req = Request::get(server.url("/"));
  // The counter goes up before the comparison, so this receiver would accept whatever it is given.
  // That leaves the status as the only reason for it not being called.
  req.on_chunk = [&](std::string_view) { return ++calls > 0; };
  auto r = send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "try later");
  EXPECT_EQ(calls, 0);
}

// The same option is set for both requests, to show that it acts on the error answer alone: the
// 403 loses its 1 MiB body, while the 200 keeps "fine".
TEST(HttpSend, SkippedErrorBodyGivesStatusAndHeadersOnly) {
  HttpStandIn server;
  ScriptedResponse forbidden = ScriptedResponse::text(403, std::string(1 << 20, 'x'));
  forbidden.headers.push_back({"X-Why", "rules"});
  server.push(forbidden);
  server.push(ScriptedResponse::text(200, "fine"));
  // The order has to match the order of the two pushes above, since the expected status also
  // decides which body is wanted.
  for (int expected : {403, 200}) {
    auto req = Request::get(server.url("/"));
    req.skip_error_body = true;
    auto r = send(req);
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_EQ(r->status, expected);
    EXPECT_EQ(r->body, expected == 200 ? "fine" : "");
    if (expected == 403) {
      EXPECT_EQ(r->header("x-why"), "rules");
    }
  }
}

// Combines skip_body with a redirect, so the head of the 302 must not be mistaken for the end of
// the request; the result has to describe the second server's answer.
TEST(HttpSend, SkippedBodyEndsEveryAnswerAtItsHead) {
  HttpStandIn first, second;
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", second.url("/file")}};
  first.push(moved);
  // Far more than the collected-body limit: reading it would fail the request.
  ScriptedResponse huge;
  huge.generated_bytes = size_t{64} << 20;
  huge.headers = {{"Content-Type", "audio/mpeg"}};
  second.push(huge);
  auto req = Request::get(first.url("/start"));
  req.follow_redirects = true;
  req.skip_body = true;
  // The answer announces 67108864 bytes against this limit of 1024. Success therefore shows that
  // neither the body nor its announced length is held against the limit when the body is skipped.
  req.max_answer_bytes = 1024;
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->header("content-type"), "audio/mpeg");
  // The announced length survives although no body was read, so a caller can learn the size of a
  // file without fetching it.
  EXPECT_EQ(r->header("content-length"), std::to_string(size_t{64} << 20));
  EXPECT_EQ(r->final_url, second.url("/file"));
}

// Two servers are used so that the final address differs in its port as well as its path, and the
// query in the Location header must be kept.
TEST(HttpSend, FinalUrlFollowsRedirects) {
  HttpStandIn first, second;
  ScriptedResponse moved;
  moved.status = 301;
  moved.headers = {{"Location", second.url("/there?x=1")}};
  first.push(moved);
  second.push(ScriptedResponse::text(200, "here"));
  auto req = Request::get(first.url("/here"));
  req.follow_redirects = true;
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(r->body, "here");
  EXPECT_EQ(r->final_url, second.url("/there?x=1"));
  auto plain = send(Request::get(second.url("/again")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->final_url, second.url("/again"));
}

TEST(HttpSend, ReceiverCanStopTheTransfer) {
  HttpStandIn server;
  ScriptedResponse resp;
  resp.chunks = {{"first"}, {"second", 20ms}, {"third", 20ms}};
  server.push(resp);
  int calls = 0;
  auto req = Request::get(server.url("/"));
  // The first call raises the counter to 1, and 1 < 1 is false, so the transfer is stopped at the
  // first chunk. The count of 1 below shows that the receiver is not called again after its
  // refusal.
  req.on_chunk = [&](std::string_view) { return ++calls < 1; };
  auto r = send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "transfer stopped by the body receiver");
  EXPECT_EQ(calls, 1);
}

TEST(HttpSend, TransportFailures) {
  // A body cut off mid-way.
  {
    HttpStandIn server;
    ScriptedResponse cut = ScriptedResponse::text(200, std::string(1000, 'x'));
    // The headers promise 1000 bytes but the connection ends after 100, so the client can tell
    // that the body is incomplete.
    cut.cut_after = 100;
    server.push(cut);
    auto r = send(Request::get(server.url("/cut")));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    // A broken transfer must stay distinct from a cancelled one, because callers can tell the two
    // apart only by the code.
    EXPECT_NE(r.error().code(), std::make_error_code(std::errc::operation_canceled));
  }
  // The same cut answers, for a caller that keeps the answer: the status and headers come back
  // with the failure in place of the body; a connection that fails before any answer stays a
  // transport failure.
  for (int status : {200, 401}) {
    HttpStandIn server;
    ScriptedResponse cut = ScriptedResponse::text(status, std::string(1000, 'x'));
    cut.cut_after = 100;
    server.push(cut);
    auto req = Request::get(server.url("/cut"));
    req.keep_answer_on_body_error = true;
    auto r = send(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, status);
    // The 100 bytes that did arrive are dropped, so a caller never takes a partial body for a
    // whole one; body_error is what tells this apart from an answer that was empty.
    EXPECT_EQ(r->body, "");
    ASSERT_TRUE(r->body_error);
    EXPECT_FALSE(r->body_error->message().empty());
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  }
  {
    auto req = Request::get(HttpStandIn::unreachable_url("/"));
    // The option can only keep an answer that has begun. With no status received there is nothing
    // to return, so the result is a plain failure.
    req.keep_answer_on_body_error = true;
    EXPECT_FALSE(send(req));
  }
  // A server that never answers, against a short inactivity limit (checked by our own loop)
  // and against a total limit (enforced by curl).
  for (bool inactivity : {true, false}) {
    HttpStandIn server;
    ScriptedResponse stall;
    stall.stall = true;
    server.push(stall);
    auto req = Request::get(server.url("/stall"));
    (inactivity ? req.timeouts.inactivity : req.timeouts.total) = 300ms;
    auto r = send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), std::make_error_code(std::errc::timed_out)) << r.error().message();
  }
  // Nobody listening: curl's own description comes back.
  {
    auto r = send(Request::get(HttpStandIn::unreachable_url("/")));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("127.0.0.1"), std::string::npos) << r.error().message();
  }
}

TEST(HttpSend, StopTokenCancelsAStalledTransfer) {
  HttpStandIn server;
  ScriptedResponse stall;
  stall.stall = true;
  // A fallback is not used up as a pushed answer is, so the second request below would stall as
  // well if its stopped token were ignored.
  server.set_fallback(stall);
  std::stop_source source;
  auto req = Request::get(server.url("/stall"));
  req.stop = source.get_token();
  std::thread stopper([&] {
    // Waiting until the server has seen the request makes the stop land in the middle of a
    // transfer. Stopping earlier would only test the case of a token that is already stopped.
    server.wait_for_requests(1);
    source.request_stop();
  });
  auto r = send(req);
  // The join comes before the fatal check, because leaving the test with a joinable thread would
  // end the whole program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "request cancelled");
  EXPECT_EQ(r.error().code(), std::make_error_code(std::errc::operation_canceled));

  // A token stopped before the call sends nothing that completes.
  auto again = Request::get(server.url("/stall"));
  // A stop source cannot be reset, so this token is already stopped when send is called.
  again.stop = source.get_token();
  EXPECT_FALSE(send(again));
}

// Defaults are matched against the request's headers without regard to case. X-Title is dropped in
// favour of x-title, which keeps its own spelling and its place among the request's headers, after
// Content-Type.
TEST(HttpClient, DefaultHeadersComeFirstAndRequestHeadersReplaceThem) {
  HttpStandIn server;
  ClientOptions options;
  options.default_headers = {{"User-Agent", "vellumio-test"},
                             {"Referer", "https://example.invalid/"},
                             {"X-Title", "Vellumio"}};
  Client client(options);
  auto req = Request::post_json(server.url("/c"), "{}");
  req.headers.push_back({"x-title", "Other"});
  ASSERT_TRUE(client.send(req));
  auto got = server.requests().at(0);
  std::vector<std::pair<std::string, std::string>> mine;
  // Host, Accept and Content-Length are left out because they are not set by the test; the
  // remaining headers must match in order, spelling and number.
  for (const auto& h : got.headers)
    if (h.first != "Host" && h.first != "Accept" && h.first != "Content-Length") mine.push_back(h);
  std::vector<std::pair<std::string, std::string>> want = {{"User-Agent", "vellumio-test"},
                                                           {"Referer", "https://example.invalid/"},
                                                           {"Content-Type", "application/json"},
                                                           {"x-title", "Other"}};
  EXPECT_EQ(mine, want);
}

// The client's port, as the server sees it, identifies the connection: three requests through one
// Client share a port, while two calls of the free send function each open their own.
TEST(HttpClient, RequestsThroughOneClientShareAConnection) {
  HttpStandIn server;
  Client client;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send(Request::get(server.url("/a"))));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(send(Request::get(server.url("/b"))));
  std::set<int> client_ports, fresh_ports;
  for (const auto& r : server.requests())
    (r.path() == "/a" ? client_ports : fresh_ports).insert(r.remote_port);
  EXPECT_EQ(client_ports.size(), 1u);
  EXPECT_EQ(fresh_ports.size(), 2u);
}

// The worker threads only count successes and the main thread does the checking after the joins.
// Four threads with five requests each must give 20, so one failed request is enough to fail the
// test.
TEST(HttpClient, SharedClientServesManyThreads) {
  HttpStandIn server;
  Client client;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (auto r = client.send(Request::get(server.url("/p"))); r && r->status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
}

TEST(HttpSend, RefusesBadHeaderValuesAndUrlsBeforeSending) {
  HttpStandIn server;
  log::CaptureSink logs;
  auto req = Request::get(server.url("/h"));
  // The line break would let the value start a second header, X, on the wire. The value also holds
  // a key, so neither the error nor the log may repeat it; the message names the header only.
  req.headers.push_back({"Authorization", "Bearer sk-secret\nX: y"});
  auto r = send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid value for header 'Authorization'");
  EXPECT_FALSE(send(Request::get("not a url")));
  // Checked after both refusals: nothing reached the server, so the header is validated before the
  // request is sent and not while it is being written.
  EXPECT_EQ(server.request_count(), 0u);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find("sk-secret"), std::string::npos);
}

TEST(HttpSend, LogsUrlsWithoutTheirQuery) {
  HttpStandIn server;
  // The level is set before the request so that the line with the URL is written and captured. The
  // address must appear up to its path, while the key in the query must not.
  log::set_level(log::Level::debug);
  log::CaptureSink logs;
  ASSERT_TRUE(send(Request::get(server.url("/q?key=sk-secret"))));
  log::set_level(log::Level::trace);  // back to the floor every test starts from
  EXPECT_TRUE(logs.contains(server.url("/q")));
  EXPECT_FALSE(logs.contains("sk-secret"));
}

TEST(HttpSend, ResponseHeadersInOrderAndTextByCharset) {
  HttpStandIn server;
  ScriptedResponse resp;
  resp.status = 429;
  resp.headers = {
      {"Retry-After", "2"}, {"Content-Type", "text/plain; charset=ISO-8859-1"}, {"X-A", "1"}};
  // The single byte E9 is "é" in ISO-8859-1 but is not valid UTF-8 on its own, so the expected
  // text can only come from honouring the charset in the header.
  resp.body = "caf\xe9";
  server.push(resp);
  auto r = send(Request::get(server.url("/")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  // The positions matter here: the headers are kept as a list in the order received, not sorted or
  // grouped by name.
  EXPECT_EQ(r->headers.at(0), (Header{"Retry-After", "2"}));
  EXPECT_EQ(r->headers.at(2), (Header{"X-A", "1"}));
  EXPECT_EQ(r->text(), "café");
}

// No answer may take the program's memory: a 2xx body past the request's limit stops the
// transfer with a clear error, an error page keeps only its start, and messages quote an
// excerpt with the whole size.
TEST(HttpSend, AnswersAreBoundedBySizeAndErrorPagesCutToAnExcerpt) {
  HttpStandIn server;
  struct Case {
    const char* name;
    int status;
    size_t bytes;
    // No value means that the request sets no limit and the default applies.
    std::optional<size_t> limit;
    bool fails;
  };
  const Case cases[] = {
      {"2xx under its limit", 200, 1 << 20, 2 << 20, false},
      {"2xx over its limit", 200, 3 << 20, 1 << 20, true},
      {"2xx over the default limit", 200, kDefaultAnswerLimit + 1, std::nullopt, true},
      {"error page", 500, 5 << 20, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse r;
    r.status = c.status;
    r.body = "<p>broken</p>";
    // The body text is repeated until this many bytes are sent, which is why the excerpt below
    // begins with one whole "<p>broken</p>" followed by the start of the next.
    r.generated_bytes = c.bytes;
    r.close = true;
    server.push(r);
    Request req = Request::get(server.url("/big"));
    req.max_answer_bytes = c.limit;
    auto got = send(req);
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code(), std::make_error_code(std::errc::file_too_large));
      EXPECT_EQ(got.error().message(),
                fmt::format("The service's answer is larger than {} MiB; the transfer was stopped",
                            c.limit.value_or(kDefaultAnswerLimit) / kMiB));
      // A failed result holds no response, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(got->body.size(), c.bytes);
      EXPECT_FALSE(got->body_cut);
    } else {
      // An error page over its limit is a success with a shortened body. body_cut tells the caller
      // that the body is not complete.
      EXPECT_EQ(got->body.size(), kErrorAnswerLimit);
      EXPECT_TRUE(got->body_cut);
      const std::string quoted = quoted_error_body(*got);
      // The 32 bytes leave room for the note on the size. For 5 MiB the note is an ellipsis of 3
      // bytes plus " (5242880 bytes)", 19 bytes in all.
      EXPECT_LE(quoted.size(), kQuotedServiceTextBytes + 32);
      EXPECT_TRUE(quoted.starts_with("<p>broken</p><p>"));
      // The size quoted is that of the whole answer, 5242880 bytes, and not that of the part that
      // was kept.
      EXPECT_TRUE(quoted.ends_with(fmt::format("\u2026 ({} bytes)", c.bytes))) << quoted;
    }
  }
}

// An answer that dribbles in never trips the inactivity limit; the low-speed limit ends it.
TEST(HttpSend, AnAnswerThatDribblesFailsAtTheLowSpeedLimit) {
  HttpStandIn server;
  ScriptedResponse r;
  r.generated_bytes = 100'000;
  r.trickle = 20ms;  // at most 50 bytes a second, far below the limit below
  r.close = true;
  server.push(r);
  Request req = Request::get(server.url("/slow"));
  // Set far above the running time of the test, so that only the low-speed limit can end the
  // transfer. At most 25 bytes arrive in 500 ms, where 1000 are required.
  req.timeouts.inactivity = 60s;
  req.timeouts.low_speed = LowSpeed{1000, 500ms};
  auto got = send(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), std::make_error_code(std::errc::timed_out));
  EXPECT_EQ(got.error().message(),
            "Operation too slow: fewer than 1000 bytes of the answer arrived in 500 ms");
}

// A refused key is said in words, with where to change it and the service's own message.
TEST(HttpText, KeyRefusalsAndQuotedErrorBodies) {
  Response r;
  r.status = 401;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"error":"invalid key"})";
  EXPECT_TRUE(refuses_credentials(401));
  EXPECT_TRUE(refuses_credentials(403));
  // Only 401 and 403 are about the key; a 400 must not send the user off to change a key that
  // works.
  EXPECT_FALSE(refuses_credentials(400));
  EXPECT_EQ(key_refused_error("Deepgram", 401, "Settings", quoted_error_body(r)).message(),
            "Deepgram refused the API key (401 Unauthorized). Change the key in Settings. The "
            "service said: {\"error\":\"invalid key\"}");
  // With nothing to quote, the sentence about what the service said is left out altogether instead
  // of ending in an empty quotation.
  EXPECT_EQ(key_refused_error("Groq", 403, "Settings", "").message(),
            "Groq refused the API key (403 Forbidden). Change the key in Settings.");
  // The body is still set at this point. The error alone must suppress the quotation, since a body
  // that failed to arrive cannot be trusted to be what the service said.
  r.body_error = Error("connection reset");
  EXPECT_EQ(quoted_error_body(r), "");
}

// Codes outside the table, 0 included, get a fixed placeholder and never an empty text, so that
// status_text always has something to put after the number.
TEST(HttpText, ReasonPhrasesAndStatusText) {
  struct Case {
    int code;
    std::string_view phrase;
  };
  for (auto [code, phrase] :
       {Case{200, "OK"}, Case{400, "Bad Request"}, Case{401, "Unauthorized"},
        Case{404, "Not Found"}, Case{408, "Request Timeout"}, Case{413, "Payload Too Large"},
        Case{422, "Unprocessable Entity"}, Case{428, "Precondition Required"},
        Case{429, "Too Many Requests"}, Case{431, "Request Header Fields Too Large"},
        Case{500, "Internal Server Error"}, Case{502, "Bad Gateway"},
        Case{503, "Service Unavailable"}, Case{504, "Gateway Timeout"},
        Case{511, "Network Authentication Required"}, Case{418, "<unknown status code>"},
        Case{529, "<unknown status code>"}, Case{599, "<unknown status code>"},
        Case{0, "<unknown status code>"}}) {
    EXPECT_EQ(reason_phrase(code), phrase) << code;
  }
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(529), "529 <unknown status code>");
}

// The parameter name and the charset name are matched in any case, quotes are removed and "latin1"
// is accepted as an alias. A missing or unknown charset falls back to UTF-8, and a byte that is
// invalid there becomes U+FFFD, the bytes EF BF BD.
TEST(HttpText, CharsetDecoding) {
  struct Case {
    std::string content_type;
    std::string bytes;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"text/plain", "caf\xc3\xa9", "café"},
           {"text/plain; charset=utf-8", "caf\xc3\xa9", "café"},
           {"text/plain;charset=\"ISO-8859-1\"", "caf\xe9", "café"},
           {"application/json; Charset=latin1", "caf\xe9", "café"},
           {"text/plain; charset=no-such-set", "caf\xc3\xa9", "café"},
           {"", "bad \xff byte", "bad \xef\xbf\xbd byte"},
       }) {
    EXPECT_EQ(decode_text(c.bytes, charset_of(c.content_type)), c.text) << c.content_type;
  }
  // The name comes back in lower case, and parameters before it are passed over. Without a charset
  // the result is empty, which decode_text accepts.
  EXPECT_EQ(charset_of("text/html; q=1; charset=Windows-1252"), "windows-1252");
  EXPECT_EQ(charset_of("text/html"), "");
}

// Tabs, the empty value and bytes above 7F are allowed; line breaks, the zero byte and DEL are
// not. The case with a zero byte needs its explicit length of 3, or it would shrink to a valid
// "a".
TEST(HttpText, HeaderValues) {
  struct Case {
    std::string value;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"Bearer abc", true},
                                         {"a\tb", true},
                                         {"", true},
                                         {"caf\xc3\xa9", true},
                                         {"a\nb", false},
                                         {"a\rb", false},
                                         {std::string("a\0b", 3), false},
                                         {"a\x7f", false}}) {
    EXPECT_EQ(is_valid_header_value(c.value), c.ok) << ::testing::PrintToString(c.value);
  }
}

// These are the rules for HTML forms, which differ from plain percent encoding: a space becomes
// "+", the tilde is escaped and the asterisk is not. Other characters are encoded byte by byte, so
// "é" gives two escapes.
TEST(HttpText, FormEncoding) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"Q3 plan", "Q3+plan"},
                                         {"&", "%26"},
                                         {"é", "%C3%A9"},
                                         {"a*b-c.d_e", "a*b-c.d_e"},
                                         {"~/+=?", "%7E%2F%2B%3D%3F"},
                                         {"", ""}}) {
    EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
  }
  // Names and values are encoded one by one before being joined, so the "=" and "&" between them
  // stay literal while the colon inside a value becomes %3A.
  EXPECT_EQ(form_urlencode({{"model", "nova-3"}, {"keywords", "Q3 plan:2"}}),
            "model=nova-3&keywords=Q3+plan%3A2");
}

// A host with a port but no scheme is refused, as is white space anywhere in the address; a query
// is allowed.
TEST(HttpText, AbsoluteUrlCheck) {
  struct Case {
    std::string url;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"listen", false},
                                         {"127.0.0.1:9/listen", false},
                                         {"http://127.0.0.1:9/listen", true},
                                         {"https://api.example.invalid/v1?x=1", true},
                                         {"http://127.0.0.1:9/a b", false},
                                         {"", false}}) {
    EXPECT_EQ(check_absolute_url(c.url).has_value(), c.ok) << c.url;
  }
}

// The query, the fragment and the user and password are removed. An "@" counts as the end of the
// user part only ahead of the path, so "/a@b" is left alone.
TEST(HttpText, UrlForLog) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c :
       std::vector<Case>{{"https://h.invalid/v1/chat?key=secret", "https://h.invalid/v1/chat"},
                         {"https://user:pw@h.invalid/p#frag", "https://h.invalid/p"},
                         {"http://127.0.0.1:9", "http://127.0.0.1:9"},
                         {"https://h.invalid/a@b", "https://h.invalid/a@b"}}) {
    EXPECT_EQ(url_for_log(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vellumio::http

namespace vellumio::http {
namespace {

using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Mixes successes, a timeout, an invalid URL and a cancelled request in one batch, to show that a
// failure stays in its own slot and that out[i] belongs to reqs[i].
TEST(HttpSendAll, EachRequestEndsOnItsOwnInRequestOrder) {
  HttpStandIn server;
  // The answer is chosen by path rather than queued, so the test does not depend on the order in
  // which the requests reach the server. The echoed first three bytes tie an answer to its
  // request.
  server.set_handler([](const RecordedRequest& r) {
    if (r.path() == "/slow") {
      ScriptedResponse s;
      s.stall = true;
      return s;
    }
    if (r.path() == "/teapot") return ScriptedResponse::text(418, "short and stout");
    return ScriptedResponse::text(200, "fine " + r.body.substr(0, 3));
  });
  std::stop_source cancelled;
  cancelled.request_stop();

  std::vector<Request> reqs;
  reqs.push_back(Request::post(server.url("/ok"), "one"));
  reqs.push_back(Request::post(server.url("/slow"), "two"));
  // The timeout belongs to this request alone. The other stalled request has no such limit and
  // must end through its stop token instead.
  reqs.back().timeouts.total = 300ms;
  reqs.push_back(Request::post("not a url", "three"));
  reqs.push_back(Request::post(server.url("/teapot"), "four"));
  reqs.push_back(Request::post(server.url("/slow"), "five"));
  reqs.back().stop = cancelled.get_token();
  // A large raw body sent at once, without waiting for "100 Continue"; its path stays out of the
  // log.
  reqs.push_back(Request::post(server.url("/ok/secret-path"), std::string(2 << 20, 'x')));
  reqs.back().expect_continue = false;
  reqs.back().url_is_secret = true;

  log::set_level(log::Level::debug);
  log::CaptureSink log;
  Client client;
  auto out = client.send_all(reqs);
  // The variable log does not get in the way here, because a name in front of "::" is looked up
  // only among namespaces, types and templates.
  log::set_level(log::Level::trace);  // back to the floor every test starts from
  ASSERT_EQ(out.size(), reqs.size());
  ASSERT_TRUE(out[0]) << out[0].error().message();
  EXPECT_EQ(out[0]->body, "fine one");
  ASSERT_FALSE(out[1]);
  EXPECT_EQ(out[1].error().code(), std::make_error_code(std::errc::timed_out));
  ASSERT_FALSE(out[2]);
  EXPECT_EQ(out[2].error().message(), "invalid URL: contains white space");
  ASSERT_TRUE(out[3]);
  EXPECT_EQ(out[3]->status, 418);
  // A 418 is an answer like any other: the server replied, so the slot holds a response and not an
  // error.
  EXPECT_EQ(out[3]->text(), "short and stout");
  ASSERT_FALSE(out[4]);
  EXPECT_EQ(out[4].error().code(), std::make_error_code(std::errc::operation_canceled));
  ASSERT_TRUE(out[5]) << out[5].error().message();
  EXPECT_EQ(out[5]->body, "fine xxx");

  for (const auto& r : server.requests()) {
    if (r.path() != "/ok/secret-path") continue;
    EXPECT_EQ(r.body.size(), size_t(2 << 20));
    EXPECT_FALSE(r.has_header("expect"));
  }
  // For a secret URL the log line is reduced to the method, the host and the status, so the
  // request can still be seen without its path.
  EXPECT_TRUE(log.contains("[http] POST 127.0.0.1 -> 200"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("secret-path"), std::string::npos);

  // Nothing to send gives nothing back.
  EXPECT_TRUE(send_all({}).empty());
}

}  // namespace
}  // namespace vellumio::http
