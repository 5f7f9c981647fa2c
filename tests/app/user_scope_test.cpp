// The user scope at start-up: who is signed in, the slug, and the vault watcher bound to the
// active scope (with a fake watcher factory, and once with the real watcher).
#include "startup/user_scope.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dispatch_fixture.h"
#include "portable/portable.h"
#include "scope_rebind/scope_rebind.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/atomic.h"
#include "util/log.h"

namespace vellumio::startup {
namespace {
using namespace vellumio::scope_rebind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vellumio::testing::eventually;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The active slug and the portable data folder are process-wide, so they are reset around each
// test. A slug left behind would make init_user_scope do nothing in the next one.
class UserScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::clear_active_user_slug();
    // Sends the non-portable data folder into the temporary folder, away from the real home
    // directory.
    setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    portable::set_portable_data_dir(std::nullopt);
    portable::clear_active_user_slug();
  }
  TempDir tmp_;
};

// In portable mode a non-empty session user id wins, then the auth-token members are searched; in
// store mode the session alone counts. Whatever yields no id ends as "anon". The "{oops" case
// shows that a broken member stops the search: the valid "abc" in the next member is not used.
TEST_F(UserScopeTest, SlugFromTheAuthStore) {
  const std::string abc = portable::user_slug_for("abc");
  // The member's value is itself a string of JSON, so the id appears only after a second parse.
  // This is a bare member; the cases add the braces around it.
  const char* sb_string = R"("sb-x-auth-token":"{\"user\":{\"id\":\"abc\"}}")";
  struct Case {
    const char* name;
    bool portable;
    std::string file;  // empty: no file
    std::string slug;
  };
  const Case cases[] = {
      {"no file, portable", true, "", "anon"},
      {"no file, store", false, "", "anon"},
      {"portable: session without id, member string with an id", true,
       std::string(R"({"vellumio_session":{"access_token":"t"},)") + sb_string + "}", abc},
      {"portable: a member that is not JSON ends the search", true,
       R"({"sb-a-auth-token":"{oops","sb-b-auth-token":{"user":{"id":"abc"}}})", "anon"},
      {"portable: empty user id falls through to the members", true,
       std::string(R"({"vellumio_session":{"user_id":""},)") + sb_string + "}", abc},
      {"store: the session's user id", false, R"({"vellumio_session":{"user_id":"abc"}})", abc},
      {"store: members are ignored", false, std::string("{") + sb_string + "}", "anon"},
      {"store: empty user id", false,
       std::string(R"({"vellumio_session":{"user_id":""},)") + sb_string + "}", "anon"},
      {"store: not an object", false, "[]", "anon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::path base;
    if (c.portable) {
      base = root / "Data";
      portable::set_portable_data_dir(base);
    } else {
      setenv("XDG_DATA_HOME", root.path().c_str(), 1);
      // An earlier portable case leaves its folder set, and that would win over the variable set
      // above.
      portable::set_portable_data_dir(std::nullopt);
      base = root / "com.vellumio.desktop";
    }
    if (!c.file.empty()) write_file(base / "supabase-auth.json", c.file);
    // The previous round has set a slug, and init_user_scope acts only while there is none.
    portable::clear_active_user_slug();
    log::CaptureSink sink;
    init_user_scope();
    EXPECT_EQ(portable::active_user_slug(), c.slug);
    EXPECT_TRUE(sink.contains(log::Level::info, "[scope] user slug = " + c.slug));
    // The folder is created for "anon" as well, not just for a signed-in user.
    EXPECT_TRUE(fs::is_directory(base / "users" / c.slug));
  }
}

TEST_F(UserScopeTest, RunsOnlyWhileNoSlugIsSet) {
  portable::set_portable_data_dir(tmp_ / "Data");
  write_file(tmp_ / "Data" / "supabase-auth.json", R"({"vellumio_session":{"user_id":"abc"}})");
  write_file(tmp_ / "Data" / "meetings.db", "db");
  // The store names user "abc", so a slug that is still "anon" afterwards shows the file was not
  // consulted. The meetings.db at the old place checks likewise that no move of legacy data was
  // started.
  portable::set_current_user_slug("anon");
  log::CaptureSink sink;
  init_user_scope();
  EXPECT_EQ(portable::current_user_slug(), "anon");
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_TRUE(fs::exists(tmp_ / "Data" / "meetings.db"));
}

TEST_F(UserScopeTest, AFailedLegacyMoveStillSetsTheSlug) {
  portable::set_portable_data_dir(tmp_ / "Data");
  // A plain file named "users" makes creating a folder below it fail, which breaks the move
  // without touching permissions.
  write_file(tmp_ / "Data" / "users", "a file where the folder belongs");
  log::CaptureSink sink;
  init_user_scope();
  EXPECT_EQ(portable::active_user_slug(), "anon");
  EXPECT_TRUE(sink.contains(log::Level::warn, "[scope] legacy data migration failed: create "));
  EXPECT_TRUE(sink.contains(log::Level::info, "[scope] user slug = anon"));
}

// Counts the watchers alive; records every refresher it was asked to start.
class FakeWatcherFactory : public VaultWatcherFactory {
 public:
  // Ties the count to object lifetime: it rises on construction and falls on destruction. It
  // refers to the factory's counter, so the factory must outlive the watchers.
  struct Counted : platform::FileWatcher {
    explicit Counted(std::atomic<int>& n) : live(n) { ++live; }
    ~Counted() override { --live; }
    std::atomic<int>& live;
  };
  struct Spawned {
    fs::path vault, cache;
    CancellationToken token;
  };

  std::atomic<int> live{0};
  std::optional<std::string> failure;
  std::vector<Spawned> spawned;

  Result<Started> create_vault_watcher(const fs::path&,
                                       std::shared_ptr<SelfWriteRegistry>) override {
    // Fails before a watcher exists, so a refused start leaves the live count as it was.
    if (failure) return fail(Error(*failure));
    vault::cache::VaultWatcher w;
    w.watcher = std::make_unique<Counted>(live);
    // The sender is gone when this function returns, so no event can ever arrive; the tests look
    // at start and stop, not at event handling.
    auto [tx, rx] = unbounded_channel<vault::VaultEvent>();
    return Started{std::move(w), std::move(rx)};
  }
  void spawn_refresher(Receiver<vault::VaultEvent>, fs::path vault, fs::path cache,
                       CancellationToken token) override {
    // The kept token shares its state with the one the runtime holds, so a test can see here that
    // the runtime has cancelled it.
    spawned.push_back({std::move(vault), std::move(cache), std::move(token)});
  }
};

class RebindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scope is resolved anew on each start, so flipping resolvable_ between two calls is
    // enough to make the second one fail.
    runtime_ = std::make_shared<VaultRuntime>(factory_, [this]() -> Result<fs::path> {
      if (!resolvable_) return fail(Error("unknown path: no home"));
      return tmp_.path() / "users" / "anon";
    });
  }
  // Takes token_mutex itself, so it must not be called while the test holds that lock.
  bool token_live() {
    std::lock_guard lock(runtime_->token_mutex);
    return runtime_->token && !runtime_->token->is_cancelled();
  }
  bool watcher_held() {
    std::lock_guard lock(runtime_->watcher_mutex);
    return runtime_->watcher.has_value();
  }

  TempDir tmp_;
  bool resolvable_ = true;
  std::shared_ptr<FakeWatcherFactory> factory_ = std::make_shared<FakeWatcherFactory>();
  std::shared_ptr<VaultRuntime> runtime_;
  app::testing::AppFixture fx_;
};

