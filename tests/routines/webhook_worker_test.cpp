/*
 * Runs the webhook delivery worker against a temporary database, a loopback HTTP receiver and a
 * clock that the tests move by hand. A typical test writes a routine file, inserts a pending row
 * into routine_deliveries, runs a pass, then compares the requests received with what the row now
 * says. State, attempt count and next_attempt_at in that row carry the outcome from one pass to
 * the next, so moving the clock to next_attempt_at brings on the next try. The running flag is
 * global to the process and has to be clear before a background pass can start. The last two tests
 * skip the worker and call the booking functions and the row mapping directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/connection.h"
#include "platform/secret_store/secret_store_fake.h"
#include "routines/definition.h"
#include "routines/webhook/sign.h"
#include "routines/webhook/worker.h"
#include "support/eventually.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/http/http.h"
#include "util/log.h"

namespace vellumio::routines::webhook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;

// The id and routine inside these bytes do not follow the row that carries them: row "d-0" still
// holds "d-1" here. A worker that rebuilt the body from the row instead of posting the stored
// bytes would fail the body comparisons.
constexpr std::string_view kPayload =
    R"({"data":{},"event":"meeting.ended","id":"d-1","routine":{"id":"hook","name":"Hook"},)"
    R"("timestamp":"2026-01-02T03:04:05Z"})";

// A user data folder with its meetings database, an app that manages it, a fake clock and a
// receiver on 127.0.0.1.
class WebhookWorkerTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so root_ already exists when the lambda
  // given to db_ asks for its path. The lambda captures this, so the database objects depend on
  // the fixture staying alive.
  WebhookWorkerTest()
      : app_(std::make_shared<app::HeadlessShell>(-1, -1), 4),
        db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {
    // The app manages a copy of db_ built on the same path lambda, so rows inserted through db_
    // are the ones the worker finds.
    app_.manage(std::make_shared<db::MeetingDatabase>(db_));
    // A plain pointer to the fixture's clock. The tests compare booked times with now() for exact
    // equality, which holds because the clock stands still during a pass.
    options_.clock = &clock_;
    options_.secrets = secrets_;
    // The flag outlives a single test. If it were left set, start_webhook_drain would return false
    // in the next test that calls it.
    WEBHOOK_DRAIN_RUNNING.store(false);
    // The transport's own lines too: none may show a URL's path.
    log::set_level(log::Level::debug);
  }
  // Back to the floor every test starts from.
  ~WebhookWorkerTest() override { log::set_level(log::Level::trace); }

  // Whole seconds since the epoch, the unit of the time columns, so the result can be compared
  // with next_attempt_at and delivered_at directly.
  int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch())
        .count();
  }

  // Renders a meeting-ended routine with a webhook action and stores it under its id in the vault.
  // Writing the same id again points the routine at a new URL, which the table tests rely on.
  // Without a secret_ref its deliveries go out unsigned. A failed ASSERT here leaves the helper,
  // not the calling test.
  void write_routine(const std::string& id, const std::string& url,
                     std::optional<std::string> secret_ref = std::nullopt, bool enabled = true) {
    RoutineFrontmatter fm;
    fm.id = id;
    fm.display_name = id;
    fm.enabled = enabled;
    fm.trigger.kind = TriggerKind::MeetingEnded;
    fm.action = WebhookAction{url, std::move(secret_ref), {}};
    auto text = routine_md_text(fm, "");
    ASSERT_TRUE(text) << text.error().message();
    vellumio::testing::write_file(routine_md_path(root_ / "vault", id), *text);
  }

  // Puts the row straight into the table, past whatever checks queuing would make, as pending with
  // no attempt used. Both times are absolute seconds, and a next_attempt_at equal to now() is
  // already due.
  void insert(const std::string& id, const std::string& routine_id, const std::string& url,
              int64_t next_attempt_at, int64_t created_at, std::string_view payload = kPayload) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    auto r = conn->execute(
        "INSERT INTO routine_deliveries (id, routine_id, event, dedup_key, url, payload, state, "
        "attempt, next_attempt_at, created_at) VALUES (?1, ?2, 'meeting.ended', NULL, ?3, ?4, "
        "'pending', 0, ?5, ?6)",
        id, routine_id, url, payload, next_attempt_at, created_at);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
  // row that does not map is reported and comes back as a default WebhookDelivery. Each call takes
  // its own connection, and one test calls this from the receiver's handler while a pass is
  // running.
  WebhookDelivery row(const std::string& id) {
    auto conn = db_.get_connection();
    EXPECT_TRUE(conn);
    auto st = conn->prepare(std::string("SELECT ") + std::string(DELIVERY_COLUMNS) +
                            " FROM routine_deliveries WHERE id = ?1");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, id));
    auto step = st->step();
    EXPECT_TRUE(step && *step) << id;
    auto d = webhook_delivery_from_row(*st);
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : WebhookDelivery{};
  }

  // Runs on the calling thread and returns once the posts are answered and booked, so a test can
  // read its rows straight afterwards. start_webhook_drain, by contrast, returns while the pass is
  // still running.
  void pass() { webhook_delivery_worker(app_, options_); }

  // Declared first so that it is there for db_ to use and is destroyed after the members that work
  // inside the folder.
  vellumio::testing::TempDir root_;
  FakeClock clock_;
  app::App app_;
  db::MeetingDatabase db_;
  // Shared with options_, so a failure mode switched on here takes effect in the worker's next
  // lookup.
  std::shared_ptr<platform::FakeSecretStore> secrets_ =
      std::make_shared<platform::FakeSecretStore>();
  WorkerOptions options_;
  HttpStandIn receiver_;
};

// With the default empty body, the row is expected to hold no snippet at all rather than an empty
// string.
ScriptedResponse answer(int status, std::string body = {},
                        std::string content_type = "text/plain; charset=utf-8") {
  return ScriptedResponse::text(status, std::move(body), std::move(content_type));
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One delivery per row, driven pass by pass to where it ends (or `max_passes`), the fake clock
// moved to the row's next attempt between passes.
TEST_F(WebhookWorkerTest, ScriptedReceiverTable) {
  struct Case {
    std::string name;
    std::vector<ScriptedResponse> script;
    // A ceiling, not an exact count: the loop stops as soon as the row leaves pending. Cases meant
    // to end as pending use 1 so that they stop after the first failure.
    int max_passes;
    // Expected:
    size_t posts;
    std::vector<int64_t> delays;  // next_attempt_at - now after each pass that left it pending
    WebhookDeliveryState state;
    uint32_t attempt;
    std::optional<uint16_t> last_status;
    std::optional<std::string> last_error;
    std::optional<std::string> snippet;
    // Matched as part of a log line; an empty string means that the log text is not checked.
    std::string log_line;
    // Contains "/hooks/", the text that the log check at the end of the loop searches for. A path
    // without it would make that check prove nothing.
    std::string url_path = "/hooks/abc";
  };
  std::vector<ScriptedResponse> five_500;
  // Each body is numbered so that the stored snippet shows which of the answers it came from.
  for (int i = 1; i <= 5; ++i) five_500.push_back(answer(500, "fail " + std::to_string(i)));
  auto five_then_ok = five_500;
  five_then_ok.push_back(answer(200, "ok"));
  auto six_500 = five_500;
  six_500.push_back(answer(500, "fail 6"));
  // If the redirect were followed, the receiver would count a second request; the case expects
  // exactly one.
  ScriptedResponse moved = answer(301);
  moved.headers.emplace_back("Location", "/elsewhere");
  ScriptedResponse silent;
  silent.stall = true;
  // "é" takes two bytes, so this is 600 bytes long. The 512-byte limit falls after 256 whole
  // characters, and the snippet uses all 512 bytes.
  const std::string two_byte = repeat("é", 300);
  // The leading "a" shifts the characters by one byte: 1 + 2 × 255 = 511, and the next character
  // would need bytes 512 and 513. The snippet therefore ends at 511 instead of holding half a
  // character.
  const std::string straddling = "a" + repeat("é", 300);

  // Five waits separate six attempts, and a sixth failure is final. 408, 429, 5xx and a missing
  // answer are retried, while 301, 404 and 499 fail at once. Success clears last_error but leaves
  // the snippet of the last failure: after five 500s and a 200 with body "ok", the row reads
  // status 200 and snippet "fail 5". Text in a named charset is stored as UTF-8, and each byte
  // that cannot be decoded becomes U+FFFD, which is EF BF BD in UTF-8.
  std::vector<Case> cases = {
      {"500x5 then 200",
       five_then_ok,
       10,
       6,
       {30, 120, 600, 3600, 21600},
       WebhookDeliveryState::Delivered,
       6,
       200,
       std::nullopt,
       "fail 5",
       ""},
      {"500x6",
       six_500,
       10,
       6,
       {30, 120, 600, 3600, 21600},
       WebhookDeliveryState::Failed,
       6,
       500,
       "HTTP 500",
       "fail 6",
       "hook gave up on a meeting.ended delivery after 6 attempts: HTTP 500"},
      {"404",
       {answer(404, "nope")},
       10,
       1,
       {},
       WebhookDeliveryState::Failed,
       1,
       404,
       "HTTP 404",
       "nope",
       "hook gave up on a meeting.ended delivery immediately: HTTP 404"},
      {"301 not followed",
       {moved},
       10,
       1,
       {},
       WebhookDeliveryState::Failed,
       1,
       301,
       "HTTP 301",
       std::nullopt,
       "gave up on a meeting.ended delivery immediately: HTTP 301"},
      {"408 retried",
       {answer(408), answer(200)},
       10,
       2,
       {30},
       WebhookDeliveryState::Delivered,
       2,
       200,
       std::nullopt,
       std::nullopt,
       ""},
      {"429 retried",
       {answer(429, "slow down"), answer(202)},
       10,
       2,
       {30},
       WebhookDeliveryState::Delivered,
       2,
       202,
       std::nullopt,
       "slow down",
       ""},
      {"499 not retried",
       {answer(499)},
       10,
       1,
       {},
       WebhookDeliveryState::Failed,
       1,
       499,
       "HTTP 499",
       std::nullopt,
       "immediately: HTTP 499"},
      {"204 empty body",
       {answer(204)},
       10,
       1,
       {},
       WebhookDeliveryState::Delivered,
       1,
       204,
       std::nullopt,
       std::nullopt,
       ""},
      {"503 empty body",
       {answer(503)},
       1,
       1,
       {30},
       WebhookDeliveryState::Pending,
       1,
       503,
       "HTTP 503",
       std::nullopt,
       "hook will retry a meeting.ended delivery: HTTP 503"},
      {"silent past the time-out",
       {silent},
       1,
       1,
       {30},
       WebhookDeliveryState::Pending,
       1,
       std::nullopt,
       "no response within 10s",
       std::nullopt,
       "will retry a meeting.ended delivery: no response within 10s"},
      {"300 two-byte characters",
       {answer(500, two_byte)},
       1,
       1,
       {30},
       WebhookDeliveryState::Pending,
       1,
       500,
       "HTTP 500",
       two_byte.substr(0, 512),
       ""},
      {"character straddling byte 512",
       {answer(500, straddling)},
       1,
       1,
       {30},
       WebhookDeliveryState::Pending,
       1,
       500,
       "HTTP 500",
       straddling.substr(0, 511),
       ""},
      {"charset named by the answer",
       {answer(502, "caf\xe9 \xabnon\xbb", "text/plain; charset=ISO-8859-1")},
       1,
       1,
       {30},
       WebhookDeliveryState::Pending,
       1,
       502,
       "HTTP 502",
       "café «non»",
       ""},
      {"undecodable bytes",
       {answer(500, "ok\xff\xfe!")},
       1,
       1,
       {30},
       WebhookDeliveryState::Pending,
       1,
       500,
       "HTTP 500",
       "ok\xEF\xBF\xBD\xEF\xBF\xBD!",
       ""},
  };

  // Every case gets its own receiver, so leftover answers and request counts do not carry over.
  // The database, clock and options do carry over. Rows that earlier cases left pending can come
  // due again as the clock moves, so the checks read this case's row by id and count requests at
  // its own receiver.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    HttpStandIn receiver;
    for (const auto& r : c.script) receiver.push(r);
    // Only a silent receiver waits for the time-out; shortened so the table stays quick.
    bool silent = std::any_of(c.script.begin(), c.script.end(),
                              [](const ScriptedResponse& r) { return r.stall; });
    // Set in every round, since options_ keeps the value of the case before. The silent case still
    // expects "no response within 10s" although it waits 500 ms: the message states the standard
    // time-out, not the shortened one.
    options_.post_timeout = silent ? 500ms : std::chrono::milliseconds(POST_TIMEOUT_SECONDS * 1000);
    std::string routine = "hook";
    write_routine(routine, receiver.url(c.url_path));
    std::string id = "d-" + std::to_string(i);
    insert(id, routine, receiver.url(c.url_path), now(), now());

    log::CaptureSink log;
    std::vector<int64_t> delays;
    WebhookDelivery d;
    for (int p = 0; p < c.max_passes; ++p) {
      pass();
      d = row(id);
      // Leaving the loop here keeps the clock at the time of the deciding pass, which the
      // delivered_at check below needs. For a row still pending, the delay is taken first and the
      // clock moved afterwards; the other way round every delay would be 0.
      if (d.state != WebhookDeliveryState::Pending) break;
      delays.push_back(d.next_attempt_at - now());
      clock_.set_wall(
          std::chrono::system_clock::time_point(std::chrono::seconds(d.next_attempt_at)));
    }
    EXPECT_EQ(receiver.request_count(), c.posts);
    EXPECT_EQ(delays, c.delays);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.attempt, c.attempt);
    EXPECT_EQ(d.last_status, c.last_status);
    EXPECT_EQ(d.last_error, c.last_error);
    EXPECT_EQ(d.response_snippet, c.snippet);
    // A delivery time must be present on a delivered row and absent on a pending or failed one.
    EXPECT_EQ(d.delivered_at.has_value(), c.state == WebhookDeliveryState::Delivered);
    if (d.delivered_at) EXPECT_EQ(*d.delivered_at, now());
    if (!c.log_line.empty()) EXPECT_TRUE(log.contains(c.log_line)) << c.log_line;
    // Every POST carried the stored bytes and the unsigned header set.
    for (const RecordedRequest& req : receiver.requests()) {
      EXPECT_EQ(req.method, "POST");
      EXPECT_EQ(req.target, c.url_path);
      EXPECT_EQ(req.body, kPayload);
      EXPECT_EQ(req.header("X-Vellumio-Delivery"), id);
      EXPECT_FALSE(req.has_header("X-Vellumio-Signature"));
      // libcurl can add "Expect: 100-continue" to a large POST by itself, and a receiver that does
      // not answer it delays the body.
      EXPECT_FALSE(req.has_header("Expect"));
    }
    // A catch-hook path is a credential: no log line shows it.
    for (const auto& line : log.lines())
      EXPECT_EQ(line.text.find("/hooks/"), std::string::npos) << line.text;
  }
}

// The rows are inserted directly, so the worker itself has to apply the destination rule when it
// picks them up. A refusal is final on the first pass: it uses one attempt, sets no status because
// no answer exists, and schedules no retry.
TEST_F(WebhookWorkerTest, UrlsThatBreakTheDestinationRuleAreNeverPosted) {
  struct Case {
    std::string url;
    std::string error;
    std::string host;
  } cases[] = {
      {"http://example.com/hooks/secret",
       "destination must use https (http is allowed only on localhost)", "example.com"},
      {"ftp://files.example.com/x", "destination must be an http(s) URL, got ftp",
       "files.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    write_routine("hook", c.url);
    // The URL doubles as the row's id, which keeps the two deliveries apart without another field.
    insert(c.url, "hook", c.url, now(), now());
    log::CaptureSink log;
    pass();
    WebhookDelivery d = row(c.url);
    EXPECT_EQ(d.state, WebhookDeliveryState::Failed);
    EXPECT_EQ(d.attempt, 1u);
    EXPECT_EQ(d.last_status, std::nullopt);
    EXPECT_EQ(d.last_error, c.error);
    // The warning names the host so that the destination can be recognised, but leaves out the
    // path, which may hold a credential.
    EXPECT_TRUE(log.contains(
        log::Level::warn,
        "[webhook] hook refused a meeting.ended delivery to " + c.host + ": " + c.error));
    for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("/hooks/"), std::string::npos);
  }
  EXPECT_EQ(receiver_.request_count(), 0u);
}

TEST_F(WebhookWorkerTest, TransportFailuresKeepTheToolkitsText) {
  std::string url = HttpStandIn::unreachable_url("/hooks/abc");
  write_routine("hook", url);
  insert("refused", "hook", url, now(), now());
  // Sending to the same unreachable address directly yields the expected error text, so the test
  // does not depend on the wording of the installed transport library.
  auto direct = http::send(http::Request::post(url, "x"));
  ASSERT_FALSE(direct);
  pass();
  WebhookDelivery d = row("refused");
  EXPECT_EQ(d.state, WebhookDeliveryState::Pending);
  EXPECT_EQ(d.attempt, 1u);
  EXPECT_EQ(d.last_status, std::nullopt);
  // curl's text carries how long the attempt took ("after 3 ms"), which differs from run to run.
  auto untimed = [](const std::string& text) {
    return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after N ms");
  };
  ASSERT_TRUE(d.last_error);
  EXPECT_EQ(untimed(*d.last_error), untimed(direct.error().message()));
  // The delays are indexed by the number of attempts made, so the wait after the first failure is
  // entry 1, not entry 0.
  EXPECT_EQ(d.next_attempt_at, now() + RETRY_DELAYS_SECONDS[1]);
}

TEST_F(WebhookWorkerTest, OnePassPostsTheTwentyOldestConcurrentlyUnderLease) {
  write_routine("hook", receiver_.url("/in"));
  // Rows 0..24: next_attempt_at in pairs of equal times, created_at breaking the tie backwards,
  // inserted in a shuffled order.
  struct Row {
    std::string id;
    int64_t next, created;
  };
  std::vector<Row> rows;
  // For example, r00 and r01 are both due at now - 100, but r01 was created one second earlier and
  // so comes first. The last row, r24, is due at now - 88, so all 25 are due and only the limit of
  // twenty holds any back.
  for (int i = 0; i < 25; ++i)
    rows.push_back({fmt::format("r{:02}", i), now() - 100 + i / 2, now() - 1000 - i});
  std::vector<Row> shuffled = rows;
  std::reverse(shuffled.begin(), shuffled.end());
  // Reversing and then rotating by 7 inserts r17 down to r00, followed by r24 down to r18. A
  // worker that took the first twenty in insertion order would pick r24 and r23 and miss r18 and
  // r19.
  std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
  for (const Row& r : shuffled) insert(r.id, "hook", receiver_.url("/in"), r.next, r.created);
  auto key = [](const Row& r) { return std::pair(r.next, r.created); };
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });

  // Every request waits until all twenty are in flight (so posts one after another would stall)
  // and reads its row's next_attempt_at meanwhile.
  std::mutex m;
  std::condition_variable cv;
  size_t arrived = 0;
  std::map<std::string, int64_t> in_flight_next;
  // The handler is entered by several requests at once. It reads the row before taking the mutex,
  // so the database reads do not wait for each other, and the 20-second limit ends the wait if
  // twenty requests never arrive. It refers to locals of this test while receiver_ outlives them,
  // so no request may come in after the test body ends.
  receiver_.set_handler([&](const RecordedRequest& req) {
    auto d = row(req.header("X-Vellumio-Delivery"));
    std::unique_lock l(m);
    in_flight_next[d.id] = d.next_attempt_at;
    ++arrived;
    cv.notify_all();
    cv.wait_for(l, 20s, [&] { return arrived >= 20; });
    return answer(200);
  });
  pass();

  EXPECT_EQ(arrived, 20u);
  std::set<std::string> posted;
  for (const auto& [id, next] : in_flight_next) {
    posted.insert(id);
    // The lease is already in the row while its post is in flight. Until it runs out the row is
    // not due, so another pass would not send it a second time.
    EXPECT_EQ(next, now() + LEASE_SECONDS) << id;
  }
  std::set<std::string> oldest;
  for (size_t i = 0; i < 20; ++i) oldest.insert(rows[i].id);
  EXPECT_EQ(posted, oldest);
  for (size_t i = 0; i < rows.size(); ++i) {
    WebhookDelivery d = row(rows[i].id);
    EXPECT_EQ(d.state, i < 20 ? WebhookDeliveryState::Delivered : WebhookDeliveryState::Pending)
        << rows[i].id;
    // Rows beyond the limit keep their old due time, which shows that the lease is taken just for
    // the rows that are posted.
    if (i >= 20) EXPECT_EQ(d.next_attempt_at, rows[i].next);
  }
}

TEST_F(WebhookWorkerTest, HeldRowsUseNoAttemptAndComeBack) {
  // The routine names a secret that is not stored yet, so its delivery has to wait rather than go
  // out unsigned.
  write_routine("signed", receiver_.url("/s"), "signed");
  write_routine("off", receiver_.url("/off"), std::nullopt, /*enabled=*/false);
  insert("needs-secret", "signed", receiver_.url("/s"), now(), now());
  insert("orphan", "gone", receiver_.url("/g"), now(), now());
  insert("disabled", "off", receiver_.url("/off"), now(), now());

  log::CaptureSink log;
  pass();
  struct Held {
    std::string id, routine, reason;
  } held[] = {{"needs-secret", "signed", "signing secret is not on this Mac"},
              {"orphan", "gone", "the routine that queued this no longer exists"}};
  for (const auto& h : held) {
    WebhookDelivery d = row(h.id);
    EXPECT_EQ(d.state, WebhookDeliveryState::Pending);
    // Holding costs no attempt, so a row can wait for its secret through many passes and still
    // have all its tries left.
    EXPECT_EQ(d.attempt, 0u);
    EXPECT_EQ(d.next_attempt_at, now() + HOLD_SECONDS);
    EXPECT_EQ(d.last_error, h.reason);
    EXPECT_TRUE(log.contains(log::Level::warn, "[webhook] holding a meeting.ended delivery for " +
                                                   h.routine + ": " + h.reason));
  }
  // A disabled routine's rows are still sent.
  EXPECT_EQ(row("disabled").state, WebhookDeliveryState::Delivered);
  // This one request is the disabled routine's. It fixes the order used below, where the signed
  // delivery is read as reqs[1].
  ASSERT_EQ(receiver_.request_count(), 1u);

  // Once the secret is stored, the next due pass sends the held row signed.
  ASSERT_TRUE(put_webhook_secret(db_, *secrets_, "signed", "s3cret"));
  // Exactly the hold time makes both held rows due again. The secret now lets one through, while
  // the orphan is held for a further HOLD_SECONDS.
  clock_.advance(std::chrono::seconds(HOLD_SECONDS));
  pass();
  EXPECT_EQ(row("needs-secret").state, WebhookDeliveryState::Delivered);
  EXPECT_EQ(row("needs-secret").attempt, 1u);
  EXPECT_EQ(row("orphan").state, WebhookDeliveryState::Pending);
  EXPECT_EQ(row("orphan").next_attempt_at, now() + HOLD_SECONDS);
  auto reqs = receiver_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const RecordedRequest& req = reqs[1];
  EXPECT_EQ(req.target, "/s");
  // Collects the worker's own headers in the order they arrived and skips those the transport
  // adds, such as Host.
  std::vector<std::string> names;
  for (const auto& [name, value] : req.headers)
    if (name.starts_with("X-Vellumio") || name == "Content-Type" || name == "User-Agent")
      names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "User-Agent", "X-Vellumio-Event",
                                             "X-Vellumio-Delivery", "X-Vellumio-Timestamp",
                                             "X-Vellumio-Signature"}));
  EXPECT_EQ(req.header("X-Vellumio-Timestamp"), std::to_string(now()));
  // The clock has not moved since the pass, so now() is the timestamp that was signed. Using the
  // received body also shows that the signature covers the bytes actually sent.
  EXPECT_EQ(req.header("X-Vellumio-Signature"), sign_webhook_payload("s3cret", now(), req.body));
}

