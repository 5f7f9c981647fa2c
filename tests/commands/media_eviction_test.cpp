// The session media commands through the dispatcher: a session folder with its media and
// sidecars, the sync queue in the scope's cache, and a session-manager thread of the test's own
// that answers (or fails to answer) the active-recording check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "app/dispatch_fixture.h"
#include "commands/session/session_commands.h"
#include "db/connection.h"
#include "managers/meeting_session/session_manager.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/time.h"
#include "vault/eviction_fixture.h"
#include "vault/notes/recording_note.h"

namespace vellumio::commands::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::Answer;
using app::testing::Answers;
using app::testing::AppFixture;
using nlohmann::json;
using vault::testing::touch;
using vellumio::testing::read_file;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Sorted, so that comparisons do not depend on the order in which a command lists its files.
std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.get<std::string>());
  return sorted(out);
}

// How the test's session-manager thread treats the active-recording check.
enum class Gate { kAnswer, kNeverAnswer, kDropReply, kGone };

// Gives each test one meeting, S1, with four media files and a set of sidecars, and a registry to
// call the commands through. The test body and the worker thread share gate_, active_, asked_ and
// held_ under mutex_. Tests steer the thread with set_gate and read back with asked how many
// checks reached it.
class MediaEvictionCommands : public vault::testing::EvictionTest {
 protected:
  void SetUp() override {
    // The base goes first: the database, folders and cache used below come from it.
    EvictionTest::SetUp();
    // Sync on: a file waits for its confirmed upload (the gate without sync is tested below).
    settings::use_settings_store(&store_);
    // Must follow use_settings_store, so that the change lands in this test's store.
    settings::update([](settings::AppSettings& s) { s.sync_enabled = true; });
    register_session_commands(fx_.registry);
    // The commands get their database from the app, while the tests keep adding and reading rows
    // through db_.
    fx_.app.manage(std::make_shared<db::MeetingDatabase>(db_));

    add_meeting("S1", "weekly");
    dir_ = folder("weekly");
    // The sizes add up to 100 bytes, so a total tells what was taken: 90 means that everything but
    // the 10 bytes of S1.wav went.
    media_ = {touch(dir_ / "S1.wav", 10), touch(dir_ / "S1-mic.wav", 20),
              touch(dir_ / "S1.mp4", 30), touch(dir_ / "stems" / "S1-sys.wav", 40)};
    // Sidecars, and media that are not the session's: never candidates.
    sidecars_ = {touch(dir_ / "index.md"),         touch(dir_ / "transcript.jsonl"),
                 touch(dir_ / "action-items.yml"), touch(dir_ / "S1.json"),
                 touch(dir_ / "S1.notes.yaml"),    touch(dir_ / "S1-chapters.md"),
                 touch(dir_ / "other.wav"),        touch(dir_ / "stems" / "S1-sys.json")};
    // The queue knows these files, but no upload of them is confirmed.
    write_queue(
        {{"op-1", dir_ / "S1.wav", "pending", true}, {"op-2", dir_ / "S1.mp4", "done", false}});
    // Comes last, when the files and the queue are in place. The gate starts as kAnswer with no
    // active session, so evictions pass the recording check unless a test says otherwise.
    start_thread();
  }

  void TearDown() override {
    // Joined here, before any member the thread uses is destroyed.
    stop_thread();
    // store_ dies with the fixture, so the pointer to it must not stay in use.
    settings::use_settings_store(nullptr);
  }

