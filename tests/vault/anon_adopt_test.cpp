// Adoption of the anonymous scope's vault and cache by the signed-in user.
#include "vault/anon_adopt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/connection.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Renames always fail (as across volumes); removals fail while `fail_remove` is set.
class NoRenames : public FileOps {
 public:
  bool fail_remove = false;
  Status rename(const fs::path&, const fs::path&) const override {
    return fail(Error("Invalid cross-device link (os error 18)"));
  }
  Status remove(const fs::path& p) const override {
    if (fail_remove) return fail(Error("Device or resource busy (os error 16)"));
    return FileOps::remove(p);
  }
};

class AdoptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::set_portable_data_dir(tmp_ / "Data");
    portable::set_current_user_slug(slug_);
  }
  void TearDown() override {
    portable::set_portable_data_dir(std::nullopt);
    portable::clear_active_user_slug();
  }
  fs::path anon() const { return tmp_ / "Data" / "users" / "anon"; }
  fs::path user() const { return tmp_ / "Data" / "users" / slug_; }
  std::string summary(int moved, int left) const {
    return fmt::format(
        "[adopt] adopted {} entries from the anon scope into '{}' ({} left behind on name "
        "collisions)",
        moved, slug_, left);
  }
  std::string collision(const fs::path& target, const fs::path& entry) const {
    return fmt::format("[adopt] {} already exists; leaving the anon copy at {}", target.string(),
                       entry.string());
  }

  TempDir tmp_;
  std::string slug_ = portable::user_slug_for("abc");
};

TEST_F(AdoptTest, NothingWhileSignedOutOrWithoutAnAnonymousScope) {
  write_file(anon() / "vault" / "notes" / "a.md", "a");
  portable::set_current_user_slug("anon");
  {
    log::CaptureSink sink;
    adopt_anonymous_data();
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(fs::exists(anon() / "vault" / "notes" / "a.md"));
  }
  fs::remove_all(anon());
  portable::set_current_user_slug(slug_);
  log::CaptureSink sink;
  adopt_anonymous_data();
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_FALSE(fs::exists(user()));
}

// The databases stay where they are; only the rows of adopted meetings move (see
// anon_adopt_rows_test.cpp), and a database without sessions is not even opened for writing.
TEST_F(AdoptTest, OnlyTheVaultAndCacheAreAdopted) {
  fs::create_directories(anon());
  {
    auto conn = db::Connection::open(anon() / "meetings.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE sessions (id TEXT PRIMARY KEY);"));
  }
  write_file(anon() / "history.db", "");
  const auto before = fs::last_write_time(anon() / "meetings.db");
  log::CaptureSink sink;
  adopt_anonymous_data();
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_TRUE(fs::exists(anon() / "meetings.db"));
  EXPECT_EQ(fs::last_write_time(anon() / "meetings.db"), before);
  EXPECT_FALSE(fs::exists(user() / "meetings.db"));
  EXPECT_FALSE(fs::exists(user() / "history.db"));

  // A file that is no database is a failure worth a line, not a silent skip.
  write_file(anon() / "meetings.db", "db");
  log::CaptureSink junk;
  adopt_anonymous_data();
  EXPECT_TRUE(junk.contains(log::Level::warn, "[adopt] anon meetings not adopted"));
}