// A secret an earlier version kept in the meetings database's settings table moves into the
// credential store on the pass that first needs it, and deliveries stay signed with it.
TEST_F(WebhookWorkerTest, AnOldRowsSecretMovesAndStillSigns) {
  // The old key is the prefix and the reference alone; the store's key also carries the name of
  // the folder that holds the database.
  ASSERT_TRUE(db_.set_setting("webhook_secret/hook", "0ld-s3cret"));
  write_routine("hook", receiver_.url("/in"), "hook");
  insert("first", "hook", receiver_.url("/in"), now(), now());
  log::CaptureSink log;
  pass();
  EXPECT_EQ(row("first").state, WebhookDeliveryState::Delivered);
  EXPECT_EQ(*db_.get_setting("webhook_secret/hook"), std::nullopt);
  EXPECT_EQ(secrets_->entries().at(*webhook_secret_slot(db_, "hook")), "0ld-s3cret");

  // By now the settings row is gone, so this delivery can be signed only with the store's copy.
  insert("second", "hook", receiver_.url("/in"), now(), now() + 1);
  pass();
  EXPECT_EQ(row("second").state, WebhookDeliveryState::Delivered);
  auto reqs = receiver_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs)
    EXPECT_EQ(req.header("X-Vellumio-Signature"),
              sign_webhook_payload("0ld-s3cret", std::stoll(req.header("X-Vellumio-Timestamp")),
                                   req.body));
  for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("0ld-s3cret"), std::string::npos);
}