// The second start replaces the first: its token is cancelled and its watcher destroyed, leaving
// one alive out of two spawned.
TEST_F(RebindTest, TwoCallsLeaveOneWatcherAndOneLiveToken) {
  fx_.app.manage(runtime_);
  auto registry = std::make_shared<SelfWriteRegistry>();
  start_vault_watcher(fx_.app, registry);
  start_vault_watcher(fx_.app, registry);
  ASSERT_EQ(factory_->spawned.size(), 2u);
  EXPECT_TRUE(factory_->spawned[0].token.is_cancelled());
  EXPECT_FALSE(factory_->spawned[1].token.is_cancelled());
  EXPECT_EQ(factory_->live.load(), 1);
  EXPECT_TRUE(watcher_held());
  {
    std::lock_guard lock(runtime_->token_mutex);
    ASSERT_TRUE(runtime_->token);
    // Checks identity, not just that some live token is held: the runtime must keep the one given
    // to the second refresher, or a later stop would cancel nothing.
    EXPECT_TRUE(runtime_->token->same_as(factory_->spawned[1].token));
  }
  EXPECT_EQ(factory_->spawned[1].vault, tmp_ / "users" / "anon" / "vault");
  EXPECT_EQ(factory_->spawned[1].cache, tmp_ / "users" / "anon" / "cache");
}

