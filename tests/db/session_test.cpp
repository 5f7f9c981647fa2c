#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "db_fixture.h"

namespace vellumio::db::testing {
namespace {
using ::testing::ElementsAre;

MeetingSession make_session(std::string id, std::string started_at,
                            SessionKind kind = SessionKind::kMeeting) {
  MeetingSession s;
  s.id = std::move(id);
  s.kind = kind;
  s.started_at = std::move(started_at);
  s.created_at = "2024-01-01T00:00:00Z";
  s.updated_at = "2024-01-01T00:00:00Z";
  return s;
}

MeetingSession full_session() {
  MeetingSession s = make_session("s1", "2024-03-01T10:00:00Z", SessionKind::kVoiceMemo);
  s.title = "Weekly sync";
  s.capture_mode = CaptureMode::kDual;
  s.provider_policy = ProviderPolicy::kCloudOnly;
  s.ended_at = "2024-03-01T11:00:00Z";
  s.duration_seconds = 3600.25;
  s.status = "completed";
  s.audio_path = "audio/s1.wav";
  s.audio_format = "flac";
  s.sample_rate = 16000;
  s.channels = 1;
  s.file_size_bytes = 1234567;
  s.video_path = "video/s1.mp4";
  s.video_format = "mp4";
  s.video_codec = "h264";
  s.video_width = 1920;
  s.video_height = 1080;
  s.video_frame_rate = 29.97;
  s.video_file_size_bytes = 7654321;
  s.mic_audio_path = "mic.wav";
  s.system_audio_path = "sys.wav";
  s.stt_provider = "local-whisper";
  s.metadata = R"({"attendees":["a@b.c"]})";
  s.file_path = "vault/folders/Work/index.md";
  s.folder_id = "Work";
  s.content_type = "memo";
  s.calendar_event_id = "evt-1";
  s.calendar_provider = "google";
  s.calendar_link_confidence = 0.875;
  s.media_evicted_at = "2024-04-01T00:00:00Z";
  return s;
}

TEST_F(DbTest, InsertedSessionReadsBackWithoutNotes) {
  MeetingDatabase db = init_db();
  MeetingSession s = full_session();
  s.notes = "typed notes";
  ASSERT_TRUE(db.insert_session(s));

  auto got = db.get_session("s1");
  ASSERT_TRUE(got) << got.error().full_message();
  ASSERT_TRUE(*got);
  MeetingSession expected = s;
  expected.notes.reset();
  EXPECT_EQ(**got, expected);

  MeetingSession bare = make_session("s2", "2024-03-02T10:00:00Z");
  ASSERT_TRUE(db.insert_session(bare));
  auto got_bare = *db.get_session("s2");
  ASSERT_TRUE(got_bare);
  EXPECT_EQ(*got_bare, bare);
  EXPECT_FALSE(got_bare->title);

  Connection conn = *db.get_connection();
  EXPECT_EQ(query_text(conn,
                       "SELECT ifnull(summary, 'null') || ifnull(summary_model, 'null') "
                       "FROM sessions WHERE id = 's1'"),
            "nullnull");
}

TEST_F(DbTest, DuplicateIdFailsWithTheConstraintError) {
  MeetingDatabase db = init_db();
  ASSERT_TRUE(db.insert_session(make_session("s1", "2024-03-01T10:00:00Z")));
  MeetingSession other = make_session("s1", "2025-01-01T00:00:00Z");
  auto r = db.insert_session(other);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_constraint(r.error()));
  EXPECT_EQ(r.error().full_message(), "UNIQUE constraint failed: sessions.id");
  EXPECT_EQ((*db.get_session("s1"))->started_at, "2024-03-01T10:00:00Z");
}

TEST_F(DbTest, GetSessionFiltersByKindAndSkipsDeletedRows) {
  MeetingDatabase db = init_db();
  ASSERT_TRUE(
      db.insert_session(make_session("d1", "2024-03-01T10:00:00Z", SessionKind::kDictation)));
  MeetingSession gone = make_session("gone", "2024-03-01T10:00:00Z");
  gone.deleted_at = "2024-03-02 00:00:00";
  ASSERT_TRUE(db.insert_session(gone));

  EXPECT_TRUE(*db.get_session("d1"));
  EXPECT_TRUE(*db.get_session("d1", SessionKind::kDictation));
  EXPECT_FALSE(*db.get_session("d1", SessionKind::kMeeting));
  EXPECT_FALSE(*db.get_session("gone"));
  EXPECT_FALSE(*db.get_session("gone", SessionKind::kMeeting));
  EXPECT_FALSE(*db.get_session("missing"));
  // The id is bound, never part of the SQL text.
  EXPECT_FALSE(*db.get_session("d1' OR '1'='1"));
}

struct BadWordCase {
  const char* column;
  const char* word;
  const char* message;
};
// Printed by its words, not its pointers' bytes, which differ in every run.
void PrintTo(const BadWordCase& c, std::ostream* os) { *os << c.column << " = " << c.word; }

class BadWordTest : public DbTest, public ::testing::WithParamInterface<BadWordCase> {};

TEST_P(BadWordTest, UnknownWordFailsTheReadAndTheList) {
  const BadWordCase& c = GetParam();
  MeetingDatabase db = init_db();
  ASSERT_TRUE(db.insert_session(make_session("s1", "2024-03-01T10:00:00Z")));
  Connection conn = *db.get_connection();
  ASSERT_TRUE(conn.execute(std::string("UPDATE sessions SET ") + c.column + " = ?1 WHERE id = 's1'",
                           c.word));

  auto got = db.get_session("s1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_message(), c.message);
  auto list = db.list_meeting_sessions();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().full_message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Words, BadWordTest,
    ::testing::Values(BadWordCase{"capture_mode", "stereo", "Unknown capture mode 'stereo'"},
                      BadWordCase{"kind", "Meeting", "Unknown session kind 'Meeting'"},
                      BadWordCase{"provider_policy", "auto", "Unknown provider policy 'auto'"}),
    [](const ::testing::TestParamInfo<BadWordCase>& info) {
      return std::string(info.param.column);
    });

TEST_F(DbTest, FolderIdThatIsNotTextReadsAsAbsent) {
  MeetingDatabase db = init_db();
  ASSERT_TRUE(db.insert_session(make_session("s1", "2024-03-01T10:00:00Z")));
  Connection conn = *db.get_connection();
  // The column's text affinity turns a number into text; a blob stays what it is.
  exec(conn, "UPDATE sessions SET folder_id = x'3432' WHERE id = 's1'");
  auto got = db.get_session("s1");
  ASSERT_TRUE(got) << got.error().full_message();
  EXPECT_FALSE((*got)->folder_id);
}

TEST_F(DbTest, WronglyTypedColumnFailsTheRead) {
  MeetingDatabase db = init_db();
  ASSERT_TRUE(db.insert_session(make_session("s1", "2024-03-01T10:00:00Z")));
  Connection conn = *db.get_connection();
  exec(conn, "UPDATE sessions SET sample_rate = 'fast' WHERE id = 's1'");
  auto got = db.get_session("s1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_message(), "Invalid column type Text at index: 11, name: sample_rate");
}

std::vector<std::string> ids(const std::vector<MeetingSession>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

TEST_F(DbTest, ListShowsLiveMeetingsNewestFirst) {
  MeetingDatabase db = init_db();
  ASSERT_TRUE(db.insert_session(make_session("old", "2023-01-01T00:00:00Z")));
  ASSERT_TRUE(db.insert_session(make_session("new", "2024-06-01T00:00:00Z")));
  ASSERT_TRUE(
      db.insert_session(make_session("memo", "2024-05-01T00:00:00Z", SessionKind::kVoiceMemo)));
  ASSERT_TRUE(db.insert_session(
      make_session("import", "2024-04-01T00:00:00Z", SessionKind::kRecordedImport)));
  ASSERT_TRUE(
      db.insert_session(make_session("dict", "2024-07-01T00:00:00Z", SessionKind::kDictation)));
  ASSERT_TRUE(
      db.insert_session(make_session("rec", "2024-07-02T00:00:00Z", SessionKind::kRecording)));
  MeetingSession gone = make_session("gone", "2024-08-01T00:00:00Z");
  gone.deleted_at = "2024-08-02 00:00:00";
  ASSERT_TRUE(db.insert_session(gone));

  EXPECT_THAT(ids(*db.list_meeting_sessions()),
              ElementsAre("new", "memo", "import", "old", "__knowledge__"));
  EXPECT_THAT(ids(*db.list_meeting_sessions(2)), ElementsAre("new", "memo"));
  EXPECT_THAT(ids(*db.list_meeting_sessions(0)), ElementsAre());
  EXPECT_EQ(db.list_meeting_sessions(-1)->size(), 5u);
}

TEST_F(DbTest, ListDefaultsToAHundredRows) {
  MeetingDatabase db = init_db();
  Connection conn = *db.get_connection();
  exec(conn,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
       "INSERT INTO sessions (id, started_at) "
       "SELECT 's' || i, printf('2024-01-01T00:%02d:%02dZ', i / 60, i % 60) FROM n;");
  auto list = *db.list_meeting_sessions();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "s120");
  EXPECT_EQ(list.back().id, "s21");
  EXPECT_EQ(db.list_meeting_sessions(-5)->size(), 121u);
}

TEST_F(DbTest, SettingsUpsertKeepsOneRowWithTheLatestValue) {
  MeetingDatabase db = init_db();
  EXPECT_EQ(*db.get_setting("onboarding.step"), std::nullopt);
  ASSERT_TRUE(db.set_setting("onboarding.step", "welcome"));
  Connection conn = *db.get_connection();
  exec(conn, "UPDATE settings SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(db.set_setting("onboarding.step", "done"));
  EXPECT_EQ(*db.get_setting("onboarding.step"), "done");
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM settings"), "1");
  std::string stamp = query_text(conn, "SELECT updated_at FROM settings");
  EXPECT_NE(stamp, "2000-01-01 00:00:00");
  EXPECT_EQ(query_text(conn, "SELECT datetime('" + stamp + "') = '" + stamp + "'"), "1");
}

TEST(SessionWords, RoundTripAndDisplayNames) {
  for (auto k : {SessionKind::kMeeting, SessionKind::kDictation, SessionKind::kVoiceMemo,
                 SessionKind::kRecordedImport, SessionKind::kRecording}) {
    EXPECT_EQ(*session_kind_from_word(to_word(k)), k);
  }
  for (auto m : {CaptureMode::kMicrophone, CaptureMode::kSystemAudio, CaptureMode::kDual,
                 CaptureMode::kImportedAudio}) {
    EXPECT_EQ(*capture_mode_from_word(to_word(m)), m);
  }
  for (auto p :
       {ProviderPolicy::kManual, ProviderPolicy::kPreferLocal, ProviderPolicy::kPreferCloud,
        ProviderPolicy::kLocalOnly, ProviderPolicy::kCloudOnly}) {
    EXPECT_EQ(*provider_policy_from_word(to_word(p)), p);
  }
  EXPECT_EQ(to_word(SessionKind::kRecordedImport), "recorded_import");
  EXPECT_EQ(display_name(SessionKind::kRecordedImport), "RecordedImport");
  EXPECT_EQ(nlohmann::json(SessionKind::kVoiceMemo).dump(), "\"voice_memo\"");
  EXPECT_EQ(nlohmann::json(CaptureMode::kImportedAudio).dump(), "\"imported_audio\"");
}

TEST(SessionJson, EveryFieldInOrderWithNulls) {
  MeetingSession s = make_session("s1", "2024-03-01T10:00:00Z");
  s.duration_seconds = std::numeric_limits<double>::infinity();
  s.video_frame_rate = 30.0;
  s.calendar_link_confidence = 0.1;
  s.metadata = R"({"a": 1})";
  s.sample_rate = 44100;
  auto text = meeting_session_to_json(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"s1","kind":"meeting","title":null,"capture_mode":"system_audio",)"
            R"("provider_policy":"manual","started_at":"2024-03-01T10:00:00Z","ended_at":null,)"
            R"("duration_seconds":null,"status":"recording","audio_path":null,)"
            R"("audio_format":"wav","sample_rate":44100,"channels":2,"file_size_bytes":null,)"
            R"("video_path":null,"video_format":null,"video_codec":null,"video_width":null,)"
            R"("video_height":null,"video_frame_rate":30.0,"video_file_size_bytes":null,)"
            R"("notes":null,"mic_audio_path":null,"system_audio_path":null,)"
            R"("stt_provider":"deepgram","metadata":"{\"a\": 1}","file_path":null,)"
            R"("folder_id":null,"content_type":"meeting","deleted_at":null,)"
            R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z",)"
            R"("calendar_event_id":null,"calendar_provider":null,)"
            R"("calendar_link_confidence":0.1,"media_evicted_at":null})");

  s.duration_seconds = std::nan("");
  EXPECT_NE(meeting_session_to_json(s)->find(R"("duration_seconds":null)"), std::string::npos);
}

}  // namespace
}  // namespace vellumio::db::testing
