// What every share command has in common: slugs, link ids, expiry, the public URL, the rules
// over the share-link store, the listing records, and the storage client (against s3rver).
#include "share/registry/share_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "support/http_stand_in.h"
#include "support/s3rver.h"
#include "support/temp_dir.h"
#include "sync/s3_client/s3_client.h"
#include "util/crypto.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::share {
namespace {

namespace fs = std::filesystem;
using vault::ShareEntry;
using vault::ShareKind;

// Sets an environment variable for the length of a scope, then restores it.
class ScopedEnv {
 public:
  // The old value is copied into a string before set() runs, because the pointer from getenv may
  // stop being valid once the variable changes. The name is kept as a bare pointer, so it must
  // outlive the object; the tests here pass string literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // An empty old_ means the variable did not exist before, so it is removed again instead of being
  // left behind as an empty string.
  ~ScopedEnv() { set(old_); }
  // A copy would restore the variable a second time, at whatever moment the copy died.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value)
      setenv(name_, value->c_str(), 1);
    else
      unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Gives the eight bytes of a number, lowest byte first, whatever the machine's own byte order:
// le(5) is the byte 05 followed by seven zero bytes.
std::string le(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = char(uint8_t(v >> (8 * i)));
  return s;
}

// Leaves revoked_at and the include flags at their defaults, so a test sets them only when they
// matter. The fixed link id, object key and creation time reappear literally in the JSON that the
// listing test expects.
ShareEntry entry(ShareKind kind, std::string target, std::optional<std::string> expires_at) {
  ShareEntry e;
  e.kind = kind;
  e.target_id = std::move(target);
  e.link_id = "share-1-0";
  e.object_key = "shared/abc.md";
  e.created_at = "2025-01-01T00:00:00+00:00";
  e.expires_at = std::move(expires_at);
  return e;
}

TEST(ShareSlug, TwelveHexDigitsOfTheDigestAndANewCounterValueEachTime) {
  FakeClock clock;  // never advanced: every call sees the same nanosecond
  // Starting at 5 makes the counter's part visible: the first slug uses 5, the second 6, and 7 is
  // left for the next caller.
  std::atomic<uint64_t> counter{5};
  const int64_t nanos = 1'700'000'000'000'000'000;
  const std::string first = new_share_slug("sess-1", counter, clock);
  const std::string second = new_share_slug("sess-1", counter, clock);
  EXPECT_NE(first, second);
  EXPECT_EQ(counter.load(), 7u);
  for (const std::string& slug : {first, second})
    EXPECT_TRUE(std::regex_match(slug, std::regex("[0-9a-f]{12}"))) << slug;
  // The digest covers the session id, then the time and the counter as eight bytes each, and the
  // slug is its first 12 hex digits. The clock stands still, so the counter alone keeps the two
  // slugs apart.
  EXPECT_EQ(first, crypto::sha256_hex("sess-1" + le(nanos) + le(5)).substr(0, 12));
  EXPECT_EQ(second, crypto::sha256_hex("sess-1" + le(nanos) + le(6)).substr(0, 12));
}

TEST(ShareLinkId, PrefixNanosecondsAndCounter) {
  FakeClock clock;
  std::atomic<uint64_t> counter{0};
  EXPECT_EQ(new_share_link_id(kMeetingLinkPrefix, counter, clock), "share-1700000000000000000-0");
  EXPECT_EQ(new_share_link_id(kMeetingLinkPrefix, counter, clock), "share-1700000000000000000-1");
  // Ten seconds before the epoch is written as 0, so no minus sign gets into the id. The counter
  // goes on to 2 although the prefix has changed, since it belongs to the caller and not to the
  // prefix.
  clock.set_wall(Clock::Wall(std::chrono::seconds(-10)));
  EXPECT_EQ(new_share_link_id(kNoteLinkPrefix, counter, clock), "nshare-0-2");
  // The slug and the link id of one link each take their own value of the side's counter.
  (void)new_share_slug("n", note_share_counter(), clock);
  // The note counter is shared by the whole process, so its value is read here instead of assumed.
  // The next id must end in exactly that value, which shows that the id takes the value before the
  // increase.
  const uint64_t next = note_share_counter().load();
  EXPECT_TRUE(new_share_link_id(kNoteLinkPrefix, note_share_counter(), clock)
                  .ends_with("-" + std::to_string(next)));
}

TEST(ShareBaseUrl, ExactlyOneSlashBeforeShare) {
  for (const char* api : {"http://127.0.0.1:9", "http://127.0.0.1:9/", "http://127.0.0.1:9//"}) {
    ScopedEnv env("VELLUMIO_API_URL", api);
    EXPECT_EQ(share_base_url(), "http://127.0.0.1:9/share") << api;
    EXPECT_EQ(share_url("0123456789ab"), "http://127.0.0.1:9/share/0123456789ab") << api;
  }
  // With the variable removed a built-in address applies. Only its shape is checked, so that
  // address can change without breaking this test.
  ScopedEnv unset("VELLUMIO_API_URL", std::nullopt);
  EXPECT_TRUE(share_base_url().ends_with("/share"));
  EXPECT_EQ(share_base_url().find("//share"), std::string::npos);
}

TEST(ShareExpiry, DaysFromTheClockOrAnError) {
  FakeClock clock;
  const int64_t now = 1'700'000'000;
  // Turns a timestamp back into whole Unix seconds. An absent value becomes an empty string, which
  // does not parse, so the check fails with a readable message and the helper returns 0.
  auto at = [](const std::optional<std::string>& text) {
    auto tp = time::parse_rfc3339(text.value_or(""));
    EXPECT_TRUE(tp) << text.value_or("<none>");
    return tp ? std::chrono::floor<std::chrono::seconds>(tp->time_since_epoch()).count() : 0;
  };
  // The result has two layers: the outer one says whether the call succeeded, the inner one
  // whether there is an expiry. No day count is a success that holds nothing, not an error.
  auto none = share_expiry(std::nullopt, clock);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto week = share_expiry(7, clock);
  ASSERT_TRUE(week);
  // The fake clock stands at 2023-11-14T22:13:20 UTC; seven days of 86,400 seconds add 604,800 and
  // keep the time of day.
  EXPECT_EQ(*week, "2023-11-21T22:13:20+00:00");
  EXPECT_EQ(at(*week), now + 604'800);
  // A negative count is accepted and gives a moment already past, so the range check below is
  // about what can be represented, not about the sign.
  auto past = share_expiry(-1, clock);
  ASSERT_TRUE(past);
  EXPECT_EQ(at(*past), now - 86'400);
  // Zero days is the present moment. An error would collapse to an empty optional here and so
  // could not equal the clock's text.
  EXPECT_EQ(share_expiry(0, clock).value_or(std::nullopt), share_now(clock));

  // The first three overflow 64 bits as soon as days become seconds. 200,000 days is only
  // 17,280,000,000 seconds, which fits, but as nanoseconds it is about 1.7e19, beyond the signed
  // limit of about 9.2e18.
  for (int64_t days : {int64_t(1'000'000'000'000'000), INT64_MAX, INT64_MIN, int64_t(200'000)}) {
    auto refused = share_expiry(days, clock);
    ASSERT_FALSE(refused) << days;
    EXPECT_EQ(refused.error().message(), "expires_in_days out of range: " + std::to_string(days));
  }
}

TEST(ShareActivity, KindRevocationExpiryAndTarget) {
  FakeClock clock;
  const std::string now = share_now(clock);
  // The clock moves only after now has been taken. Every case is judged against that saved text,
  // so the later time serves purely as an expiry one second ahead.
  clock.advance(std::chrono::seconds(1));
  const std::string second_later = share_now(clock);
  ShareEntry revoked = entry(ShareKind::kSession, "s1", std::nullopt);
  revoked.revoked_at = now;
  // An empty target accepts an entry of the right kind whatever it points at; a given one must
  // match. An expiry equal to now already counts as expired, so the link is active only while its
  // expiry lies strictly ahead.
  struct Case {
    const char* name;
    ShareEntry e;
    ShareKind kind;
    std::optional<std::string> target;
    bool active;
  } cases[] = {
      {"expires now", entry(ShareKind::kSession, "s1", now), ShareKind::kSession, {}, false},
      {"expires a second later",
       entry(ShareKind::kSession, "s1", second_later),
       ShareKind::kSession,
       {},
       true},
      {"expires a fraction later",
       entry(ShareKind::kSession, "s1", "2023-11-14T22:13:20.5+00:00"),
       ShareKind::kSession,
       {},
       true},
      {"expired",
       entry(ShareKind::kSession, "s1", "2023-11-14T22:13:19+00:00"),
       ShareKind::kSession,
       {},
       false},
      {"never expires",
       entry(ShareKind::kSession, "s1", std::nullopt),
       ShareKind::kSession,
       {},
       true},
      {"revoked", revoked, ShareKind::kSession, {}, false},
      {"other kind", entry(ShareKind::kNote, "s1", std::nullopt), ShareKind::kSession, {}, false},
      {"its target", entry(ShareKind::kNote, "n1", std::nullopt), ShareKind::kNote, "n1", true},
      {"other target", entry(ShareKind::kNote, "n1", std::nullopt), ShareKind::kNote, "n2", false},
  };
  // The cases above spell out times around 22:13:20 by hand. If the fake clock's start changed,
  // this stops the test before they give misleading results.
  ASSERT_EQ(now, "2023-11-14T22:13:20+00:00");
  for (const Case& c : cases)
    EXPECT_EQ(is_active_share_entry(c.e, c.kind, c.target, now), c.active) << c.name;
}

TEST(ShareListing, MissingFlagsAndMemberOrder) {
  ShareEntry e = entry(ShareKind::kSession, "sess-1", std::nullopt);
  // No flags are recorded on this entry, so the listing fills in defaults: the six text parts on,
  // audio, video and chapters off. The ordered JSON type keeps members in the order they were
  // added, where the plain one would sort them by name.
  const nlohmann::ordered_json listed = share_link_from_entry("abc", e);
  EXPECT_EQ(listed.dump(),
            R"({"id":"share-1-0","session_id":"sess-1","slug":"abc","object_key":"shared/abc.md",)"
            R"("include_summary":true,"include_transcript":true,"include_notes":true,)"
            R"("include_actions":true,"include_decisions":true,"include_speakers":true,)"
            R"("include_audio":false,"include_video":false,"include_chapters":false,)"
            R"("expires_at":null,"created_at":"2025-01-01T00:00:00+00:00","revoked_at":null})");
  // Recorded flags are listed as recorded.
  e.include = {false, false, false, false, false, false, true, true, true};
  e.expires_at = "2026-01-01T00:00:00+00:00";
  const ShareLink link = share_link_from_entry("abc", e);
  // The recorded flags are the exact reverse of the defaults, so a default that overrode a
  // recorded value would show in either direction.
  EXPECT_FALSE(link.include_summary || link.include_speakers);
  EXPECT_TRUE(link.include_audio && link.include_video && link.include_chapters);
  EXPECT_EQ(link.expires_at, e.expires_at);

  // A note's listing names its target note_id and carries no include flags at all.
  const nlohmann::ordered_json note =
      note_share_link_from_entry("n", entry(ShareKind::kNote, "note-1", std::nullopt));
  EXPECT_EQ(note.dump(),
            R"({"id":"share-1-0","note_id":"note-1","slug":"n","object_key":"shared/abc.md",)"
            R"("expires_at":null,"created_at":"2025-01-01T00:00:00+00:00","revoked_at":null})");
}

// Each test gets its own temporary folder and clock. The cache folder inside it is only a path at
// first, so tests that begin with an insert rely on the insert to create it.
class ShareStoreTest : public ::testing::Test {
 protected:
  fs::path cache() const { return tmp_.path() / "cache"; }
  fs::path file() const { return cache() / vault::kShareLinksFile; }
  testing::TempDir tmp_;
  FakeClock clock_;
};

TEST_F(ShareStoreTest, FindAndRevoke) {
  ASSERT_TRUE(vault::insert_share_entry(cache(), "abc", entry(ShareKind::kSession, "s1", {})));
  auto found = find_share_entry(cache(), "abc");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->target_id, "s1");
  // An unknown slug is a successful lookup with nothing in it, which callers must tell apart from
  // a store that could not be read.
  auto missing = find_share_entry(cache(), "nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(mark_share_revoked(cache(), "abc", clock_));
  clock_.advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(mark_share_revoked(cache(), "abc", clock_));  // a later revocation replaces it
  found = find_share_entry(cache(), "abc");
  ASSERT_TRUE(found && *found);
  // The second revocation comes 1.5 seconds after 22:13:20, and the fraction is written with three
  // digits.
  EXPECT_EQ((*found)->revoked_at, "2023-11-14T22:13:21.500+00:00");
}

TEST_F(ShareStoreTest, RevokingAnUnknownSlugRewritesTheStoreUnchanged) {
  ASSERT_TRUE(vault::insert_share_entry(cache(), "abc", entry(ShareKind::kSession, "s1", {})));
  const std::string before = testing::read_file(file());
  // Revoking a slug that is not there reports success. The comparison is byte for byte, so a
  // rewrite must format the store just as the insert did.
  ASSERT_TRUE(mark_share_revoked(cache(), "nope", clock_));
  EXPECT_EQ(testing::read_file(file()), before);
}

TEST_F(ShareStoreTest, AStoreThatCannotBeReadIsTheError) {
  fs::create_directories(file());  // a folder where the file should be
  auto found = find_share_entry(cache(), "abc");
  // The path exists but has no readable content, so both lookup and revocation must fail; taking
  // it for an empty store would hide every link.
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "read share-links.json");
  auto revoked = mark_share_revoked(cache(), "abc", clock_);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().message(), "read share-links.json");
}

TEST_F(ShareStoreTest, RevocationsAndInsertsRunningTogetherLoseNothing) {
  constexpr int kLinks = 8;
  // The old links are stored before any thread starts, so each revocation is sure to find its
  // entry.
  for (int i = 0; i < kLinks; ++i)
    ASSERT_TRUE(vault::insert_share_entry(cache(), "old" + std::to_string(i),
                                          entry(ShareKind::kSession, "s", {})));
  std::vector<std::thread> threads;
  for (int i = 0; i < kLinks; ++i) {
    // The index is captured by value, because the loop moves on while the thread may not have
    // started yet. Each insert and each revocation changes the same store file, so if two
    // overlapped unguarded, the later write would drop the earlier one's change.
    threads.emplace_back([&, i] {
      EXPECT_TRUE(vault::insert_share_entry(cache(), "new" + std::to_string(i),
                                            entry(ShareKind::kNote, "n", {})));
    });
    threads.emplace_back(
        [&, i] { EXPECT_TRUE(mark_share_revoked(cache(), "old" + std::to_string(i), clock_)); });
  }
  for (auto& t : threads) t.join();
  auto links = vault::load_share_links(cache());
  ASSERT_TRUE(links);
  // Eight old links and eight new ones must all be there: 16 entries.
  ASSERT_EQ(links->by_token.size(), size_t(2 * kLinks));
  for (int i = 0; i < kLinks; ++i) {
    EXPECT_TRUE(links->by_token.at("old" + std::to_string(i)).revoked_at) << i;
    EXPECT_TRUE(links->by_token.contains("new" + std::to_string(i))) << i;
  }
}

TEST(ShareCacheRoot, TheCacheFolderOfTheUserScope) {
  testing::TempDir home;
  // Points the data folder at a temporary one, so the lookup does not depend on the real user's
  // files.
  ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  auto root = share_cache_root();
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->filename(), "cache");
  EXPECT_EQ(root->parent_path().parent_path().filename(), "users");
}

// The storage client of a share command, over a managed account service whose cloud is a
// loopback stand-in.
class ShareClientTest : public ::testing::Test {
 protected:
  // Builds the service and hands it to the app, where share_s3_client looks for it. The returned
  // pointer lets a test change the session of that same service later.
  std::shared_ptr<auth::AuthService> manage_auth(bool signed_in) {
    std::optional<auth::AuthSession> session;
    if (signed_in)
      session = auth::AuthSession{"tok-1", "r1", std::nullopt,
                                  auth::UserInfo{"u1", "u@example.org", "U", {}, "email"}};
    auto service = std::make_shared<auth::AuthService>(nullptr, nullptr, std::move(session),
                                                       auth::make_refresh_client());
    app_.manage(service);
    return service;
  }
  static std::string credentials(const std::string& endpoint) {
    return nlohmann::json{{"endpoint", endpoint},
                          {"bucket", testing::S3rver::kBucket},
                          {"region", "us-east-1"},
                          {"access_key_id", testing::S3rver::kAccessKey},
                          {"secret_access_key", testing::S3rver::kSecretKey},
                          {"session_token", "ST"},
                          {"expires_at", 0}}
        .dump();
  }

