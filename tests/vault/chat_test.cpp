/*
 * Exercises the chat store, which keeps a conversation as one JSON message per line, along with
 * chat titles and ids. Two readers see the same file differently: read_jsonl_messages fails at the
 * first bad line, while read_readable_messages keeps the good ones. load_conversation likewise
 * passes over bad lines and also drops the meta lines. Appending creates a missing file, whereas
 * save_conversation_message demands that it exists. Tests on ChatStoreTest reach the store by id
 * through process-wide settings, the others by explicit path.
 */
#include "vault/chat/chat.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "db/chat_message.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Points the per-user scope at a temporary data folder for the test's life.
class ChatStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
  }
  // Runs before `tmp_` is destroyed, so a later test is not left pointing at this test's folder.
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }
  fs::path knowledge_dir() const { return tmp_.path() / "data/users/anon/vault/chats/knowledge"; }

  TempDir tmp_;
};

ChatMessage msg(std::string id, std::string role, std::string content) {
  return ChatMessage{.id = std::move(id),
                     .role = std::move(role),
                     .content = std::move(content),
                     .created_at = "2026-01-02T03:04:05.678Z"};
}

TEST(ChatMessage, ExtrasRoundTripByteForByte) {
  TempDir tmp;
  // `steps` and `zeta` are not fields of a message, so they travel in `extra`. Their text must
  // survive as it stood: `zeta` has `b` before `a`, an order that a sorting JSON object would turn
  // round.
  const std::string text =
      R"({"id":"chat-1-0","role":"assistant","content":"hi \"there\"\nnext","model":"m",)"
      R"("provider_id":"p","created_at":"2026-01-02T03:04:05.678Z",)"
      R"("steps":[{"kind":"tool","n":1.5}],"zeta":{"b":1,"a":[true,null]}})"
      "\n";
  write_file(tmp / "c.jsonl", text);
  auto read = read_jsonl_messages(tmp / "c.jsonl");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].extra.size(), 2u);
  ASSERT_TRUE(rewrite_conversation(tmp / "d.jsonl", *read));
  EXPECT_EQ(read_file(tmp / "d.jsonl"), text);
}

TEST(ChatMessage, AbsentModelIsLeftOutAndNullInFrontEndForm) {
  auto m = msg("chat-1-0", "user", "é ünïcode");
  EXPECT_EQ(*m.serialize(), R"({"id":"chat-1-0","role":"user","content":"é ünïcode",)"
                            R"("created_at":"2026-01-02T03:04:05.678Z"})");
  nlohmann::ordered_json j = m.to_front_end("rec-7");
  EXPECT_EQ(j.dump(),
            R"({"id":"chat-1-0","session_id":"rec-7","role":"user","content":"é ünïcode",)"
            R"("model":null,"provider_id":null,"created_at":"2026-01-02T03:04:05.678Z"})");
}

// Extra values are raw JSON text put into the line as they are. A second `role` would give a
// duplicate key, which the strict reader refuses, and `[1,` would leave the line unparsable, so
// serialize fails instead of returning such a line.
TEST(ChatMessage, ExtraThatWouldBreakTheLineIsRefused) {
  auto m = msg("a", "user", "x");
  m.extra = {{"role", "\"again\""}};
  EXPECT_FALSE(m.serialize());
  m.extra = {{"steps", "[1,"}};
  EXPECT_FALSE(m.serialize());
}

