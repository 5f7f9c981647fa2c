/*
 * Exercises storing, loading and removing webhook signing secrets, and turning delivery rows into
 * the JSON entries of the delivery list. The fixture joins a real meetings database in a temporary
 * folder with a fake credential store, and the secret tests pass both to the store and remove
 * functions, then look at the two sides separately: the fake's entries for what was kept, the
 * settings table for what was not. Expected keys are computed through the same slot function the
 * webhook worker's code supplies, so they depend on the fixture's own database. The delivery tests
 * feed rows by column position to the summary reader and compare serialized text, which also pins
 * down key order and nulls.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/webhooks/secrets.h"
#include "db/meeting_database.h"
#include "platform/secret_store/secret_store_fake.h"
#include "routines/webhook/sign.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands::webhooks {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;

// The case table passes this through data() as a C string, which works because the view covers a
// whole literal and the terminating zero follows it.
constexpr std::string_view kEmptySecret =
    "webhook secret must not be empty \u2014 clear it instead to send unsigned";

// Every test gets a fresh instance, so neither database rows nor fake store entries carry over
// from one test to the next.
class WebhookSecretsTest : public ::testing::Test {
 protected:
  // The lambda reads root_, so root_ has to be declared ahead of db_: members are built in
  // declaration order and destroyed in reverse, which also keeps the folder object alive until the
  // database object is gone.
  WebhookSecretsTest()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {}

  // The credential-store key of a reference.
  std::string slot(std::string_view ref) {
    // The result is dereferenced unchecked, so call this only with a reference that is known to
    // yield a key.
    return *routines::webhook::webhook_secret_slot(db_, ref);
  }

  // key → (value, updated_at) of every webhook secret row an earlier version kept in the clear.
  std::map<std::string, std::pair<std::string, std::string>> secret_rows() {
    auto conn = db_.get_connection();
    auto st = conn->prepare(
        "SELECT key, value, updated_at FROM settings WHERE key LIKE 'webhook_secret/%'");
    // Keyed by the full settings key, so the size of the map is the number of matching rows.
    std::map<std::string, std::pair<std::string, std::string>> out;
    while (*st->step()) out[st->column_text(0)] = {st->column_text(1), st->column_text(2)};
    return out;
  }

  // The ASSERT macros need a void function and return only from this helper. After a failed
  // statement the calling test is marked failed but carries on.
  void exec(std::string_view sql) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    auto r = conn->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Keep this first among the members, since the initializer of db_ uses it.
  TempDir root_;
  db::MeetingDatabase db_;
  platform::FakeSecretStore secrets_;
};

TEST_F(WebhookSecretsTest, StoreTrimsAndRefusesBlanks) {
  // The size is in bytes: 67 ASCII characters plus three UTF-8 bytes for the dash give 70, so a
  // changed or wrongly encoded dash shows up here.
  EXPECT_EQ(kEmptySecret.size(), 70u);
  struct Case {
    const char* ref;
    const char* secret;
    const char* error;  // empty: stored as "s3cret" for "wh"
  };
  // Each row varies the reference, the secret or both. The last two tell the order of the checks
  // apart: a blank reference with a good secret reports the reference, while both blank reports
  // the secret.
  const Case cases[] = {
      {"wh", " s3cret ", ""},
      {" wh ", "\ts3cret\n", ""},
      {"wh", "\u3000s3cret\u00A0", ""},  // Unicode white space is trimmed too
      {"wh", " \r\n \n", kEmptySecret.data()},
      {"wh", "", kEmptySecret.data()},
      {"  ", "s3cret", "webhook secret_ref must not be empty"},
      {"", " ", kEmptySecret.data()},  // the secret is tested first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ref '") + c.ref + "' secret '" + c.secret + "'");
    // Empties the one slot the cases can fill. Without it, the value left by an accepted case
    // would make the later refused cases fail their check for an empty store.
    ASSERT_TRUE(secrets_.remove(slot("wh")));
    Status r = store_webhook_secret(db_, secrets_, c.ref, c.secret);
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << r.error().message();
      // The whole map is compared, so a second entry under an untrimmed key such as ' wh ' would
      // fail as well as a wrong value.
      EXPECT_EQ(secrets_.entries(), (std::map<std::string, std::string>{{slot("wh"), "s3cret"}}));
      // The webhook worker reads it back under the same key.
      auto loaded = routines::webhook::load_webhook_secret(db_, secrets_, c.ref);
      // Two levels are tested: the outer one is whether the load worked, the inner one whether a
      // secret was found. The load gets the raw reference, so ' wh ' must lead it to the slot of
      // 'wh' too.
      ASSERT_TRUE(loaded && *loaded);
      EXPECT_EQ(**loaded, "s3cret");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_TRUE(secrets_.entries().empty());
    }
    // Checked for accepted and refused input alike: neither may leave a secret row in settings.
    EXPECT_TRUE(secret_rows().empty());
  }
}

TEST_F(WebhookSecretsTest, StoringAgainReplacesAndRemovingIsIdempotent) {
  ASSERT_TRUE(store_webhook_secret(db_, secrets_, "daily", "first"));
  ASSERT_TRUE(store_webhook_secret(db_, secrets_, "weekly", "other"));
  // The space before the reference and the one after the secret are both trimmed, so this replaces
  // 'first' under the existing slot and the store ends with two entries, not three.
  ASSERT_TRUE(store_webhook_secret(db_, secrets_, " daily", "second "));
  EXPECT_EQ(secrets_.entries(), (std::map<std::string, std::string>{{slot("daily"), "second"},
                                                                    {slot("weekly"), "other"}}));

  ASSERT_TRUE(remove_webhook_secret(db_, secrets_, "daily "));
  ASSERT_TRUE(remove_webhook_secret(db_, secrets_, "daily"));  // nothing left: still fine
  ASSERT_TRUE(remove_webhook_secret(db_, secrets_, "never-stored"));
  EXPECT_EQ(secrets_.entries(), (std::map<std::string, std::string>{{slot("weekly"), "other"}}));

  // A reference with nothing stored is fine to remove, but one that is blank after trimming is an
  // argument error.
  Status blank = remove_webhook_secret(db_, secrets_, " \n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "webhook secret_ref must not be empty");
}

// The secret is kept out of the meetings database: no row holds it, nor do the database's bytes
// on disk. A row an earlier version left is removed by either write.
TEST_F(WebhookSecretsTest, TheSecretIsInTheCredentialStoreAndNotInTheDatabase) {
  const std::string secret = "whsec_kept-out-of-the-db-4242";
  // These rows are planted directly with SQL, as the store function writes only to the credential
  // store.
  exec("INSERT INTO settings (key, value) VALUES ('webhook_secret/daily', 'older')");
  exec("INSERT INTO settings (key, value) VALUES ('webhook_secret/weekly', 'older')");
  ASSERT_TRUE(store_webhook_secret(db_, secrets_, "daily", secret));
  EXPECT_EQ(secrets_.entries().at(slot("daily")), secret);
  EXPECT_EQ(secret_rows().size(), 1u);  // weekly's, until it is written
  // Nothing was ever stored for weekly in the credential store, yet its old row must still go: the
  // cleanup does not depend on finding an entry there.
  ASSERT_TRUE(remove_webhook_secret(db_, secrets_, "weekly"));
  EXPECT_TRUE(secret_rows().empty());

  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  // The underscore in the secret acts as a LIKE wildcard for one character. That only widens the
  // match, so a count of zero still proves that no value contains the exact text.
  auto st = conn->prepare("SELECT count(*) FROM settings WHERE value LIKE '%' || ?1 || '%'");
  ASSERT_TRUE(st && st->bind(1, secret) && *st->step());
  EXPECT_EQ(st->column_int64(0), 0);
  // Covers the regular files directly in the folder, not in subfolders, so anything SQLite keeps
  // beside the database file is searched as well.
  for (const auto& entry : fs::directory_iterator(root_.path()))
    if (entry.is_regular_file())
      EXPECT_EQ(vellumio::testing::read_file(entry.path()).find(secret), std::string::npos)
          << entry.path();
}

// A credential store that cannot be reached fails both writes with its error and changes nothing.
TEST_F(WebhookSecretsTest, AnUnreachableStoreFailsTheWrites) {
  // Gives the failing calls something to damage: the last check finds 'first', neither replaced by
  // 'second' nor removed.
  ASSERT_TRUE(store_webhook_secret(db_, secrets_, "daily", "first"));
  secrets_.set_unreachable(true);
  Status store = store_webhook_secret(db_, secrets_, "daily", "second");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "secret store unreachable");
  Status remove = remove_webhook_secret(db_, secrets_, "daily");
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error().message(), "secret store unreachable");
  secrets_.set_unreachable(false);
  EXPECT_EQ(secrets_.entries(), (std::map<std::string, std::string>{{slot("daily"), "first"}}));
}

// With no database to reach: the store reports its argument errors first (it opens nothing
// before they pass), the removal reports the database even for a blank reference.
TEST_F(WebhookSecretsTest, UnreachableDatabase) {
  // Constructed directly instead of through init, so the failing folder lookup surfaces as an
  // error of the calls below rather than in the setup.
  const db::MeetingDatabase gone([]() -> Result<fs::path> { return fail("no data root"); });
  Status store_blank = store_webhook_secret(gone, secrets_, "wh", "  ");
  ASSERT_FALSE(store_blank);
  EXPECT_EQ(store_blank.error().message(), kEmptySecret);
  Status store = store_webhook_secret(gone, secrets_, "wh", "s3cret");
  ASSERT_FALSE(store);
  // Looks for the cause inside the message, leaving room for context around it.
  EXPECT_NE(store.error().message().find("no data root"), std::string::npos);
  EXPECT_TRUE(secrets_.entries().empty());
  Status remove_blank = remove_webhook_secret(gone, secrets_, " ");
  ASSERT_FALSE(remove_blank);
  EXPECT_NE(remove_blank.error().message().find("no data root"), std::string::npos);
}

TEST_F(WebhookSecretsTest, SecretNeverReachesALogLine) {
  // The lowest threshold lets the most detailed lines through to the sink, so it has to be set
  // before the calls under test.
  log::set_level(log::Level::trace);
  log::CaptureSink sink;
  const std::string secret = "whsec_do-not-print-4242";
  ASSERT_TRUE(store_webhook_secret(db_, secrets_, "daily", "  " + secret + "  "));
  ASSERT_TRUE(store_webhook_secret(db_, secrets_, "daily", secret));
  // A refused call is included because error paths could log their arguments too.
  EXPECT_FALSE(store_webhook_secret(db_, secrets_, "", secret));
  ASSERT_TRUE(remove_webhook_secret(db_, secrets_, "daily"));
  for (const auto& line : sink.lines()) EXPECT_EQ(line.text.find(secret), std::string::npos);
  log::set_level(log::Level::trace);  // back to the floor every test starts from
}

// The columns of the delivery list, in its order, with values given as SQL literals.
struct DeliveryRow {
  // Text values carry their own SQL quotes. That lets a case put NULL or a value of the wrong type
  // in a column by replacing a single field.
  std::string url = "'https://hooks.example.com/catch/123'";
  std::string state = "'pending'";
  std::string attempt = "0";
  std::string last_status = "NULL";
  std::string created_at = "1741080600";
  std::string delivered_at = "NULL";
};

// Builds a one-row result from literals, without a table. The reader goes by position, so the
// order must match the real list: url is column 3, state 4, attempt 5, last_status 6, created_at 9
// and delivered_at 11.
Result<WebhookDeliverySummary> read_row(db::Connection& conn, const DeliveryRow& r) {
  auto st = VL_TRY(conn.prepare(fmt::format(
      "SELECT 'd-1', 'daily', 'routine.run', {}, {}, {}, {}, NULL, NULL, {}, 1741080660, {}", r.url,
      r.state, r.attempt, r.last_status, r.created_at, r.delivered_at)));
  if (!VL_TRY(st.step())) return fail("no row");
  return WebhookDeliverySummary::from_row(st);
}

TEST(WebhookDeliverySummaryRow, HostStateAndNumbers) {
  TempDir root;
  // An empty database file is enough here, since the statements select only literals.
  auto conn = db::Connection::open(root / "t.db");
  ASSERT_TRUE(conn);
  struct Case {
    DeliveryRow row;
    std::string field;  // "host", "state", "last_status", "attempt"
    std::string want;   // the field's JSON text, or the read error's start
  };
  // The host drops user info, port, path and query but keeps IPv6 brackets, and a URL without a
  // host gives 'unknown'. States match exactly, so 'Delivered' falls back to 'failed'. A
  // last_status of 0 stays distinct from null. The error indexes are zero-based column positions.
  const Case cases[] = {
      {{.url = "'https://user:pw@hooks.example.com:8443/a/b?x=1'"},
       "host",
       R"("hooks.example.com")"},
      {{.url = "'http://[::1]:8080/hook'"}, "host", R"("[::1]")"},
      {{.url = "'not a url'"}, "host", R"("unknown")"},
      {{.url = "''"}, "host", R"("unknown")"},
      {{.url = "'file:///tmp/x'"}, "host", R"("unknown")"},
      {{.state = "'delivered'"}, "state", R"("delivered")"},
      {{.state = "'pending'"}, "state", R"("pending")"},
      {{.state = "'failed'"}, "state", R"("failed")"},
      {{.state = "'Delivered'"}, "state", R"("failed")"},
      {{.state = "'gave up'"}, "state", R"("failed")"},
      {{.last_status = "NULL"}, "last_status", "null"},
      {{.last_status = "0"}, "last_status", "0"},
      {{.last_status = "502"}, "last_status", "502"},
      {{.attempt = "6"}, "attempt", "6"},
      {{.created_at = "NULL"}, "error", "Invalid column type Null at index: 9"},
      {{.state = "NULL"}, "error", "Invalid column type Null at index: 4"},
      {{.attempt = "'two'"}, "error", "Invalid column type Text at index: 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + c.want);
    auto got = read_row(*conn, c.row);
    // 'error' is not a JSON key but marks a row whose reading must fail; the expected text is then
    // compared as a prefix.
    if (c.field == "error") {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Comparing dumped JSON keeps types apart: a string shows its quotes, while numbers and null
    // do not.
    EXPECT_EQ(json::dump(wire::to_ordered_json(*got)[c.field]), c.want);
  }
}

// The whole entry, from a row of the real table read with the delivery list's statement: keys in
// field order, no payload and no URL path.
TEST_F(WebhookSecretsTest, DeliveryListEntry) {
  // The older delivery is inserted first, so returning d-2 ahead of d-1 proves the sort by
  // created_at and not insertion order.
  exec(R"(INSERT INTO routine_deliveries (id, routine_id, event, dedup_key, url, payload, state,
            attempt, next_attempt_at, last_status, last_error, response_snippet, created_at,
            delivered_at)
          VALUES ('d-1', 'daily', 'routine.run', 'k', 'https://hooks.example.com/catch/SECRETPATH',
            '{"x":1}', 'failed', 6, 1741090000, NULL, 'connection refused', NULL, 1741080600,
            NULL),
          ('d-2', 'daily', 'meeting.ended', NULL, 'https://hooks.example.com/catch/SECRETPATH',
            '{}', 'delivered', 1, 1741080700, 200, NULL, 'ok', 1741080650, 1741080701))");
  auto conn = db_.get_connection();
  auto st = conn->prepare(
      "SELECT id, routine_id, event, url, state, attempt, last_status, last_error,\n"
      "response_snippet, created_at, next_attempt_at, delivered_at\nFROM routine_deliveries\n"
      "WHERE (?1 IS NULL OR routine_id = ?1)\nORDER BY created_at DESC\nLIMIT ?2");
  // A null first parameter switches the routine filter off, and the second one caps the list at
  // ten rows.
  ASSERT_TRUE(st && st->bind_all(std::nullopt, int64_t{10}));
  std::vector<std::string> entries;
  while (*st->step()) {
    auto s = WebhookDeliverySummary::from_row(*st);
    ASSERT_TRUE(s) << s.error().message();
    entries.push_back(json::dump(wire::to_ordered_json(*s)));
  }
  // Exact text is compared, so a reordered, added or missing key fails. Absent values must appear
  // as null rather than being left out.
  EXPECT_EQ(entries,
            (std::vector<std::string>{
                R"({"id":"d-2","routine_id":"daily","event":"meeting.ended",)"
                R"("host":"hooks.example.com","state":"delivered","attempt":1,"last_status":200,)"
                R"("last_error":null,"response_snippet":"ok","created_at":1741080650,)"
                R"("next_attempt_at":1741080700,"delivered_at":1741080701})",
                R"({"id":"d-1","routine_id":"daily","event":"routine.run",)"
                R"("host":"hooks.example.com","state":"failed","attempt":6,"last_status":null,)"
                R"("last_error":"connection refused","response_snippet":null,)"
                R"("created_at":1741080600,"next_attempt_at":1741090000,"delivered_at":null})",
            }));
}

}  // namespace
}  // namespace vellumio::commands::webhooks
