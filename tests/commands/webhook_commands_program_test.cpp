// The webhook section's commands through the built program: signing secrets and the delivery
// log over its meetings.db, and test POSTs to one loopback receiver that answers by path.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "vault/cache/meetings_index.h"

namespace vellumio::commands::webhooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;

// Drives the webhook commands by sending JSON requests to the built program and comparing its
// answers with what is left on disk. Tests seed the database, the index or the meeting files
// first, then run the program, then look at the secrets file and the tables again. The program and
// the test share state only through those files and, for test posts, through a loopback HTTP
// receiver that records what it gets. Answers are matched to requests by id.
class WebhookCommandsProgram : public ::testing::Test {
 protected:
  // Without a session bus the program keeps secrets in a file the tests can read, and the tests do
  // not touch the credentials of whoever runs them.
  WebhookCommandsProgram() {
    program_.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    program_.mark_data_migrations_done();
  }
  // Opens a new handle on the program's own database at each call, so a test sees what the program
  // has written up to then.
  db::MeetingDatabase database() {
    return *db::MeetingDatabase::init([this]() -> Result<fs::path> { return program_.scope(); });
  }
  // The secret as the credential store holds it: with no session bus, the owner-only secrets
  // file beside the settings file.
  std::optional<std::string> stored_secret(std::string_view routine_id) {
    // A missing file and a missing entry both come back as nullopt: to the tests, either one means
    // that no secret is stored.
    const fs::path file = program_.data_home() / "com.vellumio.desktop" / "settings_secrets.json";
    if (!fs::exists(file)) return std::nullopt;
    const json entries = json::parse(vellumio::testing::read_file(file));
    auto it = entries.find(fmt::format("webhook_secret/anon/{}", routine_id));
    if (it == entries.end()) return std::nullopt;
    return it->get<std::string>();
  }
  // What the meetings database holds under the key earlier versions kept the secret in.
  std::optional<std::string> secret_row(std::string_view routine_id) {
    // The key has no "anon" part, unlike the one in the secrets file, so the two places cannot be
    // mixed up. A failed read also gives nullopt.
    db::MeetingDatabase db = database();
    auto value = db.get_setting(fmt::format("webhook_secret/{}", routine_id));
    return value ? *value : std::nullopt;
  }
  HeadlessProgram program_{VELLUMIO_BIN};
};

