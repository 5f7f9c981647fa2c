// The meeting tools on a fixture vault, the meetings index reader they share, and the meeting
// lookup that keeps every path inside the vault.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "db/renamed_folders.h"
#include "mcp_core/meeting_lookup.h"
#include "mcp_core/tool_fixture.h"
#include "util/atomic.h"
#include "vault/cache/index_file.h"
#include "vault/cache/meetings_index.h"
#include "vault/search/search.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using testing::meeting_text;
using testing::ToolFixture;
using vellumio::testing::read_file;
using vellumio::testing::write_file;
using vellumio::vault::cache::MeetingSummary;
namespace fs = std::filesystem;

class MeetingToolsTest : public ToolFixture {
 protected:
  std::optional<fs::path> resolve(std::string_view id) {
    return resolve_meeting_dir(vault(), cache(), id);
  }
  // The "id" members of a result array, in order.
  static std::vector<std::string> ids(const Json& items, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item[key].get<std::string>());
    return out;
  }
  // Replaces the cached index by one whose entries are (id, path).
  void write_index(const std::vector<std::pair<std::string, fs::path>>& entries) {
    vault::cache::MeetingsIndex index;
    index.rebuilt_at = "2026-05-01T00:00:00+00:00";
    index.vault_root = vault();
    for (const auto& [id, path] : entries) {
      vault::cache::MeetingSummary s;
      s.id = id;
      s.path = path;
      index.meetings.push_back(s);
    }
    ASSERT_TRUE(vault::cache::write_meetings_index(cache(), index));
  }
};

// ---- The meetings index reader ------------------------------------------------------------

TEST_F(MeetingToolsTest, MeetingsIndexReadsBackWhatTheBuilderWrote) {
  auto built = vault::cache::build_meetings_index(vault());
  ASSERT_TRUE(built);
  built->rebuilt_at = "2026-05-01T00:00:00+00:00";
  ASSERT_TRUE(vault::cache::write_meetings_index(cache(), *built));
  auto read = vault::cache::read_meetings_index(cache());
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, *built);
  ASSERT_EQ((*read)->meetings.size(), 3u);
  EXPECT_EQ((*read)->meetings[0].id, "s-weekly");  // newest first
  EXPECT_EQ((*read)->meetings[0].attendee_names,
            (std::vector<std::optional<std::string>>{"Ada", std::nullopt}));
}

TEST_F(MeetingToolsTest, MeetingsIndexReaderFormsAndErrors) {
  fs::remove(cache() / "meetings-index.json");
  auto absent = vault::cache::read_meetings_index(cache());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  const std::string head = R"({"schema_version":7,"rebuilt_at":"r","vault_root":"/v","meetings":[)";
  const std::string minimal =
      R"("id":"m","path":"/v/folders/m","title":"t","started_at":"s","ended_at":"e",)"
      R"("status":"","attendee_emails":["a@x"],"attendee_count":1,"tags":[],)"
      R"("action_item_count":0)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {head + "{" + minimal + "}]}", ""},
      {head + "{" + minimal + R"(,"folder":null,"duration_seconds":-5,"x":1})" + "]}", ""},
      {head + "{" + minimal + R"(,"attendee_names":["A",null]})" + "]}", ""},
      {R"({"schema_version":1,"rebuilt_at":"r","meetings":[]})", "missing field `vault_root`"},
      {head + R"({"id":"m"}]})", "meetings[0]: missing field `path`"},
      {head + "{" + minimal + R"(,"attendee_count":-1})" + "]}", "duplicate"},
      {head + R"({"id":"m","path":"p","title":"t","started_at":"s","ended_at":"e","status":"",)"
              R"("attendee_emails":["a"],"attendee_count":1.5,"tags":[],"action_item_count":0}]})",
       "meetings[0]: invalid type for `attendee_count`"},
      {head + "{" + minimal + R"(,"modified_at":null})" + "]}",
       "meetings[0]: invalid type for `modified_at`"},
      {"{not json", "at line 1 column 2"},
  };
  for (const auto& c : cases) {
    write_file(cache() / "meetings-index.json", c.text);
    auto read = vault::cache::read_meetings_index(cache());
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      ASSERT_TRUE(*read);
      EXPECT_EQ((*read)->schema_version, 7u);
      EXPECT_EQ((*read)->meetings.at(0).modified_at, "");
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_THAT(read.error().message(), HasSubstr(c.error)) << c.text;
    }
  }
  // Not UTF-8: the reader's own message, no context.
  write_file(cache() / "meetings-index.json", "{\"a\":\"\xFF\"}");
  auto bad = vault::cache::read_meetings_index(cache());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
}

