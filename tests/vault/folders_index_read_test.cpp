// Reading "folders-index.json" back strictly: what the writer wrote reads back equal, and each
// refusal names its fault with the line and column where it stands.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "vault/cache/folders_index.h"

namespace vellumio::vault::cache {
namespace {

constexpr std::string_view kHead = R"({"schema_version": 1, "rebuilt_at": "r", "tree": )";

// The column is that of the last character read when the fault shows. For the repeated key, "[], "
// fills columns 50 to 53 and "tree" with its quotes 54 to 59, hence column 59. A missing field
// shows only at the closing brace. Unknown keys are ignored even when repeated, structs may also
// be written as arrays in field order, and a schema_version of 7 is accepted.
TEST(FoldersIndexRead, MessagesCarryLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  } cases[] = {
      {"{}", "missing field `schema_version` at line 1 column 2"},
      {"{\n  \"schema_version\": 1,\n  \"rebuilt_at\": \"r\",\n"
       "  \"tree\": [{\"name\": \"a\", \"path\": \"a\", \"meeting_count\": 0}]\n}",
       "missing field `children` at line 4 column 57"},
      {std::string(kHead) + R"([{"name": "a", "path": "a", "meeting_count": 0, "children": []}]})",
       ""},
      {std::string(kHead) + R"([], "tree": []})", "duplicate field `tree` at line 1 column 59"},
      {std::string(kHead) + R"([["a", "a", null, null, 0]]})",
       "invalid length 5, expected struct FolderNode with 6 elements at line 1 column 75"},
      {std::string(kHead) + R"(["x"]})",
       "invalid type: string \"x\", expected struct FolderNode at line 1 column 53"},
      {R"("x")", "invalid type: string \"x\", expected struct FoldersIndex at line 1 column 3"},
      {std::string(129, '[') + std::string(129, ']'),
       "recursion limit exceeded at line 1 column 129"},
      {std::string(kHead) + "[]}\n x", "trailing characters at line 2 column 2"},
      {std::string(kHead) +
           R"([{"name": "a", "path": "a", "meeting_count": 0, "children": [], "tint": "red",)"
           R"( "tint": "blue"}], "extra": {"schema_version": 9}})",
       ""},
      {R"([7, "r", [["a", "a", "i", 2, 1, []]]])", ""},
      {R"([7, "r", [], 8])",
       "invalid length 4, expected struct FoldersIndex with 3 elements at line 1 column 15"},
      {std::string(kHead) + R"([{"name": "a", "path": "a", "meeting_count": -1, "children": []}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 96"},
  };
  for (const Case& c : cases) {
    auto r = parse_folders_index(c.text);
    if (c.message.empty()) {
      // GoogleTest evaluates the streamed text only on failure, so error() is not called on an
      // accepted result.
      EXPECT_TRUE(r) << c.text << "\n" << r.error().full_message();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full_message(), c.message) << c.text;
    }
  }
}

TEST(FoldersIndexRead, ReadsBackWhatTheWriterWrote) {
  FoldersIndex index;
  index.rebuilt_at = "2024-05-01T09:30:00+00:00";
  // Between them the nodes cover both optional fields as absent, set, negative and zero, as well
  // as a child and a non-ASCII name, so that a lost or defaulted value breaks the equality.
  FolderNode leaf{"Leaf", "a/leaf", std::nullopt, std::nullopt, 2, {}};
  index.tree.push_back(FolderNode{"Äpfel", "a", "folder", -3, 5, {leaf}});
  index.tree.push_back(FolderNode{"B", "b", std::nullopt, 0, 0, {}});

  testing::TempDir cache;
  // A missing file is a success holding no index, not an error.
  EXPECT_EQ(read_folders_index(cache.path()), std::optional<FoldersIndex>());  // no file yet
  ASSERT_TRUE(write_folders_index(cache.path(), index));
  auto back = read_folders_index(cache.path());
  ASSERT_TRUE(back) << back.error().full_message();
  EXPECT_EQ(*back, index);
}

}  // namespace
}  // namespace vellumio::vault::cache
