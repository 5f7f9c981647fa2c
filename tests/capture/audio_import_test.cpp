// The audio import: its options, the format, kind and start-time rules, the user's own person
// pages, and whole imports into a temporary data folder with a real meetings database.
#include "capture/audio_import.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "managers/recording_shell.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "stt/session/session_blocks.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/clock.h"
#include "util/file_ops.h"
#include "util/time.h"
#include "util/wav.h"

namespace vellumio::capture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vellumio::testing::read_file;
using vellumio::testing::write_file;
using TimePoint = std::chrono::system_clock::time_point;

// The parse result is dereferenced unchecked, so a call needs a well-formed RFC 3339 text.
TimePoint at(std::string_view rfc3339) { return *time::parse_rfc3339(rfc3339); }
// Expected times are compared as text in UTC with three decimals, so an input of 10:00:00+01:00 is
// expected back as 09:00:00.000Z.
std::string text_of(TimePoint tp) { return time::format_rfc3339_utc_millis(tp); }

// A silent 16-bit WAV of `frames` frames.
void write_silent_wav(const fs::path& path, uint16_t channels, uint32_t rate, size_t frames) {
  // The parent folder is made here because nothing else creates it before the first file goes in.
  // A failed ASSERT in this helper returns from the helper only; the calling test goes on.
  fs::create_directories(path.parent_path());
  auto writer = wav::WavWriter::create(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(
      writer->begin({channels, rate, 16, wav::SampleEncoding::kInt}, wav::WavHeader::kPlain));
  // Samples are interleaved, one per channel in each frame: 4,000 stereo frames take 8,000 writes
  // and last 0.5 seconds at 8 kHz.
  for (size_t i = 0; i < frames * channels; ++i) ASSERT_TRUE(writer->write_i16(0));
  ASSERT_TRUE(writer->finish());
}

// ---- Options ---------------------------------------------------------------------------------

TEST(ImportAudioOptionsTest, ReadsObjectsAndArrays) {
  // Sets all nine fields, and both the object and the array form must produce it. The space before
  // the transcript path and the empty slug stay as given: reading does not trim, that is left to
  // the import.
  ImportAudioOptions full;
  full.file_path = "/a/b.wav";
  full.content_type = "meeting";
  full.title = "T";
  full.destination_folder_id = "f";
  full.summary_template_id = "none";
  full.processing_mode = "store_only";
  full.stt_provider = "local";
  full.transcript_path = " /a/b.srt";
  full.participant_slugs = std::vector<std::string>{"ann", ""};
  // What a text naming only the file must give; an explicit null in an optional field reads the
  // same as leaving the field out.
  ImportAudioOptions bare;
  bare.file_path = "/a/b.wav";

  struct Case {
    std::string text;
    std::optional<ImportAudioOptions> ok;
    std::string err;
  };
  // Unknown keys are ignored even when repeated, whereas a repeated known key is an error. The
  // array form has to carry all nine elements, with null for those not given, so an array of one
  // is refused. Null stands for a missing list of slugs but not for a slug within one.
  const std::vector<Case> cases = {
      {R"({"file_path":"/a/b.wav","content_type":"meeting","title":"T",
           "destination_folder_id":"f","summary_template_id":"none","processing_mode":"store_only",
           "stt_provider":"local","transcript_path":" /a/b.srt","participant_slugs":["ann",""],
           "extra":1,"extra":2})",
       full, ""},
      {R"(["/a/b.wav","meeting","T","f","none","store_only","local"," /a/b.srt",["ann",""]])", full,
       ""},
      {R"({"file_path":"/a/b.wav","title":null,"participant_slugs":null})", bare, ""},
      {R"(["/a/b.wav",null,null,null,null,null,null,null,null])", bare, ""},
      {R"({"title":"T"})", std::nullopt, "missing field `file_path`"},
      {R"({"file_path":"/a","title":"x","title":"y"})", std::nullopt, "duplicate field `title`"},
      {R"(["/a/b.wav"])", std::nullopt,
       "invalid length 1, expected struct ImportAudioOptions with 9 elements"},
      {R"({"file_path":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"file_path":"/a","participant_slugs":["a",null]})", std::nullopt,
       "invalid type: null, expected a string"},
      {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct ImportAudioOptions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_import_audio_options(c.text);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.ok);
    } else {
      ASSERT_FALSE(got);
      // The whole message is compared, so a change of wording in the reader fails here.
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// ---- Format, stem and kind -------------------------------------------------------------------

TEST(AudioImportRulesTest, ExtensionsAndStems) {
  struct Case {
    std::string path, ext, stem;
    bool supported;
  };
  // Only the last dot splits a name, so a.b.WAV has the stem a.b, and a name that merely begins
  // with a dot has no extension. Lower-casing goes beyond ASCII: the bytes C3 84 (Ä) come back as
  // C3 A4 (ä).
  const std::vector<Case> cases = {
      {"/m/Lecture.MP3", "mp3", "Lecture", true},
      {"/m/talk.m4a", "m4a", "talk", true},
      {"/m/a.b.WAV", "wav", "a.b", true},
      {"/m/notes", "", "notes", false},
      {"/m/.wav", "", ".wav", false},
      {"/m/x.", "", "x", false},
      {"/m/clip.Ogg", "ogg", "clip", true},
      {"/m/film.mp4", "mp4", "film", true},
      {"/m/song.flac", "flac", "song", false},
      {"/m/x.\xC3\x84", "\xC3\xA4", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(audio_extension(c.path), c.ext);
    EXPECT_EQ(file_stem_of(c.path), c.stem);
    EXPECT_EQ(is_supported_audio_format(audio_extension(c.path)), c.supported);
  }
  // The sidecar keeps the stem's capitals and replaces only the extension.
  EXPECT_EQ(sidecar_path("/m/Lecture.MP3"), fs::path("/m/Lecture.json"));
}

TEST(AudioImportRulesTest, KindByContentTypeOrDuration) {
  using db::SessionKind;
  struct Case {
    std::optional<std::string> content_type;
    std::optional<double> duration;
    SessionKind kind;
  };
  // An exact voice_memo or meeting wins over the duration. With anything else, including a stray
  // space or a capital, the duration decides: up to and including 120 seconds is a voice memo,
  // longer or unknown is a meeting. So " voice_memo" gives a meeting at 300 seconds and a memo at
  // 30.
  const std::vector<Case> cases = {
      {"voice_memo", 3600.0, SessionKind::kVoiceMemo},
      {"meeting", 10.0, SessionKind::kMeeting},
      {std::nullopt, 120.0, SessionKind::kVoiceMemo},
      {std::nullopt, 120.5, SessionKind::kMeeting},
      {std::nullopt, std::nullopt, SessionKind::kMeeting},
      {" voice_memo", 300.0, SessionKind::kMeeting},
      {" voice_memo", 30.0, SessionKind::kVoiceMemo},
      {"Meeting", 30.0, SessionKind::kVoiceMemo},
  };
  for (const Case& c : cases) EXPECT_EQ(import_kind(c.content_type, c.duration), c.kind);
}

TEST(AudioImportRulesTest, WavDurationFromTheHeader) {
  vellumio::testing::TempDir dir;
  struct Case {
    uint16_t channels;
    uint32_t rate;
    size_t frames;
    std::optional<double> secs;
  };
  // The channel count names the file, so the cases must differ in it. Exact comparison of doubles
  // works because 24000/8000 and 4000/8000 have exact binary values.
  for (const Case& c : std::vector<Case>{{1, 8000, 8000 * 3, 3.0}, {2, 8000, 4000, 0.5}}) {
    const fs::path p = dir.path() / fmt::format("w{}.wav", c.channels);
    write_silent_wav(p, c.channels, c.rate, c.frames);
    EXPECT_EQ(probe_wav_duration(p), c.secs);
  }
  // A file without a readable header yields no duration instead of an error.
  write_file(dir.path() / "bad.wav", "not a wav at all");
  EXPECT_EQ(probe_wav_duration(dir.path() / "bad.wav"), std::nullopt);
}

TEST(AudioImportRulesTest, IdsNeverRepeat) {
  // The first call returns its argument unchanged only if that lies above every id issued so far
  // in this process, hence the 10,000 seconds added to the present time.
  const int64_t base = time::to_unix_millis(std::chrono::system_clock::now()) + 10'000'000;
  EXPECT_EQ(issue_import_millis(base), base);
  EXPECT_EQ(issue_import_millis(base), base + 1);
  // The result is the larger of the request and the last id plus one. After base + 1, a request
  // for base - 5 gives base + 2, and a request for base + 100 is far enough ahead to be granted as
  // it is.
  EXPECT_EQ(issue_import_millis(base - 5), base + 2);
  EXPECT_EQ(issue_import_millis(base + 100), base + 100);
}

TEST(AudioImportRulesTest, RecordingStart) {
  // The quarter second makes a fallback to the present time recognisable in the expected text.
  const TimePoint now = at("2024-06-01T12:00:00.250Z");
  // The modification time comes first and the birth time second; the birth time counts only when
  // the modification time is unusable.
  const AudioFileTimes files{at("2024-05-01T08:00:00Z"), at("2024-04-01T08:00:00Z")};
  struct Case {
    std::string name;
    std::optional<json> sidecar;
    std::optional<AudioFileTimes> times;
    std::string want;
  };
  // A sidecar value that is not a string is passed over, but the first string found ends the
  // search even when it cannot be parsed or is out of range, and the file times are tried next. A
  // usable time is not before 1990 in UTC and not in the future: 1990-01-01T00:30:00+01:00 is
  // still 23:30 on the last day of 1989, so it is rejected.
  const std::vector<Case> cases = {
      {"number passed over",
       json::parse(R"({"recorded_at":5,"started_at":"2023-02-03T10:00:00+01:00"})"), files,
       "2023-02-03T09:00:00.000Z"},
      {"space and trim", json::parse(R"({"start_time":"  2023-02-03 10:00:00.5Z "})"), files,
       "2023-02-03T10:00:00.500Z"},
      {"lower t", json::parse(R"({"date":"2023-02-03t10:00:00-02:00"})"), files,
       "2023-02-03T12:00:00.000Z"},
      {"future string ends the search",
       json::parse(R"({"recorded_at":"2030-01-01T00:00:00Z","started_at":"2023-02-03T10:00:00Z"})"),
       files, "2024-05-01T08:00:00.000Z"},
      {"unparsable string",
       json::parse(R"({"recorded_at":"yesterday","date":"2023-01-01T00:00:00Z"})"), files,
       "2024-05-01T08:00:00.000Z"},
      {"before 1990 in UTC", json::parse(R"({"recorded_at":"1990-01-01T00:30:00+01:00"})"), files,
       "2024-05-01T08:00:00.000Z"},
      {"1990 itself", json::parse(R"({"recorded_at":"1990-01-01T00:00:00Z"})"), files,
       "1990-01-01T00:00:00.000Z"},
      {"not an object", json::parse(R"(["2023-02-03T10:00:00Z"])"), files,
       "2024-05-01T08:00:00.000Z"},
      {"modified 1980, born 2024", std::nullopt,
       AudioFileTimes{at("1980-01-01T00:00:00Z"), at("2024-04-01T08:00:00Z")},
       "2024-04-01T08:00:00.000Z"},
      {"both before 1990", std::nullopt,
       AudioFileTimes{at("1980-01-01T00:00:00Z"), at("1985-01-01T00:00:00Z")},
       "2024-06-01T12:00:00.250Z"},
      {"modified in the future, no birth time", std::nullopt,
       AudioFileTimes{at("2025-01-01T00:00:00Z"), std::nullopt}, "2024-06-01T12:00:00.250Z"},
      {"no metadata", std::nullopt, std::nullopt, "2024-06-01T12:00:00.250Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer means that there is no sidecar, which differs from a sidecar that is not a
    // JSON object, though both lead on to the file times.
    EXPECT_EQ(text_of(choose_recording_start(c.sidecar ? &*c.sidecar : nullptr, c.times, now)),
              c.want);
  }
}

// The placeholders take slug, name and emails in that order. The single quotes keep spaces at the
// ends of a name through YAML parsing, and empty emails leave an empty list.
constexpr std::string_view kPersonPage =
    "---\nkind: person\nslug: {}\nschema_version: 1\nname: '{}'\nemails: [{}]\n"
    "created_at: 2025-01-01T00:00:00+00:00\nupdated_at: 2025-01-01T00:00:00+00:00\n---\n";

void write_person(const fs::path& vault, std::string_view slug, std::string_view name,
                  std::string_view emails) {
  write_file(vault / "people" / fmt::format("{}.md", slug),
             fmt::format(fmt::runtime(kPersonPage), slug, name, emails));
}

TEST(AudioImportRulesTest, TheUsersOwnPages) {
  vellumio::testing::TempDir dir;
  const fs::path vault = dir.path() / "vault";
  // The spaces and mixed case are deliberate: names and addresses must match after trimming and
  // without regard to case, on the page's side as well as the user's.
  write_person(vault, "me", " Jo Smith ", "' JO@Example.com '");
  write_person(vault, "alias", "JO SMITH", "");
  write_person(vault, "ann", "Ann", "ann@example.com");

  EXPECT_EQ(self_person_slugs(vault, "jo@example.COM", ""), (std::set<std::string>{"me"}));
  // One name may belong to several pages, and all of them count as the user.
  EXPECT_EQ(self_person_slugs(vault, std::nullopt, "  jo smith"),
            (std::set<std::string>{"alias", "me"}));
  // A blank name must match nothing, and a vault that does not exist gives an empty set, not an
  // error.
  EXPECT_EQ(self_person_slugs(vault, std::nullopt, "  "), std::set<std::string>{});
  EXPECT_EQ(self_person_slugs(dir.path() / "none", "jo@example.com", "Jo"),
            std::set<std::string>{});

  // Distinct slugs are counted after the user's own are taken out: ann, ann and me leave one.
  EXPECT_EQ(count_expected_participants({"ann", "ann", "me"}, {"me"}), 1u);
  EXPECT_EQ(count_expected_participants({"me"}, {"me"}), 0u);
  EXPECT_EQ(count_expected_participants({"ann", "bob"}, {}), 2u);
}

// ---- Whole imports ---------------------------------------------------------------------------

// Copies fail: the file system's refusal a root CI cannot provoke.
class FailingCopy final : public FileOps {
 public:
  // Only copying is overridden, so the other file operations behave as in the base class.
  Status copy_file(const fs::path&, const fs::path&) const override {
    return fail("No space left on device");
  }
};

// The arguments of one call to start a transcript import, kept so that a test can compare them
// afterwards.
struct TranscriptStart {
  std::string id;
  fs::path folder;
  std::string path;
  bool summarise;
};

// Runs whole imports against a real database, with the clock, secret store, shell and analytics
// replaced by test doubles. The data folder, the user slug and the settings store are
// process-wide, so they are set before each test and the folder and the store are cleared after
// it.
class AudioImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::use_settings_store(&store_);
    // The slug and the data folder have to be set before the database is opened, since init takes
    // no path and relies on this global state.
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
    auto db = db::MeetingDatabase::init();
    ASSERT_TRUE(db);
    db_.emplace(*db);
    service_.app = &app_;
    service_.database = *db_;
    // The settings are read when the service asks for them, so a test can still change settings_
    // in its own body.
    service_.settings = [this] { return settings_; };
    // Keeps the thread's name and drops its work. A session handed to transcription therefore
    // stays at "processing" for the test to inspect.
    service_.spawn_thread = [this](std::string_view name, std::function<void()>) -> Status {
      std::lock_guard l(m_);
      spawned_.emplace_back(name);
      return {};  // the batch pass itself is not run here
    };
    app_.manage(std::make_shared<telemetry::TelemetryState>(analytics_));
    deps_.clock = &clock_;
    deps_.start_transcript_import = [this](db::MeetingSession s, fs::path folder, std::string path,
                                           bool summarise) {
      std::lock_guard l(m_);
      transcripts_.push_back({s.id, folder, path, summarise});
      return true;
    };
    // Past every id an earlier test issued (ids are unique per process), by whole hours.
    const int64_t issued = issue_import_millis(
        time::to_unix_millis(std::chrono::system_clock::now() + std::chrono::hours(24 * 400)));
    // Tests predict ids from this clock, so it must stand above the last id issued. If an earlier
    // test issued X, the call above returns at least X + 1, and the ten hours leave room for a
    // test to advance the clock and import several times.
    clock_.set_wall(time::from_unix_millis(issued + 10 * 3'600'000));
  }
  void TearDown() override {
    // The pool stops first, so that no task still running meets a cleared data folder or settings
    // store. The store pointer is then reset because store_ dies with the fixture.
    app_.pool().shutdown();
    portable::set_portable_data_dir(std::nullopt);
    settings::use_settings_store(nullptr);
  }

  // The last part must equal the slug given in SetUp.
  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }
  fs::path folders() const { return scope() / "vault" / "folders"; }
  // Source files lie outside the data folder, so a file found in the vault was put there by the
  // import.
  fs::path media(std::string_view name) const { return tmp_.path() / "media" / name; }

  // A mono 16-bit WAV of `secs` seconds at 8 kHz.
  fs::path wav(std::string_view name, double secs) const {
    const fs::path p = media(name);
    write_silent_wav(p, 1, 8000, size_t(secs * 8000));
    return p;
  }
  // The default content is no audio at all, which is enough for formats whose duration is not
  // probed.
  fs::path file(std::string_view name, std::string_view bytes = "not decoded here") const {
    write_file(media(name), bytes);
    return media(name);
  }

  Result<db::MeetingSession> import(ImportAudioOptions o) {
    return run_audio_import(app_, *db_, service_, o, deps_);
  }
  // The default mode parks the file without starting a transcription.
  ImportAudioOptions opts(const fs::path& p, std::string mode = "store_only") {
    ImportAudioOptions o;
    o.file_path = p.string();
    o.processing_mode = std::move(mode);
    return o;
  }
  // Payloads are parsed so that comparisons do not depend on key order or white space.
  std::vector<json> lifecycle() const {
    std::vector<json> out;
    for (const auto& p : shell_->payloads("session-lifecycle")) out.push_back(json::parse(p));
    return out;
  }
  // Directory iteration has no fixed order, hence the sort; a folders directory that does not
  // exist yet counts as empty.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> out;
    if (!fs::exists(folders())) return out;
    for (const auto& e : fs::directory_iterator(folders())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are initialised in the order declared and destroyed in reverse. The temporary folders
  // come first so that they outlive the database and the store using them, and shell_ must precede
  // app_, which is built from it.
  vellumio::testing::TempDir tmp_;
  vellumio::testing::TempDir settings_dir_;
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  std::optional<db::MeetingDatabase> db_;
  settings::AppSettings settings_;
  std::shared_ptr<telemetry::RecordingAnalyticsSink> analytics_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
  FakeClock clock_;
  AudioImportDeps deps_;
  std::mutex m_;
  std::vector<std::string> spawned_;
  std::vector<TranscriptStart> transcripts_;
  stt::SessionTranscriptionService service_;
  std::shared_ptr<vellumio::testing::RecordingShell> shell_ =
      std::make_shared<vellumio::testing::RecordingShell>();
  app::App app_{shell_, 2};
};

TEST_F(AudioImportTest, StoreOnlyParksTheCopy) {
  // 2.5 seconds is under the two-minute limit, so with no content type given this becomes a voice
  // memo.
  const fs::path source = wav("Weekly sync.wav", 2.5);
  ImportAudioOptions o = opts(source);
  // A blank title counts as none, and the file's stem takes its place; the provider below is
  // trimmed.
  o.title = "   ";
  o.stt_provider = "  deepgram ";
  auto s = import(o);
  ASSERT_TRUE(s) << s.error().message();

  const int64_t ms = time::to_unix_millis(clock_.wall_now());
  EXPECT_EQ(s->id, fmt::format("import-{}", ms));
  EXPECT_EQ(s->title, "Weekly sync");
  EXPECT_EQ(s->kind, db::SessionKind::kVoiceMemo);
  EXPECT_EQ(s->content_type, "voice_memo");
  EXPECT_EQ(s->capture_mode, db::CaptureMode::kImportedAudio);
  EXPECT_EQ(s->status, "processing");  // the row as inserted, whatever the mode
  EXPECT_EQ(s->stt_provider, "deepgram");
  EXPECT_EQ(s->duration_seconds, 2.5);
  EXPECT_EQ(s->folder_id, "weekly-sync");
  EXPECT_EQ(s->audio_format, "wav");
  const fs::path copy = folders() / "weekly-sync" / fmt::format("import-{}.wav", ms);
  EXPECT_EQ(s->audio_path, copy.string());
  EXPECT_EQ(read_file(copy), read_file(source));
  EXPECT_EQ(s->file_size_bytes, int64_t(fs::file_size(source)));
  EXPECT_EQ(s->created_at, text_of(clock_.wall_now()));
  // The end is set equal to the start and does not include the 2.5 seconds of audio.
  EXPECT_EQ(s->ended_at, s->started_at);

  // The row is read again because the returned session predates the change to "completed".
  const auto row = **db_->get_session(s->id);
  EXPECT_EQ(row.status, "completed");
  EXPECT_TRUE(fs::exists(folders() / "weekly-sync" / "index.md"));
  EXPECT_EQ(lifecycle(),
            std::vector<json>{json::parse(fmt::format(
                R"({{"session_id":"{}","kind":"voice_memo","capture_mode":"imported_audio",
                                "runtime_state":"inactive","status":"completed","started_at":"{}",
                                "ended_at":"{}","error":null}})",
                s->id, s->started_at, s->started_at))});
  EXPECT_TRUE(spawned_.empty());
  // One event is sent as the import begins and a second, with attributes, once it has succeeded;
  // the 2.5 seconds are reported as 2.
  EXPECT_THAT(analytics_->events(),
              ElementsAre(telemetry::RecordedAnalyticsEvent{"audio_imported", "{}"},
                          telemetry::RecordedAnalyticsEvent{
                              "audio_imported",
                              R"({"duration_secs":2,"format":"wav","kind":"voice_memo"})"}));
}

