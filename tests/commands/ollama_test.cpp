// The Ollama status check and the model pull against a loopback stand-in of the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "processing/ollama_pull.h"
#include "processing/ollama_status.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using processing::OllamaStatus;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedChunk;
using vellumio::testing::ScriptedResponse;

// Runs each address through both normalisers. They share the trimming rules and differ in what a
// blank address becomes: the local default for the status check, an empty string for the pull.
TEST(OllamaBase, Normalisation) {
  const std::string kDefault = "http://localhost:11434";
  ASSERT_EQ(kDefault.size(), 22u);
  struct Case {
    std::optional<std::string> given;
    std::string status_root;  // with the default
    std::string pull_root;    // without
  };
  const Case cases[] = {
      {std::nullopt, kDefault, ""},
      {"", kDefault, ""},
      {" \t\u3000", kDefault, ""},
      {" http://h:1/ ", "http://h:1", "http://h:1"},
      {"http://h:1///", "http://h:1", "http://h:1"},
      {"http://h:1/v1", "http://h:1", "http://h:1"},
      {"http://h:1/v1/", "http://h:1", "http://h:1"},
      {"http://h:1/v1//", "http://h:1", "http://h:1"},
      {"http://h:1/V1", "http://h:1/V1", "http://h:1/V1"},
      {"http://h:1/v1/v1", "http://h:1/v1", "http://h:1/v1"},
      {"http://h:1/api", "http://h:1/api", "http://h:1/api"},
  };
  for (const auto& c : cases) {
    // The placeholder tells the absent case from the empty one in a failure message.
    SCOPED_TRACE(c.given.value_or("<absent>"));
    EXPECT_EQ(processing::ollama_status_base(c.given), c.status_root);
    // This function takes a plain string, so an absent address is passed as an empty one.
    EXPECT_EQ(processing::normalize_ollama_base(c.given.value_or("")), c.pull_root);
  }
}

TEST(OllamaStatusJson, KeysInOrder) {
  EXPECT_EQ(processing::ollama_status_json({true, false, true}),
            R"({"running":true,"installed":false,"model_available":true})");
}

// A folder standing for PATH, with or without a program "ollama".
struct SearchPath {
  // Each folder has an entry called "ollama", but just the one in `with` is an executable regular
  // file.
  vellumio::testing::TempDir with, without, not_executable;
  // fs::permissions replaces the whole mode by default, so the files end up as 0700 and 0400. The
  // read-only mode is set after the write because it would stop the owner from opening the file
  // for writing.
  SearchPath() {
    vellumio::testing::write_file(with / "ollama", "#!/bin/sh\n");
    fs::permissions(with / "ollama", fs::perms::owner_all);
    vellumio::testing::write_file(not_executable / "ollama", "");
    fs::permissions(not_executable / "ollama", fs::perms::owner_read);
    fs::create_directory(without / "ollama");  // a folder of that name does not count
  }
};

// When the version request gets no good answer, running and model_available are false and
// `installed` rests on the search path alone. A refused connection, a status 500 and a late answer
// all take this route.
TEST(OllamaStatusCheck, ServerNotAnsweringFallsBackToTheSearchPath) {
  SearchPath path;
  HttpStandIn failing, slow;
  failing.set_fallback(ScriptedResponse::text(500, "boom"));
  ScriptedResponse stall;
  // The stalled server takes the request but holds back its answer, so the check has to give up by
  // itself. This case therefore lasts about as long as the limit.
  stall.stall = true;
  slow.set_fallback(stall);
  const std::string in_path = path.with.path().string();
  // The leading colon makes an empty first entry. After it come the folder holding a directory
  // named "ollama", the one with the non-executable file, and last the real match, so a search
  // that stopped at the first matching name would give the wrong result.
  const std::string mixed = ":" + path.without.path().string() + ":" +
                            path.not_executable.path().string() + ":" + in_path;
  struct Case {
    const char* name;
    std::string base;
    std::string search_path;
    bool installed;
  };
  const Case cases[] = {
      {"refused, on PATH", HttpStandIn::unreachable_url(), in_path, true},
      {"refused, PATH without it", HttpStandIn::unreachable_url(),
       path.without.path().string() + ":" + path.not_executable.path().string(), false},
      {"refused, empty PATH", HttpStandIn::unreachable_url(), "", false},
      {"500, found after skipped entries", failing.url(), mixed, true},
      {"answer after the 2 s limit", slow.url(), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processing::check_ollama_status(c.base, "llama3", c.search_path),
              (processing::OllamaStatus{false, c.installed, false}));
  }
  // A server that is not running is never asked for the model.
  for (const auto& r : failing.requests()) EXPECT_EQ(r.path(), "/api/version");
}

