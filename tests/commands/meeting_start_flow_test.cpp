// The meeting start flow over a real meetings database and vault folder tree in a temporary
// folder, with the captures, the session-manager request and the meeting file as fakes, and a
// fixed clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "db/schema_check.h"
#include "db/session_folders.h"
#include "db/session_updates.h"
#include "managers/meeting_session/meeting_session.h"
#include "meeting_start/start_flow.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/folders/folders.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using vellumio::testing::TempDir;

// 2026-03-07T14:05:30.123Z
const Clock::Wall kNow =
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + 14h + 5min + 30s + 123ms;
// Milliseconds since the epoch for kNow, here 1772892330123. The prepared meetings' windows are
// given as offsets from this value, so a case like kNowMs + 600'000 lands on an exact boundary
// with no dependence on the real time.
const int64_t kNowMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(kNow.time_since_epoch()).count();
// The id expected of a start that takes over no prepared meeting: "meeting-" and the fixed clock's
// milliseconds, so "meeting-1772892330123". A session with any other id in these tests came from a
// prepared row.
const std::string kNewId = "meeting-" + std::to_string(kNowMs);

// Everything one start needs, built afresh for each case. A test sets the settings and the error
// fields, calls start(), then reads what the fakes noted. The database, the folder creation and
// the schema check are the real ones over the temporary folder; the captures, the registration
// request and the meeting file are lambdas that write into this object.
struct Rig {
  TempDir dir;
  FakeClock clock;
  // Initialised from dir.path(), so dir has to stay declared above it. Members are destroyed in
  // reverse order, which also lets the database go before its folder does.
  db::MeetingDatabase db =
      *db::MeetingDatabase::init([p = dir.path()]() -> Result<fs::path> { return p; });
  settings::AppSettings settings;

  // What the fakes answer.
  std::optional<std::string> model_error;
  std::optional<std::string> screen_error;
  // Returned after the request has been noted but before a row is inserted, so a test can still
  // look at the request of a failed registration and no live row is left by it.
  std::optional<std::string> register_error;
  // Returned after the live row exists, which makes it the one failure here that happens with a
  // session already registered.
  std::optional<std::string> write_error;

  // What the fakes saw.
  std::vector<std::pair<std::string, std::string>> emitted;
  int resumes = 0;
  // One request for live transcription. The override is empty when the start settled on no model,
  // even if a provider was chosen for this meeting.
  struct LiveCall {
    std::string session_id, provider;
    std::optional<stt::SttOverride> override;
  };
  std::vector<LiveCall> live_calls;
  // Empty as long as the start has not reached the screen capture, which the refused start relies
  // on to show that nothing was captured.
  std::optional<audio::ScreenCaptureStartArgs> screen_args;
  std::optional<managers::MeetingStartRequest> request;
  // Each entry of tracked is the event name, a space and the payload's JSON text, so one string
  // comparison covers both.
  std::vector<std::string> written, tracked, post_started;

  // The defaults describe a start with nothing to complain about: a cloud provider that has its
  // key, and a second provider with a key for the per-meeting choice. Tests that expect a warning
  // have to change the settings or set model_error first.
  Rig() {
    clock.set_wall(kNow);
    settings.meeting_stt_provider_id = "deepgram";
    settings.meeting_stt_api_keys["deepgram"] = "dg-test";
    settings.meeting_stt_api_keys["groq"] = "gq-test";
  }

  fs::path folders() const { return vault::folders_root(dir.path()); }

