// The start of a recording note with the session manager's registration faked: names from the
// two clock readings, where the folder goes, what is refused, and what a failure leaves behind.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/recording/recording_note.h"
#include "db/session_folders.h"
#include "meeting_start/start_flow.h"
#include "settings/app_settings.h"
#include "support/temp_dir.h"
#include "vault/notes/recording_note.h"

namespace vellumio::commands::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Answers its readings in turn, the last one from then on.
class ReadingsClock final : public Clock {
 public:
  // The list must hold at least one reading: with none, size() - 1 wraps round and wall_now would
  // index past the end.
  explicit ReadingsClock(std::vector<Wall> readings) : readings_(std::move(readings)) {}
  Monotonic monotonic_now() const override { return {}; }
  // With two readings the calls use index 0, 1, 1, 1 and so on, so extra reads of the clock see
  // the later time again. next_ is mutable because this method is const.
  Wall wall_now() const override { return readings_[std::min(next_++, readings_.size() - 1)]; }
  // Lets one test start several recordings that each see the same pair of times.
  void rewind() { next_ = 0; }

 private:
  std::vector<Wall> readings_;
  mutable size_t next_ = 0;
};

Clock::Wall utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} +
         milliseconds{ms};
}
// Counts from the Unix epoch; the tests rebuild session ids and folder suffixes from this number.
int64_t millis(Clock::Wall t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Every entry below the folder tree, for "nothing created".
std::set<std::string> tree(const fs::path& root) {
  // A missing root gives an empty set instead of an exception from the iterator. Paths are
  // relative and use forward slashes, so sets taken at different moments compare directly.
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(e.path().lexically_relative(root).generic_string());
  return out;
}

// Wires start_recording_note to fakes that note their arguments, while folders and pages are real
// files below tmp. A test picks the failing step with screen_error or register_error, and
// on_register lets it disturb the disk at the moment of registration.
class RecordingStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.clock = &clock;
    s.settings = [] {
      settings::AppSettings a;
      a.meeting_stt_provider_id = "local";
      return a;
    };
    s.folder_dir = [this](std::string_view id) { return db::folder_dir_for_id(root(), id); };
    // Answers with a null sink, so the starts in these tests run without a live transcriber.
    s.start_live_transcriber = [](std::string_view, std::string_view,
                                  const std::optional<stt::SttOverride>&) {
      return std::shared_ptr<meeting_start::LiveAudioSink>();
    };
    // The lambda reads screen_error through this when it is called, so a test can set the error
    // after SetUp has run.
    s.start_screen_capture =
        [this](audio::ScreenCaptureStartArgs args) -> Result<audio::ScreenCaptureOutcome> {
      // Recorded before the failure check, so a call that goes on to fail is counted too.
      screen.push_back(args);
      if (screen_error) return fail("{}", *screen_error);
      return audio::ScreenCaptureOutcome{};
    };
    s.start_meeting_with_capture =
        [this](managers::MeetingStartRequest r) -> Result<db::MeetingSession> {
      // The hook runs first because the next line moves the request away. From there on the
      // session id has to be read from registered.back().
      if (on_register) on_register(r);
      registered.push_back(std::move(r));
      if (register_error) return fail("{}", *register_error);
      db::MeetingSession row;
      row.id = registered.back().session_id;
      return row;
    };
    s.track_event = [this](std::string_view name, const nlohmann::json& props) {
      tracked.emplace_back(std::string(name), props.dump());
    };
  }

  // SetUp does not create this directory; it appears when a test or a start first writes below it.
  fs::path root() const { return tmp.path() / "data"; }
  fs::path folders() const { return root() / "vault" / "folders"; }

  vellumio::testing::TempDir tmp;
  // The two readings fall on different days, so each expected name shows which of them it was made
  // from.
  const Clock::Wall first = utc(2026, 7, 10, 9, 15, 0, 123);
  const Clock::Wall second = utc(2026, 7, 11, 0, 0, 1, 234);
  ReadingsClock clock{{first, second}};
  meeting_start::MeetingStartServices s;
  std::vector<audio::ScreenCaptureStartArgs> screen;
  std::vector<managers::MeetingStartRequest> registered;
  std::vector<std::pair<std::string, std::string>> tracked;
  std::optional<std::string> screen_error;
  std::optional<std::string> register_error;
  std::function<void(const managers::MeetingStartRequest&)> on_register;
};

