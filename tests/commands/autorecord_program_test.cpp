// The auto-record card through the real program: a {"call":…} input line makes the session
// manager's call detector report a call, the card waits in PendingCards and the banner, and the
// card commands start or dismiss it (the file-backed audio host records the start).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "audio/capture_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands::autorecord {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;

// This name is matched in two ways: exactly, through events() and the "event" field, and as plain
// text inside raw output lines. Parsed and as-written checks therefore both depend on this
// spelling.
constexpr std::string_view kShowCard = "autorecord://show-card";

// An answer is the whole reply object, so {"id":1,"ok":null} counts as answered even though its
// result is null. Only a reply that has not come yet reads as null here.
bool answered(const HeadlessRun& r, int id) { return !r.answer(id).is_null(); }

// The token of the n-th card shown (0-based); "" before it is shown.
std::string shown_token(const HeadlessRun& r, size_t n) {
  // The size check lets a wait condition call this while the card is still on its way: with one
  // card shown, n = 1 gives "" instead of reading past the end.
  auto cards = r.events(kShowCard);
  return cards.size() > n ? cards[n]["payload"].value("token", "") : "";
}

// Builds input lines that can't be literals because they carry a token or session id the program
// makes during the run. dump() with no arguments writes no line breaks, so a request stays on one
// input line.
std::string request(int id, std::string_view cmd, const json& args) {
  return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// A log that can't be opened reads as "", so a search that expects text fails on it, while a
// search that expects text to be absent passes.
std::string read_log(const HeadlessProgram& program) {
  std::ifstream in(program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A desk microphone and speakers that both carry sound, as a call gives them, on the program's
// file-backed audio host; no display, so the banner is not drawn.
void hear_a_call(HeadlessProgram& program, const fs::path& host) {
  // A square wave: i from 0 to 23 gives -0.1, 24 to 47 gives +0.1, then it repeats. At 48000
  // samples a second, 48 samples a cycle make a 1000 Hz tone, so neither device is silent.
  auto tone = [](size_t i) { return 0.2f * float((i / 24) % 2) - 0.1f; };
  audio::testing::write_float_device(host / "input/01-Desk Mic.wav", 1, 48000, 48000, tone);
  audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, 48000, 48000, tone);
  // The variables have to be set before converse() runs the program, which is why both tests call
  // this helper first.
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.string());
  program.set_env("DISPLAY", "");
}

TEST(AutorecordProgram, CardsFromADetectedCallStartOrDismiss) {
  // Declared before the program so that it is destroyed after it: the audio files stay in place
  // for as long as the program object lives.
  vellumio::testing::TempDir host;
  HeadlessProgram program(VELLUMIO_BIN);
  hear_a_call(program, host.path());

  // Each step gives a line to send and a condition on the output so far that completes it. A third
  // member builds the line from that output instead, for requests that need a token, and the first
  // is then left empty. The order matters: start is tried once before mark_notice_accepted and
  // again after it, and each pending-card query sits at a point where its answer is known.
  auto run = program.converse({
      {R"({"id":1,"cmd":"autorecord_pending_card","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 1); }},
      // A call without platform or calendar event.
      {R"({"call":{"platform":null,"window_title":"Weekly sync | Microsoft Teams"}})",
       [](const HeadlessRun& r) { return !shown_token(r, 0).empty(); }},
      {R"({"id":2,"cmd":"autorecord_pending_card","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 2); }},
      // The recording notice is not accepted yet: blocked, nothing starts.
      {"", [](const HeadlessRun& r) { return answered(r, 3); },
       [](const HeadlessRun& r) {
         return request(3, "autorecord_start",
                        {{"token", shown_token(r, 0)}, {"title", "Sync"}, {"folder", "Work"}});
       }},
      {R"({"id":4,"cmd":"get_active_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 4); }},
      {R"({"id":5,"cmd":"mark_notice_accepted","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 5); }},
      // A Zoom call whose calendar event is not in the cache: a card without event.
      {R"({"call":{"platform":"Zoom","calendar_event_id":"cloud:unknown"}})",
       [](const HeadlessRun& r) { return !shown_token(r, 1).empty(); }},
      {"", [](const HeadlessRun& r) { return answered(r, 6); },
       [](const HeadlessRun& r) {
         // The same command that was blocked as id 3 now goes through, because id 5 accepted the
         // notice in between.
         return request(
             6, "autorecord_start",
             {{"token", shown_token(r, 1)}, {"title", "Board review"}, {"folder", "Work"}});
       }},
      {R"({"id":7,"cmd":"get_active_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 7); }},
      {"", [](const HeadlessRun& r) { return answered(r, 8); },
       [](const HeadlessRun& r) {
         // Sends the token that id 6 has just used, while that recording is still active, to show
         // that a card can be started only once.
         return request(8, "autorecord_start",
                        {{"token", shown_token(r, 1)}, {"title", "Again"}, {"folder", "Work"}});
       }},
      {R"({"id":9,"cmd":"stop_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 9); }},
      {R"({"id":10,"cmd":"autorecord_dismiss","args":{"token":"no-such-card"}})",
       [](const HeadlessRun& r) { return answered(r, 10); }},
      {R"({"id":11,"cmd":"autorecord_pending_card","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 11); }},
      {R"({"call":{"platform":"Teams"}})",
       [](const HeadlessRun& r) { return !shown_token(r, 2).empty(); }},
      {"", [](const HeadlessRun& r) { return answered(r, 12); },
       [](const HeadlessRun& r) {
         return request(12, "autorecord_dismiss", {{"token", shown_token(r, 2)}});
       }},
      {R"({"id":13,"cmd":"autorecord_pending_card","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 13); }},
      {R"({"call":{"platform":"Skype"}})",
       [](const HeadlessRun& r) {
         // A rejected call line has no id to wait for, so the step searches the error texts for
         // the field's name. The error for id 8 speaks of a token, not call.platform, and so can't
         // complete this step early.
         for (const json& l : r.lines)
           if (l.value("err", "").find("call.platform") != std::string::npos) return true;
         return false;
       }},
  });
  // Later checks index into cards and answers that exist only if the conversation ran through, so
  // a bad exit status ends the test here and prints the program's error output.
  ASSERT_EQ(run.status, 0) << run.err;

  // Nothing waits at first.
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));

  // The banner window start-up made hidden is shown, and then given the card in its JSON form,
  // keys in order; nothing says its show failed.
  const std::string first = shown_token(run, 0);
  // Holds the index plus one, so that 0 can mean not found: a card event at lines[5] gives 6. The
  // loop condition stops at the first match.
  size_t card_at = 0;
  for (size_t i = 0; i < run.lines.size() && !card_at; ++i)
    if (run.lines[i].value("event", "") == kShowCard) card_at = i + 1;
  // Has to be fatal, since card_at - 1 would wrap around for 0.
  ASSERT_GT(card_at, 0u);
  EXPECT_EQ(run.lines[card_at - 1]["to"], "meeting_banner");
  std::vector<std::string> banner_ops;
  // Looks only at lines before the card event: with card_at 6, i runs from 0 to 4. A show that
  // came after the card would be missing from the list and fail the comparison.
  for (size_t i = 0; i + 1 < card_at; ++i)
    if (run.lines[i].value("shell", "") == "window" &&
        run.lines[i].value("label", "") == "meeting_banner")
      banner_ops.push_back(run.lines[i].value("op", ""));
  EXPECT_EQ(banner_ops, (std::vector<std::string>{"create", "move", "show"}));
  std::vector<std::string> keys;
  // Key order can be checked only on the raw text, because nlohmann::json sorts object keys;
  // ordered_json keeps them as written. The first card is enough, hence the break.
  for (const std::string& line : run.raw_lines) {
    if (line.find(kShowCard) == std::string::npos) continue;
    const auto payload = nlohmann::ordered_json::parse(line)["payload"];
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    break;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "mode", "platform", "heading", "title",
                                            "folder", "event_id", "provider_event_id", "source"}));
  // The card waiting as written, and the card the banner was given.
  const std::string written = R"({"token":")" + first +
                              R"(","mode":"prompt","platform":null,"heading":"",)"
                              R"("title":"Weekly sync","folder":"Inbox","event_id":null,)"
                              R"("provider_event_id":null,"source":null})";
  for (const std::string& line : run.raw_lines) {
    // The comma after the 2 keeps ids such as 20 out. This compares the exact text, so a change in
    // key order or spacing fails here even where the parsed checks below would pass.
    if (line.starts_with(R"({"id":2,)")) EXPECT_EQ(line, R"({"id":2,"ok":)" + written + "}");
    // The token limits this to the first card; the later ones have other contents.
    if (line.find(kShowCard) != std::string::npos && line.find(first) != std::string::npos)
      EXPECT_EQ(line, R"({"event":"autorecord://show-card","to":"meeting_banner","payload":)" +
                          written + "}");
  }
  const json card = run.answer(2)["ok"];
  EXPECT_EQ(card["token"], first);
  EXPECT_EQ(card["mode"], "prompt");
  // The platform stays null although the window title names Microsoft Teams; it follows the call's
  // own platform field.
  EXPECT_EQ(card["platform"], nullptr);
  // Taken from the window title "Weekly sync | Microsoft Teams", without the part from the bar on.
  EXPECT_EQ(card["title"], "Weekly sync");
  EXPECT_EQ(card["folder"], "Inbox");
  EXPECT_EQ(card["event_id"], nullptr);
  EXPECT_EQ(card["provider_event_id"], nullptr);
  EXPECT_EQ(card["source"], nullptr);

  // Blocked: answered null, the reason announced, no recording.
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", nullptr}}));
  auto blocked = run.events("autorecord://blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0]["payload"], json({{"reason", "consent_not_accepted"}}));
  EXPECT_EQ(run.answer(4)["ok"], nullptr);

  // Started with the new title, without a calendar event.
  EXPECT_EQ(run.events(kShowCard)[1]["payload"]["platform"], "Zoom");
  EXPECT_EQ(run.events(kShowCard)[1]["payload"]["event_id"], nullptr);
  EXPECT_EQ(run.answer(6), json({{"id", 6}, {"ok", nullptr}}));
  const json active = run.answer(7)["ok"];
  ASSERT_TRUE(active.is_object()) << run.answer(7);
  EXPECT_EQ(active["title"], "Board review");
  // Starting the card used up its token, so the second start is an error rather than a null
  // answer.
  EXPECT_EQ(run.answer(8)["err"], "no pending call for token " + shown_token(run, 1));
  // Still only the event from id 3: an unknown token is not announced as blocked.
  EXPECT_EQ(run.events("autorecord://blocked").size(), 1u);
  EXPECT_TRUE(run.answer(9).contains("ok")) << run.answer(9);

  // A token without card: the banner hidden and the dismissal announced all the same.
  EXPECT_EQ(run.answer(10), json({{"id", 10}, {"ok", nullptr}}));
  auto dismissed = run.events("autorecord://dismissed");
  // One from id 10 and one from id 12, in that order. The payload is the bare token string, not an
  // object.
  ASSERT_EQ(dismissed.size(), 2u);
  EXPECT_EQ(dismissed[0]["payload"], "no-such-card");
  EXPECT_EQ(dismissed[1]["payload"], shown_token(run, 2));
  // Asked after the second card was started and before the third call, so this shows that a
  // started card no longer waits.
  EXPECT_EQ(run.answer(11)["ok"], nullptr);
  EXPECT_EQ(run.answer(13)["ok"], nullptr);  // the dismissed card is gone

  const std::string log = read_log(program);
  EXPECT_NE(log.find("[autorecord] card dismissed: no-such-card"), std::string::npos);
  EXPECT_NE(log.find("[autorecord] card dismissed: " + shown_token(run, 2)), std::string::npos);
  EXPECT_NE(log.find("[autorecord] card window asked for pending state: none"), std::string::npos);
  EXPECT_NE(log.find("[autorecord] card window asked for pending state: " + first),
            std::string::npos);
  EXPECT_NE(log.find("[autorecord] prompting for \"Weekly sync\""), std::string::npos);
  EXPECT_NE(log.find("[autorecord] blocked: consent_not_accepted"), std::string::npos);
  // Means something only because the searches above found their text, which proves the log was
  // read.
  EXPECT_EQ(log.find("Meeting banner: show failed"), std::string::npos);
}

