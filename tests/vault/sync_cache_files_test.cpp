// The two record files of the cache folder that sync and sharing keep: "sync-state.json" and
// "share-links.json".
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/share_links.h"
#include "vault/sync_state.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The files beside `name` in `dir` whose names begin "<name>.corrupt-".
std::vector<fs::path> corrupt_copies(const fs::path& dir, const std::string& name) {
  // The scan covers the direct children of the folder only, in whatever order the file system
  // gives them, so callers compare the count or look at a sole element. The folder has to exist,
  // since this form of directory_iterator throws otherwise.
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(name + ".corrupt-"))
      out.push_back(entry.path());
  return out;
}

// A garbage file is kept, under a dated name with its bytes intact, when a save replaces it.
void expect_moved_aside(const fs::path& dir, const std::string& name, const std::string& bytes,
                        const log::CaptureSink& logs) {
  auto copies = corrupt_copies(dir, name);
  // Exactly one copy is required before the element access below. A fatal failure here returns
  // from this helper only; the calling test carries on.
  ASSERT_EQ(copies.size(), 1u);
  // The inner replace escapes the dots of the name, so "sync-state.json" matches literally and not
  // with any character in the dot's place. The whole name has to match:
  // "sync-state.json.corrupt-20250102T030405Z" passes, while the same name with something after
  // the Z fails.
  EXPECT_TRUE(std::regex_match(
      copies[0].filename().string(),
      std::regex(std::regex_replace(name, std::regex("\\."), "\\.") + "\\.corrupt-\\d{8}T\\d{6}Z")))
      << copies[0];
  EXPECT_EQ(read_file(copies[0]), bytes);
  // One and the same warning has to name both the original path and the copy; two lines naming one
  // each would leave this false.
  bool named_both = false;
  for (const auto& line : logs.lines())
    named_both |= line.level == log::Level::warn &&
                  line.text.find((dir / name).string()) != std::string::npos &&
                  line.text.find(copies[0].string()) != std::string::npos;
  EXPECT_TRUE(named_both);
}

// ---- sync-state.json ---------------------------------------------------------------------------

FileState entry(std::string session, std::optional<std::string> synced = {},
                std::optional<std::string> remote_etag = {}) {
  // Only three of the fields can be set here. The two modification times and the local etag stay
  // absent, which is what lets the expected texts below omit them.
  FileState s;
  s.session_id = std::move(session);
  s.last_synced_at = std::move(synced);
  s.remote_etag = std::move(remote_etag);
  return s;
}

