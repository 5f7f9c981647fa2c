// Where a capture's chat file lies, and the move of a file named the older way.
#include "vault/chat/capture_chat.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(CaptureChatFile, FlattensThePathIntoOneName) {
  struct Case {
    std::string_view path;
    std::string_view file;
  };
  // Either separator splits the path, empty and "." components vanish, the rest is joined with
  // "__", and a final ".md" gives way to ".jsonl". So "./Inbox//articles/page.md" becomes Inbox,
  // articles, page and then "Inbox__articles__page.jsonl".
  const Case cases[] = {
      {"Inbox/articles/page.md", "Inbox__articles__page.jsonl"},
      {"Inbox\\articles\\page.md", "Inbox__articles__page.jsonl"},
      {"./Inbox//articles/page.md", "Inbox__articles__page.jsonl"},
      {"Inbox/./articles\\\\page.md", "Inbox__articles__page.jsonl"},
      {"folders/Inbox/articles/page.md", "folders__Inbox__articles__page.jsonl"},
      {"Inbox/report.pdf", "Inbox__report.pdf.jsonl"},  // no ".md": the extension stays
      {"Inbox/../page.md", "Inbox__..__page.jsonl"},    // ".." stays, inside the folder
      {"page.md", "page.jsonl"},
      {".md", ".jsonl"},
      {"/", ".jsonl"},
  };
  const fs::path root = "/v";
  for (const Case& c : cases) {
    EXPECT_EQ(capture_chat_file(root, c.path), root / "chats/captures" / c.file) << c.path;
  }
}

class CaptureChatMove : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "chats/captures"; }
  TempDir tmp_;
};

TEST_F(CaptureChatMove, LegacyFileMovesOnceThenTheNewNameIsUsed) {
  // The older name is the note's stem alone, without its folders, so captures of the same stem in
  // different folders share it. The first one opened takes the file.
  write_file(dir() / "page.jsonl", "old conversation\n");
  log::CaptureSink logs;
  const fs::path moved = capture_chat_path(tmp_.path(), "folders/Inbox/page.md");
  EXPECT_EQ(moved, dir() / "folders__Inbox__page.jsonl");
  EXPECT_EQ(read_file(moved), "old conversation\n");
  EXPECT_FALSE(fs::exists(dir() / "page.jsonl"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[vault] migrated capture chat " +
                                                  (dir() / "page.jsonl").string() + " \u2192 " +
                                                  moved.string()));

  // A capture of the same stem elsewhere finds no legacy file left: it starts empty.
  EXPECT_EQ(capture_chat_path(tmp_.path(), "folders/Archive/page.md"),
            dir() / "folders__Archive__page.jsonl");
  // The call only returns the path of a new chat; it does not create the file.
  EXPECT_FALSE(fs::exists(dir() / "folders__Archive__page.jsonl"));
  // Opened again, the first one is found under its new name directly.
  EXPECT_EQ(capture_chat_path(tmp_.path(), "folders/Inbox/page.md"), moved);
  // Still one after three calls: neither the second capture nor the reopened one moved anything.
  EXPECT_EQ(logs.count("migrated capture chat"), 1u);
}

TEST_F(CaptureChatMove, NothingMovesForATopLevelNoteOrWithoutALegacyFile) {
  write_file(dir() / "page.jsonl", "kept\n");
  // For a note at the top level the flattened name and the older name are the same, so there is
  // nothing to move.
  EXPECT_EQ(capture_chat_path(tmp_.path(), "page.md"), dir() / "page.jsonl");
  EXPECT_EQ(read_file(dir() / "page.jsonl"), "kept\n");
  EXPECT_EQ(capture_chat_path(tmp_.path(), "folders/Inbox/other.md"),
            dir() / "folders__Inbox__other.jsonl");
  EXPECT_FALSE(fs::exists(dir() / "folders__Inbox__other.jsonl"));
}

TEST_F(CaptureChatMove, AFailedMoveReadsTheLegacyFileInPlace) {
  write_file(dir() / "page.jsonl", "old\n");
  // A flattened name longer than a file name may be: the rename cannot happen.
  const std::string deep = std::string(150, 'a') + "/" + std::string(150, 'b');
  // The flattened name comes to 9 + 150 + 2 + 150 + 12 = 323 bytes, above the usual limit of 255
  // for one name, although each component of the note's own path stays below it.
  const std::string path = "folders/" + deep + "/page.md";
  const fs::path wanted = capture_chat_file(tmp_.path(), path);
  log::CaptureSink logs;
  // The older path is returned instead of the wanted one, so the conversation stays reachable when
  // the move fails.
  EXPECT_EQ(capture_chat_path(tmp_.path(), path), dir() / "page.jsonl");
  EXPECT_EQ(read_file(dir() / "page.jsonl"), "old\n");
  // The message is checked in two pieces because the system's reason stands between the
  // parentheses.
  EXPECT_TRUE(logs.contains(log::Level::warn, "[vault] could not migrate capture chat " +
                                                  (dir() / "page.jsonl").string() + " \u2192 " +
                                                  wanted.string() + " ("));
  EXPECT_TRUE(logs.contains(log::Level::warn, "); reading legacy in place"));
}

}  // namespace
}  // namespace vellumio::vault
