/*
 * Checks folder renames that go through a transaction: the folder is copied into a transaction
 * folder beside a manifest, the copy is renamed onto the destination, and the source is removed.
 * The manifest tests pin the JSON that is written and the forms that can be read back. The
 * recovery tests build half-finished transactions by hand, run recover_pending_txns, and compare
 * its count and what is left on disk. The rename tests call atomic_rename_folder itself, and some
 * then run recovery on the state a failed call left behind, so both sides must agree on the folder
 * layout and the manifest.
 */
#include "vault/folders/rename_txn.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/notes/pages.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Used both as the transaction folder's name and as the manifest's txn_id, so the transactions
// built by hand have the same shape as those the rename writes.
constexpr std::string_view kTxnId = "0b9f3c1e-7a52-4d0e-9a61-3f2b8c4d5e6f";

// Starts as an empty temporary directory. The accessors just compute paths, so the transactions
// folder is absent until a test or the code under test creates it.
struct Vault {
  TempDir tmp;
  fs::path root() const { return tmp.path(); }
  fs::path txns() const { return rename_txn_dir(root()); }
  fs::path txn() const { return txns() / kTxnId; }
};

// Goes through the real serializer, so the recovery tests read what the program writes. Leaving
// the stage out gives the older form of the manifest.
std::string manifest_json(std::string_view src, std::string_view dst,
                          std::optional<RenameTxnStage> stage = std::nullopt) {
  RenameTxnManifest m{std::string(kTxnId), fs::path(src), fs::path(dst), "2024-05-01T09:30:00Z",
                      stage};
  return serialize_rename_txn_manifest(m);
}

TEST(RenameTxnManifest, WrittenForm) {
  // Pins the exact bytes: two-space indent, fixed key order, no final newline, and no "stage" key
  // at all, rather than a null one, when the stage is unset.
  EXPECT_EQ(manifest_json("folders/a", "folders/b"),
            "{\n  \"txn_id\": \"0b9f3c1e-7a52-4d0e-9a61-3f2b8c4d5e6f\",\n  \"src\": "
            "\"folders/a\",\n  \"dst\": \"folders/b\",\n  \"created_at\": "
            "\"2024-05-01T09:30:00Z\"\n}");
  std::string staged = manifest_json("folders/a", "folders/b", RenameTxnStage::Swapping);
  EXPECT_TRUE(
      staged.ends_with("\"created_at\": \"2024-05-01T09:30:00Z\",\n  \"stage\": "
                       "\"swapping\"\n}"))
      << staged;
}

