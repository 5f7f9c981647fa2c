/*
 * Builds the JSON body that a routine posts to a webhook and checks it against meeting folders
 * written to a temporary vault. Each test writes the meeting file and, where needed, action items,
 * a transcript or audio, then calls build_webhook_payload with the parts it wants and compares the
 * exact bytes or the parsed value. The meeting record is required when a folder is given, so its
 * absence or a parse error fails the build, while bad action items merely leave an empty list.
 * Transcripts have a budget of their own, and the whole payload has a cap for which the transcript
 * alone is given up. Duration reading, file URLs and event names are also tested directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routines/error_chain.h"
#include "routines/webhook/payload.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/markdown/meeting_media.h"

namespace vellumio::routines::webhook {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using routines::testing::expect_chain;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

constexpr std::string_view kDeliveryId = "0b7f3c2e-1a2b-4c3d-8e9f-001122334455";

// No folder means that the run has no meeting. The trigger kind decides the event name in the
// payload.
PayloadInput input(std::vector<PayloadPart> include, std::optional<fs::path> folder,
                   TriggerKind kind = TriggerKind::MeetingEnded) {
  PayloadInput in;
  in.routine_id = "daily-brief";
  in.routine_name = "Daily brief";
  in.delivery_id = std::string(kDeliveryId);
  in.include = std::move(include);
  in.meeting_folder = std::move(folder);
  // The fraction is there on purpose: the payload's timestamp must come out in whole seconds, as
  // 09:30:00Z.
  in.fired_at = *time::parse_rfc3339("2025-03-04T09:30:00.7Z");
  in.trigger_kind = kind;
  return in;
}

// Date and duration go into the YAML as given, so a caller must add quotes where spaces or an
// empty value matter. The second attendee has no name and is expected as null. The audio file is
// named but not created, and its 3600 seconds serve as the length when the duration cannot be
// read.
std::string meeting_md(const std::string& date, const std::string& duration,
                       const std::string& body = "") {
  return "---\ntitle: Weekly \"sync\"\ntype: meeting\ndate: " + date + "\nduration: " + duration +
         "\nattendees:\n- email: ada@example.com\n  name: Ada\n- email: bob@example.com\n"
         "calendar:\n  provider: google\n  event_id: ev1\n  conferencing_url: "
         "https://meet.example/abc\naudio:\n  primary: audio.wav\n  primary_duration_seconds: "
         "3600\nmodified_at: 2025-03-04T10:40:00Z\n---\n\n" +
         body;
}

// The first item has no assignee or due date, so both must appear as null. The payload calls the
// assignee "owner".
constexpr std::string_view kActionItems =
    "schema_version: 1\nitems:\n"
    "- id: a1\n  text: Send the draft\n  status: open\n  created_at: 2025-03-04T10:00:00Z\n"
    "- id: a2\n  text: Book room\n  assignee: Ada\n  due: Friday\n  status: done\n"
    "  created_at: 2025-03-04T10:00:00Z\n";

// The index also sets the times: segment 3 runs from 3000 to 3500 ms. The optional keys are left
// out when unset, not written as false or null.
std::string segment_line(int i, const std::string& text, bool partial = false,
                         const char* speaker = nullptr) {
  json line{{"i", i}, {"start_ms", i * 1000}, {"end_ms", i * 1000 + 500}, {"text", text}};
  if (partial) line["is_partial"] = true;
  if (speaker) line["speaker"] = speaker;
  return line.dump() + "\n";
}

class WebhookPayloadTest : public ::testing::Test {
 protected:
  // The folder's name becomes the meeting's id in the payload, so the names chosen by the tests
  // show up in the expected JSON.
  fs::path make_meeting(const std::string& name, const std::string& meeting_file) {
    fs::path folder = vault_ / "folders" / "Team" / name;
    write_file(folder / "index.md", meeting_file);
    return folder;
  }
  TempDir vault_;
};

TEST_F(WebhookPayloadTest, GoldenPayloadWithEveryPart) {
  // The name holds a space, a "#" and a non-ASCII letter: the id keeps them as they are, while the
  // file URLs must encode them. The start of 09:30 at +01:00 is 08:30 UTC, and 1h 5m is 3900
  // seconds, which gives an end of 09:35 UTC.
  fs::path folder =
      make_meeting("Weekly #1 \xC3\xBC", meeting_md("2025-03-04 09:30:00+01:00", "1h 5m",
                                                    "## Summary\n\nShort summary.\n\n## Notes\n\n"
                                                    "Notes with a tab\tand \xC3\xBC.\n"));
  write_file(folder / "action-items.yml", kActionItems);
  // Segments 1 and 2 must vanish, being partial and blank. Segment 0 keeps its outer spaces, and
  // its control character has to be written as an escape.
  write_file(folder / "transcript.jsonl", segment_line(0, " Hello\x1f \"there\" ", false, "S1") +
                                              segment_line(1, "partial", true) +
                                              segment_line(2, "   ") + segment_line(3, "a/b"));
  // audio.wav is named by the frontmatter but gone.

  auto payload = build_webhook_payload(
      input({PayloadPart::Transcript, PayloadPart::Summary, PayloadPart::Links, PayloadPart::Notes,
             PayloadPart::Attendees, PayloadPart::ActionItems, PayloadPart::Summary},
            folder));
  ASSERT_TRUE(payload) << payload.error().message();

  const std::string folder_url =
      "file://" + vault_.path().string() + "/folders/Team/Weekly%20%231%20%C3%BC";
  // The parts were asked for out of order and Summary twice, yet each appears once and keys are
  // sorted at every level. There is no spacing, and non-ASCII text stays as raw UTF-8.
  const std::string expected =
      R"({"data":{"action_items":[{"due":null,"owner":null,"status":"open","text":"Send the draft"},)"
      R"({"due":"Friday","owner":"Ada","status":"done","text":"Book room"}],)"
      R"("attendees":[{"email":"ada@example.com","name":"Ada"},{"email":"bob@example.com","name":null}],)"
      R"("links":{"audio":null,"conferencing_url":"https://meet.example/abc","folder":")" +
      folder_url + R"(","note":")" + folder_url + R"(/index.md"},)" +
      R"("meeting":{"duration_seconds":3900,"ended_at":"2025-03-04T09:35:00Z","id":"Weekly #1 )"
      "\xC3\xBC"
      R"(","started_at":"2025-03-04T08:30:00Z","title":"Weekly \"sync\""},)"
      R"("notes":"Notes with a tab\tand )"
      "\xC3\xBC"
      R"(.","summary":"Short summary.",)"
      R"("transcript":{"segments":[{"end_ms":500,"speaker":"S1","start_ms":0,"text":" Hello\u001f \"there\" "},)"
      R"({"end_ms":3500,"speaker":null,"start_ms":3000,"text":"a/b"}],"truncated":false}},)"
      R"("event":"meeting.ended","id":"0b7f3c2e-1a2b-4c3d-8e9f-001122334455",)"
      R"("routine":{"id":"daily-brief","name":"Daily brief"},"timestamp":"2025-03-04T09:30:00Z"})";
  // The bytes are compared as well as the value, since they are what would show a change in order,
  // spacing or escaping.
  EXPECT_EQ(payload->bytes(), expected);
  EXPECT_EQ(payload->value(), json::parse(expected));

  // With the audio file back, the link names it.
  write_file(folder / "audio.wav", "RIFF");
  // The file is looked up at each build, so the same folder now yields a URL where it gave null
  // before.
  payload = build_webhook_payload(input({PayloadPart::Links}, folder));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->value()["data"]["links"]["audio"], folder_url + "/audio.wav");
}

// The audio record holds the forms a sessions row holds: each is found where the sync code finds
// it, so a payload built after processing links the audio as one built at the start does.
TEST(WebhookPayloadAudioLink, EveryStoredPathForm) {
  TempDir data;
  const fs::path folder = data.path() / "vault" / "folders" / "team" / "weekly";
  write_file(folder / "rec.wav", "RIFF");
  struct Case {
    std::string what, primary;
    bool linked;
  };
  // The first four rows name one file in different ways: beside the meeting file, from the data
  // folder, with backslashes, and by full path. The last two must give null without failing the
  // build.
  const std::vector<Case> cases = {
      {"a bare name, as at the meeting's start", "rec.wav", true},
      {"under the data folder, as after processing", "vault/folders/team/weekly/rec.wav", true},
      {"with the other separator", "vault\\folders\\team\\weekly\\rec.wav", true},
      {"absolute, as in older files", (folder / "rec.wav").string(), true},
      {"gone", "vault/folders/team/weekly/other.wav", false},
      {"climbing out of the data folder", "../../rec.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string md = meeting_md("2025-03-04 09:30:00+01:00", "1h");
    // Must match the text that meeting_md writes. If that changes, find() returns npos and
    // replace() throws.
    const std::string named = "primary: audio.wav";
    // Single quotes make YAML take backslashes literally, which the row with the other separator
    // needs.
    md.replace(md.find(named), named.size(), "primary: '" + c.primary + "'");
    write_file(folder / "index.md", md);
    auto payload = build_webhook_payload(input({PayloadPart::Links}, folder));
    ASSERT_TRUE(payload) << payload.error().message();
    const json link = payload->value()["data"]["links"]["audio"];
    if (!c.linked) {
      EXPECT_TRUE(link.is_null()) << link;
    } else {
      ASSERT_TRUE(link.is_string()) << link;
      // The link is made from the file that was found, not from the stored text, so every linked
      // form gives the same URL.
      EXPECT_EQ(*file_url(folder / "rec.wav"), link.get<std::string>());
    }
  }
}

// Without a meeting the requested parts are left out altogether: data is an empty object, with no
// nulls or empty lists in it.
TEST_F(WebhookPayloadTest, EnvelopeAloneWithoutMeeting) {
  auto payload = build_webhook_payload(
      input({PayloadPart::Summary, PayloadPart::Transcript}, std::nullopt, TriggerKind::Schedule));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->bytes(),
            R"({"data":{},"event":"routine.run","id":"0b7f3c2e-1a2b-4c3d-8e9f-001122334455",)"
            R"("routine":{"id":"daily-brief","name":"Daily brief"},)"
            R"("timestamp":"2025-03-04T09:30:00Z"})");

  // Just the two meeting triggers have events of their own. The others, Schedule above included,
  // are reported as routine.run.
  for (auto [kind, event] : {std::pair{TriggerKind::MeetingStarted, "meeting.started"},
                             {TriggerKind::MeetingEnded, "meeting.ended"},
                             {TriggerKind::EventUpcoming, "routine.run"},
                             {TriggerKind::Manual, "routine.run"}}) {
    EXPECT_EQ(webhook_event_name(kind), event);
  }
}

TEST_F(WebhookPayloadTest, MeetingOnlyAndItsTimes) {
  struct Case {
    std::string date, duration;
    // These are json values so that null can be expected. A date without a time is passed on as it
    // is and gives no end. The second row's duration is unreadable, so the audio's 3600 seconds
    // apply and 08:30 becomes 09:30. In the last row the length itself is kept, but adding it to
    // the start would overflow, so the end is null.
    json started_at, duration_seconds, ended_at;
  } cases[] = {
      {"2025-03-04T09:30:00+01:00", "01:05:00", "2025-03-04T08:30:00Z", 3900,
       "2025-03-04T09:35:00Z"},
      {"'  2025-03-04t08:30:00.9Z '", "about an hour", "2025-03-04T08:30:00Z", 3600,
       "2025-03-04T09:30:00Z"},
      {"2025-03-04", "1h 5m", "2025-03-04", 3900, nullptr},
      {"''", "5m", nullptr, 300, nullptr},
      {"2025-03-04T09:30:00Z", "'9223372036854775807s'", "2025-03-04T09:30:00Z",
       int64_t(9223372036854775807), nullptr},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same folder's meeting file, so the id stays "m" throughout.
    fs::path folder = make_meeting("m", meeting_md(c.date, c.duration));
    auto payload = build_webhook_payload(input({}, folder));
    ASSERT_TRUE(payload) << c.date << ": " << payload.error().message();
    const json& data = payload->value()["data"];
    // With no parts requested the meeting is still there, and it is the sole key.
    EXPECT_EQ(data.size(), 1u) << c.date;
    const json& m = data["meeting"];
    EXPECT_EQ(m["id"], "m");
    EXPECT_EQ(m["started_at"], c.started_at) << c.date;
    EXPECT_EQ(m["duration_seconds"], c.duration_seconds) << c.duration;
    EXPECT_EQ(m["ended_at"], c.ended_at) << c.date << " + " << c.duration;
  }
}

TEST(MeetingDuration, FormsNonFormsAndFallback) {
  vault::markdown::AudioAssets audio;
  audio.primary = "a.wav";
  audio.primary_duration_seconds = 3600;
  // A negative length and, below, a missing one: neither may be returned as a fallback.
  vault::markdown::AudioAssets negative = audio;
  negative.primary_duration_seconds = -1;
  vault::markdown::AudioAssets unknown = audio;
  unknown.primary_duration_seconds.reset();
  struct Case {
    const char* text;
    // A null pointer means the meeting has no audio record, so unreadable text gives no duration.
    const vault::markdown::AudioAssets* audio;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1h 5m", nullptr, 3900},
      {"01:05:00", nullptr, 3900},
      {"1:02:03", nullptr, 3723},
      {"45:10", nullptr, 2710},
      {" 1 : 02 : 03 ", nullptr, 3723},
      {"90s", nullptr, 90},
      {"\t1h\u00a0 30m ", nullptr, 5400},
      {"+5m -1m", nullptr, 240},
      {"0s", &audio, 0},
      {"1:-30", nullptr, 30},
      {"9223372036854775807s", nullptr, 9223372036854775807},
      // Not readable: the audio record's length, when there is one.
      {"about an hour", &audio, 3600},
      {"about an hour", nullptr, std::nullopt},
      {"1h30m", &audio, 3600},
      {"5min", &audio, 3600},
      {"10", &audio, 3600},
      {"1.5h", &audio, 3600},
      {"1H", &audio, 3600},
      {":5", &audio, 3600},
      {"", &audio, 3600},
      {"-5m", &audio, 3600},
      {"-1:00", nullptr, std::nullopt},
      {"9223372036854775807m", &audio, 3600},
      {"153722867280912931:00:00", &audio, 3600},
      {"99999999999999999999s", &audio, 3600},
      {"x", &negative, std::nullopt},
      {"x", &unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_duration_seconds(c.text, c.audio), c.seconds) << c.text;
  }
}

TEST(FileUrl, PercentEncodesPathSegments) {
  struct Case {
    const char* path;
    std::optional<std::string> url;
  } cases[] = {
      {"/tmp/a b/c.md", "file:///tmp/a%20b/c.md"},
      {"/v/#1?x=%25", "file:///v/%231%3Fx=%2525"},
      {"/v/caf\xC3\xA9/\xE2\x9C\x93", "file:///v/caf%C3%A9/%E2%9C%93"},
      {"/v/<a>\"b\"`{c}^|", "file:///v/%3Ca%3E%22b%22%60%7Bc%7D%5E|"},
      {"/v/a\\b;c@d:e&f+g,h!i$j'k(l)m*n~o", "file:///v/a\\b;c@d:e&f+g,h!i$j'k(l)m*n~o"},
      {"/v//x", "file:///v/x"},
      {"/", "file:///"},
      {"relative/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
}

TEST_F(WebhookPayloadTest, TranscriptBudgetEdge) {
  // Each call overwrites the same transcript. A failed build returns a null value, so the checks
  // that follow fail too.
  auto build = [&](const std::string& lines) {
    fs::path folder = make_meeting("t", meeting_md("2025-03-04", "1m"));
    write_file(folder / "transcript.jsonl", lines);
    auto payload = build_webhook_payload(input({PayloadPart::Transcript}, folder));
    EXPECT_TRUE(payload) << payload.error().message();
    return payload ? payload->value()["data"]["transcript"] : json();
  };
  // `pieces` segments whose serialised bytes plus one each add up to `total`, after a partial
  // and a blank segment that never count, however long.
  auto sized = [](size_t total, size_t pieces) {
    std::string lines = segment_line(0, std::string(300'000, 'p'), true) +
                        segment_line(1, std::string(300'000, ' '));
    size_t used = 0;
    for (size_t i = 0; i < pieces; ++i) {
      // Indexes 0 and 1 belong to the partial and the blank segment above.
      int index = int(i) + 2;
      // The same keys as a segment in the payload, but with empty text. Its size is what a segment
      // costs before its text, and it changes with the number of digits in the times.
      json probe{{"end_ms", index * 1000 + 500},
                 {"speaker", nullptr},
                 {"start_ms", index * 1000},
                 {"text", ""}};
      // The last piece takes whatever remains, so the sizes add up to `total` exactly even when
      // the division leaves a remainder.
      size_t share = i + 1 == pieces ? total - used : total / pieces;
      // The 1 taken off is the extra byte counted for each segment. An "x" needs no escaping, so
      // each one adds exactly one byte.
      lines += segment_line(index, std::string(share - probe.dump().size() - 1, 'x'));
      used += share;
    }
    return lines;
  };
  // The budget is inclusive: segments that use it up to the last byte are all kept and nothing is
  // marked as truncated.
  json exact = build(sized(kTranscriptBudgetBytes, 256));
  EXPECT_EQ(exact["segments"].size(), 256u);
  EXPECT_EQ(exact["truncated"], false);
  // The last segment passes the budget by one byte: left out.
  json over = build(sized(kTranscriptBudgetBytes + 1, 256));
  EXPECT_EQ(over["segments"].size(), 255u);
  EXPECT_EQ(over["truncated"], true);

  // A segment is dropped whole, not shortened, and reading ends there: the small one after it
  // would fit but is left out as well.
  json first_too_big =
      build(segment_line(0, std::string(kTranscriptBudgetBytes, 'x')) + segment_line(1, "small"));
  EXPECT_EQ(first_too_big["segments"], json::array());
  EXPECT_EQ(first_too_big["truncated"], true);

  // White space decides whether a segment counts as blank, but the text that is kept is not
  // trimmed.
  json untrimmed = build(segment_line(0, "  padded\n ") + segment_line(1, "\t"));
  EXPECT_EQ(untrimmed["segments"].size(), 1u);
  EXPECT_EQ(untrimmed["segments"][0]["text"], "  padded\n ");
}

TEST_F(WebhookPayloadTest, PayloadCapDropsOnlyTheTranscript) {
  std::string transcript;
  // 200 segments of 1000 letters add more than 200,000 bytes to the transcript file, enough beside
  // the 900,000 bytes of notes to pass the cap, while the notes alone stay under it.
  for (int i = 0; i < 200; ++i) transcript += segment_line(i, std::string(1000, 't'));

  // Over the cap because of the transcript: dropping it is enough, no warning.
  fs::path fits = make_meeting(
      "fits", meeting_md("2025-03-04", "1m", "## Notes\n\n" + std::string(900'000, 'n') + "\n"));
  write_file(fits / "transcript.jsonl", transcript);
  // One sink serves both builds, so the first count has to be checked before the second payload is
  // built.
  log::CaptureSink sink;
  auto payload = build_webhook_payload(input({PayloadPart::Notes, PayloadPart::Transcript}, fits));
  ASSERT_TRUE(payload);
  EXPECT_LE(payload->bytes().size(), kPayloadCapBytes);
  // The key stays, with no segments and truncated set, so a receiver can tell a dropped transcript
  // from one that was not asked for.
  EXPECT_EQ(payload->value()["data"]["transcript"],
            json({{"segments", json::array()}, {"truncated", true}}));
  EXPECT_EQ(sink.count("no transcript left to drop"), 0u);

  // 2 MB of notes: still over after the drop; sent whole with the warning.
  fs::path big = make_meeting(
      "big", meeting_md("2025-03-04", "1m", "## Notes\n\n" + std::string(2'000'000, 'n') + "\n"));
  write_file(big / "transcript.jsonl", transcript);
  payload = build_webhook_payload(input({PayloadPart::Notes, PayloadPart::Transcript}, big));
  ASSERT_TRUE(payload);
  // Going over the cap is not an error, and the notes are not cut to fit: all 2,000,000 letters
  // must arrive.
  EXPECT_GT(payload->bytes().size(), 2'000'000u);
  EXPECT_EQ(payload->value()["data"]["notes"].get<std::string>().size(), 2'000'000u);
  EXPECT_EQ(payload->value()["data"]["transcript"],
            json({{"segments", json::array()}, {"truncated", true}}));
  // The size in the message is that of the payload after the drop, which is the size of the bytes
  // returned.
  EXPECT_EQ(sink.count("[routines] webhook payload for daily-brief is " +
                       std::to_string(payload->bytes().size()) +
                       " bytes with no transcript left to drop"),
            1u);
}

TEST_F(WebhookPayloadTest, MeetingFileLookupAndFailures) {
  // The older "meeting.md" is read when there is no "index.md".
  fs::path legacy = vault_ / "folders" / "legacy";
  write_file(legacy / "meeting.md", meeting_md("2025-03-04", "1m"));
  auto payload = build_webhook_payload(input({PayloadPart::Links}, legacy));
  ASSERT_TRUE(payload) << payload.error().message();
  // The link names the file that was actually read, not a fixed "index.md".
  EXPECT_EQ(payload->value()["data"]["links"]["note"], *file_url(legacy / "meeting.md"));

  fs::path empty = vault_ / "folders" / "empty";
  fs::create_directories(empty);
  payload = build_webhook_payload(input({}, empty));
  ASSERT_FALSE(payload);
  // The messages run from the outermost context to the root cause. The outermost is the one that
  // message() gives, as the next case shows.
  expect_chain(payload.error(), "reading meeting record at " + empty.string(),
               "no meeting markdown file in " + empty.string(), "no meeting file");

  // The open bracket is never closed, so the front matter is not valid YAML. Just the start of the
  // message is checked, because the rest depends on the parser.
  fs::path bad = make_meeting("bad", "---\ntitle: [\n---\n");
  payload = build_webhook_payload(input({}, bad));
  ASSERT_FALSE(payload);
  EXPECT_TRUE(payload.error().message().starts_with("reading meeting record at " + bad.string()))
      << payload.error().message();
}

TEST_F(WebhookPayloadTest, ActionItemsNeverFailTheBuild) {
  // A meeting without the file is an ordinary case and one with a broken file is not, but both
  // must give an empty list.
  fs::path absent = make_meeting("absent", meeting_md("2025-03-04", "1m"));
  fs::path broken = make_meeting("broken", meeting_md("2025-03-04", "1m"));
  write_file(broken / "action-items.yml", "schema_version: [\n");

  log::CaptureSink sink;
  for (const fs::path& folder : {absent, broken}) {
    auto payload = build_webhook_payload(input({PayloadPart::ActionItems}, folder));
    ASSERT_TRUE(payload) << folder;
    EXPECT_EQ(payload->value()["data"]["action_items"], json::array()) << folder;
  }
  // One message over the two builds: the absent file is passed over in silence. The next check
  // shows that the message belongs to the broken folder and carries the cause.
  EXPECT_EQ(sink.count("[routines] webhook: unreadable action items in"), 1u);
  EXPECT_EQ(sink.count("[routines] webhook: unreadable action items in " + broken.string() +
                       ": parsing action-items.yml at"),
            1u);
}

}  // namespace
}  // namespace vellumio::routines::webhook