// A credential store that cannot be read holds the rows of a signed routine, as a missing
// secret does: nothing leaves unsigned, an old row stays where it is, and once the store answers
// the next due pass sends them signed.
TEST_F(WebhookWorkerTest, AStoreThatCannotBeReadHoldsTheRowsUnsent) {
  // Sets up both places a secret can be: "old" has just a settings row, "hook" has an entry in the
  // store. The put has to come before the store is made unreachable.
  ASSERT_TRUE(db_.set_setting("webhook_secret/old", "0ld-k3y"));
  ASSERT_TRUE(put_webhook_secret(db_, *secrets_, "hook", "k3y"));
  write_routine("hook", receiver_.url("/in"), "hook");
  write_routine("old", receiver_.url("/old"), "old");
  insert("signed", "hook", receiver_.url("/in"), now(), now());
  insert("migrating", "old", receiver_.url("/old"), now(), now());
  secrets_->set_unreachable(true);
  log::CaptureSink log;
  pass();
  EXPECT_EQ(receiver_.request_count(), 0u);
  for (const char* id : {"signed", "migrating"}) {
    WebhookDelivery d = row(id);
    EXPECT_EQ(d.state, WebhookDeliveryState::Pending) << id;
    EXPECT_EQ(d.attempt, 0u) << id;
    EXPECT_EQ(d.next_attempt_at, now() + HOLD_SECONDS) << id;
    // The row shows the same reason as for a missing secret; the log line checked below is what
    // tells the two apart.
    EXPECT_EQ(d.last_error, "signing secret is not on this Mac") << id;
  }
  EXPECT_TRUE(log.contains(log::Level::warn,
                           "[webhook] could not read the signing secret of hook: secret store "
                           "unreachable"));
  EXPECT_EQ(*db_.get_setting("webhook_secret/old"), "0ld-k3y");

  secrets_->set_unreachable(false);
  clock_.advance(std::chrono::seconds(HOLD_SECONDS));
  pass();
  EXPECT_EQ(row("signed").state, WebhookDeliveryState::Delivered);
  EXPECT_EQ(row("migrating").state, WebhookDeliveryState::Delivered);
  auto reqs = receiver_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    // Both posts belong to one pass and may arrive in either order, so the key is chosen by path
    // and not by position.
    const std::string key = req.target == "/in" ? "k3y" : "0ld-k3y";
    EXPECT_EQ(req.header("X-Vellumio-Signature"),
              sign_webhook_payload(key, std::stoll(req.header("X-Vellumio-Timestamp")), req.body))
        << req.target;
  }
}

