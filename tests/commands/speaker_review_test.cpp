/*
 * Runs the speaker review and several onboarding helpers, mostly against a real database in a
 * temporary folder. SetUp opens the database; a test then adds the session row, writes the
 * transcript and, where a speaker map matters, the meeting file. review() takes just the session
 * id and settings, so the inputs meet through the row's folder id and the files on disk and must
 * be in place before the call. The onboarding state tests borrow the same fixture for its
 * database, while the table tests at the end call plain functions with no stored state.
 */
#include "processing/speaker_review.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands/onboarding/onboarding.h"
#include "db/meeting_database.h"
#include "settings/app_settings.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/cache/people_index.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// One transcript line, in milliseconds. Nothing forces end to follow start, and one test relies on
// that.
struct Seg {
  const char* speaker;
  int64_t start, end;
};

// A user data root holding one meeting session with its folder, transcript and meeting file.
class SpeakerReviewTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test dereferences an empty
  // db_.
  void SetUp() override {
    auto db = db::MeetingDatabase::init([r = root()]() -> Result<fs::path> { return r; });
    ASSERT_TRUE(db);
    db_.emplace(*db);
  }
  fs::path root() const { return tmp_.path() / "user"; }
  // Has to name the same place as the folder id "Meetings/m1" set in add_session: tests write
  // through this path, the review finds the files through the row.
  fs::path folder() const { return root() / "vault/folders/Meetings/m1"; }

  // The metadata goes in as raw text, so a test can store values of the wrong type. Without a
  // folder id in the row the directory is still created.
  void add_session(std::optional<std::string> metadata, bool with_folder = true) {
    db::MeetingSession s;
    s.id = "s1";
    s.started_at = "2026-01-01T10:00:00Z";
    if (with_folder) s.folder_id = "Meetings/m1";
    s.metadata = std::move(metadata);
    // A fatal assertion in a helper leaves the helper and not the test, which carries on without
    // its row.
    ASSERT_TRUE(db_->insert_session(s));
    fs::create_directories(folder());
  }
  // Writes one JSON object per line, with "i" counting from 0 in the order given. The file is
  // built whole, so a call describes the complete transcript.
  void transcript(const std::vector<Seg>& segs) {
    std::string text;
    int i = 0;
    for (auto& s : segs)
      text += json{{"i", i++},
                   {"start_ms", s.start},
                   {"end_ms", s.end},
                   {"speaker", s.speaker},
                   {"text", "x"}}
                  .dump() +
              "\n";
    write_file(folder() / "transcript.jsonl", text);
  }
  // The argument is placed directly under the speaker_map key and directly before the closing
  // "---", so it must be complete list items ending in a newline.
  void meeting_file(const std::string& speaker_map_yaml) {
    write_file(folder() / "index.md",
               "---\ntitle: M\ntype: meeting\ndate: 2026-01-01\nduration: 0\nmodified_at: x\n"
               "speaker_map:\n" +
                   speaker_map_yaml + "---\n\nNotes\n");
  }
  Result<processing::SpeakerReview> review(std::string user_name = "Me") {
    settings::AppSettings s;
    s.user_name = std::move(user_name);
    return processing::build_speaker_review(*db_, "s1", s);
  }
  // Keeps the order of the entries, so comparing the result checks the sorting along with the
  // states.
  std::vector<std::string> states(const processing::SpeakerReview& r) {
    std::vector<std::string> out;
    for (auto& e : r.entries) out.push_back(e.label + "=" + e.state);
    return out;
  }

  // Declared before db_ and therefore destroyed after it: the database handle is gone before the
  // folder object it lives under.
  TempDir tmp_;
  std::optional<db::MeetingDatabase> db_;
};