TEST(RenameTxnManifest, ReadForms) {
  RenameTxnManifest expected{"t", "folders/a", "folders/b", "c", std::nullopt};
  RenameTxnManifest swapped = expected;
  swapped.stage = RenameTxnStage::Swapped;
  // A set manifest means the text must parse to exactly that value. Otherwise parsing must fail
  // and the message must begin with error.
  struct Case {
    std::string text;
    std::optional<RenameTxnManifest> manifest;
    std::string error;
  } cases[] = {
      {R"({"txn_id":"t","src":"folders/a","dst":"folders/b","created_at":"c"})", expected, ""},
      {R"( {"created_at":"c","dst":"folders/b","extra":[1],"src":"folders/a","txn_id":"t"} )",
       expected, ""},
      {R"(["t","folders/a","folders/b","c"])", expected, ""},
      {R"(["t","folders/a","folders/b","c","swapped"])", swapped, ""},
      {R"({"txn_id":"t","src":"folders/a","dst":"folders/b","created_at":"c","stage":"swapped"})",
       swapped, ""},
      // A stage this build does not know leaves the judgement to what is on disk.
      {R"({"txn_id":"t","src":"folders/a","dst":"folders/b","created_at":"c","stage":"later"})",
       expected, ""},
      {R"({"txn_id":"t","src":"folders/a","created_at":"c"})", std::nullopt, "missing field `dst`"},
      {R"({"txn_id":"t","src":"a","src":"b","dst":"d","created_at":"c"})", std::nullopt,
       "duplicate field `src`"},
      {R"(["t","folders/a","folders/b"])", std::nullopt,
       "invalid length 3, expected struct RenameTxnManifest with 4 elements"},
      {R"("manifest")", std::nullopt,
       "invalid type: string \"manifest\", expected struct RenameTxnManifest"},
      {R"({"txn_id":1,"src":"a","dst":"b","created_at":"c"})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    auto m = parse_rename_txn_manifest(c.text);
    if (c.manifest) {
      ASSERT_TRUE(m) << c.text << ": " << m.error().full_message();
      EXPECT_EQ(*m, *c.manifest) << c.text;
    } else {
      ASSERT_FALSE(m) << c.text;
      EXPECT_TRUE(m.error().full_message().starts_with(c.error)) << m.error().full_message();
    }
  }
  // White space around the value is accepted, as the second case shows, but other text after a
  // complete value makes the whole manifest invalid.
  EXPECT_FALSE(parse_rename_txn_manifest(R"(["t","a","b","c"] x)"));
}

// Every manifest-present situation recovery can meet, by the manifest's stage, whether the
// staging copy is still in the transaction folder, and which of destination and source exist.
TEST(RecoverPendingTxns, DecisionTable) {
  using S = RenameTxnStage;
  // The stage matters because the disk alone can be ambiguous. With no staging copy and both
  // folders present, a manifest without a stage means the swap was done, so the source goes. The
  // same disk with Copied means the destination belongs to someone else, so both folders stay.
  struct Case {
    const char* name;
    std::optional<S> stage;
    bool staging, dst, src;
    // Afterwards:
    bool src_after, dst_after;
    // Expected return value: 1 when recovery could settle on a folder to keep, 0 when it just
    // discarded the transaction, as in "copied, source gone", where the staged copy is thrown away
    // too.
    size_t counted;
  } cases[] = {
      // Manifests without a stage (older builds).
      {"swap and removal done", {}, false, true, false, false, true, 1},
      {"swap done, source left", {}, false, true, true, false, true, 1},
      {"swap not done", {}, true, false, true, true, false, 1},
      {"inconsistent", {}, false, false, false, false, false, 0},
      // A staging copy still in place means the rename never happened, whatever sits at the
      // destination: the source is kept.
      {"foreign destination, copy in place", {}, true, true, true, true, true, 1},
      // Stages written by this build.
      {"copied, foreign destination", S::Copied, false, true, true, true, true, 1},
      {"copied", S::Copied, true, false, true, true, false, 1},
      {"copied, source gone", S::Copied, true, false, false, false, false, 0},
      {"swapping, not renamed", S::Swapping, true, true, true, true, true, 1},
      {"swapping, renamed", S::Swapping, false, true, true, false, true, 1},
      {"swapped, source left", S::Swapped, false, true, true, false, true, 1},
      {"swapped, source removed", S::Swapped, false, true, false, false, true, 1},
      {"swapped, destination gone", S::Swapped, false, false, true, true, false, 1},
  };
  for (const Case& c : cases) {
    Vault v;
    fs::path src = v.root() / "folders/a";
    fs::path dst = v.root() / "folders/b";
    write_file(v.txn() / "manifest.json", manifest_json("folders/a", "folders/b", c.stage));
    // The staged copy carries the destination's last name, b, not the source's. Its text differs
    // from the other two files, so the content shows which copy survived.
    if (c.staging) write_file(v.txn() / "b/note.md", "copy");
    if (c.dst) write_file(dst / "note.md", "dst");
    if (c.src) write_file(src / "note.md", "src");
    log::CaptureSink logs;
    auto n = recover_pending_txns(v.txns());
    ASSERT_TRUE(n) << c.name << ": " << n.error().full_message();
    EXPECT_EQ(*n, c.counted) << c.name;
    EXPECT_EQ(fs::exists(src), c.src_after) << c.name;
    EXPECT_EQ(fs::exists(dst), c.dst_after) << c.name;
    // Catches a recovery that finishes the swap by putting the staged copy over a destination that
    // already exists.
    if (c.dst) {
      EXPECT_EQ(read_file(dst / "note.md"), "dst") << c.name;
    }
    // The transaction is removed even in the rows that count 0, so the next run does not meet it
    // again.
    EXPECT_FALSE(fs::exists(v.txn())) << c.name;
    EXPECT_TRUE(fs::is_empty(v.txns())) << c.name;
    EXPECT_TRUE(logs.lines().empty()) << c.name;
  }
}

TEST(RecoverPendingTxns, NothingToRecover) {
  Vault v;
  log::CaptureSink logs;
  // The transactions folder does not exist yet. That is the normal state of a vault with no
  // renames and must give 0, not an error.
  auto none = recover_pending_txns(v.txns());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(logs.lines().empty());

  // A plain file beside the transactions is not one; a half-made copy without a manifest is
  // thrown away and the source left alone.
  write_file(v.txns() / "stray.txt", "x");
  write_file(v.txn() / "b/half.md", "half");
  write_file(v.root() / "folders/a/note.md", "src");
  auto n = recover_pending_txns(v.txns());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE(fs::exists(v.txn()));
  EXPECT_TRUE(fs::exists(v.txns() / "stray.txt"));
  EXPECT_EQ(read_file(v.root() / "folders/a/note.md"), "src");
}

// A manifest that is present but unusable is treated differently from a missing one: recovery
// returns an error and leaves the transaction in place instead of discarding it.
TEST(RecoverPendingTxns, BrokenManifestStopsTheRecovery) {
  Vault v;
  fs::path manifest = v.txn() / "manifest.json";
  write_file(manifest, R"({"txn_id":"t","src":"folders/a","created_at":"c"})");
  write_file(v.root() / "folders/a/note.md", "src");
  auto n = recover_pending_txns(v.txns());
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().full_message(),
            "parsing manifest " + manifest.string() + ": missing field `dst`");
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(v.root() / "folders/a/note.md"));

  // The path still exists but cannot be read as a file. It must not pass for a transaction without
  // a manifest, which would be thrown away.
  fs::remove(manifest);
  fs::create_directories(manifest);  // a folder where the manifest should be
  auto unreadable = recover_pending_txns(v.txns());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(
      unreadable.error().full_message().starts_with("reading manifest " + manifest.string()))
      << unreadable.error().full_message();
}