// The longest wait the worker ever sets is the last retry delay; a row due further off than
// that was scheduled while the clock ran ahead, and once the clock is set right it is due now
// instead of waiting for as long as the clock was ahead. A row due within that wait still waits.
TEST_F(WebhookWorkerTest, ARowScheduledWhileTheClockRanAheadIsDueOnceTheClockIsRight) {
  write_routine("hook", receiver_.url("/h"));
  const int64_t longest = RETRY_DELAYS_SECONDS.back();
  // One hour beyond the longest wait, a due time that no retry set at the present clock could have
  // produced, so it counts as due. The creation time lies ahead as well, as it would if the clock
  // had been fast at the time.
  insert("ahead", "hook", receiver_.url("/h"), now() + longest + 3600, now() + 3 * 3600);
  // Sits exactly on the limit. A comparison that also took in equality would send it now and cut
  // short a genuine last retry delay.
  insert("waiting", "hook", receiver_.url("/h"), now() + longest, now());
  pass();
  EXPECT_EQ(row("ahead").state, WebhookDeliveryState::Delivered);
  EXPECT_EQ(row("waiting").state, WebhookDeliveryState::Pending);
  EXPECT_EQ(row("waiting").next_attempt_at, now() + longest);
  EXPECT_EQ(receiver_.request_count(), 1u);
}