TEST_F(RebindTest, FailuresStopTheOldWatcherAndStartNothing) {
  fx_.app.manage(runtime_);
  struct Case {
    const char* name;
    bool resolvable;
    std::optional<std::string> failure;
    std::string warning;
  };
  const Case cases[] = {
      {"scope", false, std::nullopt,
       "[scope] could not resolve vault/cache root; watcher not started"},
      {"factory", true, "No such file or directory (os error 2)",
       "[vault] spawn_watcher failed: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round begins with a working watcher, so the failing start has something to stop. The
    // settings left by the previous case have to be undone first.
    resolvable_ = true;
    factory_->failure.reset();
    start_vault_watcher(fx_.app, nullptr);
    ASSERT_TRUE(token_live());
    size_t before = factory_->spawned.size();

    resolvable_ = c.resolvable;
    factory_->failure = c.failure;
    log::CaptureSink sink;
    start_vault_watcher(fx_.app, nullptr);
    EXPECT_TRUE(sink.contains(log::Level::warn, c.warning));
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0].target, "vellumio_app_lib::scope_rebind");
    EXPECT_EQ(factory_->spawned.size(), before);
    // The spawn count has not changed, so the last entry is still the good start from this round,
    // and its token must now be cancelled.
    EXPECT_TRUE(factory_->spawned.back().token.is_cancelled());
    EXPECT_EQ(factory_->live.load(), 0);
    EXPECT_FALSE(watcher_held());
    std::lock_guard lock(runtime_->token_mutex);
    EXPECT_FALSE(runtime_->token.has_value());
  }
}

// The fixture makes a runtime, but this test does not hand it to the app, so the start has nothing
// to work with and must not touch the factory.
TEST_F(RebindTest, WithoutVaultRuntimeOnlyTheWarning) {
  log::CaptureSink sink;
  start_vault_watcher(fx_.app, nullptr);
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].text, "[scope] VaultRuntime is not managed; watcher not started");
  EXPECT_TRUE(factory_->spawned.empty());
}

// The real watcher: after a sign-in moves the scope, edits in the new vault reach the new cache
// and the old vault is no longer watched.
TEST(RealRebind, EditsFollowTheActiveScope) {
  TempDir tmp;
  fs::path scope = tmp / "users" / "anon";
  // Captures scope by reference, so the assignment between the two starts is what moves the
  // runtime to the new user.
  auto runtime = std::make_shared<VaultRuntime>(real_vault_watcher_factory(),
                                                [&]() -> Result<fs::path> { return scope; });
  app::testing::AppFixture fx;
  fx.app.manage(runtime);
  const fs::path old_scope = tmp / "users" / "anon";
  const fs::path new_scope = tmp / "users" / "signed-in";
  // Both trees exist before the first start, so the later writes are changes inside folders that
  // are already there.
  for (const auto& s : {old_scope, new_scope}) {
    fs::create_directories(s / "vault" / "people");
    fs::create_directories(s / "cache");
  }
  auto registry = std::make_shared<SelfWriteRegistry>();
  start_vault_watcher(fx.app, registry);
  scope = new_scope;
  start_vault_watcher(fx.app, registry);

  const std::string person =
      "---\nslug: ada\nschema_version: 1\nname: Ada\nemails: []\n"
      "created_at: 2026-01-01T00:00:00+00:00\nupdated_at: 2026-01-02T00:00:00+00:00\n---\n";
  // Both vaults get the same file, so the only thing that can tell the two caches apart is which
  // vault is being watched.
  write_file(old_scope / "vault" / "people" / "ada.md", person);
  write_file(new_scope / "vault" / "people" / "ada.md", person);
  // The index in the new cache comes first as proof that the watcher works; without it, the
  // missing old index below would prove nothing.
  EXPECT_TRUE(eventually([&] { return fs::exists(new_scope / "cache" / "people-index.json"); }));
  std::this_thread::sleep_for(2s);  // time enough for a watcher still on the old vault
  EXPECT_FALSE(fs::exists(old_scope / "cache" / "people-index.json"));
}

}  // namespace
}  // namespace vellumio::startup
