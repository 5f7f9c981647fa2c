// The refresher with a fake watcher and a fake clock: which marks a path sets, one rebuild per
// pass in the fixed order, the quiet rule of the git step, the hold-off after a failure, and a
// stop that lets the running pass finish.
#include "vault/cache/refresher/refresher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "platform/file_watcher/file_watcher_fake.h"
#include "support/temp_dir.h"
#include "util/atomic.h"
#include "util/log.h"
#include "vault/debouncer.h"

namespace vellumio::vault::cache {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

const fs::path kVault = "/v/vault";

TEST(Marks, FirstComponentDecidesWhatIsStale) {
  auto marks = [](PendingRebuilds p) { return p; };
  PendingRebuilds folders;
  folders.meetings = folders.folders = folders.search = folders.notes = folders.captures = true;
  PendingRebuilds notes;
  notes.search = notes.notes = true;
  PendingRebuilds people;
  people.people = true;
  struct Case {
    fs::path path;
    std::optional<PendingRebuilds> expected;
  };
  const Case cases[] = {
      {kVault / "folders/Work/m/index.md", folders},
      {kVault / "folders", folders},
      {kVault / "notes/a.md", notes},
      {kVault / "people/ada.md", people},
      {kVault / "AGENTS.md", marks({})},
      {kVault / ".templates/t.md", marks({})},
      {kVault / "Folders/x.md", marks({})},  // case-sensitive
      {kVault, marks({})},
      {"/v/other/folders/x.md", std::nullopt},
      {"/v/vault2/notes/a.md", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(marks_for(kVault, c.path), c.expected) << c.path;
}

// Records the steps a pass runs; a step may be made to fail.
struct Recorder {
  std::vector<std::string> calls;
  std::set<std::string> failing;
  std::mutex m;

  static const char* name(RebuildStep s) {
    static const char* const kNames[] = {"meetings", "people",   "folders",
                                         "notes",    "captures", "search"};
    return kNames[static_cast<size_t>(s)];
  }
  RefresherSteps steps() {
    return RefresherSteps{[this](RebuildStep s, const fs::path&, const fs::path&) -> Status {
                            std::lock_guard l(m);
                            calls.push_back(name(s));
                            if (failing.contains(name(s))) return fail("{} exploded", name(s));
                            return {};
                          },
                          [this](const fs::path&, const fs::path&) -> Result<size_t> {
                            std::lock_guard l(m);
                            calls.push_back("search");
                            if (failing.contains("search"))
                              return fail("creating index writer: locked");
                            return size_t{1};
                          },
                          [this](const fs::path&) {
                            std::lock_guard l(m);
                            calls.push_back("git");
                          }};
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(calls, {});
  }
};

class RefresherTest : public ::testing::Test {
 protected:
  void event(const fs::path& rel) { refresher_.on_event(VaultEvent{false, kVault / rel}); }

  FakeClock clock_;
  Recorder rec_;
  Refresher refresher_{kVault, "/v/cache", rec_.steps(), clock_};
};

TEST_F(RefresherTest, OneRebuildPerPassInTheFixedOrder) {
  for (int i = 0; i < 50; ++i) event("folders/Work/m/transcript.jsonl");
  event("people/ada.md");
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(),
              ElementsAre("meetings", "people", "folders", "notes", "captures", "search"));
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());

  event("people/ada.md");
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("people"));
  event("notes/a.md");
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("notes", "search"));
}

// The program's own change of a document: only the full-text index and the history follow it,
// whatever folder it lies in, once the own changes have been quiet for five seconds (a
// recording's transcript grows every few seconds); a path outside the vault, or one no search
// reads, changes nothing.
TEST_F(RefresherTest, AnOwnChangeReindexesTheTextOnceQuietAndIsCommitted) {
  refresher_.on_own_change(kVault / "folders/Work/plan.md");
  // It wakes a rebuild loop asleep while idle (at once: the change came before the wait).
  EXPECT_FALSE(refresher_.idle());
  std::stop_source never;
  EXPECT_TRUE(refresher_.wait_for_change(never.get_token()));
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());
  clock_.advance(4s);
  refresher_.on_own_change(kVault / "notes/a.md");  // a new change restarts the quiet period
  clock_.advance(4s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());
  clock_.advance(1s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("search", "git"));
  clock_.advance(10s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());

  // An outside change in the meantime is rebuilt at once, with the text.
  refresher_.on_own_change(kVault / "folders/Work/plan.md");
  event("notes/b.md");
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("notes", "search"));

  clock_.advance(10s);
  refresher_.run_pass();
  rec_.take();
  // A meeting's own file: the meetings index too, for the window's search to name the meeting.
  refresher_.on_own_change(kVault / "folders/Work/2026-01-01 Standup/transcript.jsonl");
  refresher_.on_own_change(kVault / "folders/Work/2026-01-01 Standup/index.md");
  clock_.advance(5s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("meetings", "search", "git"));

  refresher_.on_own_change("/elsewhere/folders/x.md");
  clock_.advance(10s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());
  EXPECT_FALSE(refresher_.last_change_at().has_value());
}