// The steps form one script for a single run, and their order matters: a later step sees what the
// earlier ones stored. The request id is the index plus one, as noted beside each step, and the
// checks below refer to it.
TEST_F(WebhookCommandsProgram, SecretsAreSetGeneratedHintedAndDeleted) {
  std::vector<std::pair<std::string, json>> steps = {
      {"set_webhook_secret", {{"routineId", "wh"}, {"secret", " s3cret "}}},             // 1
      {"set_webhook_secret", {{"routineId", "keep"}, {"secret", "first"}}},              // 2
      {"set_webhook_secret", {{"routineId", "keep"}, {"secret", "   "}}},                // 3
      {"set_webhook_secret", {{"routineId", "  "}, {"secret", "x"}}},                    // 4
      {"webhook_has_secret", {{"routineId", "wh"}}},                                     // 5
      {"webhook_secret_hint", {{"routineId", "wh"}}},                                    // 6
      {"generate_webhook_secret", {{"routineId", "gen"}}},                               // 7
      {"generate_webhook_secret", {{"routineId", "gen"}}},                               // 8
      {"webhook_secret_hint", {{"routineId", "gen"}}},                                   // 9
      {"set_webhook_secret", {{"routineId", "p8"}, {"secret", "abcdefgh"}}},             // 10
      {"webhook_secret_hint", {{"routineId", "p8"}}},                                    // 11
      {"set_webhook_secret", {{"routineId", "p7"}, {"secret", "abcdefg"}}},              // 12
      {"webhook_secret_hint", {{"routineId", "p7"}}},                                    // 13
      {"set_webhook_secret", {{"routineId", "pp"}, {"secret", "vell_whsec_12345678"}}},  // 14
      {"webhook_secret_hint", {{"routineId", "pp"}}},                                    // 15
      {"delete_webhook_secret", {{"routineId", "wh"}}},                                  // 16
      {"delete_webhook_secret", {{"routineId", "wh"}}},                                  // 17
      {"webhook_has_secret", {{"routineId", "wh"}}},                                     // 18
      {"webhook_secret_hint", {{"routineId", "wh"}}},                                    // 19
      {"delete_webhook_secret", {{"routineId", " "}}},                                   // 20
      {"set_webhook_secret",
       {{"routineId", "uni"},
        {"secret", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}},  // 21
      {"webhook_secret_hint", {{"routineId", "uni"}}},                     // 22
  };
  std::string input;
  for (size_t i = 0; i < steps.size(); ++i)
    input += request(int(i + 1), steps[i].first, steps[i].second) + "\n";
  auto run = program_.run(input);
  ASSERT_EQ(run.status, 0) << run.err;

  // Steps 16 and 17 delete the same secret, and both succeed: deleting one that is already gone is
  // no error.
  for (int id : {1, 2, 10, 12, 14, 16, 17, 21})
    EXPECT_EQ(run.answer(id), json({{"id", id}, {"ok", nullptr}}));
  // A blank secret is refused and not taken as a wish to clear it. The value set in step 2 must
  // survive, which the stored "first" confirms further down.
  EXPECT_EQ(run.answer(3)["err"],
            "webhook secret must not be empty \u2014 clear it instead to send unsigned");
  EXPECT_EQ(run.answer(4)["err"], "webhook secret_ref must not be empty");
  EXPECT_EQ(run.answer(20)["err"], "webhook secret_ref must not be empty");
  EXPECT_EQ(run.answer(5)["ok"], true);
  EXPECT_EQ(run.answer(6)["ok"], "\u2026");

  const std::string first = run.answer(7)["ok"];
  const std::string second = run.answer(8)["ok"];
  for (const std::string& s : {first, second}) {
    // The prefix takes 11 characters and the hex digits 32, which makes 43.
    EXPECT_TRUE(std::regex_match(s, std::regex("vell_whsec_[0-9a-f]{32}"))) << s;
    ASSERT_EQ(s.size(), 43u);
    // The digits are a version 4 UUID without its hyphens. Digit 12 holds the version, which is 4,
    // and digit 16 the variant, which is 8, 9, a or b.
    EXPECT_EQ(s[11 + 12], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[11 + 16]), std::string::npos) << s;
  }
  // Generating again replaces the secret, so the store must hold the second one.
  EXPECT_NE(first, second);
  EXPECT_EQ(stored_secret("gen"), second);
  // Characters 39 to 42 are the last four of 43. The known prefix is shown in full, as it gives
  // nothing away.
  EXPECT_EQ(run.answer(9)["ok"], "vell_whsec_\u2026" + second.substr(39));
  // Eight characters is the shortest secret whose last four are shown. With seven, in step 13, the
  // hint is the ellipsis alone.
  EXPECT_EQ(run.answer(11)["ok"], "\u2026efgh");
  EXPECT_EQ(run.answer(13)["ok"], "\u2026");
  EXPECT_EQ(run.answer(15)["ok"], "vell_whsec_\u20265678");
  EXPECT_EQ(run.answer(18)["ok"], false);
  EXPECT_EQ(run.answer(19)["ok"], nullptr);
  // The hint counts characters, not bytes. Each of these letters takes two bytes in UTF-8, so the
  // last four bytes would show just two of them.
  EXPECT_EQ(run.answer(22)["ok"], "\u2026\u00e9\u00e9\u00e9\u00e9");

  EXPECT_EQ(stored_secret("keep"), "first");
  EXPECT_EQ(stored_secret("wh"), std::nullopt);
  EXPECT_EQ(stored_secret("  "), std::nullopt);
  // None of them is in the meetings database.
  for (const char* id : {"keep", "gen", "p8", "pp", "uni"}) EXPECT_EQ(secret_row(id), std::nullopt);
  // No secret reaches the program's output beyond the answers that generate one.
  for (const std::string& line : run.raw_lines)
    if (line.find("s3cret") != std::string::npos) ADD_FAILURE() << line;
  EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
  EXPECT_EQ(run.err.find(second), std::string::npos);
}

