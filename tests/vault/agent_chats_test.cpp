/*
 * Tests list_conversations, which turns the .jsonl files of a folder into summary rows, newest
 * first. Before it lists, it moves an older single-file chat, knowledge.jsonl, into that folder as
 * a conversation of its own and leaves a marker file so that the move is not repeated. The fixture
 * builds this layout in a temporary folder and sets the clock by hand, because the new
 * conversation's id comes from the current second. Tests about rows alone set the marker first;
 * those about the move write the legacy file and then look at the rows and the files on disk.
 */
#include "vault/chat/agent_chats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/chat/chat.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Wall time in seconds; a chat moved at this moment gets the id `legacy-1760000000`.
constexpr int64_t kNow = 1'760'000'000;

// A per-user scope in a temporary data folder, a clock at kNow.
class AgentChatsTest : public ::testing::Test {
 protected:
  // The slug and the data folder are settings of the process, not of the fixture. Together they
  // lead to the path that chats() spells out, so the two must stay in step.
  void SetUp() override {
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
    clock_.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  }
  // Without the reset, later tests in the same process would still point at this test's folder.
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }

  fs::path chats() const { return tmp_.path() / "data/users/anon/vault/chats"; }
  fs::path knowledge_dir() const { return chats() / "knowledge"; }
  fs::path legacy_file() const { return chats() / "knowledge.jsonl"; }
  fs::path marker() const { return chats() / ".knowledge-moved"; }
  void conversation(std::string_view name, std::string_view text) const {
    fs::create_directories(knowledge_dir());
    write_file(knowledge_dir() / name, text);
  }
  // Marks the legacy move as done, so that a listing only lists.
  void moved_already() const {
    fs::create_directories(chats());
    write_file(marker(), "");
  }
  // A failed listing is recorded as a test failure and gives an empty vector, so callers need not
  // check for an error.
  std::vector<AgentConversationSummary> list() const {
    auto rows = list_conversations(clock_);
    EXPECT_TRUE(rows) << rows.error().full_message();
    return rows ? *rows : std::vector<AgentConversationSummary>{};
  }

  TempDir tmp_;
  FakeClock clock_;
};

// The doubled braces are fmt's escape for a single one. Values go in as they are, with no JSON
// escaping, so arguments must hold no quotes, backslashes or line breaks.
std::string rec(std::string_view id, std::string_view role, std::string_view content,
                std::string_view at) {
  return fmt::format(R"({{"id":"{}","role":"{}","content":"{}","created_at":"{}"}})", id, role,
                     content, at) +
         "\n";
}

TEST_F(AgentChatsTest, EmptyFolderListsNothing) {
  moved_already();
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(fs::is_directory(knowledge_dir()));
}

// The title comes from the meta line if that is not blank, else from the first user message with
// its white space collapsed, else it is `New chat`. For blankmeta.jsonl this passes over the blank
// meta line and the assistant's `first` and gives `the question`. Its times run from the meta line
// at 10:00:00 to the last record at 10:00:02, and its count of 2 leaves the meta line out.
TEST_F(AgentChatsTest, Rows) {
  moved_already();
  log::CaptureSink logs;
  conversation("empty.jsonl", "");
  conversation("metaonly.jsonl", rec("metaonly", "meta", "Budget talk", "2026-03-01T10:00:00Z"));
  conversation("nometa.jsonl", rec("m1", "user", "  hello    world  ", "2026-03-02T10:00:00Z") +
                                   rec("m2", "assistant", "hi", "2026-03-02T10:00:05Z"));
  conversation("blankmeta.jsonl", rec("blankmeta", "meta", "   ", "2026-03-03T10:00:00Z") +
                                      rec("m1", "assistant", "first", "2026-03-03T10:00:01Z") +
                                      rec("m2", "user", "the question", "2026-03-03T10:00:02Z"));
  conversation("blankmeta2.jsonl", rec("blankmeta2", "meta", " ", "2026-03-04T10:00:00Z"));
  // Not listed: upper-case extension, a stem with a dot, no stem, other extensions, folders.
  conversation("UPPER.JSONL", rec("x", "user", "x", "2026-04-01T00:00:00Z"));
  conversation("a.b.jsonl", rec("x", "user", "x", "2026-04-01T00:00:00Z"));
  conversation(".jsonl", rec("x", "user", "x", "2026-04-01T00:00:00Z"));
  conversation("notes.txt", rec("x", "user", "x", "2026-04-01T00:00:00Z"));
  // The space and the `!` keep this one out of the list, though its extension is right.
  conversation("bad id!.jsonl", rec("x", "user", "x", "2026-04-01T00:00:00Z"));
  fs::create_directories(knowledge_dir() / "folder");
  // Listed with what reads of it: a second line that is not JSON (a fragment a crash left).
  conversation("broken.jsonl", rec("m1", "user", "x", "2026-04-01T00:00:00Z") + "not json\n");
  // Left out with a warning: a name that cannot be read as a file.
  fs::create_directories(knowledge_dir() / "unreadable.jsonl");

  auto rows = list();
  // The file without records has empty times and so ends up last.
  const std::vector<AgentConversationSummary> want = {
      {"broken", "x", "2026-04-01T00:00:00Z", "2026-04-01T00:00:00Z", 1},
      {"blankmeta2", "New chat", "2026-03-04T10:00:00Z", "2026-03-04T10:00:00Z", 0},
      {"blankmeta", "the question", "2026-03-03T10:00:00Z", "2026-03-03T10:00:02Z", 2},
      {"nometa", "hello world", "2026-03-02T10:00:00Z", "2026-03-02T10:00:05Z", 2},
      {"metaonly", "Budget talk", "2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z", 0},
      {"empty", "New chat", "", "", 0},
  };
  EXPECT_EQ(rows, want);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[agent-chats] skipping unreadable " +
                                                  (knowledge_dir() / "unreadable.jsonl").string()));
  EXPECT_TRUE(logs.contains(log::Level::warn, (knowledge_dir() / "broken.jsonl").string() +
                                                  ": passing over a line that does not read"));
}