// With a server that answers, the check sends GET /api/version and, if a model name is left after
// trimming, POST /api/show. The status of that second answer decides model_available and leaves
// `running` untouched.
TEST(OllamaStatusCheck, RunningServerAndTheModelQuery) {
  HttpStandIn server;
  server.set_handler([](const vellumio::testing::RecordedRequest& r) {
    if (r.path() == "/api/show" && r.body == R"({"model":"llama3"})")
      return ScriptedResponse::json(200, "{}");
    if (r.path() == "/api/show") return ScriptedResponse::json(404, R"({"error":"not found"})");
    return ScriptedResponse::json(200, R"({"version":"0.1"})");
  });
  struct Case {
    const char* name;
    std::optional<std::string> model;
    // `asks` says whether a second request is expected, and `available` what the check should
    // report. They differ for a model the server does not know.
    bool asks;
    bool available;
  };
  // " \t " trims to nothing and counts as no model. " llama3 " matches the handler only if the
  // name is trimmed before it goes into the body.
  const Case cases[] = {
      {"absent", std::nullopt, false, false}, {"empty", "", false, false},
      {"blanks", " \t ", false, false},       {"trimmed", " llama3 ", true, true},
      {"refused", "missing", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.request_count();
    // An empty search path: a running server makes `installed` true without looking.
    EXPECT_EQ(processing::check_ollama_status(server.url("/v1/"), c.model, ""),
              (processing::OllamaStatus{true, true, c.available}));
    auto requests = server.requests();
    // This must stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(requests.size() - before, c.asks ? 2u : 1u);
    EXPECT_EQ(requests[before].method, "GET");
    EXPECT_EQ(requests[before].target, "/api/version");
    if (c.asks) {
      EXPECT_EQ(requests[before + 1].method, "POST");
      EXPECT_EQ(requests[before + 1].header("Content-Type"), "application/json");
    }
  }
  // "refused" is the last case, so its model query is the last request recorded.
  EXPECT_EQ(server.requests().back().body, R"({"model":"missing"})");
}

// Sinks that remember every payload and count the drain starts.
struct Recorder {
  std::vector<json> events;
  int drains = 0;
  // A one-time hook, run inside the progress callback after the event has been stored.
  std::function<void()> on_event;
  // Both callbacks capture `this`, so the recorder must stay in place and outlive the pull that
  // uses them.
  processing::OllamaPullSinks sinks() {
    return {.progress =
                [this](std::string_view payload) {
                  events.push_back(json::parse(payload));
                  // The hook is emptied before it is called, so a pull with two events runs it at
                  // the first one only. The exchanged function lives on as a temporary until the
                  // call returns.
                  if (on_event) std::exchange(on_event, nullptr)();
                },
            .drain_pending_summaries = [this] { ++drains; }};
  }
};

// Each piece becomes one chunk of the body. Pieces need not end at a line feed, which lets a test
// split a line or join several.
ScriptedResponse chunked(std::vector<std::string> pieces) {
  ScriptedResponse r = ScriptedResponse::text(200, "", "application/x-ndjson");
  for (auto& p : pieces) r.chunks.push_back(ScriptedChunk{std::move(p)});
  return r;
}

// Of the lines sent, four become events. Unknown keys such as "digest" are ignored, a null status
// becomes an empty text, and a blank "error" does not count as an error. Lines that are blank,
// malformed or of the wrong shape are skipped without ending the pull.
TEST(OllamaPull, EveryReadableLineIsOneEventInOrder) {
  HttpStandIn server;
  // Counts must be written as non-negative integers: -1, 1.5 and even 1e2, which equals 100, each
  // cost the whole line. So do a repeated "status" key, a numeric status and an array in place of
  // an object.
  server.push(chunked({
      R"({"status":"pulling )",
      R"(manifest"})"
      "\n"
      R"({"status":"downloading","completed":5,"total":10,"digest":"x"})"
      "\n"
      R"({"completed":7,"status":null})"
      "\n",
      "not json\n", "\n", "  \r\n",
      R"({"status":"x","completed":-1})"
      "\n",
      R"({"status":"x","total":1.5})"
      "\n",
      R"({"status":"x","total":1e2})"
      "\n",
      R"({"status":"a","status":"b"})"
      "\n",
      R"({"status":5})"
      "\n",
      R"(["status"])"
      "\n",
      R"({"status":"verifying","error":"  "})"
      "\n",
      R"({"status":"success"})",  // no line feed: never read
  }));
  Recorder rec;
  processing::OllamaPullRegistry registry;
  // The pull succeeds although the "success" line is dropped for its missing line feed, so a body
  // that ends normally is enough.
  ASSERT_TRUE(processing::run_ollama_pull(rec.sinks(), registry, server.url("/v1"), "llama3"));
  const std::vector<json> expected = {
      json::parse(
          R"({"model":"llama3","status":"pulling manifest","completed":null,"total":null})"),
      json::parse(R"({"model":"llama3","status":"downloading","completed":5,"total":10})"),
      json::parse(R"({"model":"llama3","status":"","completed":7,"total":null})"),
      json::parse(R"({"model":"llama3","status":"verifying","completed":null,"total":null})"),
  };
  EXPECT_EQ(rec.events, expected);
  // The summaries are started once per successful pull, not once per event.
  EXPECT_EQ(rec.drains, 1);
  EXPECT_FALSE(registry.pull_blocked("llama3"));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/pull");
  EXPECT_EQ(req.body, R"({"model":"llama3","stream":true})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

TEST(OllamaPull, PayloadKeysInOrder) {
  // The text is compared because parsing would lose the key order. The missing total is written as
  // null, and the error field is not part of the payload.
  EXPECT_EQ(processing::ollama_pull_progress_json(
                "m", {.status = "s", .completed = 1, .total = {}, .error = {}}),
            R"({"model":"m","status":"s","completed":1,"total":null})");
}

// An error line makes the pull fail with its trimmed text, keeps the events sent before it and
// starts no summaries.
TEST(OllamaPull, AnErrorLineEndsThePull) {
  HttpStandIn server;
  // The error and the line after it share a chunk, so reading has to stop inside data that has
  // already arrived.
  server.push(chunked({R"({"status":"pulling manifest"})"
                       "\n",
                       R"({"error":" not found "})"
                       "\n"
                       R"({"status":"after"})"
                       "\n"}));
  Recorder rec;
  processing::OllamaPullRegistry registry;
  Status done = processing::run_ollama_pull(rec.sinks(), registry, server.url(), "llama3");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Ollama pull of 'llama3' failed: not found");
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0]["status"], "pulling manifest");
  EXPECT_EQ(rec.drains, 0);
  // The two queries differ here: the failed pull is over, so it is not in flight, but its failure
  // still blocks the name.
  EXPECT_TRUE(registry.pull_blocked("llama3"));
  EXPECT_FALSE(registry.in_flight("llama3"));
}