// The sources leave the vault by an absolute path, by a leading or inner "..", and through a
// symlink. The empty one joins to the vault root itself, so removing it would take the whole
// vault.
TEST(RecoverPendingTxns, PathsOutsideTheVaultTouchNothing) {
  TempDir outside;
  write_file(outside / "victim/keep.md", "keep");
  for (std::string src :
       {outside.path().string() + "/victim", std::string("../victim"),
        std::string("folders/../../victim"), std::string(""), std::string("link/victim")}) {
    Vault v;
    fs::create_directories(v.root() / "folders");
    fs::create_directory_symlink(outside.path(), v.root() / "link");
    write_file(v.root() / "folders/b/note.md", "dst");
    // No stage, no staging copy and an existing destination is the state in which recovery removes
    // the source. Without the path check, this manifest would therefore delete whatever src names.
    write_file(v.txn() / "manifest.json", manifest_json(src, "folders/b"));
    log::CaptureSink logs;
    auto n = recover_pending_txns(v.txns());
    ASSERT_TRUE(n) << src;
    EXPECT_EQ(*n, 0u) << src;
    EXPECT_EQ(read_file(outside / "victim/keep.md"), "keep") << src;
    EXPECT_TRUE(fs::exists(v.root() / "folders/b/note.md")) << src;
    // A rejected path is no error: the call succeeds, counts 0 and drops the transaction.
    EXPECT_FALSE(fs::exists(v.txn())) << src;
  }
}

