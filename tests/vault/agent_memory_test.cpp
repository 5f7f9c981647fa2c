// The assistant's memory file and its tool, on real files in a temporary per-user scope.
#include "vault/agent_memory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portable/portable.h"
#include "support/temp_dir.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

class AgentMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
  }
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }

  fs::path hidden() const { return tmp_.path() / "data/users/anon/vault/.vellumio"; }
  fs::path file() const { return hidden() / "agent-memory.md"; }

  // The file's bytes, or nothing when there is no file.
  std::optional<std::string> stored() const {
    if (!fs::exists(file())) return std::nullopt;
    return read_file(file());
  }

  vellumio::testing::TempDir tmp_;
};

using Answer = std::expected<std::string, std::string>;

std::string entry_of(size_t chars) { return std::string(chars, 'x'); }

// "- <n x's>\n" lines until `total` characters; `total` must leave at least 4 per line.
std::string entries_totalling(size_t total, size_t per_line) {
  std::string out;
  while (out.size() < total) {
    size_t line = std::min(per_line, total - out.size());
    out += "- " + entry_of(line - 3) + "\n";
  }
  return out;
}

TEST_F(AgentMemoryTest, ActionsAnswersAndTheFileAfterwards) {
  const std::string seven = "# Memory\n\n- a\n  - b\n-c\n-   \n- d\n";
  const std::string near_full = "- " + entry_of(1992) + "\n";  // 1995 characters
  const std::string full = near_full + "- ab\n";               // 2000 characters
  const std::string hand_edited = entries_totalling(2500, 500);
  ASSERT_EQ(hand_edited.size(), 2500u);
  std::string hand_edited_listing = "Current memory:";
  for (int i = 1; i <= 5; ++i)
    hand_edited_listing += "\n" + std::to_string(i) + ". " + entry_of(497);

  struct Case {
    std::optional<std::string> before;  // nothing: no file
    std::string action;
    std::optional<std::string> content;
    std::optional<uint64_t> index;
    Answer answer;
    std::optional<std::string> after;  // nothing: no file
  };
  auto refused = [](std::string text) { return Answer(std::unexpected(std::move(text))); };
  const std::string add_over =
      "Memory would exceed 2000 chars. Consolidate first: memory(action=\"read\"), then "
      "replace/remove stale entries.";
  const std::string replace_over = "Memory would exceed 2000 chars. Remove an entry first.";
  const std::string unknown = "Unknown action '{}'. Use add, replace, remove, or read.";

  const std::vector<Case> cases = {
      // No file.
      {std::nullopt, "read", std::nullopt, std::nullopt, "Memory is empty.", std::nullopt},
      {std::nullopt, "add", "  T  ", std::nullopt, "Remembered: T", "- T\n"},
      {std::nullopt, "remove", std::nullopt, 1, refused("index 1 out of range (1..=0)"),
       std::nullopt},
      // Only "- " lines with text are entries; the rest goes at the first change.
      {seven, "read", std::nullopt, std::nullopt, "Current memory:\n1. a\n2. d", seven},
      {seven, "remove", std::nullopt, 1, "Removed: a", "- d\n"},
      {seven, "add", "\u3000 e \t", std::nullopt, "Remembered: e", "- a\n- d\n- e\n"},
      {seven, "replace", " z ", 2, "Updated entry 2.", "- a\n- z\n"},
      // An entry stays one line of the file, whatever line breaks its content holds.
      {std::nullopt, "add", "Prefers bullets \n\n  Works at Acme\r\nLikes tea", std::nullopt,
       "Remembered: Prefers bullets Works at Acme Likes tea",
       "- Prefers bullets Works at Acme Likes tea\n"},
      {seven, "replace", "y\n- w", 1, "Updated entry 1.", "- y - w\n- d\n"},
      {"- a\r\n- b\r\n\r\n", "read", std::nullopt, std::nullopt, "Current memory:\n1. a\n2. b",
       "- a\r\n- b\r\n\r\n"},
      // Refusals, each check in its turn; the file stays as it was.
      {seven, "add", "   ", std::nullopt, refused("add requires non-empty content"), seven},
      {seven, "add", std::nullopt, std::nullopt, refused("add requires non-empty content"), seven},
      {seven, "remove", std::nullopt, std::nullopt, refused("remove requires a 1-based index"),
       seven},
      {seven, "remove", std::nullopt, 0, refused("index 0 out of range (1..=2)"), seven},
      {seven, "remove", std::nullopt, 3, refused("index 3 out of range (1..=2)"), seven},
      {seven, "replace", "  ", std::nullopt, refused("replace requires a 1-based index"), seven},
      {seven, "replace", "  ", 9, refused("replace requires non-empty content"), seven},
      {seven, "replace", "x", 9, refused("index 9 out of range (1..=2)"), seven},
      {seven, "Add", "x", std::nullopt, refused(fmt::format(fmt::runtime(unknown), "Add")), seven},
      {seven, "", "x", 1, refused(fmt::format(fmt::runtime(unknown), "")), seven},
      // The limit counts the whole written form in characters.
      {near_full, "add", "ab", std::nullopt, "Remembered: ab", full},
      {near_full, "add", "abc", std::nullopt, refused(add_over), near_full},
      {near_full, "add", "\u00e9\u00e9", std::nullopt, "Remembered: \u00e9\u00e9",
       near_full + "- \u00e9\u00e9\n"},
      {near_full, "add", "\u00e9\u00e9\u00e9", std::nullopt, refused(add_over), near_full},
      {full, "replace", "abc", 2, refused(replace_over), full},
      {full, "replace", "a", 2, "Updated entry 2.", near_full + "- a\n"},
      // A file over the limit by hand: read and remove work, no add or replace does.
      {hand_edited, "read", std::nullopt, std::nullopt, hand_edited_listing, hand_edited},
      {hand_edited, "remove", std::nullopt, 1, "Removed: " + entry_of(497),
       hand_edited.substr(500)},
      {hand_edited, "add", "x", std::nullopt, refused(add_over), hand_edited},
      {hand_edited, "replace", "short", 1, refused(replace_over), hand_edited},
  };

  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(hidden(), ec);
    if (c.before) write_file(file(), *c.before);
    const std::string call = fmt::format("{} {} {}", c.action, c.content.value_or("<none>"),
                                         c.index ? std::to_string(*c.index) : "<none>");
    EXPECT_EQ(run_memory_tool(c.action, c.content, c.index), c.answer) << call;
    EXPECT_EQ(stored(), c.after) << call;
  }
}