// A secret an earlier version kept in the meetings database is still the routine's after the
// upgrade: the editor sees it, and the first read moves it into the credential store.
TEST_F(WebhookCommandsProgram, ASecretFromAnEarlierVersionIsKeptAndMoved) {
  // Written straight to the database, in the form the old key had, before the program starts.
  ASSERT_TRUE(database().set_setting("webhook_secret/old", "vell_whsec_0123456789abcdef"));
  auto run = program_.run(request(1, "webhook_has_secret", {{"routineId", "old"}}) + "\n" +
                          request(2, "webhook_secret_hint", {{"routineId", "old"}}) + "\n" +
                          request(3, "webhook_has_secret", {{"routineId", "never"}}) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], true);
  EXPECT_EQ(run.answer(2)["ok"], "vell_whsec_\u2026cdef");
  EXPECT_EQ(run.answer(3)["ok"], false);
  // Both halves of the move are checked: the secret is in the credential store, and the database
  // row is gone. A copy left in the row would keep the secret readable in the old place.
  EXPECT_EQ(stored_secret("old"), "vell_whsec_0123456789abcdef");
  EXPECT_EQ(secret_row("old"), std::nullopt);
  EXPECT_EQ(run.err.find("0123456789abcdef"), std::string::npos);

  // In the second run the old row no longer exists, so the hint can come only from the store. The
  // delete must then last: nothing may bring the secret back for the third request.
  auto again = program_.run(request(1, "webhook_secret_hint", {{"routineId", "old"}}) + "\n" +
                            request(2, "delete_webhook_secret", {{"routineId", "old"}}) + "\n" +
                            request(3, "webhook_has_secret", {{"routineId", "old"}}) + "\n");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.answer(1)["ok"], "vell_whsec_\u2026cdef");
  EXPECT_EQ(again.answer(3)["ok"], false);
  EXPECT_EQ(stored_secret("old"), std::nullopt);
}