TEST_F(SpeakerReviewTest, FullFixture) {
  // Attendees come in both accepted forms, a bare address and an object. The second one equals
  // integration_email apart from case and is expected to be missing from the suggestions.
  json event = json::parse(R"({"id":"e","source":"google","provider_event_id":"p",
    "integration_email":"me@corp.com","starts_at_ms":0,"ends_at_ms":1,"title":null,
    "conferencing_url":null,"organizer_email":null,"is_all_day":false,
    "attendees":["jane.doe+work@example.com","ME@corp.com",
                 {"email":"alice@example.com","name":"  Alice S  "}]})");
  add_session(json{{"calendar_event", event}, {"speaker_review_dismissed", true}}.dump());
  // SPEAKER_0 speaks 3000 + 12000 = 15000 ms, and its sample comes from the longer stretch, cut to
  // 8000 ms: 16000 to 24000. The last line ends before it starts, so it adds 0 to the total, yet
  // its times are passed on unchanged as the sample.
  transcript({{"You", 0, 1000},
              {"SPEAKER_0", 1000, 4000},
              {"Alice Smith", 4000, 16000},
              {"SPEAKER_0", 16000, 28000},
              {"Bob", 30000, 29000}});
  // Covers three outcomes: high confidence from the llm gives "matched", medium from enrollment
  // gives "uncertain", and a manual entry on a generic label stays "unknown" while keeping its
  // suggested name and slug.
  meeting_file(
      "- label: Alice Smith\n  name: Alice Smith\n  slug: alice-smith\n  confidence: high\n"
      "  source: llm\n"
      "- label: Bob\n  name: Bob Jones\n  slug: bob-jones\n  confidence: medium\n"
      "  source: enrollment\n"
      "- label: SPEAKER_0\n  name: Carol\n  slug: carol\n  confidence: high\n  source: manual\n");
  // Links one attendee's address to a slug. The other has no entry, so its slug is null and its
  // name is derived from the address.
  vault::cache::PeopleIndex index;
  index.by_email = {{"alice@example.com", "alice-smith"}};
  ASSERT_TRUE(vault::cache::write_people_index(root() / "cache", index));

  auto r = review();
  ASSERT_TRUE(r) << r.error().message();
  // ordered_json keeps insertion order, so the text comparison below also fixes the order of the
  // keys; plain json would sort them.
  ordered_json j = *r;
  EXPECT_EQ(
      j.dump(),
      R"({"session_id":"s1","entries":[)"
      R"({"label":"Alice Smith","suggested_name":"Alice Smith","suggested_slug":"alice-smith",)"
      R"("state":"matched","sample_start_ms":4000,"sample_end_ms":12000,"total_speech_ms":12000,"enroll_safe":true,"source":"llm"},)"
      R"({"label":"Bob","suggested_name":"Bob Jones","suggested_slug":"bob-jones",)"
      R"("state":"uncertain","sample_start_ms":30000,"sample_end_ms":29000,"total_speech_ms":0,"enroll_safe":true,"source":"enrollment"},)"
      R"({"label":"SPEAKER_0","suggested_name":"Carol","suggested_slug":"carol",)"
      R"("state":"unknown","sample_start_ms":16000,"sample_end_ms":24000,"total_speech_ms":15000,"enroll_safe":true,"source":"manual"}],)"
      R"("attendee_suggestions":[{"slug":null,"name":"Jane Doe Work","email":"jane.doe+work@example.com"},)"
      R"({"slug":"alice-smith","name":"Alice S","email":"alice@example.com"}],"dismissed":true})");
}