// Starts two more pulls from inside the first one's progress callback, so the overlap does not
// depend on timing. The registry compares names exactly as given.
TEST(OllamaPull, OnePullPerExactName) {
  HttpStandIn server;
  server.set_handler([](const vellumio::testing::RecordedRequest&) {
    return chunked({R"({"status":"one"})"
                    "\n",
                    R"({"status":"two"})"
                    "\n"});
  });
  processing::OllamaPullRegistry registry;
  Recorder first, other;
  // These stay empty unless the callback runs, which is checked before they are read.
  std::optional<Status> again, spaced;
  // While the first pull is reporting, the same name is refused and another runs beside it.
  first.on_event = [&] {
    Recorder same;
    // This call runs while the first pull waits in its callback. A registry that held an ordinary
    // lock during callbacks would hang here.
    again = processing::run_ollama_pull(same.sinks(), registry, server.url(), "llama3");
    EXPECT_TRUE(same.events.empty());
    // The leading space makes this a different name. The pull does not trim it, unlike the status
    // check.
    spaced = processing::run_ollama_pull(other.sinks(), registry, server.url(), " llama3");
  };
  ASSERT_TRUE(processing::run_ollama_pull(first.sinks(), registry, server.url(), "llama3"));
  ASSERT_TRUE(again && spaced);
  ASSERT_FALSE(*again);
  EXPECT_EQ(again->error().message(), "A pull of 'llama3' is already in progress");
  EXPECT_TRUE(*spaced);
  EXPECT_EQ(first.events.size(), 2u);
  ASSERT_EQ(other.events.size(), 2u);
  EXPECT_EQ(other.events[0]["model"], " llama3");
  // Three pulls were started but two requests arrived, so the duplicate was refused before any
  // network use.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_FALSE(registry.pull_blocked("llama3"));
  EXPECT_EQ(first.drains + other.drains, 2);
}

