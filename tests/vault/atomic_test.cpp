/*
 * Exercises whole-file replacement on disk and the filter that keeps the program from reacting to
 * its own writes. The first tests run atomic_write, the owner-only variant and the secrets file
 * against real temporary folders, then check the target's content and the ".tmp." siblings beside
 * it. The later tests join writing and watching: atomic_write records paths in a
 * SelfWriteRegistry, and filter_vault_events consults the same registry before it sends a
 * VaultEvent into a channel. Registry and tests share a fake clock there, so an entry ages when a
 * test advances the clock, not while the test runs.
 */
#include "util/atomic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "platform/secret_store/secret_store.h"
#include "support/ordinary_account.h"
#include "support/temp_dir.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/replace_file.h"
#include "vault/watcher.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

// Looks at one folder without descending, so callers pass the folder that holds the target. A
// missing folder makes directory_iterator throw; it does not count as "no temporaries".
std::vector<fs::path> tmp_siblings(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path());
  return out;
}

// The second text is the shorter one so that leftovers would show: writing "second" over the old
// bytes without truncating would read back as "secondversion, longer".
TEST(AtomicWrite, CreatesMissingFoldersAndReplacesWhole) {
  TempDir tmp;
  fs::path target = tmp / "a" / "b" / "meetings-index.json";
  ASSERT_TRUE(atomic_write(target, "first version, longer", nullptr));
  ASSERT_TRUE(atomic_write(target, "second", nullptr));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_TRUE(tmp_siblings(target.parent_path()).empty());
}

// Temporaries a killed writer left behind are cleared by the next write of the same target;
// a fresh one (a writer at work), another target's and look-alike names stay.
TEST(AtomicWrite, NextWriteRemovesStaleTemporariesOfItsTarget) {
  TempDir tmp;
  const fs::path target = tmp / "settings.json";
  // One digit short of the 36 characters of a UUID. Each call below appends the last digit, which
  // keeps the names distinct and of the right shape.
  const std::string uuid = "0a1b2c3d-0000-4000-8000-00000000000";
  auto make = [&](const std::string& name, bool stale) {
    fs::path p = tmp / name;
    testing::write_file(p, "partial copy");
    // The age is set after the write, because writing would bring the modification time back to
    // now. Two minutes is past the one-minute age at which a temporary counts as stale.
    if (stale) fs::last_write_time(p, fs::file_time_type::clock::now() - 2min);
    return p;
  };
  fs::path stale1 = make("settings.json.tmp." + uuid + "1", true);
  fs::path stale2 = make("settings.json.tmp." + uuid + "2", true);
  fs::path fresh = make("settings.json.tmp." + uuid + "3", false);
  fs::path other = make("other.json.tmp." + uuid + "4", true);
  // Aged like the stale ones, so it can only be the suffix, which is not a UUID, that keeps it
  // from being removed.
  fs::path lookalike = make("settings.json.tmp.notes", true);
  ASSERT_TRUE(atomic_write(target, "whole", nullptr));
  EXPECT_FALSE(fs::exists(stale1));
  EXPECT_FALSE(fs::exists(stale2));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_EQ(read_file(target), "whole");
}

TEST(AtomicWrite, AStaleTemporaryThatAWriterStillHoldsIsKept) {
  TempDir tmp;
  const fs::path target = tmp / "settings.json";
  const fs::path held = tmp / "settings.json.tmp.0a1b2c3d-0000-4000-8000-000000000001";
  testing::write_file(held, "being written");
  fs::last_write_time(held, fs::file_time_type::clock::now() - 2min);
  // Plays the writer still at work. An flock lock belongs to the open file description, so a
  // second open of the same file conflicts with it even inside this process, and a read-only
  // descriptor is enough to take LOCK_EX.
  int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(atomic_write(target, "whole", nullptr));
  EXPECT_TRUE(fs::exists(held));
  ::close(fd);
  // Closing the descriptor released the lock. The file is as old as before, so the lock alone made
  // the difference between the two calls.
  ASSERT_TRUE(atomic_write(target, "again", nullptr));
  EXPECT_FALSE(fs::exists(held));
}