TEST_F(AudioImportTest, TranscriptionModesHandTheSessionOn) {
  // With no provider in the options, the one from the settings is used.
  settings_.meeting_stt_provider_id = "vellumio_cloud";
  auto s = import(opts(file("talk.M4A"), "transcribe_only"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->kind, db::SessionKind::kMeeting);  // no duration for m4a
  EXPECT_EQ(s->duration_seconds, std::nullopt);
  EXPECT_EQ(s->audio_format, "m4a");
  EXPECT_EQ(s->stt_provider, "vellumio_cloud");
  EXPECT_EQ((**db_->get_session(s->id)).status, "processing");
  EXPECT_THAT(spawned_, ElementsAre("session-stt-" + s->id));
  ASSERT_EQ(lifecycle().size(), 1u);
  EXPECT_EQ(lifecycle()[0]["runtime_state"], "finalizing");
  EXPECT_EQ(lifecycle()[0]["status"], "processing");
  EXPECT_TRUE(fs::exists(folders() / "talk" / "index.md"));
  // The event reports an unknown duration as 0, while the session itself keeps it empty.
  EXPECT_EQ(analytics_->events().back().attributes_json,
            R"({"duration_secs":0,"format":"m4a","kind":"meeting"})");
}

TEST_F(AudioImportTest, ABroughtTranscriptReplacesTranscription) {
  struct Case {
    std::optional<std::string> mode, template_id;
    bool summarise;
  };
  // A transcript takes precedence over the mode, so even store_only hands the session on. The
  // summary is left out for transcribe_only or for the template "none", and a template id does not
  // bring it back under transcribe_only.
  const std::vector<Case> cases = {
      {"store_only", std::nullopt, true},
      {std::nullopt, "none", false},
      {"transcribe_only", "t1", false},
      {" transcribe_summarize ", " t1 ", true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ImportAudioOptions o = opts(file(fmt::format("rec{}.mp3", i)));
    o.processing_mode = cases[i].mode;
    o.summary_template_id = cases[i].template_id;
    o.transcript_path = " /some/where/talk.srt";
    auto s = import(o);
    ASSERT_TRUE(s) << s.error().message();
    // Has to be an ASSERT, because the lines below index the list.
    ASSERT_EQ(transcripts_.size(), i + 1);
    EXPECT_EQ(transcripts_[i].id, s->id);
    EXPECT_EQ(transcripts_[i].path, " /some/where/talk.srt");  // untrimmed, as passed
    EXPECT_EQ(transcripts_[i].folder, folders() / fmt::format("rec{}", i));
    EXPECT_EQ(transcripts_[i].summarise, cases[i].summarise);
    EXPECT_EQ((**db_->get_session(s->id)).status, "processing");
    // On this path the import itself writes no index page, unlike the other two modes.
    EXPECT_FALSE(fs::exists(folders() / fmt::format("rec{}", i) / "index.md"));
    EXPECT_EQ(json::parse(*s->metadata)["import"]["byo_transcript"], true);
  }
  EXPECT_TRUE(spawned_.empty());
  for (const json& e : lifecycle()) EXPECT_EQ(e["runtime_state"], "finalizing");
}

TEST_F(AudioImportTest, MetadataKeysSortedWithSidecarAndSpeakers) {
  // Matches the name on the page "me" regardless of case, which makes that slug the user's own.
  settings_.user_name = "Jo";
  write_person(scope() / "vault", "me", "jo", "");
  const fs::path source = file("standup.ogg");
  write_file(media("standup.json"),
             R"({"z":1,"a":{"y":[1.5,"t"],"b":null},"date":"2023-02-03T10:00:00Z"})");
  ImportAudioOptions o = opts(source, "transcribe_only");
  o.summary_template_id = " weekly ";
  // Slugs are trimmed and blank ones dropped, but the repeat stays in the participants list. The
  // speaker count uses distinct slugs: ann is one, plus the user, gives 2.
  o.participant_slugs = std::vector<std::string>{"ann", " ann ", "", "me"};
  auto s = import(o);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->started_at, "2023-02-03T10:00:00.000Z");
  const std::string imported = text_of(clock_.wall_now());
  // Compared as text, since parsing would hide the key order; keys are sorted at every level,
  // including inside the sidecar.
  EXPECT_EQ(
      *s->metadata,
      fmt::format(
          R"({{"expected_speakers":2,"expected_speakers_counts_self":true,)"
          R"("expected_speakers_source":"user","import":{{"byo_transcript":false,)"
          R"("imported_at":"{}","participants":["ann","ann","me"],)"
          R"("processing_mode":"transcribe_only","recorded_at":"2023-02-03T10:00:00.000Z",)"
          R"("source_path":"{}","summary_template_id":"weekly"}},)"
          R"("sidecar":{{"a":{{"b":null,"y":[1.5,"t"]}},"date":"2023-02-03T10:00:00Z","z":1}}}})",
          imported, source.string()));

  // With nobody besides the user the count of others is 0, and all three speaker keys are left
  // out.
  o.participant_slugs = std::vector<std::string>{"me"};
  auto alone = import(o);
  ASSERT_TRUE(alone);
  const json m = json::parse(*alone->metadata);
  EXPECT_FALSE(m.contains("expected_speakers"));
  EXPECT_FALSE(m.contains("expected_speakers_source"));
  EXPECT_FALSE(m.contains("expected_speakers_counts_self"));
}

TEST_F(AudioImportTest, FailuresSayWhatAndLeaveNothing) {
  // The page's type makes "standup" a meeting folder, which may not contain another one; the last
  // case below tries exactly that.
  write_file(folders() / "standup" / "index.md", "---\ntype: meeting\n---\n");
  ASSERT_TRUE(fs::exists(folders() / "standup"));
  const std::vector<std::string> before = folder_names();
  struct Case {
    ImportAudioOptions options;
    std::string err;
  };
  ImportAudioOptions inside = opts(file("x.wav", "RIFF"));
  inside.destination_folder_id = " standup ";
  const std::vector<Case> cases = {
      {opts(media("missing.wav")), "File not found: " + media("missing.wav").string()},
      {opts(file("notes")), "Unsupported audio format '.'. Supported: wav, m4a, mp3, mp4, ogg"},
      {opts(file(".wav")), "Unsupported audio format '.'. Supported: wav, m4a, mp3, mp4, ogg"},
      {opts(file("a.flac")),
       "Unsupported audio format '.flac'. Supported: wav, m4a, mp3, mp4, ogg"},
      {inside,
       "Failed to create vault folder for import: Cannot create a meeting folder inside another "
       "meeting folder"},
  };
  for (const Case& c : cases) {
    auto s = import(c.options);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.err);
  }
  // Comparing the folder list shows that a refused import leaves no new folder in the vault.
  EXPECT_EQ(folder_names(), before);
  EXPECT_TRUE(lifecycle().empty());
  // Only the first analytics event of each failed import.
  EXPECT_EQ(analytics_->events().size(), cases.size());

  FailingCopy failing;
  // The import borrows this pointer to a local object, so it is set back to null before the next
  // import, which copies normally again.
  deps_.file_ops = &failing;
  auto copy = import(opts(file("y.mp3")));
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().message(), "Failed to copy audio file: No space left on device");
  // The folder is made before the copy is attempted, so an unchanged list means that it was
  // removed again.
  EXPECT_EQ(folder_names(), before);
  deps_.file_ops = nullptr;

  // A row already holding the id this import will be given.
  clock_.advance(std::chrono::hours(1));
  db::MeetingSession taken;
  // The id equals the clock's milliseconds only while no higher id has been issued; moving the
  // clock on by an hour ensures that after the failed imports above.
  taken.id = fmt::format("import-{}", time::to_unix_millis(clock_.wall_now()));
  taken.started_at = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(db_->insert_session(taken));
  auto insert = import(opts(file("z.mp3")));
  ASSERT_FALSE(insert);
  // Only the prefix is checked, as the rest of the text comes from the database.
  EXPECT_THAT(insert.error().message(), ::testing::StartsWith("Failed to insert session: "));
  EXPECT_EQ(folder_names(), before);
  EXPECT_TRUE(lifecycle().empty());
}