TEST(ChatRead, Table) {
  const std::string good1 = R"({"id":"1","role":"user","content":"a","created_at":"t"})";
  const std::string good2 =
      R"(  {"created_at":"t","content":"b","role":"assistant","id":"2","model":null} )";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: succeeds
    size_t count = 0;
    size_t readable = 0;  // what read_readable_messages keeps of it
  };
  const Case cases[] = {
      {"blank lines and spaces skipped, CRLF accepted",
       good1 + "\n\n   \n" + good2 + "\r\n\n" + good1, "", 3, 3},
      {"fifth physical line counts blanks", good1 + "\n\n" + good2 + "\n\n{\"id\":1}\n",
       "parsing line 4", 0, 2},
      {"missing created_at", good1 + "\n" + R"({"id":"1","role":"user","content":"a"})",
       "parsing line 1", 0, 1},
      {"duplicate key", R"({"id":"1","id":"2","role":"user","content":"a","created_at":"t"})",
       "parsing line 0", 0, 0},
      {"trailing text", good1 + " x", "parsing line 0", 0},
      {"wrong type", R"({"id":1,"role":"user","content":"a","created_at":"t"})", "parsing line 0",
       0},
      {"invalid UTF-8", good1 + "\n" + "{\"id\":\"\xff\"}", "reading line 1", 0, 1},
      {"empty file", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / "c.jsonl", c.text);
    auto r = read_jsonl_messages(tmp / "c.jsonl");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->size(), c.count);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error);
    }
    auto readable = read_readable_messages(tmp / "c.jsonl");
    ASSERT_TRUE(readable) << readable.error().message();
    EXPECT_EQ(readable->size(), c.readable);
  }
  TempDir tmp;
  // A file that is not there reads as an empty conversation, not as an error.
  auto missing = read_jsonl_messages(tmp / "nope.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST_F(ChatStoreTest, ConversationIds) {
  // These are the permitted characters and also, at 64, the greatest length, so the added `x`
  // below is refused for length alone.
  const std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  ASSERT_EQ(allowed.size(), 64u);
  EXPECT_TRUE(validate_conversation_id("a"));
  EXPECT_TRUE(validate_conversation_id(allowed));
  for (std::string bad :
       {std::string(), allowed + "x", std::string("a.b"), std::string("a b"), std::string("a/b"),
        std::string("a\\b"), std::string("caf\u00e9"), std::string("..")}) {
    SCOPED_TRACE(bad);
    auto p = conversation_path(bad);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "invalid conversation id: " + bad);
    auto s = save_conversation_message(bad, msg("x", "user", "y"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "invalid conversation id: " + bad);
  }
  // The id is checked before a folder is made, so the refusals above leave no trace on disk.
  EXPECT_FALSE(fs::exists(tmp_.path() / "data/users"));
}

TEST_F(ChatStoreTest, SaveNeedsAnExistingConversation) {
  auto s = save_conversation_message("c1", msg("x", "user", "y"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "conversation c1 does not exist");
  EXPECT_FALSE(fs::exists(knowledge_dir() / "c1.jsonl"));
  auto loaded = load_conversation("c1");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(fs::is_directory(knowledge_dir()));
}

TEST_F(ChatStoreTest, LoadDropsMetaLinesWhereverTheyStand) {
  auto path = *conversation_path("c2");
  // Appending creates the file, which the save below depends on.
  ASSERT_TRUE(append_chat_message(path, msg("m1", "user", "first")));
  ASSERT_TRUE(append_chat_message(path, conversation_meta_line("c2", "Title", "t0")));
  ASSERT_TRUE(save_conversation_message("c2", msg("m2", "assistant", "second")));
  auto loaded = load_conversation("c2");
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].id, "m1");
  EXPECT_EQ((*loaded)[1].id, "m2");
}

TEST(ChatAppend, FragmentLeftByAFailedAppendStaysItsOwnLine) {
  TempDir tmp;
  auto path = tmp / "sub/dir/c.jsonl";
  ASSERT_TRUE(append_chat_message(path, msg("1", "user", "a")));  // creates the folders
  {
    // Cut inside a string and without a newline. Unless the next append starts a line of its own,
    // message 3 would run on from this text and be lost with it.
    std::string text = read_file(path) + R"({"id":"2","role":"us)";
    write_file(path, text);
  }
  ASSERT_TRUE(append_chat_message(path, msg("3", "user", "c")));
  auto r = read_jsonl_messages(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().substr(0, 14), "parsing line 1");
  // The new record is whole on the line after the fragment.
  auto text = read_file(path);
  // The last character is the newline that ends the record, so the search starts one before it to
  // find the newline that precedes the record.
  auto last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last, *msg("3", "user", "c").serialize() + "\n");
}

