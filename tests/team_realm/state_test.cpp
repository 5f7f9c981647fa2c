// "team-sync-state.json": its reading rules, the bytes it is written as, the keeping of a file
// that no longer decodes, and the content hash the team sync pass records as the local tag.
#include "sync/team_realm/state.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::sync::team_realm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Exercises loading and saving of the team sync state in temporary folders, with this helper
// building the expected entries. A save reads the stored state, sets one record and writes the
// whole file again, so its outcome depends on what loading makes of the old file. Text that
// doesn't decode loads as a fresh state and is moved aside by the next save. A file that can't be
// read at all makes both load and save fail. The last test covers the content hash, which needs no
// file.
TeamFileState record(std::string folder, std::optional<std::string> synced = {},
                     std::optional<std::string> local = {},
                     std::optional<std::string> remote = {}) {
  return {std::move(folder), std::move(synced), std::move(local), std::move(remote)};
}

TEST(TeamSyncStateFile, ReadsEachStoredText) {
  struct Case {
    const char* name;
    const char* text;
    TeamSyncState want;
  };
  // Expected for text that doesn't decode. Such a load still succeeds, so the caller goes on as if
  // nothing had been synced.
  const TeamSyncState fresh;
  // One bad entry or member discards the whole text, not just that entry. Unknown members are
  // ignored, and version 0 becomes 1 while 7 stays 7. The version must fit 32 unsigned bits:
  // 4294967296 is 2^32, one more than the largest value. A null tag is absent, but an empty tag is
  // kept as an empty text.
  const Case cases[] = {
      {"members in any order, unknown ones ignored",
       R"({"files":{"p/a.md":{"remote_etag":"r","x":1,"folder_id":"f1","local_etag":"l",)"
       R"("last_synced_at":"t"}},"extra":true,"schema_version":1})",
       {1, {{"p/a.md", record("f1", "t", "l", "r")}}}},
      {"only folder_id",
       R"({"schema_version":1,"files":{"k":{"folder_id":"f"}}})",
       {1, {{"k", record("f")}}}},
      {"null optional members are absent",
       R"({"schema_version":1,"files":{"k":{"folder_id":"f","local_etag":null,)"
       R"("last_synced_at":null,"remote_etag":""}}})",
       {1, {{"k", record("f", std::nullopt, std::nullopt, "")}}}},
      {"version 0 reads as 1", R"({"schema_version":0,"files":{}})", {1, {}}},
      {"version 7 is kept", R"({"schema_version":7,"files":{}})", {7, {}}},
      {"white space around the value", " \n{\"schema_version\":1,\"files\":{}}\n\t", {1, {}}},
      {"both members required", "{}", fresh},
      {"files required", R"({"schema_version":1})", fresh},
      {"trailing text", R"({"schema_version":1,"files":{"k":{"folder_id":"f"}}} x)", fresh},
      {"syntax error", R"({"schema_version":1,"files":{)", fresh},
      {"entry without folder_id",
       R"({"schema_version":1,"files":{"k":{"local_etag":"l"}},)"
       R"("x":0})",
       fresh},
      {"folder_id of another type", R"({"schema_version":1,"files":{"k":{"folder_id":3}}})", fresh},
      {"optional member of another type",
       R"({"schema_version":1,"files":{"k":{"folder_id":"f","remote_etag":5}}})", fresh},
      {"negative version", R"({"schema_version":-1,"files":{}})", fresh},
      {"version past 32 bits", R"({"schema_version":4294967296,"files":{}})", fresh},
      {"not an object", R"([1,{}])", fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "team-sync-state.json", c.text);
    auto state = load_team_sync_state(dir.path());
    // Even the malformed rows must pass here, since an error is kept for files that can't be read.
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(*state, c.want);
  }
}

TEST(TeamSyncStateFile, NoFileIsAFreshState) {
  TempDir dir;
  // The folder itself is missing too, and that counts as having no state rather than as a failed
  // read.
  auto state = load_team_sync_state(dir / "never-made");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->schema_version, 1u);
  EXPECT_TRUE(state->files.empty());
}

TEST(TeamSyncStateFile, AnUnreadableFileIsAnErrorAndNothingIsWritten) {
  TempDir dir;
  // Not UTF-8, and a folder in the file's place.
  write_file(dir / "a" / "team-sync-state.json", std::string("{\"x\":\"\xff\"}"));
  // A directory under the file's name makes the read fail although the path exists, which differs
  // from the case of no file.
  fs::create_directories(dir / "b" / "team-sync-state.json");
  for (const char* sub : {"a", "b"}) {
    SCOPED_TRACE(sub);
    auto state = load_team_sync_state(dir / sub);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(), "read team-sync-state.json");
    // The save must fail as well. Starting from a fresh state here would replace records that
    // merely could not be read this time.
    EXPECT_FALSE(save_team_sync_state(dir / sub, "k", record("f")));
  }
  // The refused save left the bytes as they were.
  EXPECT_EQ(read_file(dir / "a" / "team-sync-state.json"), "{\"x\":\"\xff\"}");
}