// What each stored text reads as.
TEST(SyncStateFile, ReadsEachFormOfTheFile) {
  // A case whose wanted state is {} expects the default state, the same as for a vault that has
  // never synced, and not an error.
  struct Case {
    const char* name;
    const char* text;
    SyncState want;
  };
  // The values follow the field order: session_id, last_synced_at, local_modified_at,
  // remote_modified_at, local_etag, remote_etag. The array form lists its six values in this same
  // order, while the object form below shuffles its keys to show that they are matched by name.
  FileState full{"s", "t1", "t2", "t3", "le", "re"};
  const Case cases[] = {
      {"object form",
       R"({"files":{"k":{"remote_etag":"re","session_id":"s","local_etag":"le",)"
       R"("remote_modified_at":"t3","local_modified_at":"t2","last_synced_at":"t1"}},)"
       R"("schema_version":1})",
       {1, {{"k", full}}}},
      {"array forms",
       R"([1,{"k":["s","t1","t2","t3","le","re"],"n":["s",null,null,null,null,null]}])",
       {1, {{"k", full}, {"n", entry("s")}}}},
      {"version 0 reads as 1", R"({"schema_version":0,"files":{}})", {1, {}}},
      {"later version kept", R"({"schema_version":7,"files":{}})", {7, {}}},
      {"null is absent, unknown keys dropped",
       R"({"schema_version":1,"extra":[1],"files":{"k":{"session_id":"s","last_synced_at":null,"x":2}}})",
       {1, {{"k", entry("s")}}}},
      {"letter case tells keys apart",
       R"({"schema_version":1,"files":{"Ab":{"session_id":"1"},"ab":{"session_id":"2"}}})",
       {1, {{"Ab", entry("1")}, {"ab", entry("2")}}}},
      // Unreadable texts read as empty.
      {"not JSON", "{\"schema_version\":", {}},
      {"empty file", "", {}},
      {"trailing text", R"({"schema_version":1,"files":{}} x)", {}},
      {"entry without session_id", R"({"schema_version":1,"files":{"k":{"local_etag":"e"}}})", {}},
      {"files twice", R"({"schema_version":1,"files":{},"files":{}})", {}},
      {"sync id twice",
       R"({"schema_version":1,"files":{"k":{"session_id":"a"},"k":{"session_id":"b"}}})",
       {}},
      {"no files", R"({"schema_version":1})", {}},
      {"negative version", R"({"schema_version":-1,"files":{}})", {}},
      {"fractional version", R"({"schema_version":1.0,"files":{}})", {}},
      {"version beyond 32 bits", R"({"schema_version":4294967296,"files":{}})", {}},
      {"text of the wrong type", R"({"schema_version":1,"files":{"k":{"session_id":5}}})", {}},
      {"array entry too short", R"([1,{"k":["s",null]}])", {}},
  };
  // Each case gets its own folder and its own log sink, so no file or log line of one case can
  // affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / "sync-state.json", c.text);
    log::CaptureSink logs;
    auto state = load_sync_state(tmp.path());
    ASSERT_TRUE(state) << state.error().full_message();
    EXPECT_EQ(*state, c.want);
    // Loading is silent even for garbage: the state just comes back empty. The warning and the
    // copy belong to the save that replaces the file.
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(read_file(tmp / "sync-state.json"), c.text);  // reading never writes
  }
}

// The starting file lists "old" before "k", has version 0, a null and an unknown key. After one
// save the entries are sorted by key, the version is 1, and the null and the unknown key are gone
// from "old" although only "k" was saved.
TEST(SyncStateFile, SavesPrettyInTableOrderAndReplacesOnlyItsKey) {
  TempDir tmp;
  // A missing file is a success holding no entry, unlike a file that cannot be read, which is an
  // error.
  EXPECT_EQ(*sync_state::get(tmp.path(), "k"), std::nullopt);  // no file yet
  write_file(tmp / "sync-state.json",
             R"({"schema_version":0,"files":{"old":{"session_id":"o","last_synced_at":null,)"
             R"("local_etag":"le","odd":true},"k":{"session_id":"s","local_etag":"gone"}}})");
  ASSERT_TRUE(save_sync_state(tmp.path(), "k", entry("s2", "2025-01-02T03:04:05.5+00:00", "")));
  // The entry for "k" is replaced whole, not merged: its former local_etag "gone" does not
  // survive. An empty remote_etag is still written as "", since an empty text differs from an
  // absent one, which is left out. The text ends at the closing brace, without a newline.
  EXPECT_EQ(read_file(tmp / "sync-state.json"),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"files\": {\n"
            "    \"k\": {\n"
            "      \"session_id\": \"s2\",\n"
            "      \"last_synced_at\": \"2025-01-02T03:04:05.5+00:00\",\n"
            "      \"remote_etag\": \"\"\n"
            "    },\n"
            "    \"old\": {\n"
            "      \"session_id\": \"o\",\n"
            "      \"local_etag\": \"le\"\n"
            "    }\n"
            "  }\n"
            "}");
  auto got = sync_state::get(tmp.path(), "k");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, entry("s2", "2025-01-02T03:04:05.5+00:00", ""));
  EXPECT_EQ(*sync_state::get(tmp.path(), "K"), std::nullopt);
}