// Sorting must be stable: rows with equal times stay in the order in which the folder gave them.
TEST_F(AgentChatsTest, EqualTimesKeepEnumerationOrder) {
  moved_already();
  for (std::string id : {"c1", "c2", "c3", "c4", "c5"})
    conversation(id + ".jsonl", rec("m", "user", id, "2026-05-05T05:05:05Z"));
  conversation("late.jsonl", rec("m", "user", "late", "2026-05-05T05:05:06Z"));
  std::vector<std::string> enumerated;
  // The order of a directory_iterator is unspecified, so the expected order is read from the
  // folder itself and not assumed to be c1 to c5.
  for (const auto& e : fs::directory_iterator(knowledge_dir()))
    if (e.path().stem() != "late") enumerated.push_back(e.path().stem().string());
  auto rows = list();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].id, "late");
  // Row 0 is `late`, hence the shift by one.
  for (size_t i = 0; i < enumerated.size(); ++i) EXPECT_EQ(rows[i + 1].id, enumerated[i]);
}

// The title is just the first line of the user's message, while the moved record keeps the whole
// content. The blank line between the two records is neither counted nor copied.
TEST_F(AgentChatsTest, LegacyChatBecomesAConversation) {
  fs::create_directories(chats());
  conversation("older.jsonl", rec("o", "user", "older", "2020-01-01T00:00:00Z"));
  // In a raw string `\n` stays two characters, a JSON escape inside the content, so the record is
  // still a single line of the file.
  std::string user_line =
      R"({"id":"k1","role":"user","content":"What changed in Q3?\nmore","model":null,)"
      R"("created_at":"2026-02-01T09:00:00Z","kept":{"b":[1,2]}})";
  std::string assistant_line =
      R"({"id":"k2","role":"assistant","content":"Plenty.","model":"m","provider_id":"p",)"
      R"("created_at":"2026-02-01T09:00:07Z","steps":[{"type":"done","text":"Plenty."}]})";
  write_file(legacy_file(), user_line + "\n\n" + assistant_line + "\n");

  auto rows = list();
  std::string id = fmt::format("legacy-{}", kNow);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (AgentConversationSummary{id, "What changed in Q3?", "2026-02-01T09:00:00Z",
                                               "2026-02-01T09:00:07Z", 2}));
  EXPECT_FALSE(fs::exists(legacy_file()));
  EXPECT_TRUE(fs::exists(marker()));
  // The meta line first, then every record with all its fields (model null is not written).
  EXPECT_EQ(read_file(knowledge_dir() / (id + ".jsonl")),
            fmt::format(R"({{"id":"{}","role":"meta","content":"What changed in Q3?",)"
                        R"("created_at":"2026-02-01T09:00:00Z"}})",
                        id) +
                "\n" +
                R"({"id":"k1","role":"user","content":"What changed in Q3?\nmore",)"
                R"("created_at":"2026-02-01T09:00:00Z","kept":{"b":[1,2]}})"
                "\n" +
                assistant_line + "\n");
}

