// The flows of the share commands in process: what analytics receives, where stored media
// paths lead, the note document and its options, and a create whose registry write fails
// taking its uploads down again. The store is an in-memory loopback stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "db/meeting_database.h"
#include "share/meeting_share.h"
#include "share/note_share.h"
#include "share/published_objects.h"
#include "share/registry/share_registry.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/wire_json.h"

namespace vellumio::share {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Holds an environment variable at a value for the object's lifetime, then puts back what was
// there. The environment belongs to the whole process, so a value left behind would reach the
// tests that run later.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::string value) : name_(name) {
    // The old value is copied into a string, since the pointer from getenv may no longer lead to
    // it once setenv has run.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset before is removed again, not set to an empty text: a reader of
    // getenv can tell the two apart.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // The pointer is kept, not the characters, so the name must outlive the object. The fixture
  // passes string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A title of blanks counts as no title and gives the bare body. Titles are quoted where plain YAML
// would read them differently: outer spaces would be lost, a: b would look like a mapping and true
// like a boolean.
TEST(NoteShareDocument, TitleLineOnlyForATitle) {
  struct Case {
    const char* title;
    const char* expected;
  } cases[] = {
      {"Weekly sync", "---\ntitle: Weekly sync\n---\n\nBody\n"},
      {"  Weekly sync  ", "---\ntitle: '  Weekly sync  '\n---\n\nBody\n"},
      {"", "Body\n"},
      {" \t ", "Body\n"},
      {"a: b", "---\ntitle: 'a: b'\n---\n\nBody\n"},
      {"true", "---\ntitle: 'true'\n---\n\nBody\n"},
      {"bad \xff", "---\ntitle: \n---\n\nBody\n"},  // not UTF-8: an empty value, still shared
  };
  for (const Case& c : cases)
    EXPECT_EQ(note_share_document(c.title, "Body\n"), c.expected) << c.title;
}

// ordered_json keeps keys as they were inserted, while the plain json type would sort them and
// hide a changed order. A link without an expiry writes expires_at as null and does not leave the
// key out.
TEST(ShareLinkResultForm, KeysInOrderAndAnExpiryOrNull) {
  struct Case {
    ShareLinkResult result;
    const char* text;
  };
  const Case cases[] = {
      {{"abc", "https://s/abc", std::nullopt},
       R"({"slug":"abc","share_url":"https://s/abc","expires_at":null})"},
      {{"abc", "https://s/abc", "2026-01-01T00:00:00+00:00"},
       R"({"slug":"abc","share_url":"https://s/abc","expires_at":"2026-01-01T00:00:00+00:00"})"},
  };
  for (const Case& c : cases) {
    const nlohmann::ordered_json j = c.result;
    EXPECT_EQ(j.dump(), c.text);
  }
}

TEST(NoteShareOptionsReader, ObjectOrOneValueArray) {
  // The library takes a brace list of pairs that start with a string for an object, so arrays are
  // spelled json::array here. One refused value is 18446744073709551615, or 2^64 - 1: it does not
  // fit int64_t and must fail, not wrap round to -1.
  struct Case {
    json value;
    std::optional<int64_t> days;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {json::object(), std::nullopt, nullptr},
      {{{"expires_in_days", nullptr}, {"other", "x"}}, std::nullopt, nullptr},
      {{{"expires_in_days", -3}}, -3, nullptr},
      {json::array({7}), 7, nullptr},
      {json::array({nullptr}), std::nullopt, nullptr},
      {json::array(), std::nullopt,
       "invalid length 0, expected struct NoteShareOptions with 1 element"},
      {json::array({1, 2}), std::nullopt,
       "invalid length 2, expected struct NoteShareOptions with 1 element"},
      {json("7"), std::nullopt, "invalid type: string \"7\", expected struct NoteShareOptions"},
      {{{"expires_in_days", 1.5}}, std::nullopt, ""},
      {{{"expires_in_days", 18446744073709551615ull}}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = note_share_options_from_json(c.value);
    if (!c.error) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->expires_in_days, c.days);
    } else {
      ASSERT_FALSE(read);
      // An error text without characters asks for a refusal and leaves its wording open.
      if (*c.error) {
        EXPECT_EQ(read.error().message(), c.error);
      }
    }
  }
}

// A signed-in account, the meetings database of the anonymous scope in a temporary data home,
// recorded analytics, and one stand-in playing both the cloud and the object store.
class ShareFlowTest : public ::testing::Test {
 protected:
  ShareFlowTest() {
    cloud_.set_handler([this](const RecordedRequest& r) {
      if (r.path() == "/api/storage-credentials")
        return ScriptedResponse::json(200, json{{"endpoint", cloud_.url()},
                                                {"bucket", "b"},
                                                {"region", "us-east-1"},
                                                {"access_key_id", "AK"},
                                                {"secret_access_key", "SK"},
                                                {"session_token", "ST"},
                                                {"expires_at", 0}}
                                               .dump());
      std::lock_guard l(m_);
      // The refusal comes before the erase, so a refused object stays in the map.
      if (r.method == "DELETE" && refuse_deletes_) return ScriptedResponse::text(503, "busy");
      if (r.method == "PUT") objects_[r.path()] = r.body;
      if (r.method == "DELETE") objects_.erase(r.path());
      // Deleting an unknown key gets 204 as well, since erasing an absent key does nothing.
      return ScriptedResponse::text(r.method == "DELETE" ? 204 : 200, "");
    });
    app_.manage(std::make_shared<auth::AuthService>(
        nullptr, nullptr,
        auth::AuthSession{"tok-1", "r1", std::nullopt, auth::UserInfo{"u1", {}, {}, {}, {}}},
        auth::make_refresh_client()));
    // The app and the fixture share one sink, so events() sees what the commands record.
    app_.manage(std::make_shared<telemetry::TelemetryState>(analytics_));
    // The path is captured by value, so the callable does not reach back into the fixture however
    // long it is kept.
    auto db = db::MeetingDatabase::init([s = scope()]() -> Result<fs::path> { return s; });
    // EXPECT, since the ASSERT macros return from the function and do not compile in a
    // constructor.
    EXPECT_TRUE(db);
    db_ = std::make_shared<db::MeetingDatabase>(std::move(*db));
    app_.manage(db_);
  }

  // Must be the directory the commands work out from XDG_DATA_HOME, which data_ points into tmp_.
  // Otherwise the files written here would lie where the commands do not look.
  fs::path scope() const {
    return tmp_.path() / "data" / "com.vellumio.desktop" / "users" / "anon";
  }
  fs::path folder(std::string_view id) const { return scope() / "vault" / "folders" / "M" / id; }
  // Gives a meeting its database row and the index.md in its folder. The audio path is stored as
  // given and no file is made for it, so a test can leave it dangling. A failed ASSERT here ends
  // this helper, not the calling test.
  void add_meeting(std::string id, db::SessionKind kind, std::optional<std::string> audio) {
    db::MeetingSession s;
    s.id = id;
    s.kind = kind;
    s.started_at = "2026-01-01T10:00:00Z";
    s.status = "completed";
    s.folder_id = "M/" + id;
    s.audio_path = std::move(audio);
    ASSERT_TRUE(db_->insert_session(s));
    testing::write_file(folder(id) / "index.md",
                        "---\ntitle: T\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
                        "---\n\n## Transcript\n\nhi\n");
  }
  // Hands out a copy made under the lock, so a test can keep iterators into it while requests go
  // on changing the map.
  std::map<std::string, std::string> objects() const {
    std::lock_guard l(m_);
    return objects_;
  }
  std::vector<telemetry::RecordedAnalyticsEvent> events() const { return analytics_->events(); }
  // The transcript is on as well, and one day of validity gives these links an expiry. The other
  // options keep their defaults.
  static ShareOptions audio_only() {
    ShareOptions o;
    o.include_transcript = true;
    o.include_audio = true;
    o.expires_in_days = 1;
    return o;
  }

  // Members are initialised in this order, and some need an earlier one: data_ takes its path from
  // tmp_, api_ the URL of cloud_, app_ the descriptor. Destruction runs backwards, so the
  // directory object goes last.
  testing::TempDir tmp_;
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  testing::HttpStandIn cloud_;
  ScopedEnv api_{"VELLUMIO_API_URL", cloud_.url()};
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  app::App app_{std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1};
  std::shared_ptr<telemetry::RecordingAnalyticsSink> analytics_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
  std::shared_ptr<db::MeetingDatabase> db_;
  void refuse_deletes(bool refuse) {
    std::lock_guard l(m_);
    refuse_deletes_ = refuse;
  }

  // Mutable so that the const objects() can lock it.
  mutable std::mutex m_;
  std::map<std::string, std::string> objects_;  // guarded by m_
  bool refuse_deletes_ = false;                 // guarded by m_
};

// A bare name lies in the meeting's folder, a path with a separator under the data root, an
// absolute one where it says; one that climbs out of the data root is not published.
TEST_F(ShareFlowTest, StoredAudioPathsAndTheAnalyticsEvent) {
  testing::TempDir elsewhere;
  testing::write_file(elsewhere.path() / "abs.wav", "absolute");
  // Lies in users, one level above the scope folder anon, which is where ../outside.wav leads. The
  // file is really there, so a missing upload comes from the path and not from an absent file.
  testing::write_file(tmp_.path() / "data" / "com.vellumio.desktop" / "users" / "outside.wav",
                      "outside");
  // The contents differ by location, so a lookup in the wrong root shows as a wrong body. The
  // published field is the body expected in the store, or nothing where no WAV may go up.
  struct Case {
    std::string id;
    std::string stored;
    std::optional<std::string> published;
  } cases[] = {
      {"bare", "a.wav", "in folder"},
      {"nested", "recordings/a.wav", "under root"},
      {"absolute", (elsewhere.path() / "abs.wav").string(), "absolute"},
      {"climbing", "../outside.wav", std::nullopt},
      {"missing", "gone.wav", std::nullopt},
  };
  // The one voice memo among the cases; its event below still carries the kind meeting.
  add_meeting("bare", db::SessionKind::kVoiceMemo, "a.wav");
  testing::write_file(folder("bare") / "a.wav", "in folder");
  testing::write_file(scope() / "recordings" / "a.wav", "under root");
  for (const Case& c : cases)
    if (c.id != "bare") add_meeting(c.id, db::SessionKind::kMeeting, c.stored);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = create_share_link(app_, c.id, audio_only());
    // An audio path that cannot be used does not fail the share: the link is made without the
    // audio.
    ASSERT_TRUE(made) << made.error().full_message();
    // One copy serves both find and end; two calls of objects() would give iterators of different
    // maps.
    const auto stored = objects();
    auto wav = stored.find("/b/shared/" + made->slug + ".wav");
    EXPECT_EQ(wav != stored.end() ? std::optional(wav->second) : std::nullopt, c.published);
    const std::string md = stored.at("/b/shared/" + made->slug + ".md");
    // The markdown tells what went up, not what was asked for: has_audio is there exactly when the
    // WAV is.
    EXPECT_EQ(md.find("has_audio: true") != std::string::npos, c.published.has_value());
  }
  const auto recorded = events();
  // One event for each share, in the order of the cases, so index 3 further down is the climbing
  // path.
  ASSERT_EQ(recorded.size(), std::size(cases));
  EXPECT_EQ(recorded[0].name, "share_link_created");
  EXPECT_EQ(json::parse(recorded[0].attributes_json), (json{{"kind", "meeting"},
                                                            {"has_expiry", true},
                                                            {"includes_transcript", true},
                                                            {"includes_audio", true},
                                                            {"includes_video", false}}));
  // Audio asked but not there: still reported as asked.
  EXPECT_EQ(json::parse(recorded[3].attributes_json)["includes_audio"], true);
}

TEST_F(ShareFlowTest, ARegistryThatCannotBeWrittenTakesTheUploadsDownAgain) {
  add_meeting("m1", db::SessionKind::kMeeting, "a.wav");
  testing::write_file(folder("m1") / "a.wav", "audio");
  // Unlike m1, the note has no database row: the file in the vault is enough to share it.
  testing::write_file(folder("n1") / "index.md",
                      "---\ntitle: Plan\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
                      "---\n\nNote text.\n");
  // Reading a directory as a file fails, and that fails the save after the uploads are done.
  fs::create_directories(scope() / "cache" / "share-links.json");  // a folder in its place

  auto meeting = create_share_link(app_, "m1", audio_only());
  ASSERT_FALSE(meeting);
  EXPECT_EQ(meeting.error().message(), "Failed to save share link: read share-links.json");
  auto note = create_note_share_link(app_, "M/n1", NoteShareOptions{});
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().message(), "Failed to save note share link: read share-links.json");

