// The gate between the index rebuild at start and the readers of the indexes.
#include "vault/cache/index_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "vault/cache/index_file.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/cache/rebuild.h"

namespace vellumio::vault::cache {
namespace {

using vellumio::testing::TempDir;

// A reader of a held index sees what the rebuild wrote before it let go: were the reader not
// held back, it would read the file before the write.
TEST(IndexGateTest, AReaderOfAHeldIndexReadsWhatTheRebuildWrote) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  std::filesystem::create_directories(cache);
  hold_index(cache, kMeetingsIndexFile);
  std::string seen;
  std::thread reader([&] {
    auto text = read_index_file(cache / "", kMeetingsIndexFile);  // same root, other spelling
    ASSERT_TRUE(text.has_value());
    seen = text->value_or("<none>");
  });
  std::thread rebuild([&] {
    claim_indexes(cache);
    // The holder itself reads the previous state without waiting.
    auto before = read_index_file(cache, kMeetingsIndexFile);
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->has_value());
    ASSERT_TRUE(write_index_file(cache, kMeetingsIndexFile, "{\"rebuilt\":true}").has_value());
    release_index(cache, kMeetingsIndexFile);
  });
  rebuild.join();
  reader.join();
  EXPECT_EQ(seen, "{\"rebuilt\":true}");
}

// The window's thread never freezes behind a rebuild of a derived index file: it reads the copy
// the last run left, or finds no file at a first start. For an index that is a folder (the
// full-text index) it waits as every reader does.
TEST(IndexGateTest, TheWindowsThreadReadsWhatIsThereOfAHeldIndexFile) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  std::filesystem::create_directories(cache / "fts.idx");
  ASSERT_TRUE(write_index_file(cache, kMeetingsIndexFile, "{\"earlier\":true}").has_value());
  for (std::string_view name : {kMeetingsIndexFile, kNotesIndexFile, std::string_view("fts.idx")})
    hold_index(cache, name);

  std::atomic<bool> files_read{false}, fts_passed{false};
  std::string seen;
  bool notes_absent = false;
  trust_earlier_copies(true);
  std::thread window([&] {
    serve_window_from_this_thread();
    auto text = read_index_file(cache, kMeetingsIndexFile);  // held, a copy exists
    ASSERT_TRUE(text.has_value());
    seen = text->value_or("<none>");
    auto notes = read_index_file(cache, kNotesIndexFile);  // held, not written yet
    ASSERT_TRUE(notes.has_value());
    notes_absent = !notes->has_value();
    files_read = true;
    wait_for_index(cache, std::string_view("fts.idx"));  // a folder: waits
    fts_passed = true;
  });
  // The window read both files while everything is still held, and waits for the folder.
  while (!files_read.load()) std::this_thread::yield();
  EXPECT_EQ(seen, "{\"earlier\":true}");
  EXPECT_TRUE(notes_absent);
  EXPECT_FALSE(fts_passed.load());
  release_index(cache, std::string_view("fts.idx"));
  window.join();
  EXPECT_TRUE(fts_passed.load());
  release_index(cache, kMeetingsIndexFile);
  release_index(cache, kNotesIndexFile);
  trust_earlier_copies(false);
}

// A folder listing reads the notes index as it stands, held or not, and whoever's vault it was
// written for (it checks each entry against its directory): on the window's thread too, where a
// wait for a large vault's start-up rebuild froze the window for seconds.
TEST(IndexGateTest, AListingReadsTheNotesIndexAsItStandsWhileARebuildHoldsIt) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  NotesIndex earlier;
  earlier.rebuilt_at = "2024-01-01T00:00:00+00:00";
  earlier.folders.emplace();
  earlier.folders->push_back({"Work", "Work", FolderEntryKind::Regular, {}, "t"});
  ASSERT_TRUE(write_notes_index(cache, earlier));
  // As another program would have left it: not this run's decoded copy.
  const std::string text = read_text_file(cache / kNotesIndexFile).value();
  ASSERT_TRUE(write_index_file(cache, "other.tmp", text));
  std::filesystem::rename(cache / "other.tmp", cache / kNotesIndexFile);
  hold_index(cache, kNotesIndexFile);
  trust_earlier_copies(false);
  std::atomic<bool> read{false};
  std::shared_ptr<const NotesIndex> seen;
  std::thread window([&] {
    serve_window_from_this_thread();
    auto index = read_notes_index_shared(cache, false);
    ASSERT_TRUE(index.has_value());
    seen = *index;
    read = true;
  });
  while (!read.load()) std::this_thread::yield();
  window.join();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(*seen, earlier);
  release_index(cache, kNotesIndexFile);
}

// Copies that may be another vault's (a data folder carried to another home, whose files name
// the old home's paths) are not read early: the window's thread waits for the rebuild.
TEST(IndexGateTest, TheWindowsThreadWaitsWhenTheCopiesMayBeAnotherVaults) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  ASSERT_TRUE(write_index_file(cache, kMeetingsIndexFile, "{\"old home\":true}").has_value());
  hold_index(cache, kMeetingsIndexFile);
  trust_earlier_copies(false);
  std::atomic<bool> read{false};
  std::string seen;
  std::thread window([&] {
    serve_window_from_this_thread();
    auto text = read_index_file(cache, kMeetingsIndexFile);
    seen = text && *text ? **text : "<none>";
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(read.load());
  ASSERT_TRUE(write_index_file(cache, kMeetingsIndexFile, "{\"rebuilt\":true}").has_value());
  release_index(cache, kMeetingsIndexFile);
  window.join();
  EXPECT_EQ(seen, "{\"rebuilt\":true}");
}

TEST(IndexGateTest, OnlyTheHeldIndexOfTheHeldRootWaits) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  const auto other_root = dir.path() / "other" / "cache";
  hold_index(cache, std::string_view("fts.idx"));
  // Neither another index of the root nor the same index of another root is held back; the
  // test would hang here otherwise.
  wait_for_index(cache, kMeetingsIndexFile);
  wait_for_index(other_root, std::string_view("fts.idx"));
  auto files = cache_index_files();
  EXPECT_EQ(files.size(), 4u);
  release_index(cache, std::string_view("fts.idx"));
  wait_for_index(cache, std::string_view("fts.idx"));
  // Releasing what is not held is harmless.
  release_index(cache, std::string_view("fts.idx"));
}

// Leaving a scope waits for everything held under its roots, whatever the name; the holder
// itself never waits.
TEST(IndexGateTest, LeavingAScopeWaitsForAllItsHeldWork) {
  TempDir dir;
  const auto vault = dir.path() / "vault";
  hold_index(vault, kVaultHistoryName);
  std::atomic<bool> released{false}, waited_past_release{false};
  std::thread holder([&] {
    claim_indexes(vault);
    wait_for_root(vault);  // its own work: no wait
    released = true;
    release_index(vault, kVaultHistoryName);
  });
  wait_for_root(vault);
  waited_past_release = released.load();
  holder.join();
  EXPECT_TRUE(waited_past_release);
  wait_for_root(dir.path() / "other");  // nothing held there
}

}  // namespace
}  // namespace vellumio::vault::cache