TEST_F(WebhookWorkerTest, TheFlagLetsOnePassRunAndIsClearAfterEveryPass) {
  write_routine("hook", receiver_.url("/in"));
  insert("slow", "hook", receiver_.url("/in"), now(), now());
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Holds the post open until the test releases it, so the second start surely meets a running
  // pass. release is set under the mutex and tested by the wait, so a notification sent before the
  // handler waits is not lost.
  receiver_.set_handler([&](const RecordedRequest&) {
    std::unique_lock l(m);
    cv.wait_for(l, 20s, [&] { return release; });
    return answer(200);
  });
  ASSERT_TRUE(start_webhook_drain(app_, options_));
  EXPECT_FALSE(start_webhook_drain(app_, options_));  // the first is still posting
  // Makes sure the request is in before the release, so the pass really was posting.
  ASSERT_TRUE(receiver_.wait_for_requests(1));
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  // The pass ends on another thread, so the flag has to be polled. Reading the row right after it
  // clears relies on the flag being cleared after the result is booked.
  EXPECT_TRUE(vellumio::testing::eventually([] { return !WEBHOOK_DRAIN_RUNNING.load(); }));
  EXPECT_EQ(row("slow").state, WebhookDeliveryState::Delivered);
  EXPECT_EQ(receiver_.request_count(), 1u);

  // A pass that cannot open the database ends with the flag clear too.
  app::App broken(std::make_shared<app::HeadlessShell>(-1, -1), 2);
  // The path lookup fails whenever it is asked, so the pass ends before it has any row to work on.
  broken.manage(
      std::make_shared<db::MeetingDatabase>([]() -> Result<fs::path> { return fail("no home"); }));
  log::CaptureSink log;
  ASSERT_TRUE(start_webhook_drain(broken, options_));
  EXPECT_TRUE(vellumio::testing::eventually([] { return !WEBHOOK_DRAIN_RUNNING.load(); }));
  EXPECT_TRUE(log.contains(log::Level::warn, "[webhook] could not read due deliveries: "));
  // A second successful start shows that the failed pass gave the flag back. It too is waited out,
  // since it works on the local app and would otherwise leave the flag set.
  EXPECT_TRUE(start_webhook_drain(broken, options_));
  EXPECT_TRUE(vellumio::testing::eventually([] { return !WEBHOOK_DRAIN_RUNNING.load(); }));
}