TEST_F(SpeakerReviewTest, LabelRules) {
  add_session(R"({"speaker_review_dismissed":"true"})");
  // " Me" differs from the user name by its leading space and stays, while "Me" is dropped, which
  // leaves seven entries.
  transcript({{"SPEAKER_07", 0, 3000},
              {"speaker_3", 0, 1},
              {"Speaker_07", 0, 1},
              {"SPEAKER_", 0, 1},
              {"SPEAKER_7a", 0, 1},
              {"Dana", 0, 1},
              {" Me", 0, 1},
              {"Me", 0, 1}});
  // Medium confidence is not enough when the source is llm, so the second label falls back to
  // "unknown" despite being in the map.
  meeting_file(
      "- label: SPEAKER_07\n  confidence: high\n  source: manual\n"
      "- label: Dana\n  confidence: medium\n  source: llm\n");
  // The sink has to exist before the review runs. The level is restored ahead of the first fatal
  // assertion, so a failure cannot leave it changed for later tests.
  log::CaptureSink capture;
  log::set_level(log::Level::debug);
  auto r = review("Me");
  log::set_level(log::Level::trace);  // back to the floor every test starts from
  ASSERT_TRUE(r);
  // Entries are in byte order: a space sorts before letters, upper case before lower case, and
  // "SPEAKER_" before the longer labels that start with it.
  EXPECT_EQ(states(*r), (std::vector<std::string>{" Me=unknown", "Dana=unknown", "SPEAKER_=unknown",
                                                  "SPEAKER_07=unknown", "SPEAKER_7a=unknown",
                                                  "Speaker_07=unknown", "speaker_3=unknown"}));
  EXPECT_TRUE(capture.contains(
      "[speaker-review] label 'Dana' has non-generic name but no confirmed High/Medium+Enrollment "
      "attribution (confidence: Some(Medium), source: Some(Llm)); falling back to \"unknown\"."));
  EXPECT_TRUE(
      capture.contains("label 'Speaker_07' has non-generic name but no confirmed "
                       "High/Medium+Enrollment attribution (confidence: None, source: "
                       "None)"));
  EXPECT_FALSE(r->dismissed);  // the text "true" is not the value true
  EXPECT_TRUE(r->attendee_suggestions.empty());
  // A generic label is the prefix in one case throughout followed by digits alone; mixed case, no
  // digits or a trailing letter disqualify it.
  for (const char* l : {"SPEAKER_07", "speaker_3"})
    EXPECT_TRUE(vault::markdown::is_generic_speaker_label(l)) << l;
  for (const char* l : {"Speaker_07", "SPEAKER_", "SPEAKER_7a"})
    EXPECT_FALSE(vault::markdown::is_generic_speaker_label(l)) << l;
}

TEST_F(SpeakerReviewTest, OneLabelIsNotEnrollSafeAndSamplesTheFirstLongest) {
  add_session(std::nullopt);
  // Two stretches tie at 12000 ms and the earlier one wins, giving a sample from 5000 to 5000 +
  // 8000 = 13000. The total is 3000 + 12000 + 12000 = 27000.
  transcript({{"You", 0, 5000}, {"Ann", 0, 3000}, {"Ann", 5000, 17000}, {"Ann", 20000, 32000}});
  auto r = review("   ");  // a blank user name excludes nothing
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->entries.size(), 1u);
  EXPECT_FALSE(r->entries[0].enroll_safe);
  EXPECT_EQ(r->entries[0].sample_start_ms, 5000);
  EXPECT_EQ(r->entries[0].sample_end_ms, 13000);
  EXPECT_EQ(r->entries[0].total_speech_ms, 27000);
  EXPECT_FALSE(r->entries[0].suggested_name);  // no meeting file: no speaker map
}

TEST_F(SpeakerReviewTest, OnlyYouGivesNoEntries) {
  add_session(std::nullopt);
  transcript({{"You", 0, 5000}});
  auto r = review();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->entries.empty());
}

TEST_F(SpeakerReviewTest, Failures) {
  auto missing = review();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Meeting session 's1' not found");
  add_session(std::nullopt);
  {
    // The stored folder id is altered by SQL after the insert. The inner block releases the
    // connection before review() reads the database.
    auto conn = db_->get_connection();
    ASSERT_TRUE(conn->execute_batch("UPDATE sessions SET folder_id = '../outside'"));
  }
  auto bad = review();
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(bad.error().message().rfind("Failed to load transcript: ", 0), 0u);
}

TEST(NameFromEmail, Table) {
  // The part before "@" is split at ".", "+", "_" and "-", and empty pieces vanish, so "a--b"
  // gives "A B". Capitals after the first letter are lowered, and a sharp s grows to "SS" when
  // raised.
  for (auto [in, want] :
       std::vector<std::pair<std::string, std::string>>{{"jane.doe+work@x", "Jane Doe Work"},
                                                        {"@x", ""},
                                                        {"\u00dfeta@x", "SSeta"},
                                                        {"JOHN_SMITH", "John Smith"},
                                                        {"a--b@x", "A B"}}) {
    EXPECT_EQ(calendar::name_from_email(in), want) << in;
  }
}