  struct QueueOp {
    std::string op_id;
    fs::path path;
    std::string status;
    // Whether a remote_etag is written. An upload counts as confirmed only when it is "done" and
    // has one; the two operations in SetUp each lack one of the two.
    bool etag;
  };
  // Writes the queue as one JSON object per line, in the order given.
  void write_queue(const std::vector<QueueOp>& ops) const {
    std::string text;
    for (const auto& op : ops) {
      json line = {{"op_id", op.op_id},
                   {"type", "upload"},
                   {"path", op.path.string()},
                   {"status", op.status}};
      // Without an ETag the key is left out altogether, not written as null. For op-1 the value is
      // "etag-op-1".
      if (op.etag) line["remote_etag"] = "etag-" + op.op_id;
      text += line.dump() + "\n";
    }
    // Does nothing if the folder is already there, so a test may write the queue again.
    fs::create_directories(cache_root());
    vellumio::testing::write_file(cache_root() / "sync-queue.jsonl", text);
  }

  // The session manager with a thread of the test's own, which treats each active-recording
  // check as the gate last set says.
  void start_thread() {
    // The manager keeps the sending end and the thread takes the receiving end. The receiver lives
    // inside the lambda, so it is gone once the thread has ended, and a later check finds nobody
    // to take it. That is what kGone relies on.
    auto [tx, rx] = unbounded_channel<managers::SessionCommand>();
    fx_.app.manage(std::make_shared<managers::SessionManager>(
        std::make_shared<std::atomic<bool>>(false), std::move(tx), 1s));
    worker_ = std::jthread([this, rx = std::move(rx)](std::stop_token stop) mutable {
      // The stop token wakes a waiting recv; without it, the join in stop_thread would wait for a
      // command that never comes.
      while (auto cmd = rx.recv(stop)) {
        auto* get = std::get_if<managers::session_command::GetActiveRecording>(&*cmd);
        // Other commands are dropped without an answer and are not counted.
        if (get == nullptr) continue;
        std::lock_guard lock(mutex_);
        // Counted under each gate, before it is decided whether to answer.
        ++asked_;
        // Holding the command keeps its reply channel open, so the caller sees silence. Under
        // kDropReply neither branch runs and the command is destroyed at the end of the round,
        // which the caller sees as a dropped response.
        if (gate_ == Gate::kNeverAnswer) {
          held_.push_back(std::move(*cmd));  // kept open, never answered
        } else if (gate_ == Gate::kAnswer) {
          // Left empty when active_ is empty, which tells the caller that nothing is being
          // recorded.
          std::optional<managers::ActiveMeetingRecording> rec;
          if (active_) {
            rec.emplace();
            rec->session_id = *active_;
            rec->kind = "meeting";
          }
          get->reply.send(std::move(rec));
        }
      }
    });
  }
  // kGone ends the thread for good.
  void set_gate(Gate gate, std::optional<std::string> active = std::nullopt) {
    // Handled before the lock is taken: the thread needs mutex_ to finish a command, so joining it
    // while holding the mutex could block for ever. Nothing restarts the thread, so this gate has
    // to be the last one a test sets.
    if (gate == Gate::kGone) return stop_thread();
    std::lock_guard lock(mutex_);
    gate_ = gate;
    // Replaced on each call, so leaving the argument out clears the session named before.
    active_ = std::move(active);
  }
  void stop_thread() {
    // Makes a second call harmless: after kGone, TearDown calls this again on a thread that is
    // already joined.
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
  }
  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // Sends one command through the dispatcher and waits for its single answer. If none arrives, the
  // expectation fails and a failed answer stands in for it, so got[0] is not read from an empty
  // list.
  Answer call(const std::string& name, json args) {
    Answers answers;
    fx_.call(answers, name, std::move(args));
    auto got = answers.wait_for(1);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Answer{false, "no answer"} : got[0];
  }
  // For commands that should succeed: parses the answer, or records a failure and gives a null
  // value.
  json ok(const std::string& name, json args) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // An error arrives as a JSON string, so it is parsed to remove the quotes and escapes before it
  // is compared with plain text.
  std::string err(const std::string& name, json args) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.ok ? "" : json::parse(a.text).get<std::string>();
  }

  bool all_present(const std::vector<fs::path>& files) const {
    return std::all_of(files.begin(), files.end(), [](const fs::path& f) { return fs::exists(f); });
  }

  // The order of these members matters: kv_ needs the path of settings_dir_, and store_ needs kv_.
  vellumio::testing::TempDir settings_dir_;
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  AppFixture fx_;
  std::mutex mutex_;
  Gate gate_ = Gate::kAnswer;                   // guarded by mutex_
  std::optional<std::string> active_;           // guarded by mutex_
  int asked_ = 0;                               // guarded by mutex_
  std::vector<managers::SessionCommand> held_;  // guarded by mutex_
  // Declared after the state its thread uses, so it is destroyed first, and its destructor would
  // still stop and join while mutex_ and held_ exist.
  std::jthread worker_;
  fs::path dir_;
  std::vector<fs::path> media_, sidecars_;
};

