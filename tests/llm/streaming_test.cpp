/*
 * Drives the streaming chat client against a local scripted HTTP server and checks both what
 * arrives piece by piece and what is returned at the end. The first tests call the client directly
 * with chosen chunk boundaries, statuses and cut connections. The fixture tests go through
 * template resolution as well: settings pick a provider, model and key, a template file supplies
 * the system prompt, and deltas travel through a handler to an overlay window. That overlay is a
 * real application object on a headless shell, whose output is read back through a pipe. Responses
 * must be queued on the server before the call that uses them.
 */
#include "llm/streaming.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "actions/routing/polish.h"
#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "llm/template_fixture.h"
#include "settings/app_settings.h"
#include "support/http_stand_in.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::ScriptedChunk;
using testing::ScriptedResponse;
using testing_support::TemplateDir;

// Builds one event line as a model service would send it: data("Hel") gives data:
// {"choices":[{"delta":{"content":"Hel"}}]} and a line feed. The content must be valid UTF-8,
// since dump throws otherwise; a test that needs half a character has to split the finished line
// instead.
std::string data(std::string_view content) {
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() +
         "\n";
}

// The strings stay separate chunks, so a caller decides where a line or a character is broken in
// transit.
ScriptedResponse stream_of(std::vector<std::string> chunks) {
  ScriptedResponse r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  for (auto& c : chunks) r.chunks.push_back(ScriptedChunk{std::move(c), 5ms});
  return r;
}

settings::PostProcessProvider provider(std::string base_url, bool managed = false) {
  settings::PostProcessProvider p;
  // The id is also the key under which the fixture's settings store the model and API key, so
  // changing it here means changing it there.
  p.id = managed ? "vellumio" : "stream-test";
  p.label = p.id;
  p.base_url = std::move(base_url);
  p.requires_api_key = false;
  p.managed_by_vellumio = managed;
  return p;
}

TEST(StreamChatCompletion, StreamTable) {
  HttpStandIn server;
  std::string cafe = data("caf\u00e9");
  // Works because dump writes "é" as its two raw bytes and not as an escape; the search for the
  // first byte would otherwise find nothing.
  size_t split = cafe.find("\xc3") + 1;  // between the two bytes of "é"
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> deltas;
    // On success the whole returned text must match. On failure this is only the start of the
    // message, as the JSON parser's own wording may follow.
    std::string text;  // or the error
    bool ok = true;
  };
  // Deltas and the final text can differ: the think block reaches the callback as it streams, and
  // only the returned text is scrubbed. Empty, null and absent content cause no callback, and an
  // empty choices array is accepted, whereas a missing one is an error. A broken line ends the
  // stream, so "first" is delivered and "never" is not.
  std::vector<Case> cases = {
      {"[DONE] markers do not stop reading",
       {data("Hel"), "data:[DONE]\n", "data: [DONE]\n[DONE]\n", data("lo")},
       {"Hel", "lo"},
       "Hello"},
      {"a last line without a line feed",
       {data("a"), data("b").substr(0, data("b").size() - 1)},
       {"a", "b"},
       "ab"},
      {"CRLF endings", {data("x").substr(0, data("x").size() - 1) + "\r\n\r\n"}, {"x"}, "x"},
      {"a second choice is ignored",
       {R"(data: {"choices":[{"delta":{"content":"A"}},{"delta":{"content":"B"}}]})"
        "\n"},
       {"A"},
       "A"},
      {"empty and null deltas",
       {R"(data: {"choices":[{"delta":{}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"content":null}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"content":""}}]})"
        "\n",
        R"(data: {"choices":[]})"
        "\n",
        R"(data: {"choices":[{"index":0}]})"
        "\n"},
       {},
       ""},
      {"a character split across chunks",
       {cafe.substr(0, split), cafe.substr(split)},
       {"caf\u00e9"},
       "caf\u00e9"},
      {"a think block streams but is not returned",
       {data("<think>hmm"), data("</think>"), data("Answer")},
       {"<think>hmm", "</think>", "Answer"},
       "Answer"},
      {"comment and field lines are ignored",
       {": keep-alive\n", "event: message\nid: 7\nretry: 1000\n", data("ok")},
       {"ok"},
       "ok"},
      {"bare JSON lines",
       {R"({"choices":[{"delta":{"content":"bare"}}]})"
        "\n"},
       {"bare"},
       "bare"},
      {"a broken line",
       {data("first"), "data: {\n", data("never")},
       {"first"},
       "bad SSE chunk: ",
       false},
      {"a chunk without choices",
       {"data: {\"id\":1}\n"},
       {},
       "bad SSE chunk: missing field `choices`",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.push(stream_of(c.chunks));
    std::vector<std::string> got;
    auto r = stream_chat_completion(provider(server.url("/v1")), "", "m", "S", "U",
                                    [&](std::string_view d) { got.emplace_back(d); });
    // Checked for failing rows too: what was delivered before the error stays delivered.
    EXPECT_EQ(got, c.deltas);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with(c.text)) << r.error().message();
    }
  }
}