// The row reader answers what filtering the full reader's list answers, and the index reader what
// the full reader alone answers, error texts included, whatever form the file takes: their quick
// path hands anything unusual to the full reader.
TEST_F(MeetingToolsTest, RowReaderAgreesWithTheFullReader) {
  const std::string head = R"({"schema_version":1,"rebuilt_at":"r","vault_root":"/v","meetings":[)";
  auto row = [](std::string_view id, std::string_view extra = "") {
    return fmt::format(
        R"({{"id":"{}","path":"/v/folders/{}","title":"T \"q\" \\ é","started_at":"2026-01-0{}",)"
        R"("ended_at":"e","status":"done","attendee_emails":["a@x","b@y"],"attendee_count":2,)"
        R"("tags":["t"],"action_item_count":3{}}})",
        id, id, id.size(), extra);
  };
  const std::string full =
      R"(,"folder":"W","calendar_event_id":"c","calendar_provider":"g","audio_path":"a.wav",)"
      R"("mic_audio_path":null,"system_audio_path":"s","duration_seconds":9,"video_path":"v",)"
      R"("recording_mode":"audio_video","attendee_names":["A",null],"modified_at":"2026")";
  const std::string rows3 = row("m1", full) + ",\n  " + row("m22") + "," + row("m333", full);
  std::vector<std::string> texts = {
      head + rows3 + "]}",
      "  \n" + head + rows3 + "] }\n\t",
      head + "]}",
      R"({"meetings":[)" + row("m1") +
          R"(],"vault_root":"/v","rebuilt_at":"r","schema_version":1})",
      head + rows3 + R"(],"extra":{"deep":[1,2.5,true]}})",  // unknown top-level key
      head + row("m1", R"(,"x":[1,{"y":null}])") + "]}",     // unknown summary key
      head + row("m1", R"(,"title":"again")") + "]}",        // repeated key
      R"({"schema_version":1,"schema_version":2,"rebuilt_at":"r","vault_root":"/v","meetings":[]})",
      head + row("m1", R"(,"folder":"caf\u00e9 \ud83d\ude00")") + "]}",
      head + row("m1", R"(,"folder":"\ud800")") + "]}",
      "\xEF\xBB\xBF" + head + "]}",
      head + rows3 + "]} x",
      head + rows3 + ",]}",
      head + row("m1") + ",{}]}",
      head + row("m1", R"(,"duration_seconds":1e2)") + "]}",
      head + row("m1", R"(,"duration_seconds":-0)") + "]}",
      head + row("m1", R"(,"duration_seconds":9223372036854775808)") + "]}",
      head + row("m1", R"(,"attendee_names":null)") + "]}",
      head + row("m1", R"(,"attendee_names":[1])") + "]}",
      head + row("m1", R"(,"modified_at":null)") + "]}",
      head + row("m1", R"(,"folder":7)") + "]}",
      R"({"schema_version":4294967296,"rebuilt_at":"r","vault_root":"/v","meetings":[]})",
      R"({"schema_version":-1,"rebuilt_at":"r","vault_root":"/v","meetings":[]})",
      R"({"schema_version":1,"rebuilt_at":"r","vault_root":"/v","meetings":{}})",
      R"({"schema_version":1,"rebuilt_at":"r","vault_root":"/v"})",
      R"([])",
      "{\"schema_version\":1,\"rebuilt_at\":\"r\x01\",\"vault_root\":\"/v\",\"meetings\":[]}",
      "{\"a\":\"\xFF\"}",
      head + rows3,
      head + row("m1", R"(,"attendee_count":01)") + "]}",
      head + row("m1", R"(,"title":tru)") + "]}",
      "",
      head + row("m1", R"(,"folder":"a\/b\tc\n\"\\\b\f\r")") + "]}",  // short escapes
      head + row("m1", R"(,"folder":"a\qb")") + "]}",                 // invalid escape
      head + row("m1", ",\"folder\":\"a\tb\"") + "]}",                // a raw control character
      head + row("m1", ",\"folder\":\"a\xC3\"") + "]}",               // cut UTF-8 sequence
      // Strings are scanned eight bytes at a time: what lies beyond the first eight counts.
      head + row("m1", ",\"folder\":\"abcdefghij\tk\"") + "]}",
      head + row("m1", R"(,"folder":"abcdefghij\"k\\lmnopqrstu\qv")") + "]}",
      head + row("m1", R"(,"folder":"abcdefghij\"k\\lmnopqrstu\/v")") + "]}",
      // ... and sixteen at a time: what lies beyond the first sixteen counts too.
      head + row("m1", ",\"folder\":\"abcdefghijklmnopqrstu\tv\"") + "]}",
      head + row("m1", R"(,"folder":"abcdefghijklmnopqrstuvwxyz0123456789\qv")") + "]}",
      head + row("m1", R"(,"folder":"abcdefghijklmnopq\/r\"s\\tuvwxyz0123456789")") + "]}",
      // The UTF-8 of the text is checked in its strings (outside them only ASCII is taken).
      head + row("m1", ",\"folder\":\"Zo\xC3\xAB \xE6\x97\xA5\xF0\x9F\x98\x80 long enough\"") +
          "]}",
      head + row("m1", ",\"folder\":\"abcdefghij\xC3\xAB\\n\xC3\xABk\"") + "]}",
      head + row("m1", ",\"folder\":\"abcdefghij\xED\xA0\x80k\"") + "]}",        // surrogate
      head + row("m1", ",\"folder\":\"abcdefghij\xC0\xAFk\"") + "]}",            // overlong
      head + row("m1", ",\"folder\":\"abcdefghij\\n\xF4\x90\x80\x80\"") + "]}",  // beyond U+10FFFF
      head + row("m1", ",\"f\xFFolder\":null") + "]}",                           // in a key
      head + row("m1") + "\xC2\xA0]}",                                           // outside strings
      head + row("m1", R"(,"duration_seconds":-5)") + "]}",
      head + row("m1", R"(,"duration_seconds":-9223372036854775808)") + "]}",
      head + row("m1", R"(,"attendee_count":1.0)") + "]}",
      head + row("m1", R"(,"attendee_count":18446744073709551616)") + "]}",
      head + row("m1", R"(,"folder":nul)") + "]}",
      head + row("m1", R"(,"folder":nullx)") + "]}",
      head + row("m1", R"( , "folder" : null )") + "]}",
      R"({"schema_version":1 "rebuilt_at":"r","vault_root":"/v","meetings":[]})",
      R"({"schema_version":1,"rebuilt_at":"r","vault_root":"/v","meet\u0069ngs":[]})",
      R"({"schema_version":1,"rebuilt_at":"r","vault_root":"/v","meetings":[]})" +
          std::string(1, '\0'),
  };
  // Every cut of a whole file: the quick reader must never take a truncated one.
  const std::string whole_file = "{\n  " + head.substr(1) + row("m1", full) + "\n]}";
  for (size_t n = 0; n < whole_file.size(); ++n) texts.push_back(whole_file.substr(0, n));
  const std::vector<std::pair<std::string, std::function<bool(const MeetingSummary&)>>> filters = {
      {"all", [](const MeetingSummary&) { return true; }},
      {"with folder", [](const MeetingSummary& m) { return m.folder.has_value(); }}};
  // The file read and parsed whole, as nothing but the full reader does.
  const auto full_reader = [&]() -> Result<std::optional<vault::cache::MeetingsIndex>> {
    auto text = VL_TRY(vault::cache::read_index_file(cache(), "meetings-index.json", false));
    if (!text) return std::optional<vault::cache::MeetingsIndex>();
    return std::optional<vault::cache::MeetingsIndex>(
        VL_TRY(vault::cache::parse_meetings_index(*text)));
  };
  for (const std::string& text : texts) {
    write_file(cache() / "meetings-index.json", text);
    auto whole = full_reader();
    auto read = vault::cache::read_meetings_index(cache());
    ASSERT_EQ(bool(read), bool(whole)) << text;
    if (whole) {
      EXPECT_EQ(*read, *whole) << text;
    } else {
      EXPECT_EQ(read.error().full_message(), whole.error().full_message()) << text;
    }
    for (const auto& [name, wanted] : filters) {
      for (size_t max_rows : {size_t(0), size_t(1), size_t(50)}) {
        auto rows = vault::cache::read_meetings_index_rows(cache(), wanted, max_rows);
        const std::string where = fmt::format("{} / {} / {}", text, name, max_rows);
        ASSERT_EQ(bool(rows), bool(whole)) << where;
        if (!whole) {
          EXPECT_EQ(rows.error().full_message(), whole.error().full_message()) << where;
          continue;
        }
        ASSERT_TRUE(*whole) << where;
        std::vector<MeetingSummary> expected;
        for (const MeetingSummary& m : (*whole)->meetings)
          if (expected.size() < max_rows && wanted(m)) expected.push_back(m);
        ASSERT_TRUE(*rows) << where;
        EXPECT_EQ(**rows, expected) << where;
      }
    }
  }
  fs::remove(cache() / "meetings-index.json");
  auto absent = vault::cache::read_meetings_index_rows(
      cache(), [](const MeetingSummary&) { return true; }, 50);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