TEST(TeamSyncStateFile, WritesTwoSpaceIndentationWithoutAFinalLineBreak) {
  TempDir dir;
  const fs::path cache = dir / "deep" / "cache";  // made by the save
  ASSERT_TRUE(save_team_sync_state(cache, "pre/a.md", record("f1", "t1", "l1", "r1")));
  // Comparing the whole text fixes the member order, the indentation and the end at the closing
  // brace.
  EXPECT_EQ(read_file(cache / "team-sync-state.json"),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"files\": {\n"
            "    \"pre/a.md\": {\n"
            "      \"folder_id\": \"f1\",\n"
            "      \"last_synced_at\": \"t1\",\n"
            "      \"local_etag\": \"l1\",\n"
            "      \"remote_etag\": \"r1\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(TeamSyncStateFile, ARecordReplacesItsKeyAndKeepsTheOthers) {
  TempDir dir;
  // A record read with a null tag, and a later schema version, both written back as read.
  write_file(dir / "team-sync-state.json",
             R"({"schema_version":7,"files":{"a":{"folder_id":"f","local_etag":null},)"
             R"("b":{"folder_id":"f","remote_etag":"rb"}}})");
  // Only "b" is passed in; "a" and the version must come from the stored file.
  ASSERT_TRUE(save_team_sync_state(dir.path(), "b", record("g", "t", "lb", "rb2")));
  auto state = load_team_sync_state(dir.path());
  ASSERT_TRUE(state);
  // The version stays 7, so a save does not lower a number it finds to its own 1.
  EXPECT_EQ(*state, (TeamSyncState{7, {{"a", record("f")}, {"b", record("g", "t", "lb", "rb2")}}}));
  const std::string text = read_file(dir / "team-sync-state.json");
  // Absent members are left out when written, so the null read for "a" does not come back as a
  // null.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  // The first and last place of the name are the same, so it occurs once, in "b". Writing an
  // absent tag for "a" would give a second place.
  EXPECT_EQ(text.find("\"local_etag\""), text.rfind("\"local_etag\"")) << text;
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 7,")) << text;
}

// A file that no longer decodes still holds what the pass knew: the next record keeps it under
// a dated name, bytes intact, with a warning naming both files, instead of overwriting it.
TEST(TeamSyncStateFile, AGarbageFileIsMovedAsideByTheNextRecord) {
  TempDir dir;
  // Three braces are opened and two closed. The text fails to decode although a complete record
  // for "k" can still be read in it by eye.
  const std::string garbage = "{\"schema_version\":1,\"files\":{\"k\":{\"folder_id\":\"f\"}}";
  write_file(dir / "team-sync-state.json", garbage);
  auto loaded = load_team_sync_state(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->files.empty());
  // Loading leaves it where it is.
  EXPECT_EQ(read_file(dir / "team-sync-state.json"), garbage);

  // The sink must exist before the save, because the warning is logged during it.
  log::CaptureSink logs;
  ASSERT_TRUE(save_team_sync_state(dir.path(), "n", record("f", "t", "l", "r")));
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("team-sync-state.json.corrupt-"))
      copies.push_back(entry.path());
  // Exactly one copy: the move happens once per save and leaves no second file with that prefix.
  ASSERT_EQ(copies.size(), 1u);
  // The stamp is eight digits, a T, six digits and a Z, with no colons in the file name.
  EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                               std::regex(R"(team-sync-state\.json\.corrupt-\d{8}T\d{6}Z)")));
  EXPECT_EQ(read_file(copies[0]), garbage);
  // A single line has to be a warning and hold both full paths; two lines with one path each would
  // not do.
  bool warned = false;
  for (const auto& line : logs.lines())
    warned |= line.level == log::Level::warn &&
              line.text.find((dir / "team-sync-state.json").string()) != std::string::npos &&
              line.text.find(copies[0].string()) != std::string::npos;
  EXPECT_TRUE(warned);
  auto state = load_team_sync_state(dir.path());
  ASSERT_TRUE(state);
  // The new file starts from a fresh state: "k" is not rescued from the old text and lives on only
  // in the copy.
  EXPECT_EQ(*state, (TeamSyncState{1, {{"n", record("f", "t", "l", "r")}}}));
}

// Records made at the same moment by different threads (the pass and a command) all land.
TEST(TeamSyncStateFile, RecordsMadeAtOnceAllLand) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while threads are running.
    // The folder is shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      // Keys are t * 10 + i, so thread 0 writes "0" to "9" and thread 3 writes "30" to "39". No
      // two saves share a key, and a missing one can't be put down to replacement.
      for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(save_team_sync_state(dir.path(), std::to_string(t * 10 + i), record("f")));
    });
  }
  for (auto& th : threads) th.join();
  auto state = load_team_sync_state(dir.path());
  ASSERT_TRUE(state);
  // Four threads with ten records each give 40. A save reads, changes and rewrites the file, so
  // two saves overlapping without mutual exclusion would drop one of the records.
  EXPECT_EQ(state->files.size(), 40u);
}

TEST(ContentSha256, IsTheDigestOfTheBytesAsTheyAre) {
  EXPECT_EQ(content_sha256("A\n"),
            "06f961b802bc46ee168555f066d28f4f0e9afdf3f88174c1ee6f9de004fc30a0");
  EXPECT_EQ(content_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Line endings are not evened out before hashing, so a file that changes only from LF to CRLF
  // gets another tag.
  EXPECT_NE(content_sha256("A\r\n"), content_sha256("A\n"));
}

}  // namespace
}  // namespace vellumio::sync::team_realm