// All steps share one registry and one model name, so each failure is followed by a retry. A
// blocked name does not stop a new pull, and the final success clears the block.
TEST(OllamaPull, FailuresAreRecordedAndASuccessClearsThem) {
  HttpStandIn server;
  // Pushed responses are used in order, and the two steps that do not reach this server take none.
  // The 404 thus goes to the first step, the 599 to the second and the stream to the last.
  server.push(ScriptedResponse::json(404, R"({"error":"file does not exist"})"));
  server.push(ScriptedResponse::json(599, "{}"));
  server.push(chunked({R"({"status":"success"})"
                       "\n"}));
  processing::OllamaPullRegistry registry;
  Recorder rec;
  const std::string unreachable = HttpStandIn::unreachable_url();
  struct Step {
    std::string base;
    std::string message;  // prefix; empty for a success
  };
  // A blank address normalises to an empty root, so its message names just "/api/pull". Status 599
  // has no standard reason phrase and gets the placeholder text.
  const Step steps[] = {
      {server.url(), "Ollama returned status 404 Not Found"},
      {server.url(), "Ollama returned status 599 <unknown status code>"},
      {"  ", "Failed to reach Ollama at /api/pull: "},
      {unreachable, "Failed to reach Ollama at " + unreachable + "/api/pull: "},
      {server.url(), ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.message);
    Status done = processing::run_ollama_pull(rec.sinks(), registry, s.base, "llama3");
    EXPECT_FALSE(registry.in_flight("llama3"));
    if (s.message.empty()) {
      EXPECT_TRUE(done);
      EXPECT_FALSE(registry.pull_blocked("llama3"));
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with(s.message)) << done.error().message();
    // These prefixes end where the cause begins, so the message must be longer than the prefix.
    if (s.message.ends_with(": ")) {
      EXPECT_GT(done.error().message().size(), s.message.size());
    }
    EXPECT_TRUE(registry.pull_blocked("llama3"));
    EXPECT_EQ(rec.drains, 0);
  }
  // Four failures and one success give a single start.
  EXPECT_EQ(rec.drains, 1);
  EXPECT_EQ(rec.events.size(), 1u);
}

TEST(OllamaPull, ACutBodyIsAStreamError) {
  HttpStandIn server;
  // The line takes 15 bytes with its line feed and the blanks bring the body to 215. Cutting after
  // 20 delivers the whole line and five blanks, so one event is reported before the stream fails.
  ScriptedResponse cut = ScriptedResponse::text(200, std::string(R"({"status":"a"})"
                                                                 "\n") +
                                                         std::string(200, ' '));
  cut.cut_after = 20;
  server.push(cut);
  Recorder rec;
  processing::OllamaPullRegistry registry;
  Status done = processing::run_ollama_pull(rec.sinks(), registry, server.url(), "llama3");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("Stream error: ")) << done.error().message();
  EXPECT_EQ(rec.events.size(), 1u);
  EXPECT_TRUE(registry.pull_blocked("llama3"));
}

}  // namespace
}  // namespace vellumio::commands