// A file this program wrote and nothing changed since is read only as far as the rows asked
// for; the rows are the full reader's. Any change to it since (cut, altered in place at its end,
// replaced by another file of the same size) is checked whole again, with the full reader's
// error.
TEST_F(MeetingToolsTest, StampedIndexReadsOnlyTheRowsWantedUntilItChanges) {
  vault::cache::MeetingsIndex index;
  index.rebuilt_at = "2026-05-01T00:00:00+00:00";
  index.vault_root = vault();
  for (int i = 0; i < 24000; ++i) {
    MeetingSummary m;
    m.id = fmt::format("session-{:05}", i);
    m.path = vault() / "folders" / m.id;
    m.title = fmt::format("Weekly sync {} \"ünï\"", i);
    m.started_at = fmt::format("2026-{:02}-{:02}T09:00:00Z", 12 - i % 12, 28 - i % 28);
    m.ended_at = m.started_at;
    m.status = "completed";
    if (i % 3) m.folder = "Work";
    m.attendee_emails = {"ada@example.com", "bob@example.com"};
    m.attendee_count = 2;
    m.tags = {"weekly"};
    index.meetings.push_back(m);
  }
  const fs::path file = cache() / "meetings-index.json";
  // This process's resident memory now and at its peak since the last reset, in KiB.
  auto status_kib = [](std::string_view key) {
    std::istringstream status(read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    return 0ull;
  };
  const std::vector<std::pair<std::string, std::function<bool(const MeetingSummary&)>>> filters = {
      {"all", [](const MeetingSummary&) { return true; }},
      {"with folder", [](const MeetingSummary& m) { return m.folder.has_value(); }}};
  auto agrees = [&](const std::string& where) {
    auto whole = vault::cache::read_meetings_index(cache());
    for (const auto& [name, wanted] : filters) {
      for (size_t max_rows : {size_t(0), size_t(1), size_t(50), size_t(10000)}) {
        auto rows = vault::cache::read_meetings_index_rows(cache(), wanted, max_rows);
        const std::string at = fmt::format("{} / {} / {}", where, name, max_rows);
        ASSERT_EQ(bool(rows), bool(whole)) << at;
        if (!whole) {
          EXPECT_EQ(rows.error().full_message(), whole.error().full_message()) << at;
          continue;
        }
        std::vector<MeetingSummary> expected;
        for (const MeetingSummary& m : (*whole)->meetings)
          if (expected.size() < max_rows && wanted(m)) expected.push_back(m);
        ASSERT_TRUE(rows->has_value()) << at;
        EXPECT_EQ(**rows, expected) << at;
      }
    }
  };

  // The first rows of a file of megabytes bring a few of its pages into memory, not all of
  // them (the file checked whole maps every page at once; a large page of the file's cache may
  // come in whole).
  ASSERT_TRUE(vault::cache::write_meetings_index(cache(), index));
  ASSERT_TRUE(fs::exists(cache() / vault::cache::kMeetingsIndexStampFile));
  const uint64_t file_kib = fs::file_size(file) / 1024;
  ASSERT_GT(file_kib, 9000u);
  write_file("/proc/self/clear_refs", "5");  // the peak starts again from now
  const uint64_t before = status_kib("VmRSS:");
  auto first = vault::cache::read_meetings_index_rows(
      cache(), [](const MeetingSummary&) { return true; }, 1);
  const uint64_t grown = status_kib("VmHWM:") - before;
  ASSERT_TRUE(first && *first && (*first)->size() == 1);
  EXPECT_LT(grown, file_kib / 3) << "KiB of a file of " << file_kib << " KiB";

  index.meetings.resize(4000);
  ASSERT_TRUE(vault::cache::write_meetings_index(cache(), index));
  agrees("as written");

  const std::string text = read_file(file);
  struct Change {
    std::string name;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"cut by its last byte", [&] { fs::resize_file(file, text.size() - 1); }},
      {"its closing brace overwritten in place",
       [&] {
         std::FILE* f = std::fopen(file.c_str(), "r+b");
         ASSERT_NE(f, nullptr);
         std::fseek(f, long(text.size() - 1), SEEK_SET);
         std::fputc(' ', f);
         std::fclose(f);
       }},
      {"replaced by a file of the same size with a broken first row",
       [&] {
         std::string broken = text;
         const size_t quote = broken.find("\"session-00000\"");
         ASSERT_NE(quote, std::string::npos);
         broken[quote] = ' ';
         ASSERT_TRUE(atomic_write(file, broken));
       }},
      {"replaced by a file of the same size with a broken last row",
       [&] {
         std::string broken = text;
         const size_t quote = broken.rfind("\"session-03999\"");
         ASSERT_NE(quote, std::string::npos);
         broken[quote] = '{';
         ASSERT_TRUE(atomic_write(file, broken));
       }},
      {"written by another program over a removed stamp",
       [&] {
         fs::remove(cache() / vault::cache::kMeetingsIndexStampFile);
         ASSERT_TRUE(atomic_write(file, text.substr(0, text.size() - 3)));
       }},
  };
  for (const Change& change : changes) {
    ASSERT_TRUE(vault::cache::write_meetings_index(cache(), index));
    change.apply();
    ASSERT_FALSE(vault::cache::read_meetings_index(cache())) << change.name;
    agrees(change.name);
  }
}