// What every scope makes for itself is not the user's work: the same bytes on both sides are
// no conflict (the anonymous copy goes), and the scope's history repository, its markers and
// its cache stay in place without a warning; markers the user's vault lacks are copied to it.
TEST_F(AdoptTest, WhatEveryScopeMakesForItselfIsNoConflict) {
  for (const fs::path& root : {anon(), user()}) {
    write_file(root / "vault" / "AGENTS.md", "# Starter\n");
    write_file(root / "vault" / ".git" / "HEAD", root == anon() ? "ref: anon" : "ref: user");
    write_file(root / "vault" / ".vellumio" / "schema-version", root == anon() ? "1 anon" : "1");
    write_file(root / "cache" / "fts.idx" / "CURRENT", root == anon() ? "anon" : "user");
  }
  write_file(anon() / "vault" / ".vellumio" / "phase1_md_frontmatter.done", "2026");
  write_file(anon() / "vault" / ".git" / "objects" / "ab" / "cdef", "object");

  log::CaptureSink sink;
  adopt_anonymous_data();
  for (const auto& line : sink.lines()) EXPECT_NE(line.level, log::Level::warn) << line.text;
  EXPECT_FALSE(fs::exists(anon() / "vault" / "AGENTS.md"));
  EXPECT_EQ(read_file(user() / "vault" / "AGENTS.md"), "# Starter\n");
  EXPECT_EQ(read_file(user() / "vault" / ".git" / "HEAD"), "ref: user");
  EXPECT_EQ(read_file(anon() / "vault" / ".git" / "HEAD"), "ref: anon");
  EXPECT_FALSE(fs::exists(user() / "vault" / ".git" / "objects"));
  EXPECT_EQ(read_file(user() / "vault" / ".vellumio" / "schema-version"), "1");
  EXPECT_EQ(read_file(user() / "vault" / ".vellumio" / "phase1_md_frontmatter.done"), "2026");
  EXPECT_EQ(read_file(anon() / "vault" / ".vellumio" / "phase1_md_frontmatter.done"), "2026");
  EXPECT_EQ(read_file(user() / "cache" / "fts.idx" / "CURRENT"), "user");
  EXPECT_EQ(read_file(anon() / "cache" / "fts.idx" / "CURRENT"), "anon");
  EXPECT_TRUE(fs::exists(user() / "vault" / ".vellumio" / kAdoptMarker));
}

TEST_F(AdoptTest, MergesIntoExistingFoldersAndLeavesCollisionsBehind) {
  write_file(anon() / "vault" / "notes" / "page.md", "anon page");
  write_file(anon() / "vault" / "notes" / "shared.md", "anon shared");
  write_file(anon() / "vault" / "people", "a file where the user has a folder");
  write_file(anon() / "vault" / "fresh" / "x.md", "x");
  write_file(anon() / "cache" / "meetings-index.json", "{}");
  write_file(user() / "vault" / "notes" / "shared.md", "mine");
  write_file(user() / "vault" / "people" / "p.md", "p");

  log::CaptureSink sink;
  adopt_anonymous_data();

  EXPECT_EQ(read_file(user() / "vault" / "notes" / "page.md"), "anon page");
  EXPECT_EQ(read_file(user() / "vault" / "notes" / "shared.md"), "mine");
  EXPECT_EQ(read_file(anon() / "vault" / "notes" / "shared.md"), "anon shared");
  EXPECT_TRUE(fs::is_regular_file(anon() / "vault" / "people"));
  EXPECT_EQ(read_file(user() / "vault" / "fresh" / "x.md"), "x");
  EXPECT_EQ(read_file(user() / "cache" / "meetings-index.json"), "{}");
  // page.md, fresh, meetings-index.json moved; shared.md and people left behind.
  EXPECT_TRUE(sink.contains(log::Level::info, summary(3, 2)));
  EXPECT_TRUE(sink.contains(log::Level::warn, collision(user() / "vault" / "notes" / "shared.md",
                                                        anon() / "vault" / "notes" / "shared.md")));
  EXPECT_TRUE(sink.contains(log::Level::warn,
                            collision(user() / "vault" / "people", anon() / "vault" / "people")));
  for (const auto& l : sink.lines()) EXPECT_EQ(l.target, "vellumio_app_lib::vault::anon_adopt");
  // The emptied folders stay; the one holding a collision too.
  EXPECT_TRUE(fs::is_directory(anon() / "vault" / "notes"));
  EXPECT_TRUE(fs::is_directory(anon() / "cache"));

  // A second run moves nothing more and counts the same collisions again.
  log::CaptureSink again;
  adopt_anonymous_data();
  EXPECT_TRUE(again.contains(log::Level::info, summary(0, 2)));
}