TEST_F(ChatStoreTest, AConversationWithAFragmentKeepsItsWholeLinesInOrder) {
  ASSERT_TRUE(
      append_chat_message(*conversation_path("torn"), conversation_meta_line("torn", "T", "t")));
  ASSERT_TRUE(save_conversation_message("torn", msg("1", "user", "before")));
  auto path = *conversation_path("torn");
  write_file(path, read_file(path) + R"({"id":"2","role":"assis)");  // the append a crash cut
  ASSERT_TRUE(save_conversation_message("torn", msg("3", "user", "after")));
  log::CaptureSink logs;
  auto loaded = load_conversation("torn");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The file holds the meta line at 0, `before` at 1, the fragment at 2 and `after` at 3. The meta
  // line and the fragment are dropped, which leaves two.
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].content, "before");
  EXPECT_EQ((*loaded)[1].content, "after");
  EXPECT_TRUE(logs.contains(log::Level::warn, path.string() + ": passing over a line"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "parsing line 2"));
  // The strict reader, which rewrites rely on, still refuses the file.
  EXPECT_FALSE(read_jsonl_messages(path));
}

TEST(ChatAppend, OpenFailureIsNamed) {
  TempDir tmp;
  fs::create_directories(tmp / "c.jsonl");  // a folder where the file should be
  auto s = append_chat_message(tmp / "c.jsonl", msg("1", "user", "a"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().substr(0, 8), "opening ");
}

TEST(ChatRewrite, EmptyListAndFailureKeepsOldFile) {
  TempDir tmp;
  auto path = tmp / "c.jsonl";
  ASSERT_TRUE(append_chat_message(path, msg("1", "user", "a")));
  ASSERT_TRUE(rewrite_conversation(path, {}));
  EXPECT_EQ(read_file(path), "");
  EXPECT_TRUE(read_jsonl_messages(path)->empty());

  ASSERT_TRUE(append_chat_message(path, msg("1", "user", "a")));
  const auto before = read_file(path);
  auto bad = msg("2", "user", "b");
  bad.extra = {{"steps", "not json"}};
  // The first message is valid and the second is not, so a rewrite that went straight into the
  // file would already have replaced `a` with `z` when it failed.
  EXPECT_FALSE(rewrite_conversation(path, {msg("1", "user", "z"), bad}));
  EXPECT_EQ(read_file(path), before);
}

// The title is the first line with visible text, its runs of white space reduced to one space, cut
// at 64 characters with an ellipsis added. `u64` plus one more letter is 130 bytes and keeps 64
// letters, or 128 bytes, so the limit counts characters and not bytes.
TEST(ChatTitle, Table) {
  const std::string c64(64, 'x');
  const std::string u64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string text, title;
  } cases[] = {
      {"\n  \n   two    words  \nthird", "two words"},
      {" \t\n \u3000 \n", "New chat"},
      {"", "New chat"},
      {c64, c64},
      {c64 + "y", c64 + "\u2026"},
      {u64 + "\u00e9", u64 + "\u2026"},
      {"a\u00a0b", "a b"},  // no-break space is white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(title_from_first_line(c.text), c.title);
  }
  EXPECT_EQ(title_from_messages({msg("1", "assistant", "hello")}), "New chat");
  EXPECT_EQ(title_from_messages({msg("1", "assistant", "x"), msg("2", "user", " hi  you ")}),
            "hi you");
}

TEST(ChatIds, NeverRepeatAcrossThreadsAndKeepTheirShape) {
  FakeClock clock;
  auto id = new_chat_id(clock);
  // The fake clock stands at 1,700,000,000 seconds, and the id carries that in nanoseconds. A
  // search with `rfind` from position 0 can match only at the start.
  EXPECT_EQ(id.rfind("chat-1700000000000000000-", 0), 0u) << id;
  EXPECT_EQ(utc_now_rfc3339(clock), "2023-11-14T22:13:20.000Z");

  // Each thread fills its own list, so no lock is needed, and the lists are merged after the
  // joins. Threads may read the same time, so the rest of the id has to tell them apart: 4 times
  // 2000 ids must leave 8000 in the set.
  std::vector<std::vector<std::string>> per(4);
  std::vector<std::thread> threads;
  for (auto& v : per)
    threads.emplace_back([&v] {
      for (int i = 0; i < 2000; ++i) v.push_back(new_chat_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& v : per) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace vellumio::vault