TEST(OwnerOnlyFiles, ModesHoldUnderUmaskZero) {
  TempDir tmp;
  // The umask belongs to the whole process. Both results are kept in variables and asserted only
  // after the old value is back, since a failing ASSERT returns at once and would leave zero in
  // force for later tests.
  const mode_t old = ::umask(0);
  const fs::path file = tmp / "app/users/anon/settings_store.json";
  Status written = replace_file_owner_only(file, "{}");
  Status plain = atomic_write(tmp / "vault/page.md", "text", nullptr);
  ::umask(old);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(plain);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // Every folder made on the way must be 0700, not just the last one. With a umask of zero nothing
  // is masked out, so these modes must come from the writer itself.
  for (const fs::path& dir : {tmp / "app", tmp / "app/users", tmp / "app/users/anon"})
    EXPECT_EQ(mode(dir), fs::perms::owner_all) << dir;
  EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(tmp_siblings(file.parent_path()).empty());
  // Vault files keep following the umask: other programs read the vault.
  EXPECT_EQ(mode(tmp / "vault/page.md"), fs::perms(0666));
}

// Writers killed at random moments, over and over: the target always holds one whole version,
// and the temporaries they leave do not pile up (each next write clears those gone stale; here
// they are aged by hand instead of waiting a minute).
TEST(KilledWriters, LeaveNoTornFileAndAtMostOneTemporaryPerTarget) {
  // Both versions are 1 MiB and of equal length, each of a single letter. A truncated file or a
  // mix of the two therefore equals neither, and the size gives the kill time to land inside a
  // write.
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  struct Writer {
    const char* name;
    std::function<void(const fs::path&, const std::string&)> write;
    // An empty optional means there is no file yet, which is fine when the kill came before the
    // first replacement. Any other text must equal one of the two versions, so "absent" or
    // "unreadable: ..." fails the check.
    std::function<std::optional<std::string>(const fs::path&)> read;
  };
  const Writer writers[] = {
      {"atomic_write",
       [](const fs::path& f, const std::string& v) { (void)atomic_write(f, v, nullptr); },
       [](const fs::path& f) -> std::optional<std::string> {
         if (!fs::exists(f)) return std::nullopt;
         return read_file(f);
       }},
      {"secrets file",
       [](const fs::path& f, const std::string& v) {
         (void)platform::make_file_secret_store(f)->set("key", v);
       },
       [](const fs::path& f) -> std::optional<std::string> {
         if (!fs::exists(f)) return std::nullopt;
         auto v = platform::make_file_secret_store(f)->get("key");
         if (!v) return std::string("unreadable: " + v.error().message());
         return v->value_or("absent");
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    TempDir tmp;
    const fs::path target = tmp / "dir/target";
    fs::create_directories(target.parent_path());
    uint32_t seed = 12345;
    for (int round = 0; round < 60; ++round) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child never leaves this loop: SIGKILL ends it without running destructors, so it
        // cannot delete the TempDir it shares with the parent. Starting with b and alternating
        // means that each completed write is followed by one with different content.
        for (int i = 0;; ++i) w.write(target, i % 2 ? a : b);
      }
      // A fixed seed repeats the same delays on every run, and the unsigned product simply wraps.
      // The first step gives 3554416254; shifted right by 8 that is 13884438, whose remainder by
      // 20000 is 4438, so the first sleep lasts 4938 microseconds. The range is 500 to 20499.
      seed = seed * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::microseconds(500 + (seed >> 8) % 20000));
      ::kill(child, SIGKILL);
      int status = 0;
      // Reaping the child first guarantees that it has stopped writing and that its descriptors,
      // with any locks on them, are closed before the folder is inspected.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      auto content = w.read(target);
      if (content) EXPECT_TRUE(*content == a || *content == b) << "round " << round;
      auto temporaries = tmp_siblings(target.parent_path());
      EXPECT_LE(temporaries.size(), 1u) << "round " << round;
      // Makes this round's leftover stale for the next round's writer, which then clears it. Left
      // fresh, the leftovers could add up from round to round and break the limit of one.
      for (const fs::path& t : temporaries)
        fs::last_write_time(t, fs::file_time_type::clock::now() - 2min);
    }
  }
}