// Two meetings of the same name, one made while signed out: their folders are never merged.
// Their media files are named by session id and would move in beside the other meeting's,
// leaving the signed-out meeting without its recording. The plain folders around them merge.
TEST_F(AdoptTest, AMeetingsOwnFolderIsNeverMergedIntoAnother) {
  const fs::path inbox = fs::path("vault") / "folders" / "Inbox";
  const std::string meeting = "---\nkind: meeting\n---\n";
  const std::string recording = "---\nkind: recording\n---\n";
  write_file(anon() / inbox / "standup" / "index.md", meeting + "anon");
  write_file(anon() / inbox / "standup" / "meeting-1.wav", "anon audio");
  write_file(anon() / inbox / "standup" / "transcript.jsonl", "anon words");
  write_file(user() / inbox / "standup" / "index.md", meeting + "mine");
  write_file(user() / inbox / "standup" / "meeting-2.wav", "my audio");
  // A meeting beside the user's plain folder of that name, a plain folder beside the user's
  // recording, and a plain folder beside a plain folder.
  write_file(anon() / inbox / "plans" / "index.md", meeting + "anon plans");
  write_file(anon() / inbox / "plans" / "meeting-3.wav", "plans audio");
  write_file(user() / inbox / "plans" / "index.md", "---\nkind: page\n---\n");
  write_file(anon() / inbox / "voice" / "page.md", "anon page");
  write_file(user() / inbox / "voice" / "index.md", recording);
  write_file(user() / inbox / "voice" / "voice.wav", "my voice");
  write_file(anon() / inbox / "projects" / "a.md", "a");
  write_file(user() / inbox / "projects" / "b.md", "b");

  log::CaptureSink sink;
  adopt_anonymous_data();

  for (const char* name : {"standup", "plans", "voice"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(
        sink.contains(log::Level::warn, collision(user() / inbox / name, anon() / inbox / name)));
  }
  EXPECT_EQ(read_file(anon() / inbox / "standup" / "meeting-1.wav"), "anon audio");
  EXPECT_EQ(read_file(anon() / inbox / "standup" / "transcript.jsonl"), "anon words");
  EXPECT_EQ(read_file(anon() / inbox / "plans" / "meeting-3.wav"), "plans audio");
  EXPECT_EQ(read_file(anon() / inbox / "voice" / "page.md"), "anon page");
  std::vector<std::string> mine;
  for (const char* name : {"standup", "plans", "voice"})
    for (const auto& e : fs::directory_iterator(user() / inbox / name))
      mine.push_back(fmt::format("{}/{}", name, e.path().filename().string()));
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine,
            (std::vector<std::string>{"plans/index.md", "standup/index.md", "standup/meeting-2.wav",
                                      "voice/index.md", "voice/voice.wav"}));
  EXPECT_EQ(read_file(user() / inbox / "projects" / "a.md"), "a");
  EXPECT_FALSE(fs::exists(anon() / inbox / "projects"));
  EXPECT_TRUE(sink.contains(log::Level::info, summary(1, 3)));
}

TEST_F(AdoptTest, AFolderThatEndsUpEmptyIsRemoved) {
  write_file(anon() / "vault" / "notes" / "page.md", "p");
  write_file(user() / "vault" / "notes" / "other.md", "o");
  AdoptCounts counts;
  ASSERT_TRUE(walk_anonymous_data(anon() / "vault", user() / "vault", counts));
  EXPECT_EQ(counts.moved, 1u);
  EXPECT_EQ(counts.left_behind, 0u);
  EXPECT_FALSE(fs::exists(anon() / "vault" / "notes"));
  EXPECT_TRUE(fs::exists(user() / "vault" / "notes" / "page.md"));
}