TEST_F(WebhookCommandsProgram, DeliveryLogAndDetail) {
  {
    // The inner block closes the database before the program opens it.
    db::MeetingDatabase db = database();
    auto conn = db.get_connection();
    // The four rows differ where the listing has a choice to make: d2 has an address that is no
    // URL, d4 a state the program does not know, and the creation times 100, 300, 200 and 50 are
    // not in insertion order.
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO routine_deliveries (id, routine_id, event, dedup_key, url, payload, state, "
        "attempt, next_attempt_at, last_status, last_error, response_snippet, created_at, "
        "delivered_at) VALUES "
        "('d1', 'a', 'routine.run', NULL, 'https://hooks.example.com/catch/SECRET', '{\"x\":1}', "
        "'pending', 2, 400, 503, 'HTTP 503', 'busy', 100, NULL),"
        "('d2', 'b', 'meeting.ended', 'b:m', 'not a url', '{}', 'failed', 6, 0, NULL, 'dns', "
        "NULL, 300, NULL),"
        "('d3', 'a', 'meeting.started', NULL, 'https://h.example.org/p', '{}', 'delivered', 1, "
        "0, 200, NULL, NULL, 200, 201),"
        "('d4', 'a', 'routine.run', NULL, 'https://h.example.org/q', '{}', 'weird', 0, 0, NULL, "
        "NULL, NULL, 50, NULL)"));
  }
  auto run =
      program_.run(request(1, "webhook_deliveries", {{"limit", 10}}) + "\n" +
                   request(2, "webhook_deliveries", {{"routineId", "a"}, {"limit", 2}}) + "\n" +
                   request(3, "webhook_deliveries", {{"routineId", nullptr}, {"limit", 0}}) + "\n" +
                   request(4, "webhook_delivery_detail", {{"deliveryId", "d1"}}) + "\n" +
                   request(5, "webhook_delivery_detail", {{"deliveryId", "zzz"}}) + "\n" +
                   request(6, "webhook_deliveries", json::object()) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;

  auto ids = [](const json& list) {
    std::vector<std::string> out;
    for (const json& d : list) out.push_back(d["id"]);
    return out;
  };
  const json all = run.answer(1)["ok"];
  // Newest first by creation time: 300, 200, 100, 50.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"d2", "d3", "d1", "d4"}));
  // The list shows the host alone, because the path of a webhook address can itself be a secret,
  // as in d1. The full address and the payload come with the detail of a single delivery.
  for (const json& d : all) {
    EXPECT_FALSE(d.contains("url")) << d;
    EXPECT_FALSE(d.contains("payload")) << d;
  }
  EXPECT_EQ(all[2], json::parse(R"({"id":"d1","routine_id":"a","event":"routine.run",)"
                                R"("host":"hooks.example.com","state":"pending","attempt":2,)"
                                R"("last_status":503,"last_error":"HTTP 503",)"
                                R"("response_snippet":"busy","created_at":100,)"
                                R"("next_attempt_at":400,"delivered_at":null})"));
  // A row the program cannot fully interpret is still listed: the bad address becomes the host
  // "unknown", and the unknown state is shown as "failed".
  EXPECT_EQ(all[0]["host"], "unknown");
  EXPECT_EQ(all[3]["state"], "failed");
  EXPECT_EQ(run.raw_lines.size() > 0 && run.answer(1).dump().find("SECRET") == std::string::npos,
            true);
  // Routine "a" has three deliveries, created at 200, 100 and 50. The limit of 2 cuts off the
  // oldest, so the filter and the order are applied before the limit.
  EXPECT_EQ(ids(run.answer(2)["ok"]), (std::vector<std::string>{"d3", "d1"}));
  EXPECT_EQ(run.answer(3)["ok"], json::array());
  // The payload is returned as the stored text, a JSON string and not a nested object.
  EXPECT_EQ(run.answer(4)["ok"],
            json::parse(R"({"id":"d1","routine_id":"a","event":"routine.run","dedup_key":null,)"
                        R"("url":"https://hooks.example.com/catch/SECRET","payload":"{\"x\":1}",)"
                        R"("state":"pending","attempt":2,"next_attempt_at":400,"last_status":503,)"
                        R"("last_error":"HTTP 503","response_snippet":"busy","created_at":100,)"
                        R"("delivered_at":null})"));
  // An unknown id is answered with null, not with an error.
  EXPECT_EQ(run.answer(5), json({{"id", 5}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(6)["err"],
            "invalid args `limit` for command `webhook_deliveries`: command webhook_deliveries "
            "missing required key limit");
}

// A receiver's answer is stored as it came, and may hold bytes that are not UTF-8 (a server
// answering in Latin-1, or binary): the log and the detail still answer, the byte as U+FFFD.
TEST_F(WebhookCommandsProgram, AnAnswerThatIsNotUtf8StillListsAndShows) {
  {
    db::MeetingDatabase db = database();
    auto conn = db.get_connection();
    // The CAST keeps the blob's bytes as they are, since SQLite does not check that TEXT is valid.
    // The last byte, E9, opens a three-byte UTF-8 sequence that is never completed, and a strict
    // JSON writer would refuse the whole answer because of it.
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO routine_deliveries (id, routine_id, event, dedup_key, url, payload, state, "
        "attempt, next_attempt_at, last_status, last_error, response_snippet, created_at, "
        "delivered_at) VALUES ('d1', 'a', 'routine.run', NULL, 'https://h.example.org/p', '{}', "
        "'failed', 6, 0, 500, 'HTTP 500', CAST(X'6E6F20E9' AS TEXT), 100, NULL)"));
  }
  auto run = program_.run(request(1, "webhook_deliveries", {{"limit", 10}}) + "\n" +
                          request(2, "webhook_delivery_detail", {{"deliveryId", "d1"}}) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
  // The valid characters before the bad byte are kept; that byte alone is replaced.
  EXPECT_EQ(run.answer(1)["ok"][0]["response_snippet"], "no \uFFFD");
  ASSERT_TRUE(run.answer(2).contains("ok")) << run.answer(2);
  EXPECT_EQ(run.answer(2)["ok"]["response_snippet"], "no \uFFFD");
}

// One receiver answers by path; every test POST goes out at once, and each answer and each
// received request is checked against its row.
TEST_F(WebhookCommandsProgram, TestPosts) {
  HttpStandIn receiver;
  // The path chooses the behaviour, so a single receiver serves all cases and the order in which
  // the posts arrive does not matter. A path without a case of its own gets an empty 204.
  receiver.set_handler([](const RecordedRequest& r) {
    const std::string path = r.path();
    if (path == "/stall") {
      ScriptedResponse s;
      // No answer is sent, which makes the program run into its own time limit.
      s.stall = true;
      return s;
    }
    if (path == "/big") return ScriptedResponse::text(200, std::string(2000, 'b'));
    // "é" takes bytes 511 and 512: the snippet stops before it.
    if (path == "/split") return ScriptedResponse::text(200, std::string(511, 's') + "\u00e9tail");
    if (path == "/fail") return ScriptedResponse::text(500, "oops");
    ScriptedResponse empty;
    empty.status = 204;
    return empty;
  });
  // The routine id is passed as JSON so that a case can send null. Request 3 goes further and
  // drops the key, to cover a missing id as well as a null one.
  auto args = [&](std::string path, json routine_id, std::string kind = "manual") {
    return json{{"routineId", routine_id},
                {"routineName", "Hook"},
                {"url", receiver.url(path)},
                {"include", json::array()},
                {"triggerKind", kind}};
  };
  json no_id = args("/draft", nullptr);
  no_id.erase("routineId");
  // Ids start at 2, because request 1 stores the secret for "wh". Requests 11 to 13 each spoil one
  // argument and have to be refused before anything is sent.
  const std::vector<std::pair<int, json>> tests = {
      {2, args("/signed", "wh")},
      {3, no_id},
      {4, args("/blank", "   ")},
      {5, args("/stall", "wh")},
      {6, args("/big", nullptr)},
      {7, args("/split", nullptr)},
      {8, args("/fail", nullptr)},
      {9, args("/ended", nullptr, "meeting_ended")},
      {10, args("/started", "other", "meeting_started")},
      {11,
       [&] {
         json a = args("/x", nullptr);
         a["url"] = "http://example.com/h";
         return a;
       }()},
      {12,
       [&] {
         json a = args("/x", nullptr);
         a["include"] = json::array({0});
         return a;
       }()},
      {13,
       [&] {
         json a = args("/x", nullptr);
         a["triggerKind"] = "sometimes";
         return a;
       }()},
  };
  std::string batch;
  for (const auto& [id, a] : tests) batch += request(id, "send_test_webhook", a) + "\n";
  // The requests given to converse carry no newline at the end, unlike those joined for run.
  batch.pop_back();
  // The secret has to be stored before the batch goes out, so the second step waits for answer 1.
  // The program is then kept going until each test has its answer, including the stalled one,
  // which takes its full 10 s.
  auto run = program_.converse({
      {request(1, "set_webhook_secret", {{"routineId", "wh"}, {"secret", "s3cret"}}),
       vellumio::testing::answered(1)},
      {batch,
       [&](const HeadlessRun& r) {
         for (const auto& [id, a] : tests)
           if (r.answer(id).is_null()) return false;
         return true;
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  std::map<std::string, RecordedRequest> received;
  // Keyed by path, which works because each post that is sent has a path of its own.
  for (const RecordedRequest& r : receiver.requests()) received[r.path()] = r;

  // Signed, with the headers in order and a signature over timestamp "." body.
  const json signed_result = run.answer(2)["ok"];
  EXPECT_EQ(signed_result["ok"], true);
  EXPECT_EQ(signed_result["status"], 204);
  EXPECT_EQ(signed_result["error"], nullptr);
  EXPECT_EQ(signed_result["response_snippet"], nullptr);
  EXPECT_EQ(signed_result["signed"], true);
  // The result's keys in their order, as written.
  bool written_in_order = false;
  // The raw line is compared because the parsed object sorts its keys, so the order in which they
  // were written is lost there.
  for (const std::string& line : run.raw_lines)
    written_in_order |= line.starts_with(R"({"id":2,"ok":{"ok":true,"status":204,"error":null,)"
                                         R"("response_snippet":null,"signed":true,"body":)");
  EXPECT_TRUE(written_in_order);
  ASSERT_TRUE(received.contains("/signed"));
  const RecordedRequest& post = received["/signed"];
  EXPECT_EQ(post.method, "POST");
  const std::string body = signed_result["body"];
  // The answer shows the very text that was posted. Its first characters also fix the layout, an
  // indent of two spaces.
  EXPECT_EQ(post.body, body);
  EXPECT_EQ(body.substr(0, 4), "{\n  ");
  const json sent = json::parse(body);
  std::vector<std::string> top;
  for (const auto& [k, v] : sent.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"data", "event", "id", "routine", "test", "timestamp"}));
  // The key begins at offset 4, after the brace, the newline and the two spaces. The list above
  // would look sorted in any case, since parsing sorts it.
  EXPECT_EQ(body.find("\"data\""), 4u);  // as sent: sorted, not just as parsed
  EXPECT_EQ(sent["test"], true);
  EXPECT_EQ(sent["event"], "routine.run");
  EXPECT_EQ(sent["routine"], json({{"id", "wh"}, {"name", "Hook"}}));
  std::vector<std::string> names;
  // Other headers depend on the HTTP client and are left out; those kept must come in exactly this
  // order.
  for (const auto& [name, value] : post.headers)
    if (name.starts_with("X-Vellumio") || name == "Content-Type" || name == "User-Agent")
      names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "User-Agent", "X-Vellumio-Event",
                                             "X-Vellumio-Delivery", "X-Vellumio-Timestamp",
                                             "X-Vellumio-Signature"}));
  EXPECT_EQ(post.header("X-Vellumio-Event"), "routine.run");
  // The delivery id in the header equals the id in the body, so a receiver can use either one to
  // recognise the delivery.
  EXPECT_EQ(post.header("X-Vellumio-Delivery"), sent["id"]);
  EXPECT_TRUE(std::regex_match(post.header("X-Vellumio-Delivery"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  // The signature is computed here again from the received header and body. The timestamp is part
  // of the signed text, so changing it alone would make the signature wrong.
  EXPECT_EQ(post.header("X-Vellumio-Signature"),
            "sha256=" + crypto::hmac_sha256_hex("s3cret",
                                                post.header("X-Vellumio-Timestamp") + "." + body));

  // Unsaved and blank ids: unsigned, the draft's routine id.
  for (auto [id, path, routine_id] :
       {std::tuple{3, "/draft", "unsaved-draft"}, std::tuple{4, "/blank", "   "}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(run.answer(id)["ok"]["signed"], false);
    EXPECT_EQ(run.answer(id)["ok"]["ok"], true);
    ASSERT_TRUE(received.contains(path));
    EXPECT_FALSE(received[path].has_header("X-Vellumio-Signature"));
    // A missing id is replaced by "unsaved-draft", while a blank one is passed on unchanged.
    // Neither has a secret to sign with.
    EXPECT_EQ(json::parse(received[path].body)["routine"]["id"], routine_id);
  }

  // The whole object is compared, with the body taken from the answer itself because its id and
  // timestamp differ in each run. The post still counts as signed although no answer came.
  EXPECT_EQ(run.answer(5)["ok"],
            json::parse(R"({"ok":false,"status":null,"error":"No response within 10s",)"
                        R"("response_snippet":null,"signed":true,"body":)" +
                        json(run.answer(5)["ok"]["body"]).dump() + "}"));
  // The receiver sent 2000 bytes, and the snippet is cut at 512.
  EXPECT_EQ(run.answer(6)["ok"]["response_snippet"], std::string(512, 'b'));
  EXPECT_EQ(run.answer(6)["ok"]["ok"], true);
  // One byte less than the limit: the letter that would fill byte 511 needs byte 512 too, so it is
  // dropped whole and the snippet stays valid UTF-8.
  EXPECT_EQ(run.answer(7)["ok"]["response_snippet"], std::string(511, 's'));
  // An HTTP error is still a normal answer to the command. The failure is told inside the result,
  // together with the status and the receiver's text.
  EXPECT_EQ(run.answer(8)["ok"]["ok"], false);
  EXPECT_EQ(run.answer(8)["ok"]["status"], 500);
  EXPECT_EQ(run.answer(8)["ok"]["error"], "HTTP 500");
  EXPECT_EQ(run.answer(8)["ok"]["response_snippet"], "oops");
  for (auto [path, event] :
       {std::pair{"/ended", "meeting.ended"}, std::pair{"/started", "meeting.started"}}) {
    ASSERT_TRUE(received.contains(path)) << path;
    EXPECT_EQ(received[path].header("X-Vellumio-Event"), event);
    EXPECT_EQ(json::parse(received[path].body)["event"], event);
  }
  EXPECT_EQ(run.answer(10)["ok"]["signed"], false);  // another routine's secret is not used
  // Plain http is refused for example.com, while the posts to the loopback receiver above went
  // through.
  EXPECT_EQ(run.answer(11)["err"],
            "destination must use https (http is allowed only on localhost)");
  EXPECT_NE(run.answer(12)["err"].get<std::string>().find(
                "invalid args `include` for command `send_test_webhook`"),
            std::string::npos);
  EXPECT_NE(run.answer(13)["err"].get<std::string>().find(
                "invalid args `triggerKind` for command `send_test_webhook`"),
            std::string::npos);
  // Nothing went out for the refused ones, and nothing was queued or recorded.
  EXPECT_EQ(receiver.request_count(), 9u);
  EXPECT_FALSE(received.contains("/x"));
  db::MeetingDatabase db = database();
  auto conn = db.get_connection();
  auto count = conn->prepare("SELECT COUNT(*) FROM routine_deliveries");
  ASSERT_TRUE(count && *count->step());
  // A test post bypasses the delivery log, whether it succeeded or not.
  EXPECT_EQ(count->column_int64(0), 0);
}

// The sample meeting is the newest index entry whose folder holds a readable meeting file.
TEST_F(WebhookCommandsProgram, TestPostCarriesTheNewestReadableMeeting) {
  HttpStandIn receiver;
  const fs::path folders = program_.scope() / "vault" / "folders";
  auto meeting = [](std::string_view id, std::string_view date) {
    return fmt::format(
        "---\ntitle: Meeting {0}\ntype: meeting\ndate: {1}\nduration: 00:30:00\n"
        "modified_at: {1}\nsession_id: {0}\n---\nNotes\n",
        id, date);
  };
  vellumio::testing::write_file(folders / "Work" / "older" / "index.md",
                                meeting("s-old", "2026-01-01T09:00:00Z"));
  vellumio::testing::write_file(folders / "Work" / "newest" / "index.md",
                                meeting("s-new", "2026-03-01T09:00:00Z"));
  vault::cache::MeetingsIndex index;
  index.rebuilt_at = "2026-03-02T00:00:00+00:00";
  index.vault_root = program_.scope() / "vault";
  // By date s-gone from April is the newest, but its folder is never created. It has to be passed
  // over for s-new from March, and s-old shows that the search does not simply take the first
  // entry.
  for (auto [id, dir, date] :
       {std::tuple{"s-old", folders / "Work" / "older", "2026-01-01T09:00:00Z"},
        std::tuple{"s-gone", folders / "Work" / "gone", "2026-04-01T09:00:00Z"},
        std::tuple{"s-new", folders / "Work" / "newest", "2026-03-01T09:00:00Z"}}) {
    vault::cache::MeetingSummary m;
    m.id = id;
    m.path = dir;
    // The index title is the bare id, while the file's title is "Meeting" and the id. The last
    // check can thus tell which of the two the webhook took.
    m.title = id;
    m.started_at = date;
    m.ended_at = date;
    index.meetings.push_back(m);
  }
  // Written before the program starts, so the index is in place when the command looks for a
  // sample meeting.
  ASSERT_TRUE(vault::cache::write_meetings_index(program_.scope() / "cache", index));

  auto run = program_.converse({{request(1, "send_test_webhook",
                                         {{"routineName", "Hook"},
                                          {"url", receiver.url("/m")},
                                          {"include", json::array()},
                                          {"triggerKind", "meeting_ended"}}),
                                 vellumio::testing::answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.answer(1)["ok"]["ok"], true) << run.answer(1);
  const json sent = json::parse(run.answer(1)["ok"]["body"].get<std::string>());
  // The "Meeting " in front proves that the data was read from the meeting file and not copied
  // from the index.
  EXPECT_EQ(sent["data"]["meeting"]["title"], "Meeting s-new") << sent.dump();
}

}  // namespace
}  // namespace vellumio::commands::webhooks