// ---- resolve_meeting_dir ------------------------------------------------------------------

TEST_F(MeetingToolsTest, ResolvesByIndexIdFolderPathAndFolderName) {
  EXPECT_EQ(resolve("s-weekly"), weekly());  // index
  EXPECT_EQ(resolve("Work/2026-05-01-weekly"), vault() / "folders/Work/2026-05-01-weekly");
  EXPECT_EQ(resolve("Work\\\\2026-05-01-weekly"), vault() / "folders/Work/2026-05-01-weekly");
  EXPECT_EQ(resolve("2026-05-01-weekly"), weekly());  // walk
  EXPECT_EQ(resolve("legacy"), legacy());             // walk, legacy meeting file
  for (std::string_view id :
       {"", "../outside/evil", "C:\\x", "/etc", ".hidden", "Work/../x", "nope", "Work"}) {
    EXPECT_EQ(resolve(id), std::nullopt) << id;
  }
}

// Meeting folders are named after their meetings: "Weekly sync" can stand in two projects. A
// name that several meeting folders share names none of them, and the error lists the folder
// ids that do; a name found once, a folder id, a folder directly in the tree and an index id
// still name their meeting.
TEST_F(MeetingToolsTest, ANameSeveralMeetingFoldersShareNamesNone) {
  const fs::path a = vault() / "folders/Project A/Weekly sync";
  const fs::path b = vault() / "folders/Project B/Weekly sync";
  write_file(a / "index.md", meeting_text("s-a", "2026-05-04T09:00:00Z", "", "Alpha notes\n"));
  write_file(b / "index.md", meeting_text("s-b", "2026-05-05T09:00:00Z", "", "Beta notes\n"));
  write_file(a / "transcript.jsonl", "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"alpha\"}\n");
  write_file(b / "transcript.jsonl", "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"beta\"}\n");
  rebuild_meetings_index();

  std::vector<std::string> shared_by;
  EXPECT_EQ(resolve_meeting_dir(vault(), cache(), "Weekly sync", &shared_by), std::nullopt);
  std::sort(shared_by.begin(), shared_by.end());
  EXPECT_EQ(shared_by,
            (std::vector<std::string>{"Project A/Weekly sync", "Project B/Weekly sync"}));
  for (const char* tool : {"read_meeting", "read_transcript", "list_attendees"}) {
    const std::string err = error(tool, R"({"meeting_id":"Weekly sync"})");
    EXPECT_THAT(err, HasSubstr("meeting id 'Weekly sync' is shared by 2 meetings")) << tool;
    EXPECT_THAT(err, HasSubstr("'Project A/Weekly sync'")) << tool;
    EXPECT_THAT(err, HasSubstr("'Project B/Weekly sync'")) << tool;
    EXPECT_THAT(err, HasSubstr("Pass one of these folder ids as meeting_id")) << tool;
  }

  EXPECT_EQ(resolve("Project A/Weekly sync"), a);
  EXPECT_EQ(resolve("s-b"), b);
  EXPECT_THAT(result("read_meeting", R"({"meeting_id":"Project B/Weekly sync"})")["content"]
                  .get<std::string>(),
              HasSubstr("Beta notes"));
  EXPECT_EQ(result("read_transcript", R"({"meeting_id":"Project A/Weekly sync"})")[0]["text"],
            "alpha");

  // One of them directly in the tree: the name is its folder path, and names it.
  const fs::path top = vault() / "folders/Weekly sync";
  write_file(top / "index.md", meeting_text("s-top", "2026-05-06T09:00:00Z"));
  EXPECT_EQ(resolve("Weekly sync"), top);
  // Moved away, the one left has the name to itself.
  fs::remove_all(top);
  fs::remove_all(b);
  EXPECT_EQ(resolve("Weekly sync"), a);
}