// In byte order, as names() returns them: "-" sorts before ".", and capitals before small letters.
// The stem keeps its subfolder, since names are relative to the session folder.
const std::vector<std::string> kAllMedia = {"S1-mic.wav", "S1.mp4", "S1.wav", "stems/S1-sys.wav"};

TEST_F(MediaEvictionCommands, WithoutConfirmedUploadsPreviewAndEvictionDeleteNothing) {
  // A missing scope, a null one and "all" must mean the same.
  for (const json& args : {json{{"sessionId", "S1"}}, json{{"sessionId", "S1"}, {"scope", nullptr}},
                           json{{"sessionId", "S1"}, {"scope", "all"}}}) {
    SCOPED_TRACE(args.dump());
    const json preview = ok("get_eviction_preview", args);
    EXPECT_EQ(preview["files"], json::array());
    EXPECT_EQ(preview["total_bytes"], 0);
    EXPECT_EQ(names(preview["sync_blocked"]), kAllMedia);
  }

  // The eviction without override must agree with the preview: the same four files are held back
  // and nothing is stamped.
  json args = {{"sessionId", "S1"}, {"overrideSync", false}};
  const json report = ok("evict_session_media", args);
  EXPECT_EQ(report["files"], json::array());
  EXPECT_EQ(report["total_bytes"], 0);
  EXPECT_EQ(names(report["sync_blocked"]), kAllMedia);
  EXPECT_TRUE(all_present(media_));
  EXPECT_TRUE(all_present(sidecars_));
  EXPECT_EQ(evicted_at("S1"), "");
  EXPECT_EQ(read_file(dir_ / "index.md"), "xxxx");  // not rendered again
}

// With sync off, only the file whose upload is still queued waits; the one uploaded without
// a confirmation (done, no ETag) and those never queued go.
TEST_F(MediaEvictionCommands, WithoutSyncOnlyAQueuedUploadWaits) {
  settings::update([](settings::AppSettings& s) { s.sync_enabled = false; });
  const json preview = ok("get_eviction_preview", {{"sessionId", "S1"}});
  EXPECT_EQ(names(preview["files"]),
            (std::vector<std::string>{"S1-mic.wav", "S1.mp4", "stems/S1-sys.wav"}));
  // S1.wav is the "pending" operation op-1. Its ETag does not help while the upload is still
  // queued.
  EXPECT_EQ(preview["sync_blocked"], json::array({"S1.wav"}));
  EXPECT_EQ(preview["sync_blocked_reasons"], json({{"S1.wav", "waits for its upload to finish"}}));

  const json report = ok("evict_session_media", {{"sessionId", "S1"}, {"overrideSync", false}});
  // 20 + 30 + 40; the 10 bytes of S1.wav stay.
  EXPECT_EQ(report["total_bytes"], 90);
  EXPECT_TRUE(fs::exists(dir_ / "S1.wav"));
  EXPECT_FALSE(fs::exists(dir_ / "S1-mic.wav"));
  EXPECT_TRUE(all_present(sidecars_));
  // The session is stamped although one file was held back.
  EXPECT_FALSE(evicted_at("S1").empty());
}