TEST_F(AgentMemoryTest, ReadsAndEntries) {
  EXPECT_EQ(read_agent_memory(), "");
  write_file(file(), "# Facts\n- a\n");
  EXPECT_EQ(read_agent_memory(), "# Facts\n- a\n");
  write_file(file(), "- a\n\xff\n");
  EXPECT_EQ(read_agent_memory(), "");

  EXPECT_EQ(parse_memory_entries(""), std::vector<std::string>{});
  EXPECT_EQ(parse_memory_entries("- x"), std::vector<std::string>{"x"});
  EXPECT_EQ(render_agent_memory({}), "");
  EXPECT_EQ(render_agent_memory({"a", "b"}), "- a\n- b\n");

  auto path = agent_memory_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, file());
}

// A file that is there but is not UTF-8 text may be the user's own: no change is written over
// it, and reading it gives an empty memory.
TEST_F(AgentMemoryTest, AnUnreadableFileIsNeverOverwritten) {
  const std::string bytes = "# Mine\n- caf\xe9\n- b\n";
  write_file(file(), bytes);
  for (const auto& [action, index] : std::vector<std::pair<std::string, std::optional<uint64_t>>>{
           {"add", std::nullopt}, {"remove", 1}, {"replace", 1}}) {
    auto answer = run_memory_tool(action, "new fact", index);
    ASSERT_FALSE(answer) << action;
    EXPECT_EQ(answer.error(),
              "Memory file cannot be read, left unchanged: stream did not contain valid UTF-8")
        << action;
    EXPECT_EQ(read_file(file()), bytes) << action;
  }
  EXPECT_EQ(run_memory_tool("read", std::nullopt, std::nullopt), "Memory is empty.");
  EXPECT_EQ(read_file(file()), bytes);
}

// A write that cannot take place fails the call with the write's message and changes nothing.
TEST_F(AgentMemoryTest, AFailedWriteIsAFailedCall) {
  fs::create_directories(file() / "inner");
  auto answer = run_memory_tool("add", "fact", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_TRUE(answer.error().starts_with("renaming ")) << answer.error();
  EXPECT_TRUE(fs::is_directory(file() / "inner"));
  EXPECT_TRUE(fs::is_empty(file() / "inner"));
}

// Changes from two runs at once both survive.
TEST_F(AgentMemoryTest, ConcurrentAddsAreAllKept) {
  auto adder = [](char who) {
    for (int i = 0; i < 50; ++i)
      EXPECT_TRUE(run_memory_tool("add", fmt::format("{}{:02}", who, i), std::nullopt));
  };
  std::thread a(adder, 'a');
  std::thread b(adder, 'b');
  a.join();
  b.join();
  auto entries = parse_memory_entries(read_file(file()));
  EXPECT_EQ(entries.size(), 100u);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(std::unique(entries.begin(), entries.end()), entries.end());
}

}  // namespace
}  // namespace vellumio::vault