TEST_F(AgentChatsTest, LegacyMoveCases) {
  struct Case {
    const char* name;
    std::string text;
    bool makes_conversation;
    std::string title;
  };
  // A file of blank lines is removed without making a conversation. The title skips an assistant
  // message that comes before the user's, and falls back to `Earlier conversation` when no user
  // message exists.
  const Case cases[] = {
      {"blank lines only", "\n  \n\n", false, ""},
      {"assistant only", rec("a1", "assistant", "hello", "2026-02-02T00:00:00Z"), true,
       "Earlier conversation"},
      {"user after assistant",
       rec("a1", "assistant", "hi", "2026-02-02T00:00:00Z") +
           rec("u1", "user", "second", "2026-02-02T00:00:01Z"),
       true, "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wiping the folder also removes the marker left by the previous row; with it in place the
    // next legacy file would not be moved.
    fs::remove_all(chats());
    fs::create_directories(chats());
    write_file(legacy_file(), c.text);
    auto rows = list();
    EXPECT_FALSE(fs::exists(legacy_file()));
    ASSERT_EQ(rows.size(), c.makes_conversation ? 1u : 0u);
    if (c.makes_conversation) EXPECT_EQ(rows[0].title, c.title);
  }
}

// A single bad line stops the whole move, unlike in a conversation file, where Rows shows such a
// line being passed over. The first record here is good, so the test also shows that nothing is
// moved in part.
TEST_F(AgentChatsTest, UnreadableLegacyChatStaysAndListingGoesOn) {
  log::CaptureSink logs;
  conversation("c1.jsonl", rec("m", "user", "x", "2026-01-01T00:00:00Z"));
  std::string bad = rec("k1", "user", "x", "2026-01-01T00:00:00Z") + "{oops\n";
  write_file(legacy_file(), bad);
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "c1");
  EXPECT_EQ(read_file(legacy_file()), bad);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[agent-chats] legacy knowledge.jsonl unreadable, leaving in place: "));
  EXPECT_FALSE(fs::exists(marker()));  // tried again at the next listing
  write_file(legacy_file(), rec("k1", "user", "fixed", "2026-01-01T00:00:00Z"));
  // The rows are c1 and the chat that could now be moved.
  EXPECT_EQ(list().size(), 2u);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(AgentChatsTest, MoveRunsOncePerScope) {
  // The knowledge chat keeps writing its file after the move: later listings leave it alone.
  fs::create_directories(chats());
  write_file(legacy_file(), rec("k1", "user", "first", "2026-01-01T00:00:00Z"));
  EXPECT_EQ(list().size(), 1u);
  write_file(legacy_file(), rec("k2", "user", "live knowledge chat", "2026-01-02T00:00:00Z"));
  // Five seconds on, a second move would take the id `legacy-1760000005` and show up as an extra
  // row.
  clock_.advance(std::chrono::seconds(5));
  EXPECT_EQ(list().size(), 1u);
  EXPECT_TRUE(fs::exists(legacy_file()));
  // A scope that had no legacy file at its first listing never moves one later either.
  fs::remove_all(chats());
  // This listing finds nothing to move but still settles the matter for the scope, so the file
  // written next stays where it is.
  EXPECT_TRUE(list().empty());
  write_file(legacy_file(), rec("k3", "user", "new", "2026-01-03T00:00:00Z"));
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(fs::exists(legacy_file()));
}

TEST_F(AgentChatsTest, MovesInOneSecondKeepBothConversations) {
  // An earlier move of this second left its conversation; the new one takes the next free id.
  std::string earlier = fmt::format("legacy-{}", kNow);
  conversation(earlier + ".jsonl", rec(earlier, "meta", "earlier", "2026-01-01T00:00:00Z") +
                                       rec("e1", "user", "earlier", "2026-01-01T00:00:00Z"));
  // With this file present the first suffix is taken too, so the search for an id has to go on to
  // `-2`.
  conversation(earlier + "-1.jsonl", rec("x", "meta", "also taken", "2026-01-01T00:00:01Z"));
  std::string before = read_file(knowledge_dir() / (earlier + ".jsonl"));
  write_file(legacy_file(), rec("k1", "user", "later", "2026-01-02T00:00:00Z"));
  auto rows = list();
  ASSERT_EQ(rows.size(), 3u);
  // The moved chat is dated a day after the other two, which puts it first.
  EXPECT_EQ(rows[0].id, earlier + "-2");
  EXPECT_EQ(rows[0].title, "later");
  // The earlier conversation must keep its exact bytes, neither overwritten nor appended to.
  EXPECT_EQ(read_file(knowledge_dir() / (earlier + ".jsonl")), before);
}

}  // namespace
}  // namespace vellumio::vault