// A person page the program wrote (a speaker it named): the people lists read the people index,
// which no writer of those pages keeps, so it is rebuilt at the next pass, not after the quiet
// period; the history follows once quiet.
TEST_F(RefresherTest, AnOwnPersonPageRebuildsThePeopleIndexAtTheNextPass) {
  refresher_.on_own_change(kVault / "people/ada.md");
  EXPECT_FALSE(refresher_.idle());
  std::stop_source never;
  EXPECT_TRUE(refresher_.wait_for_change(never.get_token()));
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("people"));
  clock_.advance(5s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("git"));
  EXPECT_TRUE(refresher_.idle());
}

TEST_F(RefresherTest, GitStepRunsOnceAfterFiveQuietSeconds) {
  event("AGENTS.md");  // rebuilds nothing, still committed
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());
  clock_.advance(4900ms);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());
  event("AGENTS.md");  // a new change restarts the quiet period
  clock_.advance(4900ms);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());
  clock_.advance(100ms);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("git"));
  EXPECT_FALSE(refresher_.last_change_at().has_value());
  clock_.advance(10s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), IsEmpty());
}

TEST_F(RefresherTest, AFailedBuildIsRetriedAfterTheHoldOffAndTheRestFollows) {
  log::CaptureSink sink;
  rec_.failing = {"meetings"};
  event("folders/m/index.md");
  event("people/ada.md");
  refresher_.run_pass();
  // The failure ends the pass's rebuilds; its mark and the skipped ones are put back.
  EXPECT_THAT(rec_.take(), ElementsAre("meetings"));
  EXPECT_EQ(sink.count("[cache::refresher] rebuild failed: meetings exploded"), 1u);
  PendingRebuilds pending = refresher_.pending();
  EXPECT_TRUE(pending.meetings && pending.people && pending.search && pending.captures);

  for (int i = 0; i < 5; ++i) {  // not every 800 ms
    clock_.advance(800ms);
    refresher_.run_pass();
  }
  EXPECT_THAT(rec_.take(), IsEmpty());
  clock_.advance(30s);
  refresher_.run_pass();
  // The quiet period is long over: the burst is committed although a build keeps failing.
  EXPECT_THAT(rec_.take(), ElementsAre("meetings", "git"));
  EXPECT_EQ(sink.count("rebuild failed"), 1u);  // once per failure streak

  rec_.failing.clear();
  clock_.advance(30s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(),
              ElementsAre("meetings", "people", "folders", "notes", "captures", "search"));
  EXPECT_FALSE(refresher_.pending().any());
}

TEST_F(RefresherTest, AReindexThatFindsTheLockTakenIsRetried) {
  rec_.failing = {"search"};
  event("notes/a.md");
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("notes", "search"));
  EXPECT_TRUE(refresher_.pending().search);
  EXPECT_FALSE(refresher_.pending().notes);
  rec_.failing.clear();
  clock_.advance(31s);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("search", "git"));
}

// The rebuild loop sleeps while a pass would find nothing to do: it is idle until a change,
// stays busy while a mark or an owed commit remains, and its wait ends at once for a change
// that came before the wait, or on a stop.
TEST_F(RefresherTest, IdleUntilAChangeAndBusyUntilItsCommit) {
  EXPECT_TRUE(refresher_.idle());
  event("AGENTS.md");  // marks nothing, but its commit is owed
  EXPECT_FALSE(refresher_.idle());
  std::stop_source never;
  EXPECT_TRUE(refresher_.wait_for_change(never.get_token()));  // the change came before
  refresher_.run_pass();
  EXPECT_FALSE(refresher_.idle()) << "the commit waits for the quiet period";
  clock_.advance(kGitQuietPeriod);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("git"));
  EXPECT_TRUE(refresher_.idle());

  rec_.failing.insert("people");
  event("people/ada.md");
  clock_.advance(kGitQuietPeriod);
  refresher_.run_pass();
  EXPECT_THAT(rec_.take(), ElementsAre("people", "git"));
  EXPECT_FALSE(refresher_.idle()) << "a failed build's mark is put back for its retry";

  // Nothing since the last wait: the wait lasts until a stop, or a change from another thread.
  EXPECT_TRUE(refresher_.wait_for_change(never.get_token()));
  std::stop_source stop;
  auto stopped =
      std::async(std::launch::async, [&] { return refresher_.wait_for_change(stop.get_token()); });
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
  auto woken =
      std::async(std::launch::async, [&] { return refresher_.wait_for_change(never.get_token()); });
  event("notes/a.md");
  EXPECT_TRUE(woken.get());
}

TEST_F(RefresherTest, AStopDuringAPassFinishesItsDueCommit) {
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  RefresherSteps steps = rec_.steps();
  auto inner = steps.index;
  steps.index = [&, inner](RebuildStep s, const fs::path& v, const fs::path& c) {
    entered.set_value();
    release_future.wait();
    return inner(s, v, c);
  };
  auto refresher = std::make_shared<Refresher>(kVault, "/v/cache", steps, clock_);
  refresher->on_event(VaultEvent{false, kVault / "people/ada.md"});
  clock_.advance(6s);  // the git step is due in the first pass
  auto [sender, receiver] = unbounded_channel<VaultEvent>();
  auto tasks = std::make_unique<RefresherTasks>(refresher, std::move(receiver), std::stop_source());
  entered.get_future().wait();
  auto stopping = std::async(std::launch::async, [&] { tasks.reset(); });
  EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout);  // waits for the pass
  release.set_value();
  stopping.get();
  EXPECT_THAT(rec_.take(), ElementsAre("people", "git"));
}

