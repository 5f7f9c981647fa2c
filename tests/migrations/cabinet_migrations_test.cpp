// The marker-less repairs at every start: legacy meeting file names, legacy folder sidecars and
// absolute media paths in session rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "migration_fixture.h"
#include "migrations/cabinet_folder_meta_fold.h"
#include "migrations/cabinet_index_rename.h"
#include "migrations/folder_walk.h"
#include "migrations/meeting_asset_relativize.h"
#include "util/log.h"

namespace vellumio::migrations {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class CabinetMigrationTest : public testing::MigrationTest {};

// A meeting page keeps its name in title and has no display_name, which decides where the
// sidecar's name goes when it is folded in.
const char* kMeeting =
    "---\ntitle: Kickoff\ntype: meeting\ndate: 2026-01-05T10:00:00+00:00\nduration: 0:30:00\n"
    "modified_at: 2026-01-05T10:30:00+00:00\n---\n\nBody text\n";

TEST_F(CabinetMigrationTest, TheWalkSkipsDotEntriesAndLinksAndGoesOnAfterErrors) {
  write_file(folder("a/b/file"), "");
  fs::create_directories(folder(".hidden/inner"));
  fs::create_directories(folder("c"));
  // The link points to a folder inside the same tree, so following it would visit that content a
  // second time.
  fs::create_directory_symlink(folder("c"), folder("link"));
  std::vector<std::string> seen;
  walk_folders(
      vault() / "folders",
      [&](const fs::path& dir) { seen.push_back(fs::relative(dir, vault()).generic_string()); },
      [](const Error& e) { ADD_FAILURE() << e.message(); });
  // The root must be reported first, so it is left out of the sort. The order of the others
  // depends on the platform's listing.
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"folders", "folders/a", "folders/a/b", "folders/c"}));

  // A missing root is not an error: neither the visitor nor the error callback runs.
  bool called = false;
  walk_folders(
      vault() / "missing", [&](const fs::path&) { called = true; },
      [&](const Error&) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(CabinetMigrationTest, LegacyMeetingFilesAreRenamedUnlessBothExist) {
  write_file(folder("Old/meeting.md"), "old");
  write_file(folder("Both/meeting.md"), "legacy");
  write_file(folder("Both/index.md"), "current");
  write_file(folder(".trash/Gone/meeting.md"), "hidden");
  // The second pass stands for the next start: nothing is left to rename, so the count line is
  // gone, while the folder with both files is reported again because it was left unchanged.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // A new sink for each pass, so lines from the first start cannot satisfy the checks of the
    // second.
    log::CaptureSink logs;
    ASSERT_TRUE(cabinet_index_rename(scope()));
    EXPECT_TRUE(logs.contains(log::Level::info, "[cabinet-rename] both markers present in " +
                                                    folder("Both").string() +
                                                    "; leaving legacy file alone"));
    EXPECT_EQ(
        logs.contains(log::Level::info, "[cabinet-rename] renamed 1 legacy meeting.md → index.md"),
        start == 0);
  }
  EXPECT_EQ(read_file(folder("Old/index.md")), "old");
  EXPECT_FALSE(fs::exists(folder("Old/meeting.md")));
  EXPECT_EQ(read_file(folder("Both/meeting.md")), "legacy");
  EXPECT_EQ(read_file(folder("Both/index.md")), "current");
  EXPECT_TRUE(fs::exists(folder(".trash/Gone/meeting.md")));

  // With no vault root there is nothing to walk, and the step fails with the cause behind its own
  // prefix.
  EXPECT_EQ(cabinet_index_rename(broken_scope()).error().message(),
            "vault_root: Failed to resolve app data dir: no home");
}

TEST_F(CabinetMigrationTest, SidecarsAreFoldedIntoTheFolderFrontmatter) {
  write_file(folder("Kickoff/index.md"), kMeeting);
  // In a meeting page the sidecar's display_name goes into title, so Kickoff becomes Plans.
  write_file(folder("Kickoff/.folder.yml"), "display_name: Plans\nicon: 🚀\nposition: 3\n");
  // What the page already says wins: display_name stays Own and the sidecar's Side is dropped,
  // while the absent description is filled in.
  write_file(folder("Own/index.md"), "---\nkind: page\ndisplay_name: Own\n---\nPage text\n");
  write_file(folder("Own/.folder.yml"), "display_name: Side\ndescription: From the side\n");
  // With no index.md at all, a page of kind page is created from the sidecar alone.
  write_file(folder("Bare/.folder.yml"), "display_name: Bare\n");
  write_file(folder(".hidden/.folder.yml"), "display_name: Hidden\n");

  log::CaptureSink logs;
  ASSERT_TRUE(cabinet_folder_meta_fold(scope()));
  std::string meeting = read_file(folder("Kickoff/index.md"));
  EXPECT_NE(meeting.find("title: Plans\n"), std::string::npos) << meeting;
  EXPECT_NE(meeting.find("position: 3\n"), std::string::npos) << meeting;
  EXPECT_NE(meeting.find("Body text"), std::string::npos) << meeting;
  EXPECT_EQ(read_file(folder("Own/index.md")),
            "---\nkind: page\ndisplay_name: Own\ndescription: From the side\n---\n\nPage text\n");
  EXPECT_EQ(read_file(folder("Bare/index.md")), "---\nkind: page\ndisplay_name: Bare\n---\n");
  // The sidecar goes once its content is in the page, so a later start has nothing to fold here.
  for (auto dir : {"Kickoff", "Own", "Bare"})
    EXPECT_FALSE(fs::exists(folder(dir) / ".folder.yml")) << dir;
  EXPECT_TRUE(fs::exists(folder(".hidden/.folder.yml")));
  EXPECT_FALSE(fs::exists(folder(".hidden/index.md")));
  // Three are counted: Kickoff, Own and Bare. The hidden folder is not visited.
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[cabinet-folder-fold] folded 3 legacy .folder.yml sidecars into "
                            "index.md frontmatter"));
}