TEST_F(WebhookWorkerTest, ARowPostedTwiceKeepsItsIdentityAndIsSignedAfresh) {
  ASSERT_TRUE(put_webhook_secret(db_, *secrets_, "hook", "k3y"));
  write_routine("hook", receiver_.url("/in"), "hook");
  insert("twice", "hook", receiver_.url("/in"), now(), now());

  // The first answer is a 500 whose booking stalls behind another writer until the busy
  // time-out gives up: the row keeps its lease.
  std::optional<db::Connection> blocker;
  std::optional<db::Transaction> lock;
  // A plain int is enough: there is one row, and its second post starts after the first pass has
  // returned.
  int calls = 0;
  receiver_.set_handler([&](const RecordedRequest&) {
    if (++calls == 1) {
      // The lock is taken inside the handler, after the lease was written and before the answer is
      // booked. Taken any earlier, it would block the lease and nothing would be posted. An
      // immediate transaction claims SQLite's write lock at once, without a write of its own.
      blocker.emplace(*db_.get_connection());
      lock.emplace(*db::Transaction::begin(*blocker, db::Transaction::Kind::kImmediate));
      return answer(500, "down");
    }
    return answer(200);
  });
  log::CaptureSink log;
  pass();
  EXPECT_TRUE(log.contains(log::Level::warn, "[webhook] could not record a failed attempt: "));
  // The transaction goes before the connection it runs on, and both go before the next pass, which
  // has to write a new lease.
  lock.reset();
  blocker.reset();
  WebhookDelivery d = row("twice");
  EXPECT_EQ(d.state, WebhookDeliveryState::Pending);
  // The 500 left no trace: the attempt is not counted, and the row returns when the lease ends
  // instead of after the first retry delay.
  EXPECT_EQ(d.attempt, 0u);
  EXPECT_EQ(d.next_attempt_at, now() + LEASE_SECONDS);

  clock_.advance(std::chrono::seconds(LEASE_SECONDS));
  pass();
  EXPECT_EQ(row("twice").state, WebhookDeliveryState::Delivered);
  auto reqs = receiver_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("X-Vellumio-Delivery"), "twice");
  EXPECT_EQ(reqs[1].header("X-Vellumio-Delivery"), "twice");
  // The clock moved on by the lease time between the posts. The timestamp is part of what is
  // signed, so the signature changes although the body and delivery id do not.
  EXPECT_NE(reqs[0].header("X-Vellumio-Timestamp"), reqs[1].header("X-Vellumio-Timestamp"));
  EXPECT_NE(reqs[0].header("X-Vellumio-Signature"), reqs[1].header("X-Vellumio-Signature"));
  for (const auto& req : reqs) {
    EXPECT_EQ(req.body, kPayload);
    EXPECT_EQ(
        req.header("X-Vellumio-Signature"),
        sign_webhook_payload("k3y", std::stoll(req.header("X-Vellumio-Timestamp")), req.body));
  }
}