// The banner's title field comes filled with the card's title, here the calendar event's: a
// title the person types there is theirs, kept when the meeting is processed, and the one left
// as it came is not (the model still names that meeting).
TEST(AutorecordProgram, ATitleChangedOnTheBannerOfACalendarCallIsThePersons) {
  vellumio::testing::TempDir host;
  HeadlessProgram program(VELLUMIO_BIN);
  hear_a_call(program, host.path());
  // The events are placed around the current time, from one minute ago to one hour ahead, so both
  // are under way when the calls are reported.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const fs::path cache = program.scope() / "cache" / "calendar" / "events.json";
  fs::create_directories(cache.parent_path());
  auto event = [&](const char* id, const char* provider_id) {
    return json{{"id", id},
                {"source", "google"},
                {"provider_event_id", provider_id},
                {"integration_email", nullptr},
                {"starts_at_ms", now_ms - 60'000},
                {"ends_at_ms", now_ms + 3'600'000},
                {"title", "Weekly sync"},
                {"conferencing_url", nullptr},
                {"attendees", json::array()},
                {"organizer_email", nullptr},
                {"is_all_day", false}};
  };
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program runs. The two events form a JSON array, since a braced list becomes an object only
  // when its elements are pairs that start with a string.
  std::ofstream(cache) << json{{"schema_version", 2},
                               {"cached_at_ms", now_ms},
                               {"window_minutes", 60},
                               {"events", {event("cal-1", "g-1"), event("cal-2", "g-2")}}}
                              .dump();

  // The returned function runs later, inside converse(), so it captures copies; references to
  // these parameters would dangle by then.
  auto start_card = [](int id, size_t card, std::string title) {
    return [=](const HeadlessRun& r) {
      return request(id, "autorecord_start",
                     {{"token", shown_token(r, card)}, {"title", title}, {"folder", "Work"}});
    };
  };
  // Reads the session id from an earlier get_active_meeting_recording answer. That answer must
  // hold a recording, because value() throws on null.
  auto session_of = [](int id, int active) {
    return [=](const HeadlessRun& r) {
      return request(id, "get_session",
                     {{"sessionId", r.answer(active)["ok"].value("session_id", "")}});
    };
  };
  // A reply that has not come also has a null "ok", so answered() is needed to tell "no recording"
  // from "no reply yet".
  auto idle = [](int id) {
    return [=](const HeadlessRun& r) { return r.answer(id)["ok"].is_null() && answered(r, id); };
  };
  auto call = [](const char* event) {
    return json{{"call", {{"platform", "Zoom"}, {"calendar_event_id", event}}}}.dump();
  };
  // Two rounds of call, start, session lookup and stop, differing in the event and in whether the
  // title is changed. The idle(6) step keeps the second call back until the first recording is
  // reported as over.
  auto run = program.converse({
      {R"({"id":1,"cmd":"mark_notice_accepted","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 1); }},
      {call("cal-1"), [](const HeadlessRun& r) { return !shown_token(r, 0).empty(); }},
      {"", [](const HeadlessRun& r) { return answered(r, 2); }, start_card(2, 0, "Budget review")},
      {R"({"id":3,"cmd":"get_active_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 3); }},
      {"", [](const HeadlessRun& r) { return answered(r, 4); }, session_of(4, 3)},
      {R"({"id":5,"cmd":"stop_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 5); }},
      {R"({"id":6,"cmd":"get_active_meeting_recording","args":{}})", idle(6)},
      {call("cal-2"), [](const HeadlessRun& r) { return !shown_token(r, 1).empty(); }},
      {"", [](const HeadlessRun& r) { return answered(r, 7); }, start_card(7, 1, "Weekly sync")},
      {R"({"id":8,"cmd":"get_active_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 8); }},
      {"", [](const HeadlessRun& r) { return answered(r, 9); }, session_of(9, 8)},
      {R"({"id":10,"cmd":"stop_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 10); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  const auto card = run.events(kShowCard)[0]["payload"];
  EXPECT_EQ(card["title"], "Weekly sync");
  // The card carries the cached event's provider id, which shows that "cal-1" was found in the
  // cache and that the title came from there.
  EXPECT_EQ(card["provider_event_id"], "g-1");
  struct Case {
    const char* name;
    // The id of the get_session request whose answer is checked: 4 for the first round, 9 for the
    // second.
    int session;
    const char* title;
    bool marked;
  } cases[] = {{"typed over the event's title", 4, "Budget review", true},
               {"the event's title left as it came", 9, "Weekly sync", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json session = run.answer(c.session)["ok"];
    ASSERT_TRUE(session.is_object()) << run.answer(c.session);
    EXPECT_EQ(session["title"], c.title);
    // The metadata is a string that itself holds JSON, so it needs a second parse; a session
    // without the field is read as an empty object.
    const json metadata = json::parse(session.value("metadata", "{}"));
    // A missing flag counts as false, so the unchanged title passes whether the flag is left out
    // or written as false, while the typed title needs it to be present and true.
    EXPECT_EQ(metadata.value("title_set_by_user", false), c.marked) << metadata;
  }
}

}  // namespace
}  // namespace vellumio::commands::autorecord