// A title of blanks counts as no title, so the default name is built. The first reading gives the
// session id and that title, the second gives the folder's date and suffix.
TEST_F(RecordingStartTest, NamesComeFromTheTwoClockReadings) {
  auto started = start_recording_note(s, {std::nullopt, "  ", false});
  ASSERT_TRUE(started) << started.error().full_message();

  // The first reading is 1783674900123 ms, so the id is recording-1783674900123.
  const std::string id = fmt::format("recording-{}", millis(first));
  // The suffix is the low 16 bits of the second reading in hex: 1783728001234 & 0xFFFF is 20690,
  // or 50d2, which gives 2026-07-11_recording-2026-07-10-0915_50d2.
  const std::string folder =
      fmt::format("2026-07-11_recording-2026-07-10-0915_{:04x}", millis(second) & 0xFFFF);
  // Compared as text built from an ordered_json, so the order of the keys is checked as well.
  EXPECT_EQ(recording_start_json(*started),
            nlohmann::ordered_json({{"session_id", id},
                                    {"folder_path", "folders/Inbox/" + folder},
                                    {"title", "recording-2026-07-10-0915"}})
                .dump());
  // Compares the whole page. Its recorded_at drops the 123 milliseconds of the first reading.
  EXPECT_EQ(read_file(folders() / "Inbox" / folder / "index.md"),
            "---\nkind: recording\ndisplay_name: recording-2026-07-10-0915\n"
            "recorded_at: 2026-07-10T09:15:00Z\nmedia: audio\nsession_id: " +
                id + "\n---\n\n## Notes\n");

  ASSERT_EQ(registered.size(), 1u);
  const auto& r = registered[0];
  EXPECT_EQ(r.session_id, id);
  EXPECT_EQ(r.kind, db::SessionKind::kRecording);
  // Here the folders/ prefix is left out, whereas folder_path in the answer carries it.
  EXPECT_EQ(r.folder_id, "Inbox/" + folder);
  EXPECT_EQ(r.title, "recording-2026-07-10-0915");
  // audio_path is a bare file name, while the microphone path is a full one inside the new folder.
  EXPECT_EQ(r.audio_path, id + ".wav");
  EXPECT_EQ(r.mic_path, folders() / "Inbox" / folder / (id + "-mic.wav"));
  EXPECT_FALSE(r.stt_provider_override);
  EXPECT_FALSE(r.stt_model_override);
  // The capture step is called even when no video is wanted; the flag in its arguments tells it
  // so.
  ASSERT_EQ(screen.size(), 1u);
  EXPECT_FALSE(screen[0].video_requested);
  EXPECT_EQ(screen[0].tag, "start_recording_note");
  EXPECT_EQ(screen[0].video_path, folders() / "Inbox" / folder / (id + ".mp4"));
  // The event carries just the video flag, with neither title nor id.
  EXPECT_EQ(tracked, (std::vector<std::pair<std::string, std::string>>{
                         {"recording_started", R"({"record_video":false})"}}));
}

TEST_F(RecordingStartTest, TitlesAndParentsPlaceTheFolder) {
  const std::string hex = fmt::format("{:04x}", millis(second) & 0xFFFF);
  struct Case {
    std::optional<std::string> parent;
    std::optional<std::string> title;
    bool video;
    std::string folder_path;
    std::string title_out;
  } cases[] = {
      {std::nullopt, " My Walkthrough ", true, "folders/Inbox/2026-07-11_my-walkthrough_" + hex,
       "My Walkthrough"},
      {"  ", "!!! ???", false, "folders/Inbox/2026-07-11_untitled_" + hex, "!!! ???"},
      {" Projects/New ", "Plan", false, "folders/Projects/New/2026-07-11_plan_" + hex, "Plan"},
      {"Projects/New", "Plan", false, "folders/Projects/New/2026-07-11_plan_" + hex + "-1", "Plan"},
  };
  for (const auto& c : cases) {
    // Without this, the later rows would get the second reading for both names, and their session
    // ids would no longer come from the first.
    clock.rewind();
    auto started = start_recording_note(s, {c.parent, c.title, c.video});
    ASSERT_TRUE(started) << started.error().full_message();
    EXPECT_EQ(started->folder_path, c.folder_path);
    EXPECT_EQ(started->title, c.title_out);
    auto note = vault::read_recording_index(root() / "vault" / c.folder_path);
    ASSERT_TRUE(note) << c.folder_path;
    EXPECT_EQ(note->frontmatter.display_name, c.title_out);
    EXPECT_EQ(note->frontmatter.media, c.video ? "video" : "audio");
    // The lists grow over the loop, so back() is the entry of this row.
    EXPECT_EQ(screen.back().video_requested, c.video);
    EXPECT_EQ(tracked.back().second,
              c.video ? R"({"record_video":true})" : R"({"record_video":false})");
  }
}