TEST(SyncStateFile, EmptyStoreIsWrittenWithVersionOneAndEmptyFiles) {
  TempDir tmp;
  // The cache folder does not exist yet; the save has to create it.
  ASSERT_TRUE(save_sync_state(tmp / "new-cache", "k", entry("s")));
  EXPECT_EQ(read_file(tmp / "new-cache" / "sync-state.json"),
            "{\n  \"schema_version\": 1,\n  \"files\": {\n    \"k\": {\n"
            "      \"session_id\": \"s\"\n    }\n  }\n}");
}

// A file that exists but cannot be read as text is an error everywhere, and stays as it is.
TEST(SyncStateFile, UnreadableFileFailsEveryOperationAndIsNotReplaced) {
  TempDir tmp;
  // The byte 0xff never occurs in UTF-8, while the JSON around it is well formed. This makes the
  // file unreadable as text, which is handled apart from text that reads but does not decode.
  const std::string bytes = "{\"schema_version\":1,\"files\":{\"\xff\":{\"session_id\":\"s\"}}}";
  write_file(tmp / "sync-state.json", bytes);
  auto load = load_sync_state(tmp.path());
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().message(), "read sync-state.json");
  // The load error keeps the underlying reason as a cause, whereas get below returns one flat
  // message with its own prefix and no causes.
  EXPECT_FALSE(load.error().causes().empty());
  auto get = sync_state::get(tmp.path(), "k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(), "sync_state::get: read sync-state.json");
  EXPECT_TRUE(get.error().causes().empty());
  auto save = save_sync_state(tmp.path(), "k", entry("s"));
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message(), "read sync-state.json");
  EXPECT_EQ(read_file(tmp / "sync-state.json"), bytes);
  // Setting aside is for garbage text only; here the save stops before it touches the folder.
  EXPECT_TRUE(corrupt_copies(tmp.path(), "sync-state.json").empty());

  // The file has to go first, because a directory cannot be created over it.
  fs::remove(tmp / "sync-state.json");
  fs::create_directory(tmp / "sync-state.json");  // a folder in the file's place
  EXPECT_EQ(sync_state::get(tmp.path(), "k").error().message(),
            "sync_state::get: read sync-state.json");
  EXPECT_FALSE(save_sync_state(tmp.path(), "k", entry("s")));
  EXPECT_TRUE(fs::is_directory(tmp / "sync-state.json"));
}

TEST(SyncStateFile, GarbageIsMovedAsideBeforeTheNextSave) {
  TempDir tmp;
  // Entry "a" is complete, but "b" lacks its session_id, and one bad entry makes the whole file
  // garbage. The state after the save therefore holds "c" alone, and "a" survives only in the
  // copy.
  const std::string garbage = R"({"schema_version":1,"files":{"a":{"session_id":"s"},"b":{}}})";
  write_file(tmp / "sync-state.json", garbage);
  // The sink has to be in place before the save, as the helper looks for the warning that the save
  // logs.
  log::CaptureSink logs;
  ASSERT_TRUE(save_sync_state(tmp.path(), "c", entry("sc")));
  EXPECT_EQ(*load_sync_state(tmp.path()), (SyncState{1, {{"c", entry("sc")}}}));
  expect_moved_aside(tmp.path(), "sync-state.json", garbage, logs);
  // A file that decodes is replaced without a copy.
  ASSERT_TRUE(save_sync_state(tmp.path(), "d", entry("sd")));
  EXPECT_EQ(corrupt_copies(tmp.path(), "sync-state.json").size(), 1u);
}