TEST_F(MeetingToolsTest, StaleIndexEntryFallsBackToTheFolderName) {
  // The meeting was moved; the index still names its old place.
  write_index({{"2026-04-30-retro", vault() / "folders/gone"}, {"s-x", retro()}});
  EXPECT_EQ(resolve("2026-04-30-retro"), retro());  // found by the walk
  write_index({{"s-moved", vault() / "folders/gone"}, {"s-moved", retro()}});
  EXPECT_EQ(resolve("s-moved"), std::nullopt);  // later entries with the id are not tried
  // An index that does not parse is passed over.
  write_file(cache() / "meetings-index.json", "{");
  EXPECT_EQ(resolve("legacy"), legacy());
  EXPECT_EQ(resolve("s-weekly"), std::nullopt);
}

TEST_F(MeetingToolsTest, IndexPathsOutsideTheFoldersTreeAreRefused) {
  // A meeting folder outside the vault, and one in the vault but outside "folders".
  write_file(vault() / "notes/side/index.md", meeting_text("side", "2026-01-01T00:00:00Z"));
  write_index({{"evil", outside() / "evil"},
               {"side", vault() / "notes/side"},
               {"dots", vault() / "folders/../../outside/evil"},
               {"ok", retro()}});
  EXPECT_EQ(resolve("evil"), std::nullopt);
  EXPECT_EQ(resolve("side"), std::nullopt);
  EXPECT_EQ(resolve("dots"), std::nullopt);
  EXPECT_EQ(resolve("ok"), retro());
  EXPECT_EQ(error("read_meeting", R"({"meeting_id":"evil"})"), "meeting not found: evil");
}

TEST_F(MeetingToolsTest, LinksLeadingOutOfTheVaultAreNotFollowed) {
  fs::create_directory_symlink(outside() / "evil", vault() / "folders/evil");
  EXPECT_EQ(resolve("evil"), std::nullopt);  // neither as a folder path nor by the walk
  // A meeting file or transcript that is a link to a file outside counts as missing.
  fs::create_directories(vault() / "folders/linked");
  write_file(vault() / "folders/linked/meeting.yml", "x: 1\n");
  fs::create_symlink(outside() / "evil/index.md", vault() / "folders/linked/index.md");
  fs::create_symlink(outside() / "transcript.jsonl", vault() / "folders/linked/transcript.jsonl");
  EXPECT_EQ(error("read_meeting", R"({"meeting_id":"linked"})"),
            "meeting marker missing in " + (vault() / "folders/linked").string());
  EXPECT_EQ(result("read_transcript", R"({"meeting_id":"linked"})"), Json::array());
  // Links inside the vault are fine.
  fs::remove(vault() / "folders/linked/transcript.jsonl");
  fs::create_symlink(weekly() / "transcript.jsonl", vault() / "folders/linked/transcript.jsonl");
  EXPECT_EQ(result("read_transcript", R"({"meeting_id":"linked"})").size(), 3u);
}

// ---- read_meeting -------------------------------------------------------------------------