TEST_F(RecordingStartTest, RefusedParentsCreateNothing) {
  write_file(folders() / "Work/standup/meeting.md", "---\ntitle: x\n---\n");
  vault::RecordingDocument rec;
  rec.frontmatter.display_name = "Old";
  rec.frontmatter.recorded_at = "2026-01-01T00:00:00Z";
  rec.frontmatter.media = "audio";
  rec.frontmatter.session_id = "recording-1";
  ASSERT_TRUE(vault::write_recording_index(folders() / "Inbox/rec/index.md", rec));
  // Taken after the meeting and the recording are in place, so a difference at the end can come
  // only from a refused start.
  const auto before = tree(root());
  struct Case {
    std::string parent;
    std::string error;
  } cases[] = {
      {"Work/standup",
       "Failed to create recording folder: Cannot create a recording inside a "
       "meeting folder"},
      {"Inbox/rec",
       "Failed to create recording folder: Cannot create a recording inside another "
       "recording"},
      {"../outside", "Failed to create recording folder: invalid folder_id: ../outside"},
      {"/abs", "Failed to create recording folder: invalid folder_id: /abs"},
  };
  for (const auto& c : cases) {
    auto started = start_recording_note(s, {c.parent, "T", false});
    ASSERT_FALSE(started) << c.parent;
    EXPECT_EQ(started.error().full_message(), c.error);
  }
  EXPECT_EQ(tree(root()), before);
  // The parent is judged ahead of capture, registration and the event, so these three fakes must
  // not have been called.
  EXPECT_TRUE(registered.empty());
  EXPECT_TRUE(screen.empty());
  EXPECT_TRUE(tracked.empty());
}

TEST_F(RecordingStartTest, AFailedStartRemovesTheNewFolder) {
  // Inbox exists beforehand, so the cleanup has to remove the new recording folder and still leave
  // its parent.
  fs::create_directories(folders() / "Inbox");
  struct Case {
    const char* name;
    std::optional<std::string> screen;
    std::optional<std::string> reg;
    std::string error;
  } cases[] = {
      {"screen capture", "Failed to start screen capture: no display", std::nullopt,
       "Failed to start screen capture: no display"},
      {"registration", std::nullopt, "A meeting session is already active",
       "A meeting session is already active"},
  };
  for (const auto& c : cases) {
    clock.rewind();
    // Both are assigned for each row, so a nullopt clears the failure set by the row before.
    screen_error = c.screen;
    register_error = c.reg;
    auto started = start_recording_note(s, {std::nullopt, "T", true});
    ASSERT_FALSE(started) << c.name;
    // The failing step's own text is passed on with no prefix added.
    EXPECT_EQ(started.error().full_message(), c.error);
    EXPECT_EQ(tree(folders()), std::set<std::string>{"Inbox"}) << c.name;
  }
  EXPECT_TRUE(tracked.empty());
}

TEST_F(RecordingStartTest, AnUnwritablePageKeepsTheFolderAndTheRecording) {
  // Something already stands where the page goes once the session is registered.
  on_register = [this](const managers::MeetingStartRequest& r) {
    // A non-empty directory named index.md cannot be replaced by a file, so the write fails. As it
    // appears during registration, the test also pins the order: the session is registered first
    // and the page written afterwards.
    fs::create_directories(folders() / *r.folder_id / "index.md" / "blocker");
  };
  auto started = start_recording_note(s, {std::nullopt, "T", false});
  ASSERT_FALSE(started);
  // Just the beginning is compared; the text after the colon is left open.
  EXPECT_THAT(started.error().message(),
              ::testing::StartsWith("Failed to write initial index.md: "));
  ASSERT_EQ(registered.size(), 1u);
  // Unlike after a failed registration, the folder stays: by now a session is registered with
  // paths inside it, and removing the folder would take away the place of its audio.
  EXPECT_TRUE(fs::is_directory(folders() / *registered[0].folder_id));
  EXPECT_TRUE(tracked.empty());
}

}  // namespace
}  // namespace vellumio::commands::recording