TEST(AtomicWrite, NoFileNameFailsAfterTheFoldersAreMade) {
  TempDir tmp;
  // The parent path of "x/y/.." is "x/y", which gets created, while the last component ".." cannot
  // name a file. The call fails at that point, so the new folder stays empty.
  fs::path target = tmp / "x" / "y" / "..";
  auto r = atomic_write(target, "data", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "path has no file name: " + target.string());
  EXPECT_TRUE(fs::is_directory(tmp / "x" / "y"));
  EXPECT_TRUE(fs::is_empty(tmp / "x" / "y"));
}

TEST(AtomicWrite, FailedRenameKeepsTargetAndLeavesSibling) {
  TempDir tmp;
  // A non-empty folder at the target path cannot be replaced by a file.
  fs::path target = tmp / "target.md";
  fs::create_directories(target / "inside");
  SelfWriteRegistry registry;
  auto r = atomic_write(target, "new", &registry);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full_message().starts_with("renaming " + (tmp / "target.md.tmp.").string()))
      << r.error().full_message();
  EXPECT_NE(r.error().full_message().find(" to " + target.string() + ": "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  auto siblings = tmp_siblings(tmp.path());
  // When only the rename fails, the temporary stays and holds the complete new text, so the data
  // is not lost. Compare the write that fails part way, which leaves no sibling.
  ASSERT_EQ(siblings.size(), 1u);
  // 36 is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(siblings[0].filename().string().size(), std::string("target.md.tmp.").size() + 36);
  EXPECT_EQ(read_file(siblings[0]), "new");
}

TEST(AtomicWrite, TemporaryNameCannotBeCreated) {
  TempDir tmp;
  // A regular file stands where the parent folder should be, so the call already stops while
  // ensuring the folder.
  testing::write_file(tmp / "file", "x");
  auto r = atomic_write(tmp / "file" / "child.md", "data", nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().full_message().starts_with("ensuring parent dir " + (tmp / "file").string()))
      << r.error().full_message();
}

// Writes the first half of the bytes, then fails as a full disk would.
class HalfWriteOps : public FileOps {
 public:
  // Real bytes reach the descriptor before the error is reported, so the caller has a partly
  // filled temporary to deal with. For the 24-byte report used below, 12 bytes are written.
  Status write_synced(int fd, std::string_view bytes) const override {
    std::string_view half = bytes.substr(0, bytes.size() / 2);
    if (::write(fd, half.data(), half.size()) != static_cast<ssize_t>(half.size()))
      return fail(last_errno_error());
    return fail(errno_error(ENOSPC));
  }
};

// What reaches the window is the message alone: it carries the system's reason, which tells a
// folder that may not be written from a full disk.
TEST(AtomicWrite, AFolderThatCannotBeWrittenSaysTheSystemsReason) {
  TempDir tmp;
  const fs::path folder = tmp / "closed";
  fs::create_directories(folder);
  testing::write_file(folder / "page.md", "kept");
  // The other account must be able to pass through the temporary folder. Otherwise access would be
  // refused one level too early, and not for the missing write permission under test.
  fs::permissions(tmp.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // Permission bits do not stop root, so the write has to run under an ordinary account for the
  // refusal to happen. The outcome comes back as plain text and is checked outside.
  const std::string got = testing::as_ordinary_account([&] {
    auto r = atomic_write(folder / "page.md", "new", nullptr);
    return r ? std::string("written") : r.error().message();
  });
  // Restored before the checks: without write permission on the folder, its owner could not delete
  // the page inside it during cleanup.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(got.starts_with("creating tmp file " + (folder / "page.md.tmp.").string())) << got;
  EXPECT_TRUE(got.ends_with(std::string(": ") + std::strerror(EACCES))) << got;
  EXPECT_EQ(read_file(folder / "page.md"), "kept");
}

TEST(AtomicWrite, WithoutParentCreationAMissingFolderFails) {
  TempDir tmp;
  fs::path target = tmp / "absent" / "out.md";
  AtomicWriteOptions options;
  options.create_parent = false;
  auto r = atomic_write(target, "data", nullptr, options);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().ends_with(std::string(": ") + std::strerror(ENOENT)))
      << r.error().full_message();
  EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(tmp / "absent"));
  // An existing folder is all it takes.
  ASSERT_TRUE(atomic_write(tmp / "out.md", "data", nullptr, options));
  EXPECT_EQ(read_file(tmp / "out.md"), "data");
}

