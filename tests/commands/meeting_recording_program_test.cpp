// The meeting recording commands through the real program: the headless shell, the session
// manager started by start-up, the file-backed audio host.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio/capture_fixture.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;

bool answered(const HeadlessRun& run, int id) { return !run.answer(id).is_null(); }

// Directories of the folder tree that a meeting start made.
int meeting_folders(const fs::path& scope) {
  int n = 0;
  const fs::path root = scope / "vault" / "folders";
  if (!fs::exists(root)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && e.path().filename().string().starts_with("meeting-")) ++n;
  return n;
}

// Puts the program on a file-backed audio host with one microphone and one speaker in `host`.
void use_fake_host(HeadlessProgram& program, const vellumio::testing::TempDir& host) {
  auto tone = [](size_t i) { return 0.2f * float((i / 24) % 2) - 0.1f; };
  audio::testing::write_float_device(host / "input/01-Desk Mic.wav", 1, 48000, 48000, tone);
  audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, 48000, 48000, tone);
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
}

TEST(MeetingRecordingProgram, StartMuteDismissAndStopOnTheFileBackedHost) {
  vellumio::testing::TempDir host;
  HeadlessProgram program(VELLUMIO_BIN);
  use_fake_host(program, host);
  program.set_env("DISPLAY", "");  // never a real screen

  auto run = program.converse({
      {R"({"id":1,"cmd":"get_active_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 1); }},
      {R"({"id":2,"cmd":"stop_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 2); }},
      {R"({"id":3,"cmd":"toggle_meeting_mic_mute","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 3); }},
      // Refused while its arguments are read: nothing is created.
      {R"({"id":4,"cmd":"start_meeting_recording","args":{"parentFolderId":"","calendarEvent":{"provider":"google"}}})",
       [](const HeadlessRun& r) { return answered(r, 4); }},
      // An absent recordVideo asks for the screen too, which cannot be had here.
      {R"({"id":5,"cmd":"start_meeting_recording","args":{"parentFolderId":""}})",
       [](const HeadlessRun& r) { return answered(r, 5); }},
      {R"({"id":6,"cmd":"start_meeting_recording","args":{"parentFolderId":"","title":"Standup","recordVideo":false}})",
       [](const HeadlessRun& r) { return answered(r, 6); }},
      {R"({"id":7,"cmd":"get_active_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 7); }},
      {R"({"id":8,"cmd":"toggle_meeting_mic_mute","args":{}})",
       [](const HeadlessRun& r) { return r.events("meeting-mic-mute-changed").size() == 1; }},
      {R"({"id":9,"cmd":"toggle_meeting_mic_mute","args":{}})",
       [](const HeadlessRun& r) { return r.events("meeting-mic-mute-changed").size() == 2; }},
      {R"({"id":10,"cmd":"meeting_banner_dismiss","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 10); }},
      {R"({"id":11,"cmd":"meeting_banner_dismiss","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 11); }},
      {R"({"id":12,"cmd":"send_consent_notice_now","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 12); }},
      {R"({"id":13,"cmd":"stop_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 13); }},
      {R"({"id":14,"cmd":"get_active_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 14); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(2)["err"], "No meeting session is currently active");
  EXPECT_EQ(run.answer(3)["err"], "No active meeting session");

  const std::string refused = run.answer(4).value("err", "");
  EXPECT_TRUE(
      refused.starts_with("invalid args `calendarEvent` for command "
                          "`start_meeting_recording`"))
      << refused;
  EXPECT_NE(refused.find("event_id"), std::string::npos) << refused;

  // This system's own words: what is missing here and what to do.
  EXPECT_EQ(run.answer(5)["err"],
            "Recording video needs the screen, but there is no X11 display here (DISPLAY is not "
            "set). Record audio only, or start Vellumio in a desktop session with an X11 display "
            "to capture video.");

  // The audio-only start answers with the registered session.
  const json started = run.answer(6)["ok"];
  ASSERT_TRUE(started.is_object()) << run.answer(6);
  const std::string id = started["id"];
  EXPECT_TRUE(id.starts_with("meeting-"));
  EXPECT_EQ(started["title"], "Standup");
  EXPECT_EQ(started["status"], "recording");
  EXPECT_EQ(started["kind"], "meeting");
  EXPECT_EQ(started["video_path"], nullptr);
  EXPECT_EQ(started["audio_path"], id + ".wav");

  const json active = run.answer(7)["ok"];
  EXPECT_EQ(active["session_id"], id);
  EXPECT_EQ(active["title"], "Standup");

  EXPECT_EQ(run.answer(8)["ok"], true);
  EXPECT_EQ(run.answer(9)["ok"], false);
  const auto mutes = run.events("meeting-mic-mute-changed");
  ASSERT_EQ(mutes.size(), 2u);
  EXPECT_EQ(mutes[0]["payload"], json({{"muted", true}}));
  EXPECT_EQ(mutes[1]["payload"], json({{"muted", false}}));

  // The dismiss answers null and announces itself with a null payload, hidden banner or not.
  EXPECT_EQ(run.answer(10), json({{"id", 10}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(11), json({{"id", 11}, {"ok", nullptr}}));
  const auto dismissed = run.events("meeting-banner-dismiss-action");
  ASSERT_EQ(dismissed.size(), 2u);
  EXPECT_EQ(dismissed[0]["payload"], nullptr);

  EXPECT_EQ(run.answer(12)["ok"], "unsupported");

  const json stopped = run.answer(13)["ok"];
  ASSERT_TRUE(stopped.is_object()) << run.answer(13);
  EXPECT_EQ(stopped["id"], id);
  EXPECT_EQ(run.answer(14), json({{"id", 14}, {"ok", nullptr}}));

  // One folder: the audio-only meeting's, with its recordings; the refused starts left none.
  EXPECT_EQ(meeting_folders(program.scope()), 0);  // named after its title
  const fs::path folder = program.scope() / "vault" / "folders" / "standup";
  EXPECT_TRUE(fs::exists(folder / (id + ".wav"))) << folder;
  EXPECT_TRUE(fs::exists(folder / (id + "-mic.wav")));
  EXPECT_TRUE(fs::exists(folder / "index.md"));
}

// The recorder window's records: its size changes, shows and hides, and the form events sent
// to it, in order.
std::vector<std::string> recorder_lines(const HeadlessRun& run) {
  std::vector<std::string> out;
  for (const json& line : run.lines) {
    if (line.value("label", "") == "meeting_recorder" && line.value("shell", "") == "window") {
      std::string op = line.value("op", "");
      if (op == "size")
        op += " " + std::to_string(line["width"].get<int>()) + "x" +
              std::to_string(line["height"].get<int>());
      if (op == "size" || op.starts_with("size ") || op == "show" || op == "hide" || op == "move")
        out.push_back(op);
    } else if (line.value("event", "") == "recorder-set-mode") {
      out.push_back("mode " + line.value("to", "?") + " " + line["payload"].get<std::string>());
    }
  }
  return out;
}

TEST(MeetingRecordingProgram, TheRecorderWindowShowsAsPillOrPanelAndTogglesOnlyDuringAMeeting) {
  vellumio::testing::TempDir host;
  HeadlessProgram program(VELLUMIO_BIN);
  use_fake_host(program, host);
  program.set_env("DISPLAY", "");

  auto run = program.converse({
      // No meeting: the toggle leaves the window alone.
      {R"({"id":1,"cmd":"toggle_recorder","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 1); }},
      {R"({"id":2,"cmd":"set_recorder_expanded","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 2); }},
      {R"({"id":3,"cmd":"start_meeting_recording","args":{"parentFolderId":"","recordVideo":false}})",
       [](const HeadlessRun& r) { return answered(r, 3); }},
      {R"({"id":4,"cmd":"toggle_recorder","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 4); }},
      {R"({"id":5,"cmd":"toggle_recorder","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 5); }},
      {R"({"id":6,"cmd":"set_recorder_collapsed","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 6); }},
      {R"({"id":7,"cmd":"stop_meeting_recording","args":{}})",
       [](const HeadlessRun& r) { return answered(r, 7); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 2, 4, 5, 6})
    EXPECT_EQ(run.answer(id), json({{"id", id}, {"ok", nullptr}})) << id;
  ASSERT_TRUE(run.answer(3).contains("ok")) << run.answer(3);
  // Placed once when start-up creates it; then expanded and shown; hidden by the first toggle
  // of the meeting, back as the pill by the second, the pill again on collapse, and hidden by
  // the stop. No other move: the corner stays where it is.
  EXPECT_EQ(
      recorder_lines(run),
      (std::vector<std::string>{"move", "size 440x480", "mode meeting_recorder expanded", "show",
                                "hide", "size 64x118", "mode meeting_recorder pill", "show",
                                "size 64x118", "mode meeting_recorder pill", "show", "hide"}));
}