  // Wires the fakes and the real pieces together. The lambdas hold this and the clock is passed by
  // address, so the result must not be used after the Rig is gone. A test may take the struct and
  // replace one entry before starting, as the test of a second start does with meeting_active.
  meeting_start::MeetingStartServices services() {
    meeting_start::MeetingStartServices s;
    s.clock = &clock;
    s.db = db;
    // Reads the member at call time, so settings changed after services() was built still count.
    s.settings = [this] { return settings; };
    s.create_folder = [this](std::string_view parent, std::string_view title) {
      return vault::create_meeting_folder(dir.path(), parent, title, clock);
    };
    s.schema_diagnostic = [this] { return db::check_meetings_db_schema(db); };
    s.folder_dir = [this](std::string_view id) { return db::folder_dir_for_id(dir.path(), id); };
    // The error text becomes the reason shown to the user when the configured provider depends on
    // a local model; with no error set, some model counts as usable.
    s.resolve_meeting_model = [this]() -> Result<std::string> {
      if (model_error) return fail("{}", *model_error);
      return std::string("parakeet-tdt");
    };
    s.resume_pending_downloads = [this] { ++resumes; };
    s.emit = [this](std::string_view e, const json& p) { emitted.emplace_back(e, p.dump()); };
    // Hands back a null sink. Starts that get it still succeed, so the flow has to accept a live
    // transcriber that gives it nowhere to send audio.
    s.start_live_transcriber = [this](std::string_view id, std::string_view provider,
                                      const std::optional<stt::SttOverride>& o) {
      live_calls.push_back({std::string(id), std::string(provider), o});
      return std::shared_ptr<meeting_start::LiveAudioSink>();
    };
    s.start_screen_capture =
        [this](audio::ScreenCaptureStartArgs args) -> Result<audio::ScreenCaptureOutcome> {
      // Noted before the error is returned, so the arguments are there to read even for a capture
      // that fails. On success the outcome points back at the system audio path the flow asked
      // for.
      screen_args = args;
      if (screen_error) return fail("{}", *screen_error);
      audio::ScreenCaptureOutcome out;
      out.deferred_system_audio = audio::DeferredSystemAudio{args.system_audio_path, {}};
      return out;
    };
    // Stands in for the session-manager thread: the live row as the registration writes it.
    s.start_meeting_with_capture =
        [this](managers::MeetingStartRequest r) -> Result<db::MeetingSession> {
      // Copies the fields the tests compare, one by one; the rest of the request ends with the
      // parameter. This comes ahead of the error return because the timeout test reads
      // prepared_row from a request that failed.
      request.emplace();
      request->session_id = r.session_id;
      request->folder_id = r.folder_id;
      request->title = r.title;
      request->audio_path = r.audio_path;
      request->mic_path = r.mic_path;
      request->stt_provider_override = r.stt_provider_override;
      request->stt_model_override = r.stt_model_override;
      request->prepared_row = r.prepared_row;
      if (register_error) return fail("{}", *register_error);
      // The status is not set here: the tests read it back as "recording", which is therefore the
      // default of a new row. prepare() has to set "scheduled" itself.
      db::MeetingSession row;
      row.id = r.session_id;
      row.title = r.title;
      row.folder_id = r.folder_id;
      row.started_at = row.created_at = row.updated_at = "2026-03-07T14:05:30.200Z";
      row.audio_path = r.audio_path;
      // Gives the live row the start's own metadata keys, such as capture_backend, so that the
      // takeover test can tell adding the calendar event from overwriting the whole object.
      row.metadata = managers::start_metadata_json(
          {false, true, r.mic_path.string(), settings.meeting_stt_provider_id, {}});
      // A taken-over meeting is registered under the prepared row's id, and a second row with an
      // id already stored is refused. The flow must therefore have deleted the prepared row before
      // it makes this request.
      VL_TRY(db.insert_session(row));
      return row;
    };
    s.write_meeting_file = [this](std::string_view id) -> Status {
      written.emplace_back(id);
      if (write_error) return fail("{}", *write_error);
      return {};
    };
    s.track_event = [this](std::string_view name, const json& p) {
      tracked.push_back(std::string(name) + " " + p.dump());
    };
    s.post_start = [this](std::string id) { post_started.push_back(std::move(id)); };
    return s;
  }

  // Builds a new set of services for each call, so it cannot be used by a test that replaced an
  // entry; such a test calls begin_meeting_recording itself. Default parameters mean no title, no
  // calendar event and no provider of its own.
  Result<db::MeetingSession> start(meeting_start::MeetingStartParams params = {}) {
    return meeting_start::begin_meeting_recording(services(), std::move(params));
  }

  // A routine's prepared meeting for the event [starts, ends], with its folder on disk.
  db::MeetingSession prepare(std::string id, int64_t starts_ms, int64_t ends_ms,
                             std::string event_id = "evt-1") {
    db::MeetingSession row;
    row.id = std::move(id);
    row.status = "scheduled";
    row.title = "Weekly sync";
    // The folder lies one level down, as in "Prepared/evt-1". That is what lets top_folders() skip
    // these folders and count the ones a start created. Two prepared meetings in one test need
    // different event ids to have separate folders.
    row.folder_id = "Prepared/" + event_id;
    row.started_at = row.created_at = row.updated_at = "2026-03-07T13:00:00.000Z";
    row.calendar_event_id = event_id;
    row.calendar_provider = "google";
    // The event's window is stored only here, inside the metadata, so the flow has to read it from
    // this JSON. routine_id is a second key beside the event, there to show that a takeover
    // carries the event and not the whole object.
    row.metadata = json{
        {"calendar_event",
         {{"id", event_id}, {"starts_at_ms", starts_ms}, {"ends_at_ms", ends_ms}}},
        {"routine_id",
         "r-1"}}.dump();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(db.insert_session(row));
    fs::create_directories(folders() / *row.folder_id);
    return row;
  }

  // A row that is not there gives an empty optional quietly, while a failed lookup also fails the
  // test. Checks for absence thus cannot pass because of a broken query.
  std::optional<db::MeetingSession> row(std::string_view id) {
    auto r = db.get_session(id);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::nullopt;
  }

  // Meeting folders directly under the root.
  std::vector<std::string> top_folders() const {
    std::vector<std::string> out;
    // The root may not exist yet when a start was refused early, and iterating over a missing
    // directory would throw.
    if (!fs::exists(folders())) return out;
    for (const auto& e : fs::directory_iterator(folders()))
      if (e.is_directory() && e.path().filename() != "Prepared")
        out.push_back(e.path().filename().string());
    return out;
  }
};

// For a start that succeeded it gives "<no error>", so a comparison with an expected message fails
// with readable text instead of reading an error that does not exist.
std::string error_of(const Result<db::MeetingSession>& r) {
  return r ? std::string("<no error>") : r.error().message();
}

