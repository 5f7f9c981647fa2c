// A meeting folder's chrome change reads, changes and writes its meeting file under the lock
// the other meeting-file writers hold, so that it cannot undo what one of them stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "support/temp_dir.h"
#include "util/atomic.h"
#include "vault/folders/folder_ops.h"
#include "vault/frontmatter.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

constexpr std::string_view kHead =
    "---\ntype: meeting\ntitle: Standup\nsession_id: s1\ndate: 2026-01-01T09:00:00Z\n"
    "duration: 0s\nmodified_at: 2026-01-01T09:00:00Z\n---\n\n";

TEST(FolderChromeLock, MeetingChromeWaitsForTheSessionsWriterAndKeepsItsChange) {
  vellumio::testing::TempDir tmp;
  const fs::path scope = tmp.path();
  const fs::path file = scope / "vault/folders/Standup/index.md";
  write_file(file, std::string(kHead) + "# Notes\n\nbefore\n");

  ChromeUpdate update;
  update.icon = FieldEdit<IconValue>::set(IconValue::Emoji{"x"});
  std::future<Status> changed;
  {
    // Another writer of the meeting (keyed by its session id, as they all are) is mid-way.
    auto held = vault::markdown::FileLock::acquire(fs::path("s1"));
    changed = std::async(std::launch::async,
                         [&] { return apply_folder_chrome(scope, "Standup", update); });
    // Replaced whole, as every writer of the meeting file does, so the chrome change never
    // reads a half-written file while it looks for the session to wait for.
    ASSERT_TRUE(atomic_write(file, std::string(kHead) + "# Summary\n\nwritten meanwhile\n"));
  }
  Status st = changed.get();
  ASSERT_TRUE(st) << st.error().message();
  const std::string text = read_file(file);
  EXPECT_TRUE(text.ends_with("# Summary\n\nwritten meanwhile\n")) << text;
  auto doc = parse_frontmatter(text);
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->get("icon"), nullptr) << text;
}

TEST(FolderChromeLock, LockKeyFallsBackToTheFileWhenNoSessionIsNamed) {
  vellumio::testing::TempDir tmp;
  const fs::path file = tmp.path() / "index.md";
  write_file(file, "---\ntype: meeting\n---\n");
  // Held on the file's own key, the session key "s1" is still free: no wait, no deadlock.
  auto by_file = vault::markdown::lock_meeting_file(file);
  auto by_session = vault::markdown::FileLock::acquire(fs::path("s1"));
  SUCCEED();
}

}  // namespace
}  // namespace vellumio::vault