TEST(Debouncer, PathsBecomeDueHalfASecondAfterTheirLastEvent) {
  FakeClock clock;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> errors;
  Debouncer debouncer(
      [&](const DebounceResult& r) {
        if (auto* e = std::get_if<WatcherError>(&r)) {
          errors.push_back(e->message);
          return;
        }
        std::vector<std::string> b;
        for (const auto& ev : std::get<std::vector<DebouncedEvent>>(r)) b.push_back(ev.path);
        batches.push_back(b);
      },
      clock);
  debouncer.add({{"/a", "/b"}, ""});
  clock.advance(300ms);
  debouncer.add({{"/a", "/c"}, ""});
  EXPECT_EQ(debouncer.deliver_due(), 0u);
  clock.advance(200ms);  // /b is due; /a and /c were touched 200 ms ago
  EXPECT_EQ(debouncer.deliver_due(), 1u);
  clock.advance(300ms);
  EXPECT_EQ(debouncer.deliver_due(), 2u);
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"/b"}, {"/a", "/c"}}));
  debouncer.add({{}, "boom"});  // errors go through at once
  EXPECT_EQ(errors, std::vector<std::string>{"boom"});
  EXPECT_EQ(debouncer.pending(), 0u);
}

// The watcher side with the fake platform watcher: what reaches the changed-path channel.
class VaultWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_vault_watcher(
        tmp_.path(), registry_,
        [this](const fs::path&,
               platform::WatchCallback cb) -> Result<std::unique_ptr<platform::FileWatcher>> {
          auto w = std::make_unique<platform::FakeFileWatcher>(std::move(cb));
          fake_ = w.get();
          return std::unique_ptr<platform::FileWatcher>(std::move(w));
        },
        clock_);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    watcher_ = std::move(made->first);
    events_ = std::move(made->second);
  }
  std::vector<fs::path> delivered() {
    clock_.advance(600ms);
    watcher_.debouncer->deliver_due();
    std::vector<fs::path> out;
    while (auto e = events_.try_recv()) out.push_back(e->path);
    return out;
  }

  testing::TempDir tmp_;
  FakeClock clock_;
  std::shared_ptr<SelfWriteRegistry> registry_ = std::make_shared<SelfWriteRegistry>(clock_);
  platform::FakeFileWatcher* fake_ = nullptr;
  VaultWatcher watcher_;
  Receiver<VaultEvent> events_;
};

TEST_F(VaultWatcherTest, IgnoredFoldersAndOwnWritesNeverReachTheRefresher) {
  const fs::path v = tmp_.path();
  fake_->inject({v / ".vellumio/x", v / ".git/index", v / "notes/.trash/a.md",
                 v / ".obsidian/w.json", v / "folders/node_modules/p.js", v / "notes/kept.md"});
  EXPECT_THAT(delivered(), ElementsAre(v / "notes/kept.md"));
  // The names count above the vault root too.
  fake_->inject({"/home/u/node_modules/vault/notes/a.md", "/home/u/.git/v/people/b.md"});
  EXPECT_THAT(delivered(), IsEmpty());

  // An own write through atomic_write: the target and its temporary sibling are ignored.
  ASSERT_TRUE(atomic_write(v / "people/ada.md", "x", registry_.get()).has_value());
  // The sibling is gone after the rename; it was recorded beside the target.
  EXPECT_EQ(registry_->size(), 2u);
  fake_->inject({v / "people/ada.md"});
  EXPECT_THAT(delivered(), IsEmpty());

  // A page created by a plain write and rewritten atomically before the batch is due: the
  // creation was seen first, so the path is forwarded and the new page reaches the indexes.
  clock_.advance(2s);
  fake_->inject({v / "folders/ideas/plan.md"});
  clock_.advance(50ms);
  ASSERT_TRUE(atomic_write(v / "folders/ideas/plan.md", "x", registry_.get()).has_value());
  fake_->inject({v / "folders/ideas/plan.md"});
  EXPECT_THAT(delivered(), ElementsAre(v / "folders/ideas/plan.md"));

  clock_.advance(2s);  // the same path written by someone else later is forwarded
  fake_->inject({v / "people/ada.md"});
  EXPECT_THAT(delivered(), ElementsAre(v / "people/ada.md"));

  // An overflow reports the error and the three top folders.
  log::CaptureSink sink;
  fake_->inject_overflow(v);
  EXPECT_THAT(delivered(), ElementsAre(v / "folders", v / "notes", v / "people"));
  EXPECT_TRUE(sink.contains(log::Level::warn, "overflowed"));
}

}  // namespace
}  // namespace vellumio::vault::cache