// A missing or blank title falls back to the clock: 14:05 on 2026-03-07 gives
// "meeting-2026-03-07-1405". Other titles are trimmed, and inner spaces stay. The rest of the test
// follows that one start through the folder, the paths, the report and the log.
TEST(MeetingStartFlow, WithoutTitleOrPreparedMeetingTheClockNamesIt) {
  struct Case {
    std::optional<std::string> title;
    std::string want_title;
  };
  const Case cases[] = {
      {std::nullopt, "meeting-2026-03-07-1405"},
      {"   \t ", "meeting-2026-03-07-1405"},
      {"  Design review ", "Design review"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_title);
    log::CaptureSink logs;
    Rig rig;
    meeting_start::MeetingStartParams p;
    p.title = c.title;
    auto session = rig.start(p);
    ASSERT_TRUE(session) << error_of(session);
    EXPECT_EQ(session->id, kNewId);
    EXPECT_EQ(session->title, c.want_title);

    // A new folder named after the title, holding the session's files.
    ASSERT_EQ(rig.top_folders().size(), 1u);
    // The folder's name is taken from the disk instead of being spelled out, since it need not
    // equal the title. What matters is that the request and the file paths agree with the folder
    // that was really created.
    const fs::path folder = rig.folders() / rig.top_folders()[0];
    ASSERT_TRUE(rig.request);
    EXPECT_EQ(rig.request->folder_id, rig.top_folders()[0]);
    // The row gets the bare file name for the system audio, while the capture and the microphone
    // get full paths inside the folder. Mixing the two forms up would put an absolute path in the
    // database.
    EXPECT_EQ(rig.request->audio_path, kNewId + ".wav");
    EXPECT_EQ(rig.request->mic_path, folder / (kNewId + "-mic.wav"));
    EXPECT_FALSE(rig.request->prepared_row);
    ASSERT_TRUE(rig.screen_args);
    EXPECT_EQ(rig.screen_args->video_path, folder / (kNewId + ".mp4"));
    EXPECT_EQ(rig.screen_args->video_file_name, kNewId + ".mp4");
    EXPECT_EQ(rig.screen_args->system_audio_path, folder / (kNewId + ".wav"));
    EXPECT_EQ(rig.screen_args->tag, "start_meeting_recording");
    // No parameter asked for video, so this fixes the default as recording it. The reported
    // payload and mode=audio_video in the log follow from the same default.
    EXPECT_TRUE(rig.screen_args->video_requested);

    EXPECT_EQ(rig.written, std::vector<std::string>{kNewId});
    EXPECT_EQ(rig.tracked, std::vector<std::string>{R"(meeting_started {"record_video":true})"});
    EXPECT_EQ(rig.post_started, std::vector<std::string>{kNewId});
    EXPECT_TRUE(logs.contains(
        log::Level::info, "[start_meeting_recording] phase=register_session session_id=" + kNewId +
                              " mode=audio_video"));
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "[start_meeting_recording] phase=done session_id=" + kNewId +
                                  " folder_id=Some(\"" + rig.top_folders()[0] + "\")"));
  }
}