TEST_F(MediaEvictionCommands, OverrideDeletesEveryCandidateAndStampsRowAndMeetingFile) {
  // One upload is confirmed: the preview splits, its key order is the report's.
  write_queue({{"op-1", dir_ / "S1.wav", "done", true}});
  const Answer preview = call("get_eviction_preview", {{"sessionId", "S1"}});
  ASSERT_TRUE(preview.ok) << preview.text;
  // Checked on the raw text, because parsing into json sorts the keys and would lose their order.
  EXPECT_TRUE(preview.text.starts_with(R"({"files":["S1.wav"],"total_bytes":10,"sync_blocked":[)"))
      << preview.text;
  EXPECT_TRUE(all_present(media_));

  // Must exist before the eviction runs in order to catch its log line.
  log::CaptureSink sink;
  const json report = ok("evict_session_media", {{"sessionId", "S1"}, {"overrideSync", true}});
  EXPECT_EQ(names(report["files"]), kAllMedia);
  // 10 + 20 + 30 + 40: with the override, the three unconfirmed files go as well.
  EXPECT_EQ(report["total_bytes"], 100);
  EXPECT_EQ(report["sync_blocked"], json::array());
  for (const auto& f : media_) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(all_present(sidecars_));

  const std::string stamp = evicted_at("S1");
  EXPECT_TRUE(time::parse_rfc3339(stamp)) << stamp;
  const std::string meeting_file = read_file(dir_ / "index.md");
  // The row and the meeting file must carry the same stamp, so the file is rewritten here, unlike
  // in an eviction that deletes nothing.
  EXPECT_NE(meeting_file.find("media_evicted_at: " + stamp), std::string::npos) << meeting_file;

  // The confirmed file first, then the held-back ones in listing order, stems last.
  const auto lines = sink.lines();
  auto line = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
    return l.text.starts_with("[evict_session_media]");
  });
  // Stops the test before line is dereferenced when no such entry was logged.
  ASSERT_NE(line, lines.end());
  EXPECT_EQ(line->level, log::Level::info);
  EXPECT_EQ(line->target, "vellumio_app_lib::commands::session");
  // Only the first and last candidates are fixed; the two files between them may come in either
  // order.
  EXPECT_TRUE(line->text.starts_with(
      "[evict_session_media] session_id=S1 kind=Meeting override_sync=true scope=All "
      "candidate_files=[\"S1.wav\", \""))
      << line->text;
  EXPECT_TRUE(line->text.ends_with("\", \"stems/S1-sys.wav\"]")) << line->text;
}

