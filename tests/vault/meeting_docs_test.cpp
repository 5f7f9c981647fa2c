/*
 * Checks which files in a meeting's `.routine-docs` folder count as documents and how each is read
 * into a MeetingDoc. The name filter is tested alone, then list_meeting_docs on real folders,
 * where a missing folder or an unreadable document is passed over but a folder that can't be
 * listed is an error.
 */
#include "vault/meeting_docs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "support/temp_dir.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

TEST(MeetingDocNames, ExtensionMdExactly) {
  // The extension is case-sensitive and needs something before it: "..md" has the stem "." and
  // passes, ".md" has none. A name that isn't valid UTF-8 is refused.
  const std::pair<std::string, bool> rows[] = {
      {"weekly-sync.md", true}, {"a.b.md", true},     {"..md", true},       {"x.md", true},
      {".md", false},           {"README.MD", false}, {"notes.txt", false}, {"md", false},
      {"x.md.bak", false},      {"x.", false},        {"..", false},        {"\xff.md", false},
  };
  for (const auto& [name, listed] : rows) EXPECT_EQ(is_meeting_doc_name(name), listed) << name;
}

TEST(MeetingDocs, NothingWithoutTheDirectory) {
  TempDir meeting;
  EXPECT_TRUE(list_meeting_docs(meeting.path()).value().empty());
  EXPECT_TRUE(list_meeting_docs(meeting / "missing").value().empty());
  write_file(meeting / ".routine-docs", "a file in its place");
  EXPECT_TRUE(list_meeting_docs(meeting.path()).value().empty());
}

// Of eight entries three are listed. The Latin-1 file, the folder named like a document and the
// symbolic link are skipped without failing the call.
TEST(MeetingDocs, ReadsTheDocumentsAndSkipsWhatDoesNotRead) {
  TempDir meeting;
  const fs::path dir = meeting / ".routine-docs";
  write_file(dir / "prep.md",
             "---\nkind: meeting_doc\ndisplay_name: Prep\nroutine: prep\nrun: r1\n"
             "updated_at: 2025-01-01T00:00:00Z\n---\n\n  Body.  \n");
  write_file(dir / "blank-name.md", "---\ndisplay_name: '  '\n---\nText\n");
  write_file(dir / "plain.md", "no frontmatter\n");
  write_file(dir / "latin.md", "---\ndisplay_name: Caf\xe9\n---\n");
  write_file(dir / "notes.txt", "skip");
  write_file(dir / "README.MD", "skip");
  fs::create_directories(dir / "folder.md");
  TempDir outside;
  write_file(outside / "other.md", "---\ndisplay_name: Elsewhere\n---\nnot this meeting's\n");
  fs::create_symlink(outside / "other.md", dir / "linked.md");

  auto docs = list_meeting_docs(meeting.path());
  ASSERT_TRUE(docs) << docs.error().message();
  // Keyed by file name so that the test doesn't depend on the listing order.
  std::map<std::string, MeetingDoc> by_file;
  for (auto& d : *docs) by_file[d.file] = d;
  ASSERT_EQ(by_file.size(), 3u);
  EXPECT_EQ(by_file["prep.md"],
            (MeetingDoc{"prep.md", "Prep", "prep", "r1", "2025-01-01T00:00:00Z", "Body."}));
  // A blank display name falls back to the file name without its extension.
  EXPECT_EQ(by_file["blank-name.md"].title, "blank-name");
  EXPECT_EQ(by_file["plain.md"], (MeetingDoc{"plain.md", "plain", std::nullopt, std::nullopt,
                                             std::nullopt, "no frontmatter"}));
}

TEST(MeetingDocs, AnUnlistableDirectoryIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any directory";
  TempDir meeting;
  const fs::path dir = meeting / ".routine-docs";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::none);
  auto docs = list_meeting_docs(meeting.path());
  // Restored before the assertions, which may leave the test early, so that the TempDir can be
  // removed.
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().message(), "list " + dir.string());
}

}  // namespace
}  // namespace vellumio::vault