// A title typed for the start is the person's, marked so that processing keeps it; the clock's
// name, a calendar event's title and a prepared meeting's own title are not, unless the start
// tells that the person typed it (over a calendar event's title on the meeting banner).
TEST(MeetingStartFlow, ATitleTypedForTheStartIsMarkedAsTheUsers) {
  // Without typed, a title is marked when it is not blank, no calendar event was given and it
  // differs from the prepared meeting's own title. With typed set, that answer decides instead,
  // except that a blank title is still not marked.
  struct Case {
    const char* name;
    std::optional<std::string> title;
    bool calendar = false;
    bool prepared = false;
    bool marked = false;
    std::optional<bool> typed = std::nullopt;  // told by the start
  } cases[] = {
      {"typed", "Design review", false, false, true},
      {"none", std::nullopt},
      {"blank", "  "},
      {"with a calendar event", "Design review", true},
      {"the prepared meeting's own", "Weekly sync", false, true},
      {"typed over a prepared meeting", "Design review", false, true, true},
      {"typed over a calendar event's title", "Design review", true, false, true, true},
      {"a call's own title, not typed", "Design review", false, false, false, false},
      {"typed but blank", "  ", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The window runs from a minute before now to a minute after, so a start without a calendar
    // event takes this meeting over. Only the title passed in then separates the two prepared
    // cases.
    if (c.prepared) rig.prepare("prep-now", kNowMs - 60'000, kNowMs + 60'000);
    meeting_start::MeetingStartParams p;
    p.title = c.title;
    if (c.calendar) p.calendar_event = meeting_start::RecordingEventRef{"google", "evt-x"};
    p.title_typed = c.typed;
    auto session = rig.start(p);
    ASSERT_TRUE(session) << error_of(session);
    // Read from the database on purpose: the fake registration writes metadata that knows nothing
    // of a typed title, so a mark found here was put there by the flow.
    auto stored = rig.row(session->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(db::title_set_by_user(stored->metadata), c.marked) << stored->metadata.value_or("");
  }
}

// A prepared meeting is taken when it starts no later than 600000 ms after now and ended no
// earlier than 600000 ms before it. A start 600000 ms ahead is taken and one 600001 ms ahead is
// not; the end of the window behaves the same way.
TEST(MeetingStartFlow, PreparedMeetingWindowWithItsInclusiveMargins) {
  struct Case {
    std::string name;
    int64_t starts_ms, ends_ms;
    bool taken;
  };
  const int64_t hour = 3'600'000;
  const Case cases[] = {
      {"starts in 9 minutes", kNowMs + 540'000, kNowMs + 540'000 + hour, true},
      {"starts in 11 minutes", kNowMs + 660'000, kNowMs + 660'000 + hour, false},
      {"starts exactly 600000 ms ahead", kNowMs + 600'000, kNowMs + 600'000 + hour, true},
      {"starts 600001 ms ahead", kNowMs + 600'001, kNowMs + 600'001 + hour, false},
      {"ended exactly 600000 ms ago", kNowMs - hour, kNowMs - 600'000, true},
      {"ended 600001 ms ago", kNowMs - hour, kNowMs - 600'001, false},
      {"running now", kNowMs - 60'000, kNowMs + 60'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const db::MeetingSession prepared = rig.prepare("prep-1", c.starts_ms, c.ends_ms);
    auto session = rig.start();
    ASSERT_TRUE(session) << error_of(session);
    ASSERT_TRUE(rig.request);
    if (!c.taken) {
      EXPECT_EQ(session->id, kNewId);
      EXPECT_EQ(rig.top_folders().size(), 1u);
      // Compares the whole row, so a takeover that deleted it and put back something slightly
      // different would show up too.
      EXPECT_EQ(rig.row("prep-1"), prepared);  // untouched
      continue;
    }
    // Taken over: no new folder, the prepared id and folder, the prepared title.
    EXPECT_EQ(session->id, "prep-1");
    // Only folders outside "Prepared" are counted, so an empty list means that the start created
    // none and reused the one already there.
    EXPECT_TRUE(rig.top_folders().empty());
    EXPECT_EQ(rig.request->folder_id, "Prepared/evt-1");
    EXPECT_EQ(rig.request->title, "Weekly sync");
    EXPECT_EQ(rig.request->audio_path, "prep-1.wav");
    EXPECT_EQ(rig.request->mic_path, rig.folders() / "Prepared/evt-1" / "prep-1-mic.wav");
    EXPECT_EQ(rig.request->prepared_row, prepared);

    // The live row carries the event and the calendar link.
    auto live = rig.row("prep-1");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->status, "recording");
    EXPECT_EQ(live->calendar_event_id, "evt-1");
    EXPECT_EQ(live->calendar_provider, "google");
    // prepare() stores no confidence, and a link without one is carried over as 1.0.
    EXPECT_EQ(live->calendar_link_confidence, 1.0);
    const json meta = json::parse(*live->metadata);
    EXPECT_EQ(meta["calendar_event"], json::parse(*prepared.metadata)["calendar_event"]);
    EXPECT_EQ(meta["capture_backend"], "core_audio_tap+devio");  // the start's own keys kept
    // Of the prepared metadata only calendar_event moves to the live row. The row it came from is
    // gone by now, so its other keys are not kept in the live session.
    EXPECT_FALSE(meta.contains("routine_id"));
  }
}

// One meeting is running and the other starts in 120000 ms, well inside the 600000 ms margin, so
// both match. The flow does not choose between them: it starts a new meeting and leaves both rows
// where they are.
TEST(MeetingStartFlow, TwoPreparedMeetingsForNowMeanNone) {
  Rig rig;
  rig.prepare("prep-a", kNowMs - 60'000, kNowMs + 60'000, "evt-a");
  rig.prepare("prep-b", kNowMs + 120'000, kNowMs + 180'000, "evt-b");
  auto session = rig.start();
  ASSERT_TRUE(session) << error_of(session);
  EXPECT_EQ(session->id, kNewId);
  EXPECT_EQ(rig.top_folders().size(), 1u);
  EXPECT_TRUE(rig.row("prep-a"));
  EXPECT_TRUE(rig.row("prep-b"));
}

TEST(MeetingStartFlow, WithACalendarEventOnlyThatEventsMeetingIsTakenOver) {
  {
    SCOPED_TRACE("the lookup finds nothing: the meeting of this moment is not used");
    Rig rig;
    // Running right now, so a start without a calendar event would take it. Naming another event
    // must switch off the search by time, not merely come before it.
    rig.prepare("prep-now", kNowMs - 60'000, kNowMs + 60'000, "evt-now");
    meeting_start::MeetingStartParams p;
    p.calendar_event = meeting_start::RecordingEventRef{"google", "evt-other"};
    auto session = rig.start(p);
    ASSERT_TRUE(session) << error_of(session);
    EXPECT_EQ(session->id, kNewId);
    EXPECT_TRUE(rig.row("prep-now"));
  }
  {
    SCOPED_TRACE("the event's meeting is taken over whatever its window");
    Rig rig;
    // Five hours ahead is 18000000 ms, far outside the 600000 ms margin. Only the match on the
    // event can lead to this row.
    rig.prepare("prep-later", kNowMs + 5 * 3'600'000, kNowMs + 6 * 3'600'000, "evt-later");
    meeting_start::MeetingStartParams p;
    p.calendar_event = meeting_start::RecordingEventRef{"google", "evt-later"};
    auto session = rig.start(p);
    ASSERT_TRUE(session) << error_of(session);
    EXPECT_EQ(session->id, "prep-later");
  }
  {
    SCOPED_TRACE("another provider's event of the same id is not it");
    Rig rig;
    rig.prepare("prep-later", kNowMs + 5 * 3'600'000, kNowMs + 6 * 3'600'000, "evt-later");
    meeting_start::MeetingStartParams p;
    // prepare() stores "google" as the provider, so the id alone matches here. Provider and id
    // have to agree together.
    p.calendar_event = meeting_start::RecordingEventRef{"microsoft", "evt-later"};
    auto session = rig.start(p);
    ASSERT_TRUE(session) << error_of(session);
    EXPECT_EQ(session->id, kNewId);
  }
}

TEST(MeetingStartFlow, PreparedRowWhoseIdCannotNameFilesIsNotTakenOver) {
  // The id becomes part of file names such as "prep-1.wav", so an empty id, the dot names, either
  // kind of slash and an embedded NUL are refused. The last entry needs its explicit length of 3,
  // as a plain literal would end at the NUL and become "a".
  const std::string ids[] = {"", ".", "..", "../escape", "a/b", "a\\b", std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    log::CaptureSink logs;
    Rig rig;
    // The window covers this moment, so the id is the only thing that can stop the takeover. The
    // start does not fail over it: it falls back to a new meeting, logs a warning and leaves the
    // row alone.
    const db::MeetingSession prepared = rig.prepare(id, kNowMs - 60'000, kNowMs + 60'000);
    auto session = rig.start();
    ASSERT_TRUE(session) << error_of(session);
    EXPECT_EQ(session->id, kNewId);
    EXPECT_EQ(rig.top_folders().size(), 1u);
    EXPECT_FALSE(rig.request->prepared_row);
    EXPECT_EQ(rig.row(id), prepared);
    EXPECT_TRUE(logs.contains(log::Level::warn, "[routines] not taking over prepared meeting"));
  }
}

// Provider and model are trimmed, and blank counts as not given. A model without a provider
// belongs to the configured one. An unknown provider drops its model as well, since "m-1" would
// otherwise be sent to deepgram, which it was not chosen for.
TEST(MeetingStartFlow, PerMeetingProviderAndModel) {
  struct Case {
    std::optional<std::string> provider, model;
    std::string want_provider;
    std::optional<std::string> want_model;
    std::string log_model;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "deepgram", std::nullopt, "None"},
      {std::nullopt, " nova-2 ", "deepgram", "nova-2", "Some(\"nova-2\")"},
      {" groq ", "whisper-large-v3", "groq", "whisper-large-v3", "Some(\"whisper-large-v3\")"},
      {"groq", "   ", "groq", std::nullopt, "None"},
      {"", "nova-2", "deepgram", "nova-2", "Some(\"nova-2\")"},
      // Not a known provider: the configured one records, and the model is dropped.
      {"mystery-stt", "m-1", "deepgram", std::nullopt, "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider.value_or("<none>") + " / " + c.model.value_or("<none>"));
    log::CaptureSink logs;
    Rig rig;
    meeting_start::MeetingStartParams p;
    p.stt_provider = c.provider;
    p.stt_model = c.model;
    ASSERT_TRUE(rig.start(p));
    ASSERT_EQ(rig.live_calls.size(), 1u);
    EXPECT_EQ(rig.live_calls[0].session_id, kNewId);
    EXPECT_EQ(rig.live_calls[0].provider, c.want_provider);
    // The override exists only when there is a model. With "groq" and a blank model the provider
    // still changes to groq, but no override goes with it.
    ASSERT_EQ(rig.live_calls[0].override.has_value(), c.want_model.has_value());
    if (c.want_model) {
      EXPECT_EQ(rig.live_calls[0].override->provider, c.want_provider);
      EXPECT_EQ(rig.live_calls[0].override->model, *c.want_model);
    }
    EXPECT_TRUE(logs.contains(log::Level::info, "Starting meeting recording: stt_provider='" +
                                                    c.want_provider +
                                                    "' stt_model=" + c.log_model));
    // The request carries what the caller gave, untouched.
    EXPECT_EQ(rig.request->stt_provider_override, c.provider);
    // The request keeps the raw values: for " nova-2 " the live transcriber gets "nova-2" and the
    // request still has the spaces. Whoever reads the request has to do its own trimming and
    // checking.
    EXPECT_EQ(rig.request->stt_model_override, c.model);
  }
}

TEST(MeetingStartFlow, NoUsableLocalModelWarnsAndStillStarts) {
  struct Case {
    std::string configured;
    bool told;
  };
  // An empty provider and "pending" are treated like "local_batch", as all three depend on a
  // downloaded model. For deepgram the same model_error is set but must stay without effect: no
  // event, no resumed downloads and no warning.
  const Case cases[] = {{"local_batch", true}, {"", true}, {"pending", true}, {"deepgram", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    log::CaptureSink logs;
    Rig rig;
    rig.settings.meeting_stt_provider_id = c.configured;
    rig.model_error = "No meeting model is downloaded";
    auto session = rig.start();
    ASSERT_TRUE(session) << error_of(session);
    EXPECT_EQ(rig.resumes, c.told ? 1 : 0);
    EXPECT_EQ(rig.emitted.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(rig.emitted[0].first, "meeting-stt-unavailable");
      EXPECT_EQ(rig.emitted[0].second, R"({"reason":"No meeting model is downloaded"})");
    }
    EXPECT_EQ(logs.contains(log::Level::warn,
                            "Starting a meeting with no usable transcription model: No meeting "
                            "model is downloaded. Audio will be recorded and can be transcribed "
                            "once a model is available."),
              c.told);
  }
  {
    SCOPED_TRACE("a usable model says nothing");
    Rig rig;
    rig.settings.meeting_stt_provider_id = "local_batch";
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(rig.emitted.empty());
    EXPECT_EQ(rig.resumes, 0);
  }
}

// The settings and the model error would normally lead to a warning and resumed downloads. Since
// neither happens, the check for an active meeting must come before the model check and before any
// folder, capture or takeover.
TEST(MeetingStartFlow, WhileAMeetingRecordsASecondStartIsRefusedBeforeItDoesAnything) {
  Rig rig;
  rig.settings.meeting_stt_provider_id = "local_batch";
  rig.model_error = "No meeting model is downloaded";
  // A window of 0 to 0 lies at the epoch and cannot match the present. The row is found through
  // the calendar event passed below, so it would be taken over if the refusal came too late.
  const db::MeetingSession prepared = rig.prepare("meeting-prepared", 0, 0);
  meeting_start::MeetingStartServices s = rig.services();
  // The rig leaves this hook at its default, under which starts go ahead. It is replaced on a
  // local copy of the services, which is why the flow is called directly below.
  s.meeting_active = [] { return true; };
  meeting_start::MeetingStartParams params;
  params.parent_folder_id = "Inbox";
  params.title = "Vendor call";
  params.calendar_event = meeting_start::RecordingEventRef{"google", "evt-1"};
  auto session = meeting_start::begin_meeting_recording(s, std::move(params));
  EXPECT_EQ(error_of(session), "A meeting session is already active");
  // No "recording anyway" warning, no capture, no folder, the prepared meeting left as it was.
  EXPECT_TRUE(rig.emitted.empty());
  EXPECT_EQ(rig.resumes, 0);
  EXPECT_TRUE(rig.live_calls.empty());
  EXPECT_FALSE(rig.screen_args);
  EXPECT_FALSE(rig.request);
  EXPECT_TRUE(rig.top_folders().empty());
  EXPECT_TRUE(rig.post_started.empty());
  auto still = rig.row(prepared.id);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, "scheduled");
}

// A cloud provider without a key costs the meeting its live transcription but not its recording:
// the user is told which key is missing, no live transcriber starts, and the registration still
// goes through.
TEST(MeetingStartFlow, KeylessCloudProviderWarnsAndRecordsWithoutLiveChunks) {
  struct Case {
    std::string provider;
    std::string reason;  // empty: the provider has its key or needs none
  };
  const Case cases[] = {
      {"openai_stt", "OpenAI has no API key: set it in Settings → Models → Speech-to-Text"},
      {"deepgram_live", "Deepgram has no API key: set it in Settings → Models → Speech-to-Text"},
      {"groq", ""},
      {"local_batch", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    Rig rig;
    rig.settings.meeting_stt_provider_id = c.provider;
    // Overwrites the rig's key with spaces. "deepgram_live" has no key entry of its own, so its
    // case also shows that it uses the one stored under "deepgram".
    rig.settings.meeting_stt_api_keys["deepgram"] = "  ";  // blank counts as none
    auto session = rig.start();
    ASSERT_TRUE(session) << error_of(session);
    if (c.reason.empty()) {
      EXPECT_TRUE(rig.emitted.empty());
      EXPECT_EQ(rig.live_calls.size(), 1u);
      continue;
    }
    ASSERT_EQ(rig.emitted.size(), 1u);
    EXPECT_EQ(rig.emitted[0].first, "meeting-stt-unavailable");
    EXPECT_EQ(json::parse(rig.emitted[0].second),
              (json{{"reason", c.reason}, {"missing_key", c.provider}}));
    // The parsed comparison above ignores the text form; this one fixes it. The JSON library keeps
    // object keys sorted, so missing_key comes before reason, and the arrows stay as plain UTF-8
    // instead of being escaped.
    EXPECT_EQ(rig.emitted[0].second,
              R"({"missing_key":")" + c.provider + R"(","reason":")" + c.reason + R"("})");
    EXPECT_TRUE(rig.live_calls.empty());
    EXPECT_TRUE(rig.request.has_value());  // the recording itself still starts
  }
}

TEST(MeetingStartFlow, FolderCreationFailureNamesTheParentAndLogsTheDatabase) {
  log::CaptureSink logs;
  Rig rig;
  meeting_start::MeetingStartParams p;
  // Points out of the vault, so the real folder creation refuses it. No error is faked here: the
  // message comes from the vault code with the flow's own prefix in front.
  p.parent_folder_id = "../outside";
  p.title = "Retro";
  auto session = rig.start(p);
  EXPECT_EQ(error_of(session), "Failed to create meeting folder: invalid folder_id: ../outside");
  EXPECT_FALSE(rig.request);
  EXPECT_TRUE(rig.top_folders().empty());
  bool logged = false;
  for (const auto& line : logs.lines()) {
    // Compared by prefix because the text after "db = " describes the database of the moment and
    // differs from run to run.
    if (line.level == log::Level::error &&
        line.text.starts_with("create_meeting_folder failed for parent_folder_id=\"../outside\" "
                              "title=\"Retro\": invalid folder_id: ../outside\ndb = ")) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

// Each block stops the start one step later. Up to the registration the flow takes back what it
// did, removing a folder it created and restoring a prepared row it deleted. Once the session is
// registered it is left running, even though the caller gets an error.
TEST(MeetingStartFlow, FailuresUndoWhatTheStartDid) {
  {
    SCOPED_TRACE("screen capture fails: its text, the new folder removed");
    log::CaptureSink logs;
    Rig rig;
    rig.screen_error = "Failed to start screen capture: no display";
    EXPECT_EQ(error_of(rig.start()), "Failed to start screen capture: no display");
    EXPECT_FALSE(rig.request);
    EXPECT_TRUE(rig.top_folders().empty());
    EXPECT_TRUE(
        logs.contains(log::Level::info, "Cleaned up orphaned meeting folder after failed start: "));
  }
  {
    SCOPED_TRACE("the session manager refuses: the new folder removed");
    log::CaptureSink logs;
    Rig rig;
    rig.register_error = "A meeting session is already active";
    // The session manager's text reaches the caller without a prefix, whereas a failed takeover or
    // meeting file adds one.
    EXPECT_EQ(error_of(rig.start()), "A meeting session is already active");
    EXPECT_TRUE(rig.top_folders().empty());
    EXPECT_TRUE(rig.written.empty());
    EXPECT_TRUE(rig.tracked.empty());
    EXPECT_TRUE(rig.post_started.empty());
    EXPECT_TRUE(logs.contains(log::Level::error,
                              "[start_meeting_recording] phase=register_session FAILED "
                              "session_id=" +
                                  kNewId + " err=A meeting session is already active"));
  }
  {
    SCOPED_TRACE("the session manager times out: the prepared row is back, its folder kept");
    Rig rig;
    const db::MeetingSession prepared = rig.prepare("prep-1", kNowMs, kNowMs + 1'800'000);
    rig.register_error = "Session manager request timed out after 30s";
    EXPECT_EQ(error_of(rig.start()), "Session manager request timed out after 30s");
    EXPECT_EQ(rig.request->prepared_row, prepared);
    // The row was deleted for the takeover and is put back when the start fails. Its folder
    // existed before the start, so the cleanup meant for new folders must not touch it.
    EXPECT_EQ(rig.row("prep-1"), prepared);
    EXPECT_TRUE(fs::is_directory(rig.folders() / "Prepared/evt-1"));
  }
  {
    SCOPED_TRACE("the prepared row cannot be deleted: both prefixes, row and folder stay");
    Rig rig;
    const db::MeetingSession prepared = rig.prepare("prep-1", kNowMs, kNowMs + 1'800'000);
    auto conn = rig.db.get_connection();
    ASSERT_TRUE(conn);
    // Makes every DELETE on sessions fail with this text. The trigger is stored in the database's
    // schema, not with the connection, so it also applies to the delete that the flow makes.
    ASSERT_TRUE(
        conn->execute_batch("CREATE TRIGGER keep_sessions BEFORE DELETE ON sessions "
                            "BEGIN SELECT RAISE(ABORT, 'sessions are kept'); END;"));
    const std::string err = error_of(rig.start());
    EXPECT_TRUE(
        err.starts_with("Failed to take over the prepared meeting: release prepared meeting: "))
        << err;
    EXPECT_NE(err.find("sessions are kept"), std::string::npos) << err;
    // The release of the prepared row comes before the registration, so a failure there means the
    // session manager was not asked at all.
    EXPECT_FALSE(rig.request);
    EXPECT_EQ(rig.row("prep-1"), prepared);
    EXPECT_TRUE(fs::is_directory(rig.folders() / "Prepared/evt-1"));
  }
  {
    SCOPED_TRACE("the meeting file cannot be written: the session keeps recording");
    log::CaptureSink logs;
    Rig rig;
    rig.prepare("prep-1", kNowMs, kNowMs + 1'800'000);
    rig.write_error = "disk full";
    EXPECT_EQ(error_of(rig.start()), "Failed to write initial meeting.md: disk full");
    auto live = rig.row("prep-1");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->status, "recording");
    // Shows the order of the last steps: the calendar link is carried over before the meeting file
    // is written, and the start is reported only after that, which is why tracked is empty below.
    EXPECT_EQ(live->calendar_event_id, "evt-1");  // the carried link stays
    EXPECT_TRUE(fs::is_directory(rig.folders() / "Prepared/evt-1"));
    EXPECT_TRUE(rig.tracked.empty());
    EXPECT_TRUE(logs.contains(log::Level::error,
                              "[start_meeting_recording] phase=write_meeting_file FAILED "
                              "session_id=prep-1 err=disk full"));
  }
}

// Both helpers do their undoing in the destructor, so each inner block stands for one start:
// disarm() or commit() marks a success, and leaving the block without it is a failure.
TEST(MeetingStartFlow, FolderGuardAndTakeoverActOnlyWhileArmed) {
  TempDir dir;
  const fs::path folder = dir / "orphan";
  // The inner folder makes sure that the removal takes the contents along, since a plain remove
  // fails on a folder that is not empty.
  fs::create_directories(folder / "inner");
  {
    meeting_start::OrphanMeetingFolderGuard guard(folder);
    guard.disarm();
  }
  EXPECT_TRUE(fs::exists(folder));
  { meeting_start::OrphanMeetingFolderGuard guard(folder); }
  EXPECT_FALSE(fs::exists(folder));

  db::MeetingDatabase db =
      *db::MeetingDatabase::init([p = dir.path()]() -> Result<fs::path> { return p; });
  db::MeetingSession row;
  row.id = "prep-1";
  row.status = "scheduled";
  row.started_at = row.created_at = row.updated_at = "2026-03-07T13:00:00.000Z";
  {
    meeting_start::PreparedMeetingTakeover takeover(db, row);
    takeover.commit();
  }
  // The row was never inserted by the test, so its absence shows that neither the constructor nor
  // a committed takeover writes it. The next block, left without a commit, does.
  EXPECT_FALSE(*db.get_session("prep-1"));
  { meeting_start::PreparedMeetingTakeover takeover(db, row); }
  EXPECT_EQ(*db.get_session("prep-1"), row);
  {
    SCOPED_TRACE("a restore that fails is logged");
    log::CaptureSink logs;
    { meeting_start::PreparedMeetingTakeover takeover(db, row); }
    // The row is already stored from the block before, so restoring it again collides with its own
    // id. A destructor has no result to return, and the log line is the only trace of the failure.
    EXPECT_TRUE(logs.contains(log::Level::error,
                              "[routines] could not restore prepared meeting prep-1 after a "
                              "failed start: "));
  }
}

// The three calendar columns are carried in every case, even when the prepared metadata cannot be
// read. The metadata itself changes only if the prepared JSON holds a calendar_event, and then
// only that key is added to what the live row has.
TEST(MeetingStartFlow, CarriedLinkKeepsTheStoredConfidenceAndNeedsAnObjectEvent) {
  struct Case {
    std::string name;
    std::optional<double> confidence;
    std::optional<std::string> prepared_metadata;
    std::optional<std::string> live_metadata;
    std::optional<json> want_metadata;  // none: unchanged
  };
  const Case cases[] = {
      {"confidence kept, live metadata extended", 0.75, R"({"calendar_event":{"id":"e"}})",
       R"({"a":1})", json::parse(R"({"a":1,"calendar_event":{"id":"e"}})")},
      {"live metadata not an object is replaced", std::nullopt, R"({"calendar_event":{"id":"e"}})",
       "[1,2]", json::parse(R"({"calendar_event":{"id":"e"}})")},
      {"prepared metadata unreadable: nothing carried", std::nullopt, "{oops", R"({"a":1})",
       std::nullopt},
      {"prepared metadata without the event", std::nullopt, R"({"b":2})", R"({"a":1})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    db::MeetingDatabase db =
        *db::MeetingDatabase::init([p = dir.path()]() -> Result<fs::path> { return p; });
    db::MeetingSession live;
    live.id = "s-1";
    live.started_at = live.created_at = live.updated_at = "2026-03-07T14:00:00.000Z";
    live.metadata = c.live_metadata;
    ASSERT_TRUE(db.insert_session(live));
    // Copied from the live row to share its id, as in a real takeover: the function is given the
    // prepared row alone and finds the live one by that id.
    db::MeetingSession prepared = live;
    prepared.calendar_event_id = "e";
    prepared.calendar_provider = "microsoft";
    prepared.calendar_link_confidence = c.confidence;
    prepared.metadata = c.prepared_metadata;

    meeting_start::carry_prepared_calendar_link(db, prepared);
    auto after = **db.get_session("s-1");
    EXPECT_EQ(after.calendar_event_id, "e");
    EXPECT_EQ(after.calendar_provider, "microsoft");
    EXPECT_EQ(after.calendar_link_confidence, c.confidence.value_or(1.0));
    if (c.want_metadata) {
      EXPECT_EQ(json::parse(*after.metadata), *c.want_metadata);
    } else {
      // Compares the stored text and not the parsed value, so rewriting the same JSON in another
      // format would count as a change.
      EXPECT_EQ(after.metadata, c.live_metadata);
    }
  }
}

}  // namespace
}  // namespace vellumio::commands::meeting