  // An empty store would also fit a share that failed before uploading, so the requests are
  // counted too.
  EXPECT_TRUE(objects().empty());
  size_t puts = 0, deletes = 0;
  for (const auto& r : cloud_.requests()) {
    puts += r.method == "PUT";
    deletes += r.method == "DELETE";
  }
  EXPECT_EQ(puts, 3u);  // the WAV and the meeting's markdown, the note's markdown
  EXPECT_EQ(deletes, 3u);
  EXPECT_TRUE(events().empty());
}

// A failed share whose take-down fails too leaves its objects owed: the next try (at the next
// start, or the next share command) takes them down, and a key a live link holds is only
// dropped from the list.
TEST_F(ShareFlowTest, AFailedTakeDownIsOwedUntilItSucceeds) {
  add_meeting("m1", db::SessionKind::kMeeting, "a.wav");
  testing::write_file(folder("m1") / "a.wav", "audio");
  const fs::path cache = scope() / "cache";
  fs::create_directories(cache / "share-links.json");  // a folder in its place
  // The blocked registry makes the share fail, and the refused deletes make its clean-up fail.
  // Both are needed to leave something owed.
  refuse_deletes(true);
  auto failed = create_share_link(app_, "m1", audio_only());
  ASSERT_FALSE(failed);
  EXPECT_EQ(objects().size(), 2u);  // still public
  auto owed = owed_takedowns(cache);
  ASSERT_TRUE(owed);
  ASSERT_EQ(owed->size(), 2u);
  EXPECT_TRUE((*owed)[0].ends_with(".wav") && (*owed)[1].ends_with(".md")) << (*owed)[0];

  // Still refused: still owed.
  auto client = share_s3_client(app_);
  ASSERT_TRUE(client) << client.error().message();
  // The return value is the number still owed: 2 while the store answers 503, 0 once it accepts
  // deletes.
  EXPECT_EQ(retry_owed_takedowns(**client, cache, log::Target{"test"}), 2u);

  refuse_deletes(false);
  // fs::remove deletes a directory only when it is empty, as this one is. With it gone, the later
  // share can write its registry.
  fs::remove(cache / "share-links.json");
  EXPECT_EQ(retry_owed_takedowns(**client, cache, log::Target{"test"}), 0u);
  EXPECT_TRUE(objects().empty());
  EXPECT_FALSE(fs::exists(cache / "share-takedowns.json"));

  // A share that succeeds owes nothing, and its objects stay up.
  auto made = create_share_link(app_, "m1", audio_only());
  ASSERT_TRUE(made) << made.error().full_message();
  EXPECT_EQ(objects().size(), 2u);
  EXPECT_TRUE(owed_takedowns(cache)->empty());
}