// Links move as links: what they point to (here outside the user's data) is never copied.
TEST_F(AdoptTest, LinksAreRecreatedNotFollowed) {
  write_file(tmp_ / "outside" / "secret.txt", "not user data");
  fs::create_directories(anon() / "vault" / "dir");
  fs::create_symlink(tmp_ / "outside" / "secret.txt", anon() / "vault" / "link.md");
  fs::create_symlink(tmp_ / "outside" / "secret.txt", anon() / "vault" / "dir" / "inner.md");
  fs::create_directory_symlink(tmp_ / "outside", anon() / "vault" / "linked-dir");
  write_file(anon() / "vault" / "dir" / "plain.md", "plain");

  for (bool renames : {true, false}) {
    SCOPED_TRACE(renames ? "by rename" : "by copy");
    fs::remove_all(user());
    NoRenames no_renames;
    AdoptCounts counts;
    ASSERT_TRUE(walk_anonymous_data(anon() / "vault", user() / "vault", counts,
                                    renames ? real_file_ops() : no_renames));
    EXPECT_EQ(counts.moved, 3u);
    for (auto link : {fs::path("link.md"), fs::path("dir") / "inner.md", fs::path("linked-dir")}) {
      SCOPED_TRACE(link.string());
      EXPECT_TRUE(fs::is_symlink(user() / "vault" / link));
      EXPECT_EQ(fs::read_symlink(user() / "vault" / link), link.filename() == "linked-dir"
                                                               ? tmp_ / "outside"
                                                               : tmp_ / "outside" / "secret.txt");
    }
    EXPECT_EQ(read_file(user() / "vault" / "dir" / "plain.md"), "plain");
    EXPECT_EQ(read_file(tmp_ / "outside" / "secret.txt"), "not user data");
    EXPECT_FALSE(fs::exists(fs::symlink_status(anon() / "vault" / "link.md")));
    if (renames) {  // put the anonymous vault back for the copy round
      fs::rename(user() / "vault", anon() / "vault");
    }
  }
}

TEST_F(AdoptTest, ARemovalThatFailsEndsTheWalkAndTheNextRunDropsTheSameCopy) {
  write_file(anon() / "vault" / "a.md", "a");
  write_file(anon() / "cache" / "c.json", "c");
  NoRenames ops;
  ops.fail_remove = true;
  {
    log::CaptureSink sink;
    adopt_anonymous_data(ops);
    std::string entry = (anon() / "vault" / "a.md").string();
    EXPECT_TRUE(sink.contains(log::Level::warn, "[adopt] anon adoption failed: remove " + entry +
                                                    ": Device or resource busy"));
    EXPECT_EQ(sink.count("[adopt] adopted"), 0u);
    EXPECT_EQ(read_file(user() / "vault" / "a.md"), "a");
    EXPECT_TRUE(fs::exists(anon() / "vault" / "a.md"));
    EXPECT_FALSE(fs::exists(user() / "cache"));  // the cache is not attempted after a failure
  }
  // The copy and the source hold the same bytes: the source goes, with no warning.
  log::CaptureSink sink;
  adopt_anonymous_data();
  EXPECT_TRUE(sink.contains(log::Level::info, summary(1, 0)));
  EXPECT_FALSE(sink.contains(log::Level::warn, "already exists"));
  EXPECT_FALSE(fs::exists(anon() / "vault" / "a.md"));
  EXPECT_EQ(read_file(user() / "vault" / "a.md"), "a");
  EXPECT_EQ(read_file(user() / "cache" / "c.json"), "c");
}

TEST_F(AdoptTest, ErrorTextsNameTheOperationAndPath) {
  write_file(tmp_ / "file", "x");
  AdoptCounts counts;
  auto create = walk_anonymous_data(tmp_ / "missing", tmp_ / "file" / "sub", counts);
  ASSERT_FALSE(create);
  EXPECT_TRUE(
      create.error().message().starts_with("create " + (tmp_ / "file" / "sub").string() + ": "));
  auto read = walk_anonymous_data(tmp_ / "missing", tmp_ / "dst", counts);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("read " + (tmp_ / "missing").string() + ": "));
  fs::create_directories(tmp_ / "src");
  write_file(tmp_ / "src" / "f", "f");
  fs::create_directories(tmp_ / "dst2" / "f");  // a folder where the copy must go
  auto copy = copy_dir_recursive(tmp_ / "src", tmp_ / "dst2");
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().message().starts_with("copy " + (tmp_ / "src" / "f").string() + ": "));
}

}  // namespace
}  // namespace vellumio::vault