TEST(StreamChatCompletion, StatusAndTransportErrors) {
  HttpStandIn server;
  server.push(ScriptedResponse::text(429, "slow down"));
  auto r = stream_chat_completion(provider(server.url("/v1")), "", "m", "S", "U", [](auto) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "polish stream failed 429 Too Many Requests: slow down \u2014 the service is limiting "
            "requests: wait a minute, then try again");

  ScriptedResponse cut;
  cut.body = data("partial") + data("rest");
  // The cut falls right after the first complete event, so "partial" reaches the callback before
  // the read fails. The table above ends streams without a [DONE] marker and succeeds, so the
  // error comes from the broken connection and not from the missing marker.
  cut.cut_after = data("partial").size();
  server.push(cut);
  std::vector<std::string> got;
  r = stream_chat_completion(provider(server.url("/v1")), "", "m", "S", "U",
                             [&](std::string_view d) { got.emplace_back(d); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("stream read failed: ")) << r.error().message();
  EXPECT_EQ(got, std::vector<std::string>{"partial"});

  // Nothing answers at this address, so the failure has the request prefix and not the stream-read
  // one.
  r = stream_chat_completion(provider(HttpStandIn::unreachable_url("/v1")), "", "m", "S", "U",
                             [](auto) {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("HTTP request failed: ")) << r.error().message();
}

class StreamingTemplateTest : public ::testing::Test {
 protected:
  StreamingTemplateTest() {
    // The trailing slash is deliberate input: the request target checked later must hold a single
    // slash before "chat/completions".
    settings.post_process_providers = {provider(server.url("/openrouter/v1/")),
                                       provider(server.url("/proxy"), true)};
    // Selects the provider by id. A test switches to the managed one by changing this value alone,
    // and since the fixture is rebuilt for each test the change does not leak.
    settings.post_process_provider_id = "stream-test";
    settings.post_process_models = {{"stream-test", "m1"}, {"vellumio", "m2"}};
    settings.post_process_api_keys = {{"stream-test", "sk-1"}};
    templates.write("polish.md", "polish", "dictation", "Polish it.");
  }
  ProcessingRequest request(std::string text) {
    ProcessingRequest r;
    r.session_id = "dictation";
    r.text = std::move(text);
    r.kind = ProcessingKind::templated("polish");
    return r;
  }

  HttpStandIn server;
  TemplateDir templates;
  settings::AppSettings settings;
};

// The application on a headless shell whose output lines the test reads back.
struct OverlayApp {
  OverlayApp() {
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    // Non-blocking, because the write end stays open while the test reads: a blocking read on the
    // emptied pipe would wait forever instead of ending the loop in text().
    EXPECT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    app = std::make_unique<app::App>(std::make_shared<app::HeadlessShell>(in[0], out[1]), 1);
  }
  ~OverlayApp() {
    // The application goes first, because its shell was given two of these descriptors and must
    // not outlive them.
    app.reset();
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
  }
  std::string text() {
    std::string all;
    char buf[4096];
    // Reading consumes the data, so a second call returns only what was written since. lines()
    // drains the same pipe, so use one or the other for a given batch of output.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) all.append(buf, n);
    return all;
  }
  std::vector<nlohmann::json> lines() {
    std::vector<nlohmann::json> out_lines;
    std::stringstream s(text());
    for (std::string l; std::getline(s, l);) out_lines.push_back(nlohmann::json::parse(l));
    return out_lines;
  }
  int in[2], out[2];
  std::unique_ptr<app::App> app;
};

TEST_F(StreamingTemplateTest, RequestBodyAndPolishEvents) {
  server.push(stream_of({data("Hello"), data(" \u200Bworld")}));
  OverlayApp overlay;
  auto polished = std::make_shared<SharedPolishedText>();
  // Raw text and shared result are handed over up front; the handler then adds each delta to the
  // shared text and calls the lambda with the text so far.
  PolishDeltaHandler on_delta(
      [&](const actions::DictationPolishPayload& p) {
        actions::stream_dictation_polish(*overlay.app, p);
      },
      "hello world", polished);
  // The request text has outer spaces, and the body expected below holds "hello world" without
  // them.
  auto r = process_with_template_streaming(on_delta, templates.resolver(), request(" hello world "),
                                           settings);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Hello world");
  // The shared text keeps the zero-width space that the returned string has lost, so the two must
  // not be treated as interchangeable.
  EXPECT_EQ(polished->text, "Hello \u200Bworld");

  auto got = server.requests().at(0);
  EXPECT_EQ(got.target, "/openrouter/v1/chat/completions");
  EXPECT_EQ(got.header("authorization"), "Bearer sk-1");
  // Compared as raw text, which fixes the key order as well as the values. The reasoning field
  // appears with the /openrouter base URL; the next test checks that it is absent with /plain/v1.
  EXPECT_EQ(got.body, R"({"model":"m1","messages":[{"role":"system","content":"Polish it."},)"
                      R"({"role":"user","content":"hello world"}],"stream":true,"max_tokens":8192,)"
                      R"("reasoning":{"enabled":false}})");

  // Each delta reaches the overlay window with the text so far, keys in their declared order.
  std::vector<nlohmann::json> events;
  // The shell may write lines that are not events, and these are skipped.
  for (auto& line : overlay.lines())
    if (line.contains("event")) events.push_back(line);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e["event"], "dictation:polish");
    EXPECT_EQ(e["to"], "recording_overlay");
    EXPECT_EQ(e["payload"]["raw"], "hello world");
    EXPECT_EQ(e["payload"]["done"], false);
  }
  EXPECT_EQ(events[0]["payload"]["polished"], "Hello");
  // The overlay never sees the zero-width characters the shared text still holds.
  EXPECT_EQ(events[1]["payload"]["polished"], "Hello world");
  // A second application has its own pipes, so its output holds nothing from the stream above. The
  // text is searched unparsed, because nlohmann::json sorts object keys and would hide the order
  // in which they were written.
  OverlayApp direct;
  actions::stream_dictation_polish(*direct.app, {"r", "p", true});
  auto line = direct.text();
  EXPECT_NE(line.find(R"("payload":{"raw":"r","polished":"p","done":true})"), std::string::npos)
      << line;
}

