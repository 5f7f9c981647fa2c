// The transcript cleanup commands and the session template run, dispatched in process against a
// real data folder, meetings database and settings store, with loopback model servers: one on
// 127.0.0.2 (a remote provider, one call for the whole transcript) and one on 127.0.0.1 (a
// provider on this machine, one call per window of 35 lines).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "auto_processing_fixture.h"
#include "commands/meeting/session_commands.h"
#include "commands/processing/processing_commands.h"
#include "db/session_artifacts.h"
#include "llm/http_client.h"
#include "llm/prompt_format.h"
#include "processing/processing.h"
#include "util/time.h"
#include "vault/markdown/transcript.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::AutoProcessingFixture;
using testing::chat_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;
using Line = vault::markdown::transcript::TranscriptSegment;

// Lasts 900 ms whatever the text. A speaker of `nullopt` makes a line without one, which differs
// from the default `You`.
Line line(uint64_t i, std::string text, uint64_t start_ms = 0,
          std::optional<std::string> speaker = "You") {
  Line l;
  l.i = i;
  l.start_ms = start_ms;
  l.end_ms = start_ms + 900;
  l.speaker = std::move(speaker);
  l.text = std::move(text);
  return l;
}

// Index, position and start second are all `k`, and the texts are all different, so a line found
// in a request can be traced back to its place.
std::vector<Line> numbered(size_t n) {
  std::vector<Line> out;
  for (size_t k = 0; k < n; ++k) out.push_back(line(k, "line " + std::to_string(k), k * 1000));
  return out;
}

// The user message of a chat request: the rendered window the processor sent.
std::string user_input(const RecordedRequest& r) {
  const json body = json::parse(r.body);
  // The content of a message may be one string or a list of parts; parts are joined into one text.
  // Without a user message the result is empty, and the loops that read it do nothing.
  for (const auto& m : body["messages"]) {
    if (m["role"] != "user") continue;
    if (m["content"].is_string()) return m["content"];
    std::string out;
    for (const auto& part : m["content"]) out += part["text"].get<std::string>();
    return out;
  }
  return {};
}