TEST_F(MediaEvictionCommands, ScopesSelectTheirSubsetAndNeverStamp) {
  {
    // The block lets go of the connection before the commands run.
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->execute("UPDATE sessions SET audio_path = 'S1.wav', mic_audio_path = 'S1-mic.wav' "
                      "WHERE id = 'S1'"));
  }
  // The cases build on each other. The row points at S1.wav and S1-mic.wav, so "superseded" covers
  // S1.mp4 and the stem; as "videoOnly" has already deleted S1.mp4, only the stem is left for the
  // second case.
  struct Case {
    const char* scope;
    std::vector<std::string> deleted;
  } cases[] = {
      {"videoOnly", {"S1.mp4"}},
      // What the row no longer points at: the video and the stem.
      {"superseded", {"stems/S1-sys.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    // Taken before the eviction, while the files are still there to be listed.
    const json preview = ok("get_eviction_preview", {{"sessionId", "S1"}, {"scope", c.scope}});
    const json report = ok("evict_session_media",
                           {{"sessionId", "S1"}, {"overrideSync", true}, {"scope", c.scope}});
    EXPECT_EQ(names(report["files"]), c.deleted);
    EXPECT_EQ(names(preview["sync_blocked"]), c.deleted);  // nothing confirmed
    // A partial scope leaves the session unstamped, since other media of it remain.
    EXPECT_EQ(evicted_at("S1"), "");
  }
  EXPECT_TRUE(fs::exists(dir_ / "S1.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "S1-mic.wav"));

  // The row no longer points at anything: "superseded" then selects nothing at all.
  {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute(
        "UPDATE sessions SET audio_path = NULL, mic_audio_path = NULL WHERE id = 'S1'"));
  }
  // With no paths in the row, every file would look superseded. Selecting nothing keeps the two
  // remaining recordings from being deleted, even with the override.
  const json none = ok("evict_session_media",
                       {{"sessionId", "S1"}, {"overrideSync", true}, {"scope", "superseded"}});
  // Compares the whole object, so an extra key would fail too. The reasons are an empty object and
  // not an empty list.
  EXPECT_EQ(none, json({{"files", json::array()},
                        {"total_bytes", 0},
                        {"sync_blocked", json::array()},
                        {"sync_blocked_reasons", json::object()}}));
  EXPECT_TRUE(fs::exists(dir_ / "S1.wav"));
}

TEST_F(MediaEvictionCommands, ARecordingIsStampedInItsPageNotItsRow) {
  db::MeetingSession rec;
  rec.id = "R1";
  rec.kind = db::SessionKind::kRecording;
  rec.title = "Voice note";
  rec.started_at = "2024-01-02T03:04:05Z";
  rec.status = "completed";
  rec.created_at = rec.updated_at = "2024-01-02 03:04:05";
  // The same relative path is given to folder() below, which ties the row to the directory that
  // holds the page and the media.
  rec.folder_id = "Recordings/voice-note";
  ASSERT_TRUE(db_.insert_session(rec));
  const fs::path rdir = folder("Recordings/voice-note");
  vault::RecordingFrontmatter fm;
  fm.display_name = "Voice note";
  fm.recorded_at = rec.started_at;
  fm.media = "audio";
  fm.session_id = "R1";
  ASSERT_TRUE(vault::write_recording_note(rdir / "index.md", fm, "Body\n"));
  touch(rdir / "R1.wav", 9);

  log::CaptureSink sink;
  const json report = ok("evict_session_media", {{"sessionId", "R1"}, {"overrideSync", true}});
  EXPECT_EQ(report["files"], json::array({"R1.wav"}));
  // Reads the page back from disk, to see that the stamp was added and the body kept.
  auto note = vault::read_recording_index(rdir);
  ASSERT_TRUE(note) << note.error().full_message();
  ASSERT_TRUE(note->frontmatter.media_evicted_at.has_value());
  EXPECT_TRUE(time::parse_rfc3339(*note->frontmatter.media_evicted_at));
  EXPECT_EQ(note->body, "Body\n");
  // The row's own stamp stays empty; for a meeting it is set.
  EXPECT_EQ(evicted_at("R1"), "");
  EXPECT_TRUE(sink.contains(log::Level::info,
                            "[evict_session_media] session_id=R1 kind=Recording override_sync=true "
                            "scope=All candidate_files=[\"R1.wav\"]"));
}

TEST_F(MediaEvictionCommands, TheSessionBeingRecordedIsRefusedAnotherProceeds) {
  set_gate(Gate::kAnswer, "S1");
  // The override lifts only the wait for uploads, not the refusal during a recording.
  EXPECT_EQ(err("evict_session_media", {{"sessionId", "S1"}, {"overrideSync", true}}),
            "Cannot evict media while this session is actively recording");
  EXPECT_TRUE(all_present(media_));
  EXPECT_EQ(evicted_at("S1"), "");
  // The preview does not ask the session manager.
  EXPECT_EQ(names(ok("get_eviction_preview", {{"sessionId", "S1"}})["sync_blocked"]), kAllMedia);
  // The single check came from the refused eviction; the preview added none.
  EXPECT_EQ(asked(), 1);

  // The check compares session ids: a recording of some other session does not stand in the way.
  set_gate(Gate::kAnswer, "meeting-other");
  const json report = ok("evict_session_media", {{"sessionId", "S1"}, {"overrideSync", true}});
  EXPECT_EQ(names(report["files"]), kAllMedia);
}

TEST_F(MediaEvictionCommands, AnUnansweredRecordingCheckRefusesTheEviction) {
  const std::string prefix = "Cannot verify recording state, refusing eviction: ";
  struct Case {
    Gate gate;
    std::string error;
  } cases[] = {
      {Gate::kNeverAnswer, prefix + "Session manager request timed out after 30s"},
      {Gate::kDropReply, prefix + "Session manager worker dropped the response"},
      {Gate::kGone, prefix + "Session manager worker is unavailable"},  // last: for good
  };
  // Each refusal must leave the files and the row as they were, so the next case starts from the
  // same state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    set_gate(c.gate);
    EXPECT_EQ(err("evict_session_media", {{"sessionId", "S1"}, {"overrideSync", true}}), c.error);
    EXPECT_TRUE(all_present(media_));
    EXPECT_EQ(evicted_at("S1"), "");
  }
}

TEST_F(MediaEvictionCommands, MissingSessionsFoldersAndBadArguments) {
  // A row without a folder_id, to tell a session that has no folder from one that does not exist.
  db::MeetingSession loose;
  loose.id = "S2";
  loose.title = "No folder";
  loose.started_at = "2024-05-02T09:30:00Z";
  loose.status = "completed";
  loose.created_at = loose.updated_at = "2024-05-02 09:30:00";
  ASSERT_TRUE(db_.insert_session(loose));

  // Messages are compared exactly, including the capital in "Session 'nope' not found", which the
  // eviction uses and the preview does not.
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"get_eviction_preview", {{"sessionId", "nope"}}, "session 'nope' not found"},
      {"evict_session_media",
       {{"sessionId", "nope"}, {"overrideSync", true}},
       "Session 'nope' not found"},
      {"get_eviction_preview", {{"sessionId", "S2"}}, "session 'S2' has no folder_id"},
      {"evict_session_media",
       {{"sessionId", "S2"}, {"overrideSync", true}},
       "session 'S2' has no folder_id"},
      {"evict_session_media",
       {{"sessionId", "S1"}},
       "invalid args `overrideSync` for command `evict_session_media`: command "
       "evict_session_media missing required key overrideSync"},
      {"evict_session_media",
       {{"sessionId", "S1"}, {"overrideSync", "yes"}},
       "invalid args `overrideSync` for command `evict_session_media`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"get_eviction_preview",
       {{"sessionId", "S1"}, {"scope", "audioOnly"}},
       "invalid args `scope` for command `get_eviction_preview`: unknown variant `audioOnly`, "
       "expected one of `all`, `videoOnly`, `superseded`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(err(c.command, c.args), c.error);
  }
  EXPECT_TRUE(all_present(media_));
  // Two of the four evictions got as far as the check: those for "nope" and "S2". So the check
  // comes before the session is looked up, and their errors arise after it. The previews add
  // nothing to the count.
  EXPECT_EQ(asked(), 2);  // the refused arguments never reached the handler
}

TEST_F(MediaEvictionCommands, ALinkedSessionFolderIsRefused) {
  const fs::path real = root() / "elsewhere";
  touch(real / "S3.wav");
  // The parent of the link has to exist before the link can be made.
  fs::create_directories(folder(""));
  fs::create_directory_symlink(real, folder("linked"));
  add_meeting("S3", "linked");
  // The folder id itself is refused: a link below the folder root leads out of the vault.
  EXPECT_EQ(err("get_eviction_preview", {{"sessionId", "S3"}}), "invalid folder_id: linked");
  EXPECT_EQ(err("evict_session_media", {{"sessionId", "S3"}, {"overrideSync", true}}),
            "invalid folder_id: linked");
  // The file behind the link is untouched, even though the eviction asked for the override.
  EXPECT_TRUE(fs::exists(real / "S3.wav"));
}

}  // namespace
}  // namespace vellumio::commands::session
