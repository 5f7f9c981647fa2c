// Reading a recording note's metadata and playable media; the stop's whole-second duration.
#include "commands/recording/recording_note.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/dispatch_fixture.h"
#include "commands/chat/recording_chat.h"
#include "managers/meeting_session/session_manager.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "vault/notes/recording_note.h"

namespace vellumio::commands::recording {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::write_file;

class RecordingMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::RecordingDocument doc;
    doc.frontmatter.display_name = "Walkthrough";
    doc.frontmatter.recorded_at = "2026-07-10T09:15:00Z";
    doc.frontmatter.duration_secs = 61.5;
    // Says video, yet the tests below find .wav files too: media_path depends on the files in the
    // folder and not on this field.
    doc.frontmatter.media = "video";
    // Media files are looked up by this id, as in recording-1.mp4 or recording-1-mic.wav, so the
    // names used in the tests must begin with it.
    doc.frontmatter.session_id = "recording-1";
    doc.frontmatter.doc_generated_at = "2026-07-10T10:00:00Z";
    doc.body = "## Notes\n";
    // The page goes in without any media, and each test adds the files it needs.
    ASSERT_TRUE(vault::write_recording_index(dir() / "index.md", doc));
  }
  fs::path vault() const { return tmp_.path() / "vault"; }
  fs::path dir() const { return vault() / "folders/Inbox/rec"; }

  vellumio::testing::TempDir tmp_;
};

TEST_F(RecordingMetaTest, FolderIndexAndAbsolutePathsGiveOneAnswer) {
  write_file(dir() / "recording-1-mic.wav", "x");
  auto by_folder = get_recording_meta(vault(), "folders/Inbox/rec");
  ASSERT_TRUE(by_folder) << by_folder.error().full_message();
  // Compared as text, so the order of the keys is fixed too, and an absent media_evicted_at must
  // appear as null and not be left out.
  EXPECT_EQ(recording_meta_json(*by_folder),
            R"({"display_name":"Walkthrough","recorded_at":"2026-07-10T09:15:00Z",)"
            R"("duration_secs":61.5,"media":"video","session_id":"recording-1",)"
            R"("doc_generated_at":"2026-07-10T10:00:00Z",)"
            R"("media_path":"folders/Inbox/rec/recording-1-mic.wav","media_evicted_at":null})");
  // The folder, its index.md and the absolute form of either must give equal results. The media
  // path therefore stays relative to the vault even when the request was absolute.
  for (std::string rel : {std::string("folders/Inbox/rec/index.md"),
                          (vault() / "folders/Inbox/rec/index.md").string(),
                          (vault() / "folders/Inbox/rec").string()}) {
    auto meta = get_recording_meta(vault(), rel);
    ASSERT_TRUE(meta) << rel;
    EXPECT_EQ(*meta, *by_folder) << rel;
  }
}

TEST_F(RecordingMetaTest, MediaFollowsThePreferenceAsFilesAppear) {
  // The files pile up from step to step, so each step shows that the new file is preferred to all
  // those before it. The order of the table matters for that reason: it runs from the plain .wav
  // through mic and mixed to .mp4, which wins over the rest.
  struct Step {
    const char* file;
    std::optional<std::string> media_path;
  } steps[] = {
      {nullptr, std::nullopt},
      {"recording-1.wav", "folders/Inbox/rec/recording-1.wav"},
      {"recording-1-mic.wav", "folders/Inbox/rec/recording-1-mic.wav"},
      {"recording-1-mixed.wav", "folders/Inbox/rec/recording-1-mixed.wav"},
      {"recording-1.mp4", "folders/Inbox/rec/recording-1.mp4"},
  };
  for (const auto& s : steps) {
    // The first step adds nothing, and shows that a folder without media is a good answer with no
    // path, not an error.
    if (s.file) write_file(dir() / s.file, "x");
    auto meta = get_recording_meta(vault(), "folders/Inbox/rec/index.md");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->media_path, s.media_path) << (s.file ? s.file : "none");
  }
}

TEST_F(RecordingMetaTest, ASessionIdThatLeavesTheFolderFindsNoMedia) {
  auto doc = vault::read_recording_index(dir());
  ASSERT_TRUE(doc);
  // From folders/Inbox/rec this id climbs to folders/outside, where a matching .mp4 is put below.
  // As the file does exist, an empty media path shows that the id was refused and not that the
  // lookup simply missed.
  doc->frontmatter.session_id = "../../outside";
  ASSERT_TRUE(vault::write_recording_index(dir() / "index.md", *doc));
  write_file(vault() / "folders/outside.mp4", "x");
  auto meta = get_recording_meta(vault(), "folders/Inbox/rec");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->media_path, std::nullopt);
}