// A finished meeting whose video upload is confirmed, evicted while another meeting records:
// the recording one is refused, the finished one loses its confirmed video only and is stamped.
TEST(MeetingRecordingProgram, MediaEvictionBesideTheMeetingBeingRecorded) {
  vellumio::testing::TempDir host;
  HeadlessProgram program(VELLUMIO_BIN);
  use_fake_host(program, host);
  program.set_env("DISPLAY", "");
  // With sync on, a file waits for its confirmed upload (without sync nothing would wait): a
  // first start writes the settings store, in which sync is then switched on.
  ASSERT_EQ(program.run("").status, 0);
  const fs::path store = program.data_home() / "com.vellumio.desktop" / "settings_store.json";
  json stored = json::parse(vellumio::testing::read_file(store));
  stored["settings"]["sync_enabled"] = true;
  vellumio::testing::write_file(store, stored.dump());

  const fs::path scope = program.scope();
  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  auto row = [](std::string id, std::string status, std::string folder) {
    db::MeetingSession s;
    s.id = std::move(id);
    s.title = folder;
    s.started_at = "2026-01-05T09:00:00Z";
    s.status = std::move(status);
    s.folder_id = std::move(folder);
    return s;
  };
  // The finished meeting, and one prepared for a calendar event, which the start takes over
  // with its id.
  const db::MeetingSession done = row("meeting-1700000000000", "completed", "planning");
  ASSERT_TRUE(db->insert_session(done));
  db::MeetingSession prepared = row("meeting-prepared", "scheduled", "standup");
  prepared.calendar_provider = "google";
  prepared.calendar_event_id = "ev-1";
  ASSERT_TRUE(db->insert_session(prepared));
  fs::create_directories(scope / "vault" / "folders" / "standup");

  const fs::path dir = scope / "vault" / "folders" / "planning";
  const fs::path video = dir / (done.id + ".mp4");
  vellumio::testing::write_file(video, std::string(50, 'v'));
  vellumio::testing::write_file(dir / (done.id + ".wav"), std::string(20, 'a'));
  vellumio::testing::write_file(dir / "stems" / (done.id + "-sys.wav"), std::string(5, 's'));
  vellumio::testing::write_file(dir / "transcript.jsonl", "");
  vellumio::testing::write_file(
      dir / "index.md", "---\nsession_id: " + done.id + "\ntitle: planning\n---\n\nNotes\n");
  vellumio::testing::write_file(scope / "cache" / "sync-queue.jsonl",
                                json({{"op_id", "op-1"},
                                      {"type", "upload"},
                                      {"path", video.string()},
                                      {"status", "done"},
                                      {"remote_etag", "etag-1"}})
                                        .dump() +
                                    "\n");
  program.mark_data_migrations_done();

  using vellumio::testing::request;
  auto answered_as = [](int id) { return [id](const HeadlessRun& r) { return answered(r, id); }; };
  auto run = program.converse({
      {request(1, "get_eviction_preview", {{"sessionId", done.id}}), answered_as(1)},
      {request(2, "start_meeting_recording",
               {{"parentFolderId", ""},
                {"recordVideo", false},
                {"calendarEvent", {{"provider", "google"}, {"event_id", "ev-1"}}}}),
       answered_as(2)},
      {request(3, "evict_session_media",
               {{"sessionId", "meeting-prepared"}, {"overrideSync", true}}),
       answered_as(3)},
      {request(4, "evict_session_media", {{"sessionId", done.id}, {"overrideSync", false}}),
       answered_as(4)},
      {request(5, "stop_meeting_recording", json::object()), answered_as(5)},
      {request(6, "get_session", {{"sessionId", done.id}}), answered_as(6)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  const json preview = run.answer(1)["ok"];
  EXPECT_EQ(preview["files"], json::array({done.id + ".mp4"}));
  EXPECT_EQ(preview["total_bytes"], 50);
  EXPECT_EQ(preview["sync_blocked"].size(), 2u) << preview;

  ASSERT_EQ(run.answer(2)["ok"].value("id", ""), "meeting-prepared") << run.answer(2);
  EXPECT_EQ(run.answer(3)["err"], "Cannot evict media while this session is actively recording");
  EXPECT_TRUE(fs::exists(scope / "vault" / "folders" / "standup" / "meeting-prepared.wav"));

  const json evicted = run.answer(4)["ok"];
  EXPECT_EQ(evicted["files"], json::array({done.id + ".mp4"})) << run.answer(4);
  EXPECT_EQ(evicted["sync_blocked"].size(), 2u);
  EXPECT_FALSE(fs::exists(video));
  EXPECT_TRUE(fs::exists(dir / (done.id + ".wav")));
  EXPECT_TRUE(fs::exists(dir / "transcript.jsonl"));

  const json reread = run.answer(6)["ok"];
  ASSERT_TRUE(reread.is_object()) << run.answer(6);
  const std::string stamp = reread.value("media_evicted_at", "");
  EXPECT_FALSE(stamp.empty()) << reread;
  EXPECT_NE(vellumio::testing::read_file(dir / "index.md").find("media_evicted_at: " + stamp),
            std::string::npos);

  const std::string log = vellumio::testing::read_file(
      program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  EXPECT_NE(log.find("[evict_session_media] session_id=" + done.id +
                     " kind=Meeting override_sync=false scope=All candidate_files=[\"" + done.id +
                     ".mp4\"]"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace vellumio::commands::meeting