TEST_F(ShareFlowTest, ANoteLinkReportsItsKindAndExpiry) {
  testing::write_file(folder("n1") / "index.md",
                      "---\ntitle: Plan\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
                      "---\n\nNote text.\n");
  auto made = create_note_share_link(app_, "M/n1", NoteShareOptions{});
  ASSERT_TRUE(made) << made.error().full_message();
  EXPECT_EQ(made->expires_at, std::nullopt);
  const auto recorded = events();
  ASSERT_EQ(recorded.size(), 1u);
  // Compared as text, so this pins the key order too, and that a note reports none of the includes
  // attributes of a meeting.
  EXPECT_EQ(recorded[0], (telemetry::RecordedAnalyticsEvent{
                             "share_link_created", R"({"has_expiry":false,"kind":"note"})"}));
  // Note links and meeting links are listed apart: this one shows up here and not in
  // list_share_links below.
  auto listed = list_note_share_links("M/n1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].slug, made->slug);
  auto meetings = list_share_links(std::nullopt);
  ASSERT_TRUE(meetings);
  EXPECT_TRUE(meetings->empty());
}

}  // namespace
}  // namespace vellumio::share

namespace vellumio::share {
namespace {

// A short MP4 made by FFmpeg's command-line program, with or without a sound track.
void make_mp4(const fs::path& file, bool with_sound) {
  // FFmpeg does not create missing folders for its output.
  fs::create_directories(file.parent_path());
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5";
  if (with_sound) cmd += " -f lavfi -i sine=frequency=440";
  // Both generated sources run without end, so -t 1 is what stops the encoder, after one second.
  cmd += " -t 1 -c:v libx264 -pix_fmt yuv420p";
  if (with_sound) cmd += " -c:a aac";
  cmd += " '" + file.string() + "'";
  // Needs an ffmpeg with libx264 on the PATH. A failure is reported here but ends just this
  // helper.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Video and audio asked: a video that carries the meeting's sound goes up alone; one without a
// sound track (the mux failed) goes up with the audio file beside it.
TEST_F(ShareFlowTest, TheAudioGoesUpBesideAVideoWithoutSound) {
  struct Case {
    std::string id;
    bool sound;
    bool audio_uploaded;
  } cases[] = {{"muxed", true, false}, {"silent", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Built by hand because add_meeting has no parameter for a video path.
    db::MeetingSession s;
    s.id = c.id;
    s.kind = db::SessionKind::kMeeting;
    s.started_at = "2026-01-01T10:00:00Z";
    s.status = "completed";
    s.folder_id = "M/" + c.id;
    s.audio_path = "audio.wav";
    s.video_path = "video.mp4";
    ASSERT_TRUE(db_->insert_session(s));
    testing::write_file(folder(c.id) / "index.md",
                        "---\ntitle: T\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
                        "---\n\n## Transcript\n\nhi\n");
    // Plain text will do for the audio, but the video has to be a real MP4, since its sound track
    // decides whether the audio goes up.
    testing::write_file(folder(c.id) / "audio.wav", "RIFF audio");
    make_mp4(folder(c.id) / "video.mp4", c.sound);
    ShareOptions o = audio_only();
    o.include_video = true;
    auto made = create_share_link(app_, c.id, o);
    ASSERT_TRUE(made) << made.error().full_message();
    const auto stored = objects();
    EXPECT_TRUE(stored.contains("/b/shared/" + made->slug + ".mp4"));
    EXPECT_EQ(stored.contains("/b/shared/" + made->slug + ".wav"), c.audio_uploaded);
    const std::string md = stored.at("/b/shared/" + made->slug + ".md");
    EXPECT_NE(md.find("has_video: true"), std::string::npos);
    // In the muxed case has_audio stays out although the video can be heard: it speaks of a
    // separate audio file.
    EXPECT_EQ(md.find("has_audio: true") != std::string::npos, c.audio_uploaded);
  }
}

}  // namespace
}  // namespace vellumio::share