TEST_F(StreamingTemplateTest, RefusalsAndErrors) {
  settings.post_process_providers[0].base_url = server.url("/plain/v1");
  server.push(stream_of({data("ok"), "data: {\n"}));
  auto r =
      process_with_template_streaming([](auto) {}, templates.resolver(), request("x"), settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("LLM stream failed: bad SSE chunk: "))
      << r.error().message;
  // The error carries the session id from the request, so a caller can tell which session failed.
  EXPECT_EQ(r.error().session_id, "dictation");
  EXPECT_EQ(server.requests().at(0).body.find("reasoning"), std::string::npos);

  settings.post_process_provider_id = "vellumio";
  r = process_with_template_streaming([](auto) {}, templates.resolver(), request("x"), settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "streaming not supported for managed provider");
  // The count is still the one from the first call: the managed provider is refused before a
  // request goes out.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(StreamingTemplateTest, WarmUpSendsNothing) {
  vellumio::testing::write_file(templates.path("broken.md"), "no frontmatter");
  log::CaptureSink logs;
  // Both an unset id and one of only spaces count as no template.
  for (std::optional<std::string> id :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    settings.dictation_processing_template_id = id;
    warm_up_dictation_template(templates.resolver(), settings);
  }
  // Nothing was even resolved for a blank id.
  EXPECT_FALSE(logs.contains("[template::resolve_one]"));
  settings.dictation_processing_template_id = "broken";
  warm_up_dictation_template(templates.resolver(), settings);
  // Also gives the negative check above its meaning, by showing that the sink does capture this
  // log line when a template is resolved. The file has no frontmatter, and warming it up still
  // returns normally to the test.
  EXPECT_TRUE(logs.contains("[template::resolve_one] broken: reading template"));
  settings.dictation_processing_template_id = "polish";
  warm_up_dictation_template(templates.resolver(), settings);
  // Holds for the valid "polish" template too: warming up reads the template but does not contact
  // the provider.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace vellumio::llm