// One denial outweighs an "Allow" in another scope. The comparison ignores case but needs the
// whole word, so "Denyx" still grants, as does having no value.
TEST(MicrophoneConsent, Table) {
  using S = ConsentScope;
  struct Case {
    std::map<S, std::string> values;
    MeetingPermissionStatus want;
  } cases[] = {
      {{{S::kMachine, "Deny"}, {S::kUser, "Allow"}}, MeetingPermissionStatus::kDenied},
      {{{S::kUserNonPackaged, "DENY"}}, MeetingPermissionStatus::kDenied},
      {{{S::kMachine, "Denyx"}}, MeetingPermissionStatus::kGranted},
      {{}, MeetingPermissionStatus::kGranted},
  };
  for (auto& c : cases) {
    auto lookup = [&](S s) -> std::optional<std::string> {
      auto it = c.values.find(s);
      return it == c.values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(read_microphone_consent(lookup), c.want);
  }
  EXPECT_EQ(read_microphone_consent(), MeetingPermissionStatus::kGranted);
}

TEST(Readiness, OrderByIntent) {
  auto sorted = [](std::optional<std::string> intent, std::vector<std::string> ids) {
    // A stable sort keeps the given order where neither id precedes the other, which is why "zeta"
    // stays ahead of "alpha" in the last check.
    std::stable_sort(ids.begin(), ids.end(),
                     [&](auto& a, auto& b) { return readiness_check_precedes(intent, a, b); });
    return ids;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(
      sorted("training", {"transcription_model", "system_audio", "microphone", "screen_recording"}),
      (V{"microphone", "screen_recording", "system_audio", "transcription_model"}));
  EXPECT_EQ(sorted("podcast", {"transcription_model", "diarization"}),
            (V{"diarization", "transcription_model"}));
  EXPECT_EQ(sorted(std::nullopt, {"diarization", "transcription_model"}),
            (V{"transcription_model", "diarization"}));
  EXPECT_EQ(sorted(std::nullopt, {"zeta", "alpha", "microphone"}),
            (V{"microphone", "zeta", "alpha"}));
}

class OnboardingTest : public SpeakerReviewTest {};

TEST_F(OnboardingTest, ReadsTheFourKeysAndDropsAnEmptyStep) {
  ASSERT_TRUE(db_->set_setting("onboarding.completed_at", "2026-01-01"));
  ASSERT_TRUE(db_->set_setting("onboarding.step", ""));
  // A tour map whose values are not all texts and gaps that are not JSON read as empty.
  ASSERT_TRUE(db_->set_setting("onboarding.tour_progress", R"({"done":["a"]})"));
  ASSERT_TRUE(db_->set_setting("onboarding.gaps", "not json"));
  auto s = read_onboarding_state(*db_);
  ASSERT_TRUE(s) << s.error().message();
  ordered_json j = *s;
  EXPECT_EQ(j.dump(),
            R"({"completed_at":"2026-01-01","notice_accepted_at":null,"home_guide_seen_at":null,)"
            R"("tour_progress":{},"step":null,"gaps":[]})");
  // Storing a real step in the same key shows that the null above came from the empty text and not
  // from a key that is never read.
  ASSERT_TRUE(db_->set_setting("onboarding.step", "mic"));
  EXPECT_EQ(read_onboarding_state(*db_)->step, "mic");
}

TEST_F(OnboardingTest, DatabaseErrorGivesOnlyTheError) {
  auto conn = db_->get_connection();
  ASSERT_TRUE(conn);
  // With the table gone the read must report an error instead of a state full of nulls.
  ASSERT_TRUE(conn->execute_batch("DROP TABLE settings;"));
  auto s = read_onboarding_state(*db_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("Failed to read onboarding state: ", 0), 0u);
}

}  // namespace
}  // namespace vellumio::commands