TEST(AtomicWrite, AWriteFailingPartWayLeavesTheOldFileAndNoSibling) {
  TempDir tmp;
  fs::path target = tmp / "report.txt";
  testing::write_file(target, "earlier export");
  HalfWriteOps ops;
  AtomicWriteOptions options;
  // The options hold a plain pointer, so ops must outlive the call.
  options.file_ops = &ops;
  SelfWriteRegistry registry;
  auto r = atomic_write(target, "a much longer new report", &registry, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::strerror(ENOSPC));
  EXPECT_EQ(read_file(target), "earlier export");
  EXPECT_TRUE(tmp_siblings(tmp.path()).empty());
  EXPECT_FALSE(registry.check_and_expire(target));  // nothing replaced, nothing to ignore
}

TEST(SelfWriteRegistry, ComparesPathsBySeparatorsButNotCase) {
  FakeClock clock;
  SelfWriteRegistry reg(clock);
  // The doubled slash and the backslash both reduce to the single separators of "/v/a/b/c.md".
  reg.record("/v/a//b\\c.md");
  EXPECT_TRUE(reg.check_and_expire("/v/a/b/c.md"));
  EXPECT_FALSE(reg.check_and_expire("/v/A/b/c.md"));
  clock.advance(1s);
  reg.record("/v/a/b/c.md");
  // Recording the same path in another spelling renews its entry and adds none. The last check
  // relies on that: 2.5 s after the first record the entry would be past its two seconds, but the
  // second record is only 1.5 s old.
  EXPECT_EQ(reg.size(), 1u);
  clock.advance(1500ms);  // 2.5 s after the first write, 1.5 s after the second
  EXPECT_TRUE(reg.check_and_expire("/v/a/b/c.md"));
}

struct FilterFixture : ::testing::Test {
  TempDir vault;
  // Declared before the registry, which is built from it; members are initialised in order of
  // declaration.
  FakeClock clock;
  SelfWriteRegistry registry{clock};
  std::pair<Sender<VaultEvent>, Receiver<VaultEvent>> ch = unbounded_channel<VaultEvent>();

  std::vector<VaultEvent> run(std::vector<fs::path> paths) {
    std::vector<DebouncedEvent> batch;
    // No first-seen time is given here. Tests in which that time decides build their batch
    // themselves.
    for (auto& p : paths) batch.push_back({p, DebouncedEventKind::any});
    filter_vault_events(DebounceResult(batch), ".vellumio", &registry, ch.first);
    // The filter has finished by now, so draining until try_recv finds nothing collects exactly
    // what this call sent, in order, and leaves the channel empty for the next one.
    std::vector<VaultEvent> out;
    while (auto e = ch.second.try_recv()) out.push_back(*e);
    return out;
  }
};

TEST_F(FilterFixture, OwnWritesAreDroppedForTwoSeconds) {
  fs::path file = vault / "folders" / "a.md";
  ASSERT_TRUE(atomic_write(file, "x", &registry));
  clock.advance(1500ms);
  EXPECT_TRUE(run({file}).empty());
  // Being matched does not use an entry up: both are still there after the batch was dropped, so
  // further events for the same write are dropped too.
  EXPECT_EQ(registry.size(), 2u);  // the target and its temporary sibling
  clock.advance(1s);
  auto out = run({file});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].removed);
  EXPECT_EQ(registry.size(), 1u);  // the sibling's entry goes with the next recorded write
}