TEST_F(WebhookWorkerTest, BookkeepingLeavesTerminalRowsAlone) {
  insert("done", "hook", receiver_.url("/in"), now(), now());
  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  // Finishes the row by hand, without a pass or a request, so that the two booking calls below are
  // the only thing that could alter it.
  ASSERT_TRUE(conn->execute(
      "UPDATE routine_deliveries SET state = 'delivered', attempt = 1, last_status = 200 "
      "WHERE id = 'done'"));
  WebhookDelivery before = row("done");
  log::CaptureSink log;
  // Stands for a failure reported after the row was already delivered. Neither call may change a
  // field, and the deferral still reports success: finding a finished row is not an error.
  record_delivery_failure(db_, before, 500, "HTTP 500", "late", clock_);
  ASSERT_TRUE(defer_delivery(db_, "done", "held", clock_));
  EXPECT_EQ(row("done"), before);

  // A row that is gone is an error the booking logs; the row cannot keep anything.
  WebhookDelivery ghost = before;
  // A missing row is treated differently from a finished one. The booking function returns nothing
  // to check here, so the log line is the evidence.
  ghost.id = "ghost";
  record_delivery_failure(db_, ghost, std::nullopt, "x", std::nullopt, clock_);
  EXPECT_TRUE(log.contains(log::Level::warn,
                           "[webhook] could not record a failed attempt: delivery ghost no "
                           "longer exists"));
}