TEST_F(MeetingToolsTest, ReadMeetingReturnsTheWholeFile) {
  Json r = result("read_meeting", R"({"meeting_id":"2026-05-01-weekly"})");
  EXPECT_EQ(r["meeting_id"], "2026-05-01-weekly");
  EXPECT_EQ(r["content"], read_file(weekly() / "index.md"));
  EXPECT_EQ(result("read_meeting", R"({"meeting_id":"s-legacy"})")["content"],
            read_file(legacy() / "meeting.md"));
  EXPECT_EQ(error("read_meeting", R"({"meeting_id":"../x"})"), "meeting not found: ../x");

  // A folder accepted only for its old "meeting.yml" marker has no meeting file.
  write_file(vault() / "folders/old/meeting.yml", "title: x\n");
  EXPECT_EQ(error("read_meeting", R"({"meeting_id":"old"})"),
            "meeting marker missing in " + (vault() / "folders/old").string());
  // A meeting file that is not UTF-8.
  write_file(vault() / "folders/old/index.md", "---\ntitle: \xFF\n---\n");
  EXPECT_EQ(error("read_meeting", R"({"meeting_id":"old"})"),
            "reading meeting marker at " + (vault() / "folders/old/index.md").string() +
                ": stream did not contain valid UTF-8");
}

// ---- read_transcript ----------------------------------------------------------------------

TEST_F(MeetingToolsTest, ReadTranscriptKeepsSegmentsOverlappingTheWindow) {
  struct Case {
    const char* args;
    std::vector<uint64_t> want;  // the segments' "i"
  };
  const Case cases[] = {
      {R"({})", {0, 1, 2}},
      {R"({"start_ms":1500,"end_ms":1500})", {0, 1}},  // bounds included
      {R"({"start_ms":5000,"end_ms":2000})", {}},
      {R"({"end_ms":0})", {0}},
      {R"({"start_ms":4001})", {2}},
      {R"({"start_ms":"4000","end_ms":-1})", {1, 2}},  // -1 is no bound
  };
  for (const auto& c : cases) {
    Json args = json::parse(c.args).value();
    args["meeting_id"] = "s-weekly";
    Json r = result("read_transcript", args.dump());
    std::vector<uint64_t> got;
    for (const auto& s : r) got.push_back(s["i"].get<uint64_t>());
    EXPECT_EQ(got, c.want) << c.args;
  }
  // The written form: optional members only when present, is_partial only when true.
  Json all = result("read_transcript", R"({"meeting_id":"s-weekly"})");
  EXPECT_EQ(all[0], json::parse(R"({"i":0,"start_ms":0,"end_ms":1500,"text":"Hello budget team",)"
                                R"("speaker":"ada"})")
                        .value());
  EXPECT_EQ(all[1]["confidence"], 0.5);
  EXPECT_EQ(all[2]["is_partial"], true);
  EXPECT_FALSE(all[1].contains("is_partial"));

  EXPECT_EQ(result("read_transcript", R"({"meeting_id":"legacy"})"), Json::array());
  EXPECT_EQ(error("read_transcript", R"({"meeting_id":"nope"})"), "meeting not found: nope");
}

// ---- list_meetings ------------------------------------------------------------------------