// Whether a batch is the program's own depends on when its first change was seen: a change seen
// before the program recorded its write was someone else's (or the program's plain, unrecorded
// creation of a page), and must reach the indexes even if an atomic write follows at once.
TEST_F(FilterFixture, AChangeSeenBeforeTheOwnWriteIsForwarded) {
  fs::path file = vault / "folders" / "plan.md";
  struct Row {
    const char* what;
    std::chrono::milliseconds first_seen_from_record;  // negative: seen before the record
    bool forwarded;
  };
  const Row rows[] = {
      {"created by a plain write, rewritten atomically 50 ms later", -50ms, true},
      {"first seen at the record itself", 0ms, false},
      {"first seen after the record (the rename)", 20ms, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    clock.advance(5s);  // earlier rows' entries are stale
    // The fake clock stands still during atomic_write, so this reading equals the recorded time
    // exactly. That makes the 0 ms row a true test of equality, which counts as the program's own
    // write.
    const auto recorded = clock.monotonic_now();
    ASSERT_TRUE(atomic_write(file, "x", &registry));
    std::vector<DebouncedEvent> batch{
        {file, DebouncedEventKind::any, recorded + r.first_seen_from_record}};
    // 600 ms keeps the entry well inside its two seconds, so only the first-seen time can decide
    // the outcome.
    clock.advance(600ms);
    filter_vault_events(DebounceResult(batch), ".vellumio", &registry, ch.first);
    std::vector<VaultEvent> out;
    while (auto e = ch.second.try_recv()) out.push_back(*e);
    EXPECT_EQ(out.size(), r.forwarded ? 1u : 0u);
  }
}

// A file someone else saves a moment after the program wrote it is theirs, even while the
// program's entry is young and the debouncer saw both changes as one: what decides is whether
// the file is still the version the program wrote.
TEST_F(FilterFixture, AnotherVersionSavedWithinTheWindowIsForwarded) {
  fs::path file = vault / "folders" / "capture.md";
  struct Row {
    const char* what;
    std::function<void()> after_own_write;
    bool forwarded;
  };
  const Row rows[] = {
      {"left as the program wrote it", [] {}, false},
      {"saved again by an editor, longer",
       [&] { testing::write_file(file, "x and the editor's line\n"); }, true},
      {"replaced whole by an editor's own rename",
       [&] {
         // One byte, just like the program's "x", so the size alone cannot tell this version from
         // the written one.
         testing::write_file(vault / "folders" / "capture.md.editor", "y");
         fs::rename(vault / "folders" / "capture.md.editor", file);
       },
       true},
      {"deleted (forwarded as removed)", [&] { fs::remove(file); }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    clock.advance(5s);  // earlier rows' entries are stale
    ASSERT_TRUE(atomic_write(file, "x", &registry));
    r.after_own_write();
    clock.advance(600ms);
    EXPECT_EQ(run({file}).size(), r.forwarded ? 1u : 0u);
  }
}

TEST_F(FilterFixture, NeverIndexedNamesAreExactAndCaseSensitive) {
  // Whole path components are compared, at any depth. "node_modules2" merely begins like an
  // ignored name and ".GIT" differs in case, so both pass. None of these files exists on disk,
  // which does not keep the two from being forwarded.
  auto out = run({vault / ".git" / "HEAD", vault / ".vellumio" / "rename-txn" / "m.json",
                  vault / "a" / "node_modules" / "x.md", vault / "b" / ".obsidian" / "y.md",
                  vault / ".trash" / "z.md", vault / ".GIT" / "kept.md",
                  vault / "node_modules2" / "kept.md"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].path, vault / ".GIT" / "kept.md");
  EXPECT_EQ(out[1].path, vault / "node_modules2" / "kept.md");
}

TEST_F(FilterFixture, DeletedFileIsForwardedAsRemoved) {
  auto out = run({vault / "gone.md"});
  ASSERT_EQ(out.size(), 1u);
  // The event's kind is the same "any" as for a change; the removed flag follows from the file
  // being absent when the filter runs.
  EXPECT_TRUE(out[0].removed);
}

TEST_F(FilterFixture, WatcherErrorLogsOneWarning) {
  // In place before the call, so that it can catch the warning.
  log::CaptureSink logs;
  filter_vault_events(DebounceResult(WatcherError{"inotify limit"}), ".vellumio", &registry,
                      ch.first);
  EXPECT_FALSE(ch.second.try_recv());
  EXPECT_EQ(logs.count("[vault::watcher] notify error: inotify limit"), 1u);
}

TEST_F(FilterFixture, ClosedRefresherDropsSilently) {
  auto [tx, rx] = unbounded_channel<VaultEvent>();
  { auto drop = std::move(rx); }
  filter_vault_events(DebounceResult(std::vector<DebouncedEvent>{{vault / "a.md"}}), ".vellumio",
                      &registry, tx);
  // There is nothing left to observe once the receiver is destroyed. The check is that the call
  // returns at all, without throwing or blocking on the dead channel.
  SUCCEED();
}

}  // namespace
}  // namespace vellumio::vault