TEST_F(CabinetMigrationTest, FoldersThatCannotBeFoldedKeepTheirSidecarAtEveryStart) {
  const std::string recording = "---\nkind: recording\ntitle: Voice memo\n---\nWords\n";
  // The list is never closed, so the YAML does not parse and there are no values to fold.
  write_file(folder("Broken/.folder.yml"), "display_name: [unclosed\n");
  // A recording is neither a folder page nor a meeting, so its frontmatter must not take folder
  // settings.
  write_file(folder("Memo/index.md"), recording);
  write_file(folder("Memo/.folder.yml"), "display_name: Memo\n");
  // Unlike the bare folder in the test above, this one holds a meeting.yml, so the absent index.md
  // is reported and no plain page is created in its place.
  write_file(folder("NoMarker/meeting.yml"), "title: x\n");
  write_file(folder("NoMarker/.folder.yml"), "display_name: Lost\n");
  // The step succeeds even though no folder could be folded. Each stays as it was, so the same
  // warnings return at the next start.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    log::CaptureSink logs;
    ASSERT_TRUE(cabinet_folder_meta_fold(scope()));
    for (auto [dir, cause] :
         {std::pair{"Broken", "reading .folder.yml at " + folder("Broken").string()},
          std::pair{"Memo", std::string("index.md in ") + folder("Memo").string() +
                                " is not a folder page"},
          std::pair{"NoMarker", "meeting marker missing in " + folder("NoMarker").string()}}) {
      EXPECT_TRUE(logs.contains(log::Level::warn, "[cabinet-folder-fold] skipping " +
                                                      folder(dir).string() + " (" + cause +
                                                      "); sidecar left in place"))
          << dir;
      EXPECT_TRUE(fs::exists(folder(dir) / ".folder.yml")) << dir;
    }
  }
  EXPECT_EQ(read_file(folder("Memo/index.md")), recording);
}

TEST_F(CabinetMigrationTest, RelativizeGivesABareNameOnlyForAFileInTheFolder) {
  fs::create_directories(folder("M"));
  write_file(folder("M/audio.wav"), "");
  struct Case {
    std::string stored;
    std::optional<std::string> answer;
  };
  // No answer means the stored value is to be left alone. That covers a name that is already bare,
  // a path with no file name and a file that is not in the folder. Both slash styles are split, so
  // C:\Users\ada\rec\audio.wav gives audio.wav on this platform too.
  const Case cases[] = {
      {"", std::nullopt},
      {"audio.wav", std::nullopt},
      {"/old/home/rec/audio.wav", "audio.wav"},
      {"C:\\Users\\ada\\rec\\audio.wav", "audio.wav"},
      {"recordings/M/audio.wav", "audio.wav"},
      {"/old/home/rec/missing.wav", std::nullopt},
      {"/old/home/rec/", std::nullopt},
      {"/old/home/rec/\xff.wav", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relativize_asset_path(c.stored, folder("M")), c.answer) << c.stored;
}

TEST_F(CabinetMigrationTest, SessionsWithAbsoluteMediaPathsAreRewrittenOnceInOneStatement) {
  db::MeetingSession s = add_session("full", "Team/full");
  for (auto name : {"video.mp4", "mixed.wav", "mic.wav", "system.wav"})
    write_file(folder("Team/full") / name, "");
  // The old paths are written straight into the row, one of them in Windows form. The made-up
  // updated_at lets the test see that the rewrite touches it.
  sql("UPDATE sessions SET video_path = '/old/rec/video.mp4', audio_path = '/old/rec/mixed.wav', "
      "mic_audio_path = 'C:\\rec\\mic.wav', system_audio_path = '/old/rec/system.wav', "
      "updated_at = 'then' WHERE id = 'full'");
  add_session("bare", "Team/bare");
  write_file(folder("Team/bare") / "a.wav", "");
  // One path is already bare and the other names a file that the folder does not have, so this row
  // needs no change.
  sql("UPDATE sessions SET audio_path = 'a.wav', mic_audio_path = '/gone/m.wav' WHERE id = 'bare'");
  // Without a folder there is nowhere to look for the file, so the absolute path cannot be
  // resolved.
  add_session("no-folder");
  sql("UPDATE sessions SET audio_path = '/old/x.wav' WHERE id = 'no-folder'");

  auto count = meeting_asset_relativize(database());
  ASSERT_TRUE(count) << count.error().message();
  // The count is of sessions, not paths: four columns changed in one row.
  EXPECT_EQ(*count, 1u);
  auto row = database().get_session("full");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->video_path, "video.mp4");
  EXPECT_EQ((*row)->audio_path, "mixed.wav");
  EXPECT_EQ((*row)->mic_audio_path, "mic.wav");
  EXPECT_EQ((*row)->system_audio_path, "system.wav");
  EXPECT_NE((*row)->updated_at, "then");
  auto bare = database().get_session("bare");
  // A path that cannot be resolved is kept as stored, not cleared.
  EXPECT_EQ((*bare)->mic_audio_path, "/gone/m.wav");
  // Running it again finds nothing to do. The fallback of 99 makes a failed call miss the expected
  // 0 as well.
  EXPECT_EQ(meeting_asset_relativize(database()).value_or(99), 0u);
}

}  // namespace
}  // namespace vellumio::migrations