TEST_F(MeetingToolsTest, ListMeetingsFilters) {
  struct Case {
    const char* args;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({})", {"s-weekly", "s-retro", "s-legacy"}},
      {R"({"limit":2})", {"s-weekly", "s-retro"}},
      {R"({"limit":0})", {}},
      {R"({"date_after":"2026-05-01"})", {"s-weekly"}},
      {R"({"date_before":"2026-05-01"})", {"s-retro", "s-legacy"}},
      {R"({"attendee_email":"TEAM"})", {"s-weekly"}},
      {R"({"attendee_email":"ADA@"})", {"s-weekly", "s-retro"}},
      {R"({"attendee_email":""})", {"s-weekly", "s-retro"}},  // no addresses never pass
      {R"({"modified_after":"2026-05-01"})", {"s-weekly", "s-retro", "s-legacy"}},
      {R"({"modified_after":"2026-05-01T09:00:00Z"})", {}},  // strictly later only
      {R"({"modified_after":"2026-05-01T10:59:59+02:00"})", {"s-weekly"}},
      {R"({"modified_after":"2026-04-30 22:00:00z"})", {"s-weekly", "s-retro"}},
      // Years the nanosecond clock cannot hold still compare as the instants they name.
      {R"({"modified_after":"0001-01-01T00:00:00Z"})", {"s-weekly", "s-retro", "s-legacy"}},
      {R"({"modified_after":"1600-12-31T23:59:59-23:59"})", {"s-weekly", "s-retro", "s-legacy"}},
      {R"({"modified_after":"2300-01-01T00:00:00Z"})", {}},
      {R"({"modified_after":"9999-12-31T23:59:59.999999999+23:59"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(result("list_meetings", c.args)), c.want) << c.args;

  Json first = result("list_meetings", R"({"limit":1})")[0];
  EXPECT_EQ(first, json::parse(R"({"id":"s-weekly","title":"Meeting s-weekly",)"
                               R"("started_at":"2026-05-01T09:00:00Z",)"
                               R"("ended_at":"2026-05-01T09:00:00Z","status":"","folder":null,)"
                               R"("attendee_emails":["ada@example.com","bob@team.example"],)"
                               R"("attendee_count":2,"tags":["planning"],"action_item_count":3,)"
                               R"("modified_at":"2026-05-01T09:00:00Z"})")
                       .value());

  fs::remove(cache() / "meetings-index.json");
  EXPECT_EQ(result("list_meetings", "{}"), Json::array());
  write_file(cache() / "meetings-index.json", "[]");
  EXPECT_THAT(error("list_meetings", R"({"limit":0})"), HasSubstr("expected struct MeetingsIndex"));
}

// ---- list_action_items --------------------------------------------------------------------

TEST_F(MeetingToolsTest, ListActionItemsFilters) {
  struct Case {
    const char* args;
    std::vector<std::string> want;  // sorted: meetings come in the file system's order
  };
  const Case cases[] = {
      {R"({})", {"a1", "a2", "a3", "r1"}},
      {R"({"status":"Done"})", {"a2"}},
      {R"({"status":"closed"})", {}},
      {R"({"assignee":"OPS"})", {"a1", "r1"}},
      {R"({"assignee":"ada","status":"DONE"})", {"a2"}},
      {R"({"limit":0})", {}},
  };
  for (const auto& c : cases) {
    auto items = ids(result("list_action_items", c.args));
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, c.want) << c.args;
  }
  // The walk stops at the limit, within a file too.
  EXPECT_EQ(result("list_action_items", R"({"limit":"2"})").size(), 2u);
  EXPECT_EQ(result("list_action_items", R"({"limit":1,"assignee":"a"})").size(), 1u);

  Json all = result("list_action_items", R"({"status":"done"})");
  EXPECT_EQ(all, json::parse(R"([{"meeting_id":"2026-05-01-weekly","id":"a2","text":"Task a2",)"
                             R"("assignee":"Ada","due":null,"status":"done",)"
                             R"("created_at":"2026-05-01T10:00:00+00:00",)"
                             R"("completed_at":"2026-05-02T10:00:00+00:00"}])")
                     .value());
}

// list_action_items names a meeting by its folder's name; where several folders holding action
// items share it, by each one's folder id, which every meeting tool takes.
TEST_F(MeetingToolsTest, ListActionItemsTellsMeetingsOfOneNameApart) {
  write_two_weekly_syncs();

  std::map<std::string, std::string> meeting_of;  // item id -> meeting id
  for (const Json& item : result("list_action_items", "{}"))
    meeting_of[item["id"].get<std::string>()] = item["meeting_id"].get<std::string>();
  EXPECT_EQ(meeting_of["x1"], "Project A/Weekly sync");
  EXPECT_EQ(meeting_of["y1"], "Project B/Weekly sync");
  // Names no other folder has stay as they were.
  EXPECT_EQ(meeting_of["a1"], "2026-05-01-weekly");
  EXPECT_EQ(meeting_of["r1"], "2026-04-30-retro");
  // list -> read: each id reads its own meeting.
  EXPECT_THAT(
      result("read_meeting", fmt::format(R"({{"meeting_id":"{}"}})", meeting_of["y1"]))["content"]
          .get<std::string>(),
      HasSubstr("Beta notes"));
  // The limit still holds when names are shared.
  EXPECT_EQ(result("list_action_items", R"({"limit":1})").size(), 1u);
}

TEST_F(MeetingToolsTest, MalformedActionItemsFileIsReportedAndSkipped) {
  write_file(retro() / "action-items.yml", "items: [\n");
  ::testing::internal::CaptureStderr();
  Json items = result("list_action_items", "{}");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids(items), (std::vector<std::string>{"a1", "a2", "a3"}));
  // The reader's own message only: the YAML reader's complaint behind it stays out.
  const std::string file = (retro() / "action-items.yml").string();
  EXPECT_EQ(err, "[mcp] action-items parse error in " + file + ": parsing action-items.yml at " +
                     file + "\n");

  fs::remove_all(vault() / "folders");
  EXPECT_EQ(result("list_action_items", "{}"), Json::array());
}

// ---- list_attendees -----------------------------------------------------------------------

TEST_F(MeetingToolsTest, ListAttendeesOfOneMeeting) {
  Json r = result("list_attendees", R"({"meeting_id":"s-weekly"})");
  EXPECT_EQ(r, json::parse(R"({"meeting_id":"s-weekly","attendees":[)"
                           R"({"email":"ada@example.com","name":"Ada","is_organizer":true,)"
                           R"("person":"ada"},)"
                           R"({"email":"bob@team.example","name":null,"is_organizer":false,)"
                           R"("person":null}]})")
                   .value());
  EXPECT_EQ(error("list_attendees", R"({"meeting_id":"nope"})"), "meeting not found: nope");
  write_file(retro() / "index.md", "---\ntitle: [\n---\n");
  EXPECT_THAT(
      error("list_attendees", R"({"meeting_id":"2026-04-30-retro"})"),
      ::testing::StartsWith("parsing meeting marker frontmatter: parsing YAML frontmatter"));
}