  testing::TempDir tmp_;
  testing::HttpStandIn cloud_;
  ScopedEnv api_{"VELLUMIO_API_URL", cloud_.url()};
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  app::App app_{std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1};
};

TEST_F(ShareClientTest, Refusals) {
  auto missing = share_s3_client(app_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Auth service not available");

  auto service = manage_auth(false);
  auto signed_out = share_s3_client(app_);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(), "Not signed in");
  // Being signed out is noticed locally, before any request leaves for the account service.
  EXPECT_TRUE(cloud_.requests().empty());

  service->replace_session(
      auth::AuthSession{"tok-1", std::nullopt, std::nullopt, {"u1", {}, {}, {}, {}}});
  // The scripted failure's status, reason and body must all reach the caller's message, behind the
  // share command's own prefix.
  cloud_.push(testing::ScriptedResponse::text(500, "down"));
  auto refused = share_s3_client(app_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Failed to get storage credentials: Storage credentials request failed (500 Internal "
            "Server Error): down");
}

TEST_F(ShareClientTest, ANewClientPerCommandThatStoresAndReadsBackThroughS3rver) {
  // Without s3rver on the machine the test is skipped with the reason, not failed.
  if (auto missing = testing::S3rver::missing()) GTEST_SKIP() << *missing;
  std::string error;
  testing::S3rver server(tmp_.path() / "s3", error);
  ASSERT_TRUE(error.empty()) << error;
  manage_auth(true);
  // The endpoint is given a trailing slash on purpose; the client must still build working object
  // addresses from it. Only one answer is scripted, as only one credentials request is expected.
  cloud_.push(testing::ScriptedResponse::json(200, credentials(server.endpoint() + "/")));

  auto first = share_s3_client(app_);
  ASSERT_TRUE(first) << first.error().full_message();
  const std::string key = share_markdown_key("0123456789ab");
  // The blank lines at the end would reveal any trimming between storing and reading back.
  const std::string doc = "---\ntitle: Weekly\n---\n\n## Transcript\n\n\n";
  auto etag = (*first)->put_object(key, doc, kMarkdownContentType);
  ASSERT_TRUE(etag) << etag.error().full_message();

  // The next command builds its own client; the account service serves its cached record.
  auto second = share_s3_client(app_);
  ASSERT_TRUE(second) << second.error().full_message();
  // Both clients are alive at this point, so different addresses prove two separate objects.
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ(cloud_.requests().size(), 1u);
  auto got = (*second)->get_object(key);
  ASSERT_TRUE(got) << got.error().full_message();
  EXPECT_EQ(*got, doc);
  auto head = (*second)->head_object(key);
  ASSERT_TRUE(head && *head);
}

}  // namespace
}  // namespace vellumio::share