TEST_F(RecordingMetaTest, RefusedPathsAnswerTheTopLevelMessageOnly) {
  // The first four paths are refused by their form: empty, absolute but outside the vault, or
  // climbing out of it, with backslashes read as separators. The last has a good form and fails
  // when it is read. The message repeats the path just as it was given.
  struct Case {
    std::string rel;
    std::string error;
  } cases[] = {
      {"", "invalid recording rel_path ''"},
      {"/etc", "invalid recording rel_path '/etc'"},
      {"../outside", "invalid recording rel_path '../outside'"},
      {"folders\\..\\..\\x", "invalid recording rel_path 'folders\\..\\..\\x'"},
      {"folders/none", "read recording folders/none"},
  };
  for (const auto& c : cases) {
    auto meta = get_recording_meta(vault(), c.rel);
    ASSERT_FALSE(meta) << c.rel;
    // full_message is compared whole, so an underlying cause added to the text, such as a system
    // error, would fail here.
    EXPECT_EQ(meta.error().full_message(), c.error) << c.rel;
  }
}

TEST(RecordingChatPaths, VaultRelativePathStripsTheRootOnly) {
  // The root is matched by whole path parts and not by leading characters, or "/data/vaultx/a"
  // would lose its start. The root itself gives an empty path, and a path that is relative or lies
  // elsewhere comes back unchanged.
  const fs::path root = "/data/vault";
  EXPECT_EQ(chat::vault_relative_path(root, "/data/vault/folders/x/index.md"),
            "folders/x/index.md");
  EXPECT_EQ(chat::vault_relative_path(root, "/data/vault"), "");
  EXPECT_EQ(chat::vault_relative_path(root, "/data/vaultx/a"), "/data/vaultx/a");
  EXPECT_EQ(chat::vault_relative_path(root, "folders/x"), "folders/x");
  EXPECT_EQ(chat::vault_relative_path(root, "/elsewhere/x"), "/elsewhere/x");
}

TEST(RecordingStop, DurationIsCutToWholeSeconds) {
  // Values beyond these limits cannot be cast to int64_t with a defined result, so 1e30 and -1e30
  // must end at the limits. Smaller values lose their fraction toward zero, as -2.7 gives -2, and
  // an absent value or NaN gives 0.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::optional<double> secs;
    int64_t whole;
  } cases[] = {{std::nullopt, 0}, {0.0, 0},     {61.9, 61},   {-2.7, -2},
               {std::nan(""), 0}, {1e30, kMax}, {-1e30, kMin}};
  for (const auto& c : cases) EXPECT_EQ(whole_duration_secs(c.secs), c.whole);
}

// The stop asks the session manager and reports the stopped session's whole seconds.
TEST(RecordingStop, ReportsTheStoppedDurationOrTheManagersText) {
  app::testing::AppFixture fx;
  auto analytics = std::make_shared<telemetry::RecordingAnalyticsSink>();
  fx.app.manage(std::make_shared<telemetry::TelemetryState>(analytics));
  // The receiver moves into the thread below and the sender into the manager, so each end has one
  // owner.
  auto [tx, rx] = unbounded_channel<managers::SessionCommand>();
  managers::SessionManager manager(std::make_shared<std::atomic<bool>>(true), std::move(tx));
  // The session thread: the first stop finds a session of 61.9 s, the second none.
  std::thread thread([rx = std::move(rx)]() mutable {
    // Answers two commands and then ends, which is what lets the join below return. With more than
    // two it would wait for a command that does not come.
    for (int i = 0; i < 2; ++i) {
      auto command = rx.recv();
      // The channel closed before a second stop was sent, so there is nothing left to answer.
      if (!command) return;
      auto& stop = std::get<managers::session_command::StopMeeting>(*command);
      if (i == 0) {
        db::MeetingSession row;
        row.id = "recording-1";
        row.duration_seconds = 61.9;
        stop.reply.send(row);
      } else {
        stop.reply.send(fail("No meeting session is currently active"));
      }
    }
  });

  // The two stops must run in this order, since the thread picks its answer by how many commands
  // it has seen.
  EXPECT_TRUE(stop_recording_note(fx.app, manager));
  Status again = stop_recording_note(fx.app, manager);
  // Joined before the first ASSERT, because an early return with the thread still joinable would
  // terminate the program.
  thread.join();

  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().full_message(), "No meeting session is currently active");
  // One event for two stops: 61.9 s is reported as 61, and the refused stop adds nothing.
  EXPECT_EQ(analytics->events(), (std::vector<telemetry::RecordedAnalyticsEvent>{
                                     {"recording_stopped", R"({"duration_secs":61})"}}));
}

}  // namespace
}  // namespace vellumio::commands::recording