TEST_F(MeetingToolsTest, ListAttendeesOfAllMeetingsKeepsTheFirstSeenPerAddress) {
  // A folder is walked before its contents, so the retro decides over a meeting nested in it.
  // The weekly is left out: whether it comes before the retro is the file system's choice.
  fs::remove(weekly() / "index.md");
  write_file(retro() / "sub/index.md",
             meeting_text("s-sub", "2026-01-01T00:00:00Z",
                          "attendees:\n- email: ada@example.com\n  name: Nested\n"
                          "- email: dan@example.com\n  person: dan\n"));
  Json r = result("list_attendees", R"({"meeting_id":42})");  // not a text: all meetings
  EXPECT_EQ(r, json::parse(R"([{"email":"ADA@example.com","name":null,"person":null},)"
                           R"({"email":"ada@example.com","name":"Ada L.","person":null},)"
                           R"({"email":"carol@example.com","name":null,"person":"carol"},)"
                           R"({"email":"dan@example.com","name":null,"person":"dan"}])")
                   .value());
  // A meeting file that does not parse is skipped silently.
  write_file(retro() / "index.md", "no frontmatter");
  EXPECT_EQ(result("list_attendees", "{}").size(), 2u);
  fs::remove_all(vault() / "folders");
  EXPECT_EQ(result("list_attendees", "null"), Json::array());
}

// ---- search_meetings ----------------------------------------------------------------------

TEST_F(MeetingToolsTest, SearchRebuildsAMissingIndexOnce) {
  // A limit of 0 asks for nothing and touches nothing.
  EXPECT_EQ(result("search_meetings", R"({"query":"budget","limit":0})"), Json::array());
  EXPECT_FALSE(fs::exists(cache() / vault::kSearchIndexDirName));

  // The index is created empty, finds nothing, is rebuilt from the vault and asked again.
  Json hits = result("search_meetings", R"({"query":"budget"})");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["kind"], "transcript");
  EXPECT_EQ(hits[0]["path"], "folders/Work/2026-05-01-weekly/transcript.jsonl");
  EXPECT_THAT(hits[0]["snippet"].get<std::string>(), HasSubstr("budget"));
  EXPECT_TRUE(hits[0]["score"].is_number_float());

  EXPECT_EQ(result("search_meetings", R"({"query":"zzzunknownzzz"})"), Json::array());
  // Once the index holds documents a miss is the index's answer: the vault is not examined
  // again for it (a word written since is found once the index is brought up to the vault).
  const fs::path transcript = vault() / "folders/Work/2026-05-01-weekly/transcript.jsonl";
  write_file(transcript, read_file(transcript) + "{\"text\":\"zzzunknownzzz\"}\n");
  EXPECT_EQ(result("search_meetings", R"({"query":"zzzunknownzzz"})"), Json::array());
  // Huge limits are capped rather than handed to the query.
  EXPECT_EQ(result("search_meetings", R"({"query":"budget","limit":18446744073709551615})").size(),
            1u);
}

TEST_F(MeetingToolsTest, SearchPassesTheIndexErrorOn) {
  // The cache root is a file: the index cannot be created.
  fs::remove_all(tmp_ / "cache");
  write_file(tmp_ / "cache", "not a folder");
  auto message = error("search_meetings", R"({"query":"budget"})");
  EXPECT_FALSE(message.empty());
}

}  // namespace
}  // namespace vellumio::mcp_core

namespace vellumio::mcp_core {
namespace {

// A meeting folder renamed after a client was given its id (automatic processing names it
// after the title): the id in every form the tools hand out, the folder id and its leaf name,
// keeps finding the meeting, however often it was renamed since, and the rebuilt index does not
// change that.
TEST_F(MeetingToolsTest, IdsFromBeforeARenameKeepFindingTheMeeting) {
  const fs::path renamed = vault() / "folders/Work/budget-review";
  fs::rename(weekly(), renamed);
  ASSERT_TRUE(
      db::record_renamed_meeting_folder(vault(), "Work/2026-05-01-weekly", "Work/budget-review"));
  const fs::path again = vault() / "folders/Work/budget-review-final";
  fs::rename(renamed, again);
  ASSERT_TRUE(
      db::record_renamed_meeting_folder(vault(), "Work/budget-review", "Work/budget-review-final"));
  rebuild_meetings_index();
  for (std::string_view id : {"2026-05-01-weekly", "Work/2026-05-01-weekly", "budget-review"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(resolve(id), again);
    const Json meeting = result("read_meeting", Json{{"meeting_id", id}}.dump());
    EXPECT_NE(meeting.dump().find("s-weekly"), std::string::npos) << meeting;
    const Json transcript = result("read_transcript", Json{{"meeting_id", id}}.dump());
    EXPECT_NE(transcript.dump().find("Hello budget team"), std::string::npos) << transcript;
  }
  // An id no meeting ever had still finds nothing, and a record pointing out of the vault is
  // held to the same rule as every other candidate.
  EXPECT_FALSE(resolve("2026-05-02-weekly"));
  ASSERT_TRUE(db::record_renamed_meeting_folder(vault(), "gone", "../../outside/evil"));
  EXPECT_FALSE(resolve("gone"));
}

}  // namespace
}  // namespace vellumio::mcp_core