// A save rewrites the whole file to change one key. If two saves read the same old state, the
// later write would drop the other's entry, so the read and the write have to happen as one step.
// Fifty threads with distinct keys would then leave fewer than 50 entries.
TEST(SyncStateFile, OverlappingSavesKeepEveryEntry) {
  TempDir tmp;
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back(
        [&, i] { EXPECT_TRUE(save_sync_state(tmp.path(), "k" + std::to_string(i), entry("s"))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_sync_state(tmp.path())->files.size(), 50u);
}

// ---- share-links.json --------------------------------------------------------------------------

ShareEntry note_link(std::string target) {
  ShareEntry e;
  e.kind = ShareKind::kNote;
  e.target_id = std::move(target);
  e.link_id = "l";
  e.object_key = "k";
  e.created_at = "2025-01-01T00:00:00Z";
  return e;
}

// The version is passed as text and pasted in unquoted, so a case can supply a malformed number
// such as 1.5.
std::string store(const std::string& entries, const char* version = "1") {
  return std::string(R"({"schema_version":)") + version + R"(,"by_token":{)" + entries + "}}";
}

// The fields come without their braces so that a case can put further keys in front of them within
// the same entry.
constexpr const char* kSession =
    R"("kind":"session","target_id":"s","link_id":"l","object_key":"k","created_at":"c")";

TEST(ShareLinkStore, ReadsEachFormOfTheFile) {
  struct Case {
    const char* name;
    std::string text;
    size_t entries;  // how many links the store holds; 0 for an empty store
  };
  // Duplicates are judged by level: a repeated slug keeps the later entry and a repeated unknown
  // key is ignored, but a repeated known key, in an entry or at the top, empties the whole store.
  // The sync state differs, as a repeated sync id there empties it.
  const Case cases[] = {
      {"one session link", store(std::string(R"("t":{)") + kSession + "}"), 1},
      {"a slug twice keeps the later entry",
       store(
           std::string(
               R"("t":{"kind":"note","target_id":"first","link_id":"l","object_key":"k","created_at":"c"},"t":{)") +
           kSession + "}"),
       1},
      {"an unknown key twice is skipped",
       store(std::string(R"("t":{"odd":1,"odd":2,)") + kSession + "}") + "", 1},
      {"kind Session",
       store(
           R"("t":{"kind":"Session","target_id":"s","link_id":"l","object_key":"k","created_at":"c"})"),
       0},
      {"no created_at",
       store(R"("t":{"kind":"note","target_id":"s","link_id":"l","object_key":"k"})"), 0},
      {"an own key twice", store(std::string(R"("t":{"link_id":"x",)") + kSession + "}"), 0},
      {"a flag that is not a boolean",
       store(std::string(R"("t":{"include_audio":1,)") + kSession + "}"), 0},
      {"a stray character after the store", store(std::string(R"("t":{)") + kSession + "}") + "x",
       0},
      {"by_token twice", R"({"schema_version":1,"by_token":{},"by_token":{}})", 0},
      {"a fractional version", store("", "1.5"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / "share-links.json", c.text);
    auto links = load_share_links(tmp.path());
    ASSERT_TRUE(links) << links.error().full_message();
    EXPECT_EQ(links->by_token.size(), c.entries);
    // This holds for the rejected texts too, since an empty store has version 1.
    EXPECT_EQ(links->schema_version, 1u);
    // In the repeated slug case the earlier entry has the target "first", so finding "s" proves
    // that the later one won.
    if (c.entries == 1) {
      EXPECT_EQ(links->by_token.at("t").target_id, "s");
    }
  }
}

// A flag is true, false or absent, and null reads as absent. The save has to keep false apart from
// absent, and it must not lower version 3 to 1.
TEST(ShareLinkStore, KeepsVersionsAndThreeValuedFlagsThroughASave) {
  TempDir tmp;
  write_file(
      tmp / "share-links.json",
      store(std::string(
                R"("t":{"expires_at":null,"include_audio":false,"include_video":null,"x":1,)") +
                kSession + "}",
            "3"));
  auto links = load_share_links(tmp.path());
  ASSERT_TRUE(links);
  EXPECT_EQ(links->schema_version, 3u);
  const ShareEntry& t = links->by_token.at("t");
  EXPECT_EQ(t.expires_at, std::nullopt);
  EXPECT_EQ(t.include[6], false);  // include_audio recorded as false
  // The other flags, include_video with its null among them, have to be absent and not false.
  for (size_t i = 0; i < t.include.size(); ++i) {
    if (i != 6) {
      EXPECT_EQ(t.include[i], std::nullopt) << kShareIncludeKeys[i];
    }
  }
  ASSERT_TRUE(save_share_links(tmp.path(), *links));
  // Only include_audio is written back, as false; the null values and the unknown key "x"
  // disappear, and the fields take their fixed order whatever the order in the file read.
  EXPECT_EQ(read_file(tmp / "share-links.json"),
            "{\n  \"schema_version\": 3,\n  \"by_token\": {\n    \"t\": {\n"
            "      \"kind\": \"session\",\n      \"target_id\": \"s\",\n"
            "      \"link_id\": \"l\",\n      \"object_key\": \"k\",\n"
            "      \"created_at\": \"c\",\n      \"include_audio\": false\n    }\n  }\n}");

  // Version 0 comes out as 1 after a load and a save, and an empty map is written as {} on one
  // line.
  write_file(tmp / "share-links.json", store("", "0"));
  ASSERT_TRUE(save_share_links(tmp.path(), *load_share_links(tmp.path())));
  EXPECT_EQ(read_file(tmp / "share-links.json"),
            "{\n  \"schema_version\": 1,\n  \"by_token\": {}\n}");
}

TEST(ShareLinkStore, GarbageIsMovedAsideOnTheNextInsert) {
  TempDir tmp;
  // Entry "b" has nothing but its kind, which spoils the whole store, so the valid "a" is not
  // carried over and the insert starts from an empty store.
  const std::string garbage =
      store(std::string(R"("a":{)") + kSession + R"(},"b":{"kind":"note"})");
  write_file(tmp / "share-links.json", garbage);
  log::CaptureSink logs;
  ASSERT_TRUE(insert_share_entry(tmp.path(), "new", note_link("n")));
  auto links = load_share_links(tmp.path());
  ASSERT_EQ(links->by_token.size(), 1u);
  EXPECT_EQ(links->by_token.at("new"), note_link("n"));
  expect_moved_aside(tmp.path(), "share-links.json", garbage, logs);
}

TEST(ShareLinkStore, UnreadableFileFailsAndIsLeftAlone) {
  TempDir tmp;
  // The byte 0xfe is never valid in UTF-8, so this is a read failure and not garbage to set aside.
  const std::string bytes = "{\"schema_version\":1,\"by_token\":{\"\xfe\":{}}}";
  write_file(tmp / "share-links.json", bytes);
  auto inserted = insert_share_entry(tmp.path(), "new", note_link("n"));
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().message(), "read share-links.json");
  // Even a save that is given the complete store reads the existing file first, and refuses to
  // overwrite one it cannot read.
  auto saved = save_share_links(tmp.path(), ShareLinks{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "read share-links.json");
  EXPECT_EQ(read_file(tmp / "share-links.json"), bytes);
  EXPECT_TRUE(corrupt_copies(tmp.path(), "share-links.json").empty());
}

TEST(ShareLinkStore, UpdatesThatFailWriteNothing) {
  TempDir tmp;
  ASSERT_TRUE(insert_share_entry(tmp.path(), "a", note_link("n")));
  const std::string before = read_file(tmp / "share-links.json");
  // The callback changes the loaded store before it fails. The unchanged file shows that its edits
  // stay in memory until it returns success, and that its error reaches the caller as it is.
  auto failed = update_share_links(tmp.path(), [](ShareLinks& links) -> Status {
    links.by_token.clear();
    return fail("no such link");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such link");
  EXPECT_EQ(read_file(tmp / "share-links.json"), before);
}

TEST(ShareLinkStore, ConcurrentInsertsKeepEveryLink) {
  TempDir tmp;
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run; the
  // folder is captured by reference and outlives them thanks to the joins.
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(insert_share_entry(tmp.path(), "slug-" + std::to_string(i), note_link("n")));
    });
  for (auto& t : threads) t.join();
  // With 50 distinct slugs, a smaller count would mean that one insert wrote over a store another
  // had just extended.
  EXPECT_EQ(load_share_links(tmp.path())->by_token.size(), 50u);
}

}  // namespace
}  // namespace vellumio::vault
