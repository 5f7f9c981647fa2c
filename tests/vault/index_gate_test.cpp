// The gate between the index rebuild at start and the readers of the indexes.
#include "vault/cache/index_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "vault/cache/index_file.h"
#include "vault/cache/meetings_index.h"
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