TEST(AtomicRenameFolder, MovesTheFolderAndLeavesNoTransaction) {
  Vault v;
  fs::path src = v.root() / "folders/a";
  fs::path dst = v.root() / "folders/Team/b";
  write_file(src / "note.md", "one");
  write_file(src / "sub/deep.md", "two");
  // The rename does not create missing parents of the destination; the failed swap test below
  // relies on that.
  fs::create_directories(dst.parent_path());
  ASSERT_TRUE(atomic_rename_folder(v.root(), src, dst));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dst / "note.md"), "one");
  EXPECT_EQ(read_file(dst / "sub/deep.md"), "two");
  // fs::is_empty throws for a path that does not exist, so this also shows that the transactions
  // folder itself stays after a successful rename.
  EXPECT_TRUE(fs::is_empty(v.txns()));
}

TEST(AtomicRenameFolder, RefusesBeforeDoingAnything) {
  Vault v;
  fs::path src = v.root() / "folders/a";
  fs::path dst = v.root() / "folders/b";
  auto missing = atomic_rename_folder(v.root(), src, dst);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_message(), "src does not exist: " + src.string());
  write_file(src / "n.md", "x");
  // Even an empty folder at the destination counts as taken.
  fs::create_directories(dst);
  auto taken = atomic_rename_folder(v.root(), src, dst);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().full_message(), "dst already exists: " + dst.string());
  // Both refusals come before the transactions folder is created, so they leave nothing for
  // recovery.
  EXPECT_FALSE(fs::exists(v.txns()));
}

TEST(AtomicRenameFolder, FailedSwapIsDiscardedByRecovery) {
  Vault v;
  fs::path src = v.root() / "folders/a";
  fs::path dst = v.root() / "folders/missing-parent/b";  // the rename onto it fails
  write_file(src / "note.md", "one");
  auto st = atomic_rename_folder(v.root(), src, dst);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().full_message().starts_with("renaming ")) << st.error().full_message();

  // The manifest said "swapping" and the copy is still staged: the move never happened.
  ASSERT_EQ(std::distance(fs::directory_iterator(v.txns()), fs::directory_iterator()), 1);
  // The rename picks its own id, so the folder has to be found by listing. The check for exactly
  // one entry makes the first one the right one.
  fs::path txn = fs::directory_iterator(v.txns())->path();
  auto m = parse_rename_txn_manifest(read_file(txn / "manifest.json"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->stage, RenameTxnStage::Swapping);
  // The call was given absolute paths, but the manifest stores them relative to the vault root.
  EXPECT_EQ(m->src, fs::path("folders/a"));
  EXPECT_EQ(m->dst, fs::path("folders/missing-parent/b"));
  EXPECT_EQ(m->txn_id, txn.filename().string());
  EXPECT_TRUE(fs::exists(txn / "b/note.md"));

  // Someone creates the destination before the next start-up: the source must survive.
  write_file(dst / "other.md", "foreign");
  // This is now the "swapping, not renamed" row of the decision table: staged copy, destination
  // and source all present. The staged copy is dropped and both folders stay, which counts as 1.
  auto n = recover_pending_txns(v.txns());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(read_file(src / "note.md"), "one");
  EXPECT_EQ(read_file(dst / "other.md"), "foreign");
  EXPECT_TRUE(fs::is_empty(v.txns()));
}

TEST(AtomicRenameFolder, OutsideTheVaultFailsAndRecoveryCleansUp) {
  Vault v;
  TempDir elsewhere;
  write_file(elsewhere / "a/note.md", "one");
  // The destination lies inside the vault, so the source alone causes the error. The source must
  // survive both the failed call and the recovery after it.
  auto st = atomic_rename_folder(v.root(), elsewhere / "a", v.root() / "folders/b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_message(),
            "src " + (elsewhere / "a").string() + " is not under vault root " + v.root().string());
  auto n = recover_pending_txns(v.txns());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(fs::is_empty(v.txns()));
  EXPECT_EQ(read_file(elsewhere / "a/note.md"), "one");
}

}  // namespace
}  // namespace vellumio::vault