// The `i` of every rendered line of a request.
std::vector<uint64_t> indices_sent(const RecordedRequest& r) {
  std::vector<uint64_t> out;
  std::string input = user_input(r);
  for (size_t at = 0; at < input.size();) {
    out.push_back(std::stoull(input.substr(at + 1)));
    size_t nl = input.find('\n', at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// The list is dumped to text first and then placed in the chat reply, because a model's answer is
// a string that the processor has to parse a second time.
std::string keep_answer(json keep) { return chat_reply(json{{"keep", std::move(keep)}}.dump()); }

// A model that keeps every line it was shown, word for word.
ScriptedResponse keep_what_was_sent(const RecordedRequest& r) {
  json keep = json::array();
  std::string input = user_input(r);
  for (size_t at = 0; at < input.size();) {
    size_t nl = input.find('\n', at);
    std::string l = input.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // The text starts after the first `): `, which closes the time stamp: `[1] You (00:01): yeah`
    // gives index 1 and `yeah`. A speaker name containing those characters would cut the line too
    // early.
    keep.push_back({{"i", std::stoull(l.substr(1))}, {"text", l.substr(l.find("): ") + 3)}});
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return ScriptedResponse::json(200, keep_answer(keep));
}

std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so two listings can be compared only once sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// Adds the cleanup commands to the base fixture, whose `model` server plays the remote provider.
// Tests set up a meeting and its lines, run a command by name through `call`, `proposal` or
// `refusal`, and then look at the requests the servers received and the files in the meeting
// folder.
class TranscriptCleanupTest : public AutoProcessingFixture {
 protected:
  TranscriptCleanupTest() : AutoProcessingFixture("127.0.0.2") {}

  void SetUp() override {
    AutoProcessingFixture::SetUp();
    register_transcript_cleanup_commands(fx.registry);
  }

  // One command, answered: {ok, the answer as JSON (an error is a JSON string)}.
  std::pair<bool, json> call(std::string name, json args) {
    app::testing::Answers answers;
    fx.call(answers, std::move(name), std::move(args));
    auto got = answers.wait_for(1);
    EXPECT_EQ(got.size(), 1u);
    // Fatal assertions need a void function, so a missing answer is recorded as a failure and then
    // returned as a plain refusal.
    if (got.empty()) return {false, nullptr};
    return {got[0].ok, json::parse(got[0].text)};
  }
  json proposal(const std::string& session_id) {
    auto [ok, answer] = call("propose_transcript_cleanup", {{"sessionId", session_id}});
    EXPECT_TRUE(ok) << answer;
    return answer;
  }
  std::string refusal(const std::string& name, json args) {
    auto [ok, answer] = call(name, std::move(args));
    EXPECT_FALSE(ok) << answer;
    // An answer that is not a string is dumped, so that an unexpected success shows up in the
    // comparison instead of throwing.
    return answer.is_string() ? answer.get<std::string>() : answer.dump();
  }

  // The fatal assertion leaves this helper only; the calling test is marked as failed but runs on.
  void set_lines(const std::string& folder_id, const std::vector<Line>& lines) {
    ASSERT_TRUE(vault::markdown::transcript::write_transcript_file(
        folder(folder_id), vault::markdown::kTranscriptFileName, lines));
  }
  std::vector<std::string> statuses(const json& p) {
    std::vector<std::string> out;
    for (const auto& s : p["segments"]) out.push_back(s["status"]);
    return out;
  }

  // Listens on the address that counts as this machine. It receives calls only after a test points
  // a provider at it.
  HttpStandIn local{"127.0.0.1"};
};

// ---- Proposal -----------------------------------------------------------------------------

TEST_F(TranscriptCleanupTest, RefusalsComeBeforeAnyModelCallOrWrite) {
  add_meeting("empty", "Empty");
  // A file with nothing but a blank line has no segments, and is treated like a missing file.
  write_file(folder("Empty") / "transcript.jsonl", "\n");
  add_meeting("missing", "Missing");
  fs::remove(folder("Missing") / "transcript.jsonl");
  add_meeting("looped", "Looped");
  fs::remove(folder("Looped") / "transcript.jsonl");
  // The link points at itself, so opening it fails for a reason other than a missing file. That is
  // reported as a read error and not taken for an empty transcript.
  fs::create_symlink("transcript.jsonl", folder("Looped") / "transcript.jsonl");
  add_meeting("escape", "../outside");
  // Inserted directly, because this session must have no folder id at all.
  db::MeetingSession loose;
  loose.id = "loose";
  loose.started_at = "2024-05-01T09:30:00Z";
  loose.status = "completed";
  loose.created_at = loose.updated_at = "2024-05-01 09:30:00";
  ASSERT_TRUE(db_->insert_session(loose));

  struct Case {
    const char* session;
    std::string propose;  // the proposal's error
  };
  const std::string no_folder = "session has no meeting folder";
  const Case cases[] = {
      {"nobody", no_folder},
      {"loose", no_folder},
      {"escape", "resolve meeting folder: invalid folder_id: ../outside"},
      {"looped", "read transcript: opening " + (folder("Looped") / "transcript.jsonl").string()},
      {"empty", "transcript is empty \u2014 nothing to clean"},
      {"missing", "transcript is empty \u2014 nothing to clean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    std::string err = refusal("propose_transcript_cleanup", {{"sessionId", c.session}});
    EXPECT_EQ(err, c.propose);
    // An application needs no transcript lines: with none, it can still write an empty cleaned
    // file.
    if (c.propose.starts_with("transcript is empty")) continue;  // applying that is allowed
    // Both commands resolve the folder and read the transcript the same way, so the same session
    // gives the same error, even with no decisions to apply.
    EXPECT_EQ(refusal("apply_transcript_cleanup",
                      {{"sessionId", c.session}, {"decisions", json::array()}}),
              err);
  }
  EXPECT_EQ(model.request_count(), 0u);
  // The refused application has left no cleaned file and has not touched the meeting file.
  EXPECT_FALSE(fs::exists(folder("Looped") / "transcript.cleaned.jsonl"));
  EXPECT_EQ(read_file(folder("Looped") / "index.md"), testing::kMeetingFile);
}

TEST_F(TranscriptCleanupTest, RemoteProviderOneCallForTheWholeTranscript) {
  add_meeting("s1", "One");
  // 4,503,000 ms is 4503 seconds, or 75 minutes and 3 seconds. The prompt shows it as 75:03,
  // because minutes are not carried over into hours. The same line has no speaker and has spaces
  // around its text, to show what the rendering does with both.
  set_lines("One", {line(0, "  um so we ship friday  ", 4'503'000, std::nullopt), line(1, "yeah"),
                    line(2, "Budget is 5k.")});
  const std::string before = read_file(folder("One") / "transcript.jsonl");
  const auto listing = folder_listing(folder("One"));
  model.push(
      ScriptedResponse::json(200, keep_answer({{{"i", 0}, {"text", "We ship Friday."}},
                                               {{"i", 2}, {"text", " Budget is 5k. "}},
                                               {{"i", 7}, {"text", "not in the transcript"}}})));

  json p = proposal("s1");
  ASSERT_EQ(model.request_count(), 1u);
  // In the prompt the text is trimmed and a missing speaker becomes `Speaker`. The proposal below
  // still gives the original text with its spaces, and a null speaker.
  EXPECT_EQ(user_input(model.requests()[0]),
            "[0] Speaker (75:03): um so we ship friday\n[1] You (00:00): yeah\n"
            "[2] You (00:00): Budget is 5k.");
  EXPECT_THAT(model.requests()[0].body, HasSubstr("You clean up a meeting transcript."));
  EXPECT_EQ(p, json::parse(R"({"session_id":"s1","strategy":"oneshot","segments":[
      {"i":0,"speaker":null,"start_ms":4503000,"end_ms":4503900,
       "original_text":"  um so we ship friday  ","cleaned_text":"We ship Friday.","status":"edited"},
      {"i":1,"speaker":"You","start_ms":0,"end_ms":900,"original_text":"yeah",
       "cleaned_text":null,"status":"dropped"},
      {"i":2,"speaker":"You","start_ms":0,"end_ms":900,"original_text":"Budget is 5k.",
       "cleaned_text":" Budget is 5k. ","status":"unchanged"}]})"));
  // A proposal writes nothing.
  EXPECT_EQ(read_file(folder("One") / "transcript.jsonl"), before);
  // Comparing the names as well would reveal a new file, which the content checks alone would
  // miss.
  EXPECT_EQ(folder_listing(folder("One")), listing);
  EXPECT_EQ(read_file(folder("One") / "index.md"), testing::kMeetingFile);
}

TEST_F(TranscriptCleanupTest, LocalProviderOneCallPerWindow) {
  use_provider(local.url("/v1"), "local");
  // A readable answer that keeps nothing is a decision about every line shown. The lines are
  // therefore `dropped`, not `skipped` as they are after a failed call.
  local.set_fallback(ScriptedResponse::json(200, keep_answer(json::array())));
  add_meeting("s1", "One");
  struct Case {
    size_t lines;
    std::vector<size_t> windows;
  };
  // 35 and 70 fill their windows exactly and must not cause an extra empty call. With 71, the last
  // window holds a single line.
  for (const Case& c : {Case{35, {35}}, Case{70, {35, 35}}, Case{71, {35, 35, 1}}}) {
    SCOPED_TRACE(c.lines);
    set_lines("One", numbered(c.lines));
    // The server counts requests over the whole test, so each case looks only at those after this
    // point.
    const size_t first = local.request_count();
    json p = proposal("s1");
    EXPECT_EQ(p["strategy"], "chunked");
    auto requests = local.requests();
    ASSERT_EQ(requests.size() - first, c.windows.size());
    for (size_t w = 0; w < c.windows.size(); ++w) {
      auto sent = indices_sent(requests[first + w]);
      ASSERT_EQ(sent.size(), c.windows[w]);
      ASSERT_FALSE(sent.empty());
      // Windows do not overlap, and the indices are those of the whole transcript: the third
      // window starts at 70, not at 0.
      EXPECT_EQ(sent.front(), w * 35);
    }
    ASSERT_EQ(p["segments"].size(), c.lines);
    for (const auto& s : p["segments"]) EXPECT_EQ(s["status"], "dropped");
  }

  // The meeting provider override decides too: a remote default with a local override is
  // chunked, and the local default with a remote override is one call.
  set_lines("One", numbered(36));
  change_settings([&](settings::AppSettings& s) {
    // A copy and not a reference, because the `push_back` below may move the list's elements.
    settings::PostProcessProvider remote = s.post_process_providers[0];
    remote.id = "remote";
    remote.base_url = model.url("/v1");
    s.post_process_providers.push_back(remote);
    s.post_process_models["remote"] = "m1";
    s.post_process_provider_id = "remote";
    s.meeting_processing_provider_id = "local";
  });
  const size_t before = local.request_count();
  EXPECT_EQ(proposal("s1")["strategy"], "chunked");
  EXPECT_EQ(local.request_count() - before, 2u);
  change_settings([&](settings::AppSettings& s) {
    s.post_process_provider_id = "local";
    s.meeting_processing_provider_id = "remote";
  });
  model.push(ScriptedResponse::json(200, keep_answer(json::array())));
  EXPECT_EQ(proposal("s1")["strategy"], "oneshot");
  EXPECT_EQ(model.request_count(), 1u);
  // The local server's count has not moved since the previous proposal, so the override alone
  // decided where the call went.
  EXPECT_EQ(local.request_count() - before, 2u);
}

TEST_F(TranscriptCleanupTest, AFailedOrUnreadableWindowIsSkippedAndTheOthersCarryOn) {
  add_meeting("s1", "One");
  set_lines("One", {line(0, "first"), line(1, "second")});
  ScriptedResponse cut = ScriptedResponse::json(200, keep_answer({{{"i", 0}, {"text", "x"}}}));
  // The reply is cut short and the connection closed, so the body ends early although the status
  // was 200.
  cut.cut_after = 20;
  cut.close = true;
  ScriptedResponse stall;
  // This server accepts the request and does not answer; only the client's inactivity limit ends
  // the wait.
  stall.stall = true;
  struct Case {
    const char* name;
    ScriptedResponse response;
    const char* logged;  // the warning's tail
  };
  const Case cases[] = {
      {"500", ScriptedResponse::json(500, "boom"), "API request failed with status 500"},
      {"429", ScriptedResponse::json(429, "slow down"), "API request failed with status 429"},
      {"body not JSON", ScriptedResponse::text(200, "<html>nope</html>"),
       "Failed to parse API response"},
      {"cut off", cut, "HTTP request failed"},
      {"time-out", stall, "HTTP request failed"},
      {"answer not JSON", ScriptedResponse::json(200, chat_reply("Sure, I cleaned it.")),
       "unparseable model output for 's1' window 0..2"},
      {"answer without i", ScriptedResponse::json(200, keep_answer({{{"text", "first"}}})),
       "unparseable model output for 's1' window 0..2"},
  };
  // Lets the stalled case end after 300 ms. The limits are not part of the fixture, so they are
  // set back after the loop; otherwise later tests would run with the short ones.
  llm::set_llm_client_timeouts({.connect = 2s, .inactivity = 300ms});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that a warning from an earlier one cannot satisfy the
    // checks.
    log::CaptureSink logs;
    model.push(c.response);
    json p = proposal("s1");
    // A skipped line keeps its original text as the cleaned text, while a dropped one has null. A
    // failed call therefore proposes no deletions.
    EXPECT_THAT(statuses(p), ElementsAre("skipped", "skipped"));
    EXPECT_EQ(p["segments"][0]["cleaned_text"], "first");
    EXPECT_EQ(p["segments"][1]["cleaned_text"], "second");
    EXPECT_TRUE(logs.contains(log::Level::warn, c.logged));
    EXPECT_TRUE(logs.contains(log::Level::warn, "window 0..2"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "; preserving originals"));
  }
  llm::set_llm_client_timeouts({.connect = 15s, .inactivity = 180s});

  // Windows of a local provider: the second fails, the first and third still count.
  use_provider(local.url("/v1"), "local");
  // Makes windows of 35, 35 and 1 lines, which take the three replies below in turn.
  set_lines("One", numbered(71));
  local.push(ScriptedResponse::json(200, keep_answer({{{"i", 3}, {"text", "Line three."}}})));
  local.push(ScriptedResponse::json(500, "boom"));
  local.push(ScriptedResponse::json(200, keep_answer({{{"i", 70}, {"text", "line 70"}}})));
  json p = proposal("s1");
  // The error in the second window has not stopped the third call.
  ASSERT_EQ(local.request_count(), 3u);
  auto st = statuses(p);
  EXPECT_EQ(st[3], "edited");
  EXPECT_EQ(std::count(st.begin(), st.begin() + 35, "dropped"), 34);
  EXPECT_EQ(std::count(st.begin() + 35, st.begin() + 70, "skipped"), 35);
  EXPECT_EQ(st[70], "unchanged");
}

TEST_F(TranscriptCleanupTest, LinesTheProcessorCutOffAreSkippedNotDropped) {
  // 60 lines of about 2 kB: the one call carries only the last 100,000 bytes of the rendered
  // transcript, so the model never sees the first lines and cannot keep them.
  add_meeting("s1", "One");
  std::vector<Line> lines;
  // Sixty lines of over 2000 characters make more than 120,000 bytes, well beyond the limit. The
  // letter and the number keep the texts apart.
  for (uint64_t k = 0; k < 60; ++k)
    lines.push_back(
        line(k, std::string(2000, char('a' + k % 26)) + " " + std::to_string(k), k * 60'000));
  set_lines("One", lines);
  // Which lines survive the cut is known only when the request arrives, so the reply is made from
  // the request itself.
  model.set_handler(keep_what_was_sent);

  log::CaptureSink logs;
  json p = proposal("s1");
  ASSERT_EQ(model.request_count(), 1u);
  const auto sent = indices_sent(model.requests()[0]);
  ASSERT_FALSE(sent.empty());
  ASSERT_GT(sent.front(), 0u);
  EXPECT_LE(user_input(model.requests()[0]).size(), llm::kPromptInputCap);
  for (uint64_t k = 0; k < 60; ++k) {
    // Everything before the first index sent is skipped. The model kept all it saw, so the rest is
    // unchanged and no line may be `dropped`.
    EXPECT_EQ(p["segments"][k]["status"], k < sent.front() ? "skipped" : "unchanged") << k;
    EXPECT_EQ(p["segments"][k]["cleaned_text"], lines[k].text);
  }
  // Indices start at 0, so the first index sent is also the number of lines cut off.
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            fmt::format("{} line(s) of 's1' window 0..60", sent.front())));
}

// ---- Application ---------------------------------------------------------------------------

TEST_F(TranscriptCleanupTest, DecisionsBecomeTheCleanedTranscript) {
  add_meeting("s1", "One");
  // Starts at 5000 ms, later than the two lines after it, so that file order and time order
  // differ.
  Line a = line(0, "um we ship friday", 5000);
  a.words = std::vector<vault::markdown::WordTiming>{{"um", 5000, 5100}};
  // The value is raw JSON, hence the quotes inside the string. The cleaned line must carry this
  // unknown field along.
  a.extra = {{"id", "\"s1-0\""}};
  Line b = line(1, "Budget is 5k.", 1000, std::nullopt);
  b.words = std::vector<vault::markdown::WordTiming>{{"Budget", 1000, 1300}};
  Line c = line(2, "yeah", 1000);
  set_lines("One", {a, b, c});
  const std::string original = read_file(folder("One") / "transcript.jsonl");

  auto [ok, answer] =
      call("apply_transcript_cleanup", {{"sessionId", "s1"}, {"decisions", json::parse(R"([
          {"i":0,"final_text":"We ship Friday."},
          {"i":2,"final_text":"  "},
          {"i":9,"final_text":"unknown"},
          {"i":1,"final_text":"Budget is 5k."},
          {"i":2,"final_text":null},
          {"i":2},
          {"i":0,"final_text":"Again."}])")}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(read_file(folder("One") / "transcript.cleaned.jsonl"),
            R"({"i":0,"start_ms":1000,"end_ms":1900,"text":"Budget is 5k.",)"
            R"("original_text":"Budget is 5k.","words":[{"text":"Budget","start_ms":1000,)"
            R"("end_ms":1300}]})"
            "\n"
            R"({"i":1,"start_ms":5000,"end_ms":5900,"speaker":"You","text":"We ship Friday.",)"
            R"("original_text":"um we ship friday","id":"s1-0"})"
            "\n"
            R"({"i":2,"start_ms":5000,"end_ms":5900,"speaker":"You","text":"Again.",)"
            R"("original_text":"um we ship friday","id":"s1-0"})"
            "\n");
  EXPECT_EQ(read_file(folder("One") / "transcript.jsonl"), original);
  const std::string md = read_file(folder("One") / "index.md");
  EXPECT_THAT(md, HasSubstr("transcript_cleaned: true\n"));
  // The old modification time is gone, while the notes below the frontmatter are left as they
  // were.
  EXPECT_THAT(md, ::testing::Not(HasSubstr("modified_at: '2024-05-01T10:00:00+00:00'")));
  EXPECT_THAT(md, HasSubstr("## Notes\n\nMine\n"));

  // The ordinary transcript reader returns the cleaned lines once they exist, though the original
  // file is still there.
  auto read_back = meeting::get_meeting_transcript_segments(*db_, "s1");
  ASSERT_TRUE(read_back);
  std::vector<std::string> texts;
  for (const auto& s : *read_back) texts.push_back(s.text);
  EXPECT_THAT(texts, ElementsAre("Budget is 5k.", "We ship Friday.", "Again."));

  // Nothing kept: an empty cleaned file, which the readers then return as it is.
  std::tie(ok, answer) =
      call("apply_transcript_cleanup", {{"sessionId", "s1"}, {"decisions", json::array()}});
  ASSERT_TRUE(ok) << answer;
  // The file must exist even when empty. It is what tells the readers that the transcript was
  // cleaned; without it they would go back to the original lines.
  EXPECT_EQ(read_file(folder("One") / "transcript.cleaned.jsonl"), "");
  read_back = meeting::get_meeting_transcript_segments(*db_, "s1");
  ASSERT_TRUE(read_back);
  EXPECT_TRUE(read_back->empty());
  EXPECT_THAT(read_file(folder("One") / "index.md"), HasSubstr("transcript_cleaned: true\n"));
}

TEST_F(TranscriptCleanupTest, ABadDecisionIsRefusedBeforeAnythingIsRead) {
  add_meeting("s1", "One");
  const char* prefix = "invalid args `decisions` for command `apply_transcript_cleanup`: ";
  struct Case {
    json decisions;
    std::string cause;
  };
  const Case cases[] = {
      {json::parse(R"([{"i":0,"final_text":"ok"},{"final_text":"x"}])"), "missing field `i`"},
      {json::parse(R"([{"i":-2,"final_text":"x"}])"), "invalid value: integer `-2`, expected u64"},
      {json::parse(R"([{"i":0,"final_text":["x"]}])"), "invalid type: sequence, expected a string"},
      {json::parse(R"({"i":0})"), "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(
        refusal("apply_transcript_cleanup", {{"sessionId", "s1"}, {"decisions", c.decisions}}),
        prefix + c.cause);
  }
  EXPECT_FALSE(fs::exists(folder("One") / "transcript.cleaned.jsonl"));
  EXPECT_EQ(read_file(folder("One") / "index.md"), testing::kMeetingFile);
}

TEST_F(TranscriptCleanupTest, AMeetingFileThatDoesNotParseFailsAfterTheCleanedFile) {
  add_meeting("s1", "One");
  const std::string broken = "---\ntitle: [unclosed\n---\n\nBody\n";
  write_file(folder("One") / "index.md", broken);
  std::string err = refusal(
      "apply_transcript_cleanup",
      {{"sessionId", "s1"}, {"decisions", json::parse(R"([{"i":0,"final_text":"Ship."}])")}});
  EXPECT_THAT(err, StartsWith("Failed to update .md: "));
  EXPECT_THAT(err, HasSubstr("Failed to parse frontmatter YAML"));
  // The cleaned lines are written before the meeting file is updated, so they stay on disk
  // although the command reports an error.
  EXPECT_THAT(read_file(folder("One") / "transcript.cleaned.jsonl"),
              HasSubstr("\"text\":\"Ship.\""));
  // A meeting file that cannot be parsed is left byte for byte as it was.
  EXPECT_EQ(read_file(folder("One") / "index.md"), broken);
}

// ---- Template run ---------------------------------------------------------------------------

class SessionTemplateRunTest : public TranscriptCleanupTest {
 protected:
  void SetUp() override {
    TranscriptCleanupTest::SetUp();
    // The `id` in the frontmatter and the file name are both `brief`, the value the tests pass as
    // `promptId`. The kinds are `all`, so it fits any session.
    write_file(scope() / "vault" / ".templates" / "brief.md",
               "---\nid: brief\nschema_version: 1\nname: Brief\ndescription: d\n"
               "schema_name: brief\nsession_kinds: all\noutput_type: summary\nsort_order: 1\n"
               "created_at: c\nupdated_at: u\n---\n\n# System Prompt\n\nBe brief.\n");
    add_meeting("s1", "One");
  }
  // Leaves out other events, and keeps the order in which the runs were recorded.
  std::vector<std::string> analytics_runs() const {
    std::vector<std::string> out;
    for (const auto& e : analytics->events())
      if (e.name == "template_run") out.push_back(e.attributes_json);
    return out;
  }
};

TEST_F(SessionTemplateRunTest, StoresTheAnswerAsAnArtifact) {
  model.push(ScriptedResponse::json(200, chat_reply("Ship on Friday.")));
  model.push(ScriptedResponse::json(200, chat_reply("Second take.")));
  // Taken before the first run, to serve as a lower bound for the time in the artifact's id.
  const auto before = std::chrono::system_clock::now();
  auto [ok, first] =
      call("run_session_template", {{"sessionId", "s1"}, {"promptId", "brief"}, {"useKb", true}});
  ASSERT_TRUE(ok) << first;
  auto [ok2, second] =
      call("run_session_template", {{"sessionId", "s1"}, {"promptId", "brief"}, {"useKb", false}});
  ASSERT_TRUE(ok2) << second;

  EXPECT_THAT(first["id"].get<std::string>(), StartsWith("artifact-"));
  // The prefix `artifact-` is 9 characters long; what follows is a time in nanoseconds since the
  // epoch.
  const int64_t nanos = std::stoll(first["id"].get<std::string>().substr(9));
  EXPECT_GE(
      nanos,
      std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
  // Two runs of the same template on the same session must get different ids, so that the second
  // result does not replace the first.
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(first["session_id"], "s1");
  EXPECT_EQ(first["kind"], "template:brief");
  EXPECT_EQ(first["content"], "Ship on Friday.");
  EXPECT_EQ(first["model"], "m1");
  EXPECT_EQ(first["provider_id"], "standin");
  EXPECT_EQ(first["prompt_id"], "brief");
  EXPECT_EQ(first["created_at"], first["updated_at"]);
  // The time stamp must also be readable as RFC 3339, not just equal in both fields.
  EXPECT_TRUE(time::parse_rfc3339(first["created_at"].get<std::string>()));

  auto stored = db::list_session_artifacts(*db_, "s1", std::string("template:brief"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  std::vector<json> rows;
  for (const auto& a : *stored) rows.push_back(json::parse(db::session_artifact_json(a)));
  // Compared without regard to order; what counts is that each stored row equals the answer its
  // run gave.
  EXPECT_THAT(rows, ::testing::UnorderedElementsAre(first, second));

  // The request: the built transcript under the template's prompt, the same whatever `useKb`.
  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].body, HasSubstr("Be brief."));
  EXPECT_THAT(user_input(requests[0]), HasSubstr("We ship the budget on Friday."));
  // `useKb` differs between the two runs but changes neither body nor headers. It shows up in the
  // analytics event alone.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].head, requests[1].head);
  EXPECT_THAT(analytics_runs(), ElementsAre(R"({"template_id":"brief","use_kb":true})",
                                            R"({"template_id":"brief","use_kb":false})"));
  EXPECT_THAT(events.steps(), ElementsAre("session-processing-started template:brief",
                                          "session-processing-completed template:brief",
                                          "session-processing-started template:brief",
                                          "session-processing-completed template:brief"));
  // Only the database changes.
  EXPECT_EQ(read_file(folder("One") / "index.md"), testing::kMeetingFile);
}

TEST_F(SessionTemplateRunTest, FailuresReportOnceAndLeaveNoArtifact) {
  add_meeting("quiet", "Quiet");
  // No segments at all, so the run has to fail before a model call.
  write_file(folder("Quiet") / "transcript.jsonl", "");
  struct Case {
    const char* name;
    const char* session;
    const char* prompt;
    // Empty for the cases that must fail before the model is asked; the count of calls below
    // depends on it.
    std::optional<ScriptedResponse> response;
    bool trigger;
    std::string error;
  };
  // The insert failure has to come last, because its trigger stays in the database for the rest of
  // the test.
  const Case cases[] = {
      {"no segments", "quiet", "brief", std::nullopt, false,
       "No transcript segments available for this session"},
      {"unknown template", "s1", "nowhere", std::nullopt, false, "Template 'nowhere' not found"},
      {"model fails", "s1", "brief", ScriptedResponse::json(500, "boom"), false,
       "LLM API call failed: API request failed with status 500"},
      {"insert fails", "s1", "brief", ScriptedResponse::json(200, chat_reply("Answer.")), true,
       "Failed to save template result: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Events pile up over the cases, so each one compares against the number seen before it.
    const size_t seen = events.all().size();
    if (c.response) model.push(*c.response);
    if (c.trigger) {
      auto conn = db_->get_connection();
      ASSERT_TRUE(conn);
      // The trigger aborts the insert, so the model answers normally and only the saving fails.
      ASSERT_TRUE(
          conn->execute("CREATE TRIGGER refuse BEFORE INSERT ON session_artifacts "
                        "BEGIN SELECT RAISE(ABORT, 'artifacts are read-only'); END"));
    }
    const size_t calls = model.request_count();
    log::CaptureSink logs;
    std::string err = refusal("run_session_template",
                              {{"sessionId", c.session}, {"promptId", c.prompt}, {"useKb", false}});
    // Compared by its beginning, since the failed insert adds the database's own message after the
    // prefix.
    EXPECT_THAT(err, StartsWith(c.error));
    EXPECT_EQ(model.request_count() - calls, c.response ? 1u : 0u);
    auto steps = events.steps();
    // Exactly one start and one failure for a case. The assertion also makes sure there are two
    // entries to take from the end below.
    ASSERT_EQ(steps.size() - seen, 2u);
    EXPECT_THAT(std::vector(steps.end() - 2, steps.end()),
                ElementsAre(std::string("session-processing-started template:") + c.prompt,
                            std::string("session-processing-failed template:") + c.prompt));
    // The failure event carries the same text as the answer, so the front end can show either.
    EXPECT_EQ(events.all().back().second["message"], err);
    // Picks out the case where the model itself fails; its log line wraps the returned error with
    // the session and the template.
    if (c.response && !c.trigger) {
      EXPECT_TRUE(logs.contains(
          log::Level::error,
          fmt::format("Custom template processing failed: Processing error for session s1 "
                      "(template:brief): {}",
                      err)));
    }
    // Listed without a kind, so that a leftover artifact of any kind would be found.
    auto stored = db::list_session_artifacts(*db_, c.session, std::nullopt);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
  }
  // A run is counted whether or not it succeeds: four cases give four events, the unknown template
  // included.
  EXPECT_EQ(analytics_runs().size(), std::size(cases));
}

}  // namespace
}  // namespace vellumio::commands