TEST(WebhookDeliveryRow, StateTextAndColumnTypes) {
  struct {
    std::string text;
    WebhookDeliveryState state;
  } states[] = {
      {"pending", WebhookDeliveryState::Pending}, {"delivered", WebhookDeliveryState::Delivered},
      {"failed", WebhookDeliveryState::Failed},   {"Pending", WebhookDeliveryState::Failed},
      {"", WebhookDeliveryState::Failed},         {"sending", WebhookDeliveryState::Failed}};
  // The match is exact and case-sensitive. Unknown text reads as Failed, a final state, and not as
  // Pending.
  for (const auto& s : states) EXPECT_EQ(webhook_delivery_state_from(s.text), s.state) << s.text;
  for (auto s : {WebhookDeliveryState::Pending, WebhookDeliveryState::Delivered,
                 WebhookDeliveryState::Failed})
    EXPECT_EQ(webhook_delivery_state_from(to_string(s)), s);

  // No table is needed: each SELECT of literals yields one row, and the mapping goes by position.
  // The values must therefore keep the column order, with url fifth, attempt eighth, last_status
  // tenth and created_at thirteenth.
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn);
  // Types are checked strictly: the text '2' is not converted to a number. Ranges follow the
  // field's type, so -1 does not fit the unsigned attempt, and 70000 exceeds the 65535 that a
  // 16-bit last_status can hold.
  struct {
    std::string select;
    std::string error;  // empty: maps
  } rows[] = {
      {"'i', 'r', 'e', NULL, 'u', 'p', 'pending', 2, 10, 500, 'HTTP 500', NULL, 5, NULL", ""},
      {"'i', 'r', 'e', NULL, 'u', 'p', 'pending', '2', 10, NULL, NULL, NULL, 5, NULL",
       "column attempt of routine_deliveries: expected an integer, found Text"},
      {"'i', 'r', 'e', NULL, 'u', 'p', 'pending', -1, 10, NULL, NULL, NULL, 5, NULL",
       "column attempt of routine_deliveries: -1 is out of range"},
      {"'i', 'r', 'e', NULL, 'u', 'p', 'pending', 0, 10, 70000, NULL, NULL, 5, NULL",
       "column last_status of routine_deliveries: 70000 is out of range"},
      {"'i', 'r', 'e', NULL, 'u', 'p', 'pending', 0, 10, NULL, NULL, NULL, 5.5, NULL",
       "column created_at of routine_deliveries: expected an integer, found"},
      {"'i', 'r', 'e', NULL, 7, 'p', 'pending', 0, 10, NULL, NULL, NULL, 5, NULL",
       "column url of routine_deliveries: expected text, found"},
  };
  for (const auto& r : rows) {
    auto st = conn->prepare("SELECT " + r.select);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step());
    auto d = webhook_delivery_from_row(*st);
    if (r.error.empty()) {
      ASSERT_TRUE(d) << d.error().message();
      EXPECT_EQ(d->attempt, 2u);
      EXPECT_EQ(d->last_status, 500);
      EXPECT_EQ(d->last_error, "HTTP 500");
      EXPECT_EQ(d->dedup_key, std::nullopt);
    } else {
      ASSERT_FALSE(d) << r.select;
      // Compares the beginning only, because some expected messages stop before the name of the
      // type that was found.
      EXPECT_TRUE(d.error().message().starts_with(r.error)) << d.error().message();
    }
  }
}

}  // namespace
}  // namespace vellumio::routines::webhook