TEST_F(AudioImportTest, TwoImportsInOneMillisecond) {
  auto first = import(opts(file("a.mp3")));
  // The clock has not moved, so both imports ask for the same millisecond and the second is given
  // the next one.
  auto second = import(opts(file("b.mp3")));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  const int64_t ms = time::to_unix_millis(clock_.wall_now());
  EXPECT_EQ(first->id, fmt::format("import-{}", ms));
  EXPECT_EQ(second->id, fmt::format("import-{}", ms + 1));
  // The written times stay the time the import read.
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_TRUE(*db_->get_session(second->id));
}

TEST_F(AudioImportTest, UntitledImportsAreNamedByTheirStart) {
  // A file name that is not UTF-8 gives no title.
  const fs::path source = file("\xFF\xFE.mp3");
  // The sidecar is found by the raw bytes of the stem, even though they are not valid text.
  write_file(media("\xFF\xFE.json"), R"({"recorded_at":"2024-05-01T14:30:05.123Z"})");
  auto s = import(opts(source));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->title, std::nullopt);
  // The folder name takes the start to the minute, so 14:30:05.123 becomes 1430, while started_at
  // keeps the milliseconds.
  EXPECT_EQ(s->folder_id, "import-2024-05-01-1430");
  EXPECT_EQ(s->started_at, "2024-05-01T14:30:05.123Z");
}

}  // namespace
}  // namespace vellumio::capture
