// The connection commands through the built program, against a loopback stand-in of the
// product's cloud reached through VELLUMIO_API_URL, signed in from a stored session.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "db/meeting_database.h"
#include "portable/portable.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands::connectors {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;

// The two entries have different shapes on purpose: GMAIL is an object, TAVILY an array whose
// eight values stand in the order of the object's keys. The program has to turn both into the same
// named fields.
constexpr const char* kStatuses =
    R"({"toolkits":[)"
    R"({"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2","provisioning":"managed",)"
    R"("configured":true,"needs_user_api_key":false,"connected_account_id":"ca_1","status":"ACTIVE"},)"
    R"(["TAVILY","Web search","api_key","byok",true,true,null,"NOT_CONNECTED"]]})";
// No access is given here, so the "read" and "write" in the answers are the program's own work.
// input_parameters comes once as an object and once as null, and both must be accepted.
constexpr const char* kTools =
    R"({"tools":[{"slug":"GMAIL_FETCH_EMAILS","name":"Fetch","description":"Reads",)"
    R"("input_parameters":{}},{"slug":"GMAIL_SEND_EMAIL","name":"Send","description":"Sends",)"
    R"("input_parameters":null}]})";

using vellumio::testing::answered;
using vellumio::testing::request;

// Answers per path, in order; the last answer of a path repeats.
class Cloud {
 public:
  Cloud() {
    // The handler and script() both touch answers_, so each takes the mutex. The handler captures
    // this, which ties it to the Cloud object at its present address.
    stand_in.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      // The lookup uses the path without its query, so "/api/connectors/tools" also answers
      // "?toolkit=GMAIL". An unscripted path gets an empty queue here and then the 404.
      auto& queue = answers_[r.path()];
      if (queue.empty()) return ScriptedResponse::text(404, "no script");
      // The answer is copied before the erase, which would leave a reference dangling. With
      // answers A and B scripted, three requests get A, B and B, since the last one is never
      // removed.
      ScriptedResponse next = queue.front();
      if (queue.size() > 1) queue.erase(queue.begin());
      return next;
    });
  }
  // Scripting a path again replaces whatever was left of its earlier answers.
  void script(std::string path, std::vector<ScriptedResponse> answers) {
    std::lock_guard l(m_);
    answers_[std::move(path)] = std::move(answers);
  }
  HttpStandIn stand_in;

 private:
  std::mutex m_;
  std::map<std::string, std::vector<ScriptedResponse>> answers_;
};

// Pairs a scripted cloud with a program pointed at it. The cloud member is declared first, so it
// outlives the program when the fixture is torn down. A test starts signed out until it calls
// sign_in.
class ConnectorsProgram : public ::testing::Test {
 protected:
  ConnectorsProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    // The file-backed credential store, never a desktop session's Secret Service.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
  // Must run before the program starts, as it only writes the stored session file. The token tok-1
  // is what the cloud should see as the bearer, and user-1 decides which user folder holds the
  // data.
  void sign_in() {
    fs::path app_data = program.data_home() / "com.vellumio.desktop";
    fs::create_directories(app_data);
    vellumio::testing::write_file(
        app_data / "supabase-auth.json",
        R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
        R"("refresh_token":"ref-1"}})");
  }

  Cloud cloud;
  HeadlessProgram program{VELLUMIO_BIN};
};

TEST_F(ConnectorsProgram, SignedInCommandsAgainstTheCloud) {
  sign_in();
  // The first listing succeeds and the second meets the 500, which forces the program back onto
  // the list it already has.
  cloud.script("/api/connectors/list",
               {ScriptedResponse::json(200, kStatuses), ScriptedResponse::text(500, "down")});
  cloud.script("/api/connectors/connect",
               {ScriptedResponse::json(200, R"({"redirect_url":"https://auth.example/go"})")});
  cloud.script("/api/connectors/disconnect", {ScriptedResponse::text(500, "boom")});
  cloud.script("/api/connectors/tools", {ScriptedResponse::json(200, kTools)});
  // The order matters: request 2 relies on the list fetched by request 1, so each step carries the
  // condition that its own answer has arrived.
  auto run = program.converse({
      {request(1, "list_connectors", json::object()), answered(1)},
      {request(2, "list_connectors", json::object()), answered(2)},
      {request(3, "connect_connector", {{"toolkit", "gmail"}}), answered(3)},
      {request(4, "connect_connector", {{"toolkit", "GMAIL"}}), answered(4)},
      {request(5, "disconnect_connector", {{"connectedAccountId", "ca_1"}}), answered(5)},
      {request(6, "connector_tools", {{"toolkit", "GMAIL"}, {"forceRefresh", false}}), answered(6)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  const json statuses = json::parse(R"([
    {"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2","provisioning":"managed",
     "configured":true,"needs_user_api_key":false,"connected_account_id":"ca_1","status":"ACTIVE"},
    {"toolkit":"TAVILY","display_name":"Web search","auth":"api_key","provisioning":"byok",
     "configured":true,"needs_user_api_key":true,"connected_account_id":null,
     "status":"NOT_CONNECTED"}])");
  EXPECT_EQ(run.answer(1)["ok"], statuses) << run.answer(1);
  // The cloud fails now: the earlier list.
  EXPECT_EQ(run.answer(2)["ok"], statuses) << run.answer(2);
  // Connecting is strict about case: "gmail" is refused, and the request list below shows only one
  // connect call, the one for "GMAIL".
  EXPECT_EQ(run.answer(3)["err"], "Unknown connector: gmail");
  EXPECT_EQ(run.answer(4)["ok"], "https://auth.example/go");
  // The message joins a fixed prefix, the cloud path, the status with its reason phrase, and the
  // response body.
  EXPECT_EQ(run.answer(5)["err"],
            "Could not disconnect: connectors/disconnect 500 Internal Server Error: boom");
  EXPECT_EQ(run.answer(6)["ok"], json::parse(R"([
    {"slug":"GMAIL_FETCH_EMAILS","name":"Fetch","description":"Reads","access":"read"},
    {"slug":"GMAIL_SEND_EMAIL","name":"Send","description":"Sends","access":"write"}])"));
  // Written in field order, as the cloud's values came.
  bool ordered = false;
  // Key order is lost once a line is parsed, so the raw line is searched. If no line has id 1, the
  // flag stays false and the test fails.
  for (const auto& line : run.raw_lines)
    if (line.starts_with(R"({"id":1,)"))
      ordered =
          line.find(R"({"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2",)"
                    R"("provisioning":"managed","configured":true,"needs_user_api_key":false,)"
                    R"("connected_account_id":"ca_1","status":"ACTIVE"})") != std::string::npos;
  EXPECT_TRUE(ordered);
  std::string tools_line;
  for (const auto& line : run.raw_lines)
    if (line.starts_with(R"({"id":6,)")) tools_line = line;
  EXPECT_EQ(tools_line,
            R"({"id":6,"ok":[{"slug":"GMAIL_FETCH_EMAILS","name":"Fetch","description":"Reads",)"
            R"("access":"read"},{"slug":"GMAIL_SEND_EMAIL","name":"Send","description":"Sends",)"
            R"("access":"write"}]})");

  std::vector<RecordedRequest> sent = cloud.stand_in.requests();
  std::vector<std::string> targets;
  for (const auto& r : sent) {
    targets.push_back(r.method + " " + r.target);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1") << r.target;
    // Without a key from the caller, api_key is still sent, as an explicit null.
    if (r.path() == "/api/connectors/connect")
      EXPECT_EQ(r.body, R"({"toolkit":"GMAIL","api_key":null})");
  }
  // Six commands make five requests, since the unknown connector never reaches the cloud. The
  // second list call shows that the program asked again before it fell back.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /api/connectors/list", "GET /api/connectors/list",
                         "POST /api/connectors/connect", "POST /api/connectors/disconnect",
                         "GET /api/connectors/tools?toolkit=GMAIL"}));
}

TEST_F(ConnectorsProgram, FirstListingWithoutTheCloudOrWithoutAnAccount) {
  sign_in();
  // A separate program has its own data home and so no earlier list to fall back on. The fixture's
  // program is never run here and only supplies the session file.
  HeadlessProgram away{VELLUMIO_BIN};
  away.set_env("VELLUMIO_API_URL", HttpStandIn::unreachable_url());
  away.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  // copy_file does not create missing folders, so the target folder has to exist first.
  fs::create_directories(away.data_home() / "com.vellumio.desktop");
  fs::copy_file(program.data_home() / "com.vellumio.desktop" / "supabase-auth.json",
                away.data_home() / "com.vellumio.desktop" / "supabase-auth.json");
  auto failed = away.run(request(1, "list_connectors", json::object()) + "\n");
  ASSERT_EQ(failed.status, 0) << failed.err;
  // With nothing cached, the failure becomes an error instead of an old list. No response came, so
  // the message names the request and has no status code.
  EXPECT_EQ(failed.answer(1)["err"], "Could not reach Vellumio: connectors/list request");

  // Signed out: an empty list, and nothing asked of the cloud.
  HeadlessProgram signed_out{VELLUMIO_BIN};
  signed_out.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
  auto empty = signed_out.run(request(1, "list_connectors", json::object()) + "\n");
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.answer(1)["ok"], json::array());
  EXPECT_EQ(cloud.stand_in.request_count(), 0u);
}

// The detail panel works from the states the last listing cached, and from the catalogue's read
// tools when the account's tool list cannot be had.
TEST_F(ConnectorsProgram, DetailAfterTheListing) {
  sign_in();
  // The slug must come from the same user id that sign_in stores, or the program would look for
  // routines and runs in another folder.
  const fs::path scope =
      program.data_home() / "com.vellumio.desktop" / "users" / portable::user_slug_for("user-1");
  // The tools text is pasted between the brackets of the front matter, so several tools are given
  // as one comma-separated string.
  auto routine = [&](std::string_view id, std::string_view name, std::string_view tools) {
    vellumio::testing::write_file(scope / "vault" / ".routines" / std::string(id) / "routine.md",
                                  "---\nid: " + std::string(id) +
                                      "\ndisplay_name: " + std::string(name) +
                                      "\nenabled: true\ntrigger:\n  kind: manual\ntools: [" +
                                      std::string(tools) + "]\n---\n\nDo it.\n");
  };
  routine("brief", "Brief", "GMAIL_FETCH_EMAILS, search_vault");
  routine("lower", "Lower", "gmail_fetch_emails");  // uses the grant, but is no dependant
  // This routine and its waiting run w3 belong to another connector, and must not show up in
  // Gmail's users, dependants or approvals.
  routine("web", "Web", "TAVILY_SEARCH");
  {
    // The inner block releases the connection and the database before the program opens the same
    // scope.
    auto db = db::MeetingDatabase::init([&]() -> Result<fs::path> { return scope; });
    ASSERT_TRUE(db);
    auto conn = db->get_connection();
    ASSERT_TRUE(conn);
    for (const char* row : {"('w1','brief')", "('w2','brief')", "('w3','web')"}) {
      // SQLite names the columns of a bare VALUES list column1 and column2, so each row supplies
      // id and routine while the SELECT adds the rest: ('w1','brief') becomes a manual run waiting
      // for the user, queued at 1.
      ASSERT_TRUE(conn->execute(std::string("INSERT INTO routine_runs (id, routine_id, state, "
                                            "trigger_kind, queued_at) SELECT column1, column2, "
                                            "'waiting_for_user', 'manual', 1 FROM (VALUES ") +
                                row + ")"));
    }
  }
  // TAVILY is left out of this listing, which is what makes its detail unavailable later.
  cloud.script("/api/connectors/list",
               {ScriptedResponse::json(
                   200, R"({"toolkits":[)"
                        R"(["GMAIL","Gmail","oauth2","managed",true,false,"ca_1","ACTIVE"],)"
                        R"(["NOTION","Notion","oauth2","managed",true,false,"ca_2","ACTIVE"]]})")});
  // The good tool list has to go to request 3 and the 503 to request 4. That works only because
  // request 1 is refused without using up an answer.
  cloud.script("/api/connectors/tools",
               {ScriptedResponse::json(200, kTools), ScriptedResponse::text(503, "down")});
  auto run = program.converse({
      {request(1, "connector_detail", {{"toolkit", "GMAIL"}}), answered(1)},
      {request(2, "list_connectors", json::object()), answered(2)},
      {request(3, "connector_detail", {{"toolkit", "gmail"}}), answered(3)},
      {request(4, "connector_detail", {{"toolkit", "NOTION"}}), answered(4)},
      {request(5, "connector_detail", {{"toolkit", "TAVILY"}}), answered(5)},
      {request(6, "connector_detail", {{"toolkit", "slack"}}), answered(6)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // No listing has been cached yet, so even a connector the cloud would report as active is
  // refused.
  EXPECT_EQ(run.answer(1)["err"], "Gmail is not available.");
  const json gmail = run.answer(3)["ok"];
  // Unlike connect_connector, the detail command accepts "gmail" and answers with the catalogue's
  // spelling.
  EXPECT_EQ(gmail["toolkit"], "GMAIL") << run.answer(3);
  EXPECT_EQ(gmail["display_name"], "Gmail");
  EXPECT_EQ(gmail["status"]["connected_account_id"], "ca_1");
  // Tools are matched to routines without regard to case, so "Lower" counts as a user. No routine
  // lists GMAIL_SEND_EMAIL, which leaves the write capability without users.
  EXPECT_EQ(gmail["capabilities"], json::parse(R"([
    {"label":"Read threads, labels and contacts","access":"read","tools":["GMAIL_FETCH_EMAILS"],
     "used_by":["Brief","Lower"]},
    {"label":"Draft and send replies","access":"write","tools":["GMAIL_SEND_EMAIL"],
     "used_by":[]}])"));
  EXPECT_EQ(gmail["limits"], json::parse(R"([
    {"key":"recent_only","label":"Only mail from the last 90 days",
     "description":"Older threads stay out of every routine's reach","enabled":true},
    {"key":"skip_personal","label":"Skip threads labelled Personal",
     "description":"Excluded before anything is read","enabled":false}])"));
  // Dependants need the exact spelling, so only "Brief" remains. Its search_vault is dropped
  // because the list holds this connector's tools alone.
  EXPECT_EQ(gmail["dependants"], json::parse(R"([
    {"routine_id":"brief","routine_name":"Brief","enabled":true,"effect":"pauses",
     "tools":["GMAIL_FETCH_EMAILS"]}])"));
  // Only w1 and w2 count, the waiting runs of "brief".
  EXPECT_EQ(gmail["pending_approvals"], 2);
  std::string raw;
  for (const auto& line : run.raw_lines)
    if (line.starts_with("{\"id\":3,")) raw = line;
  EXPECT_NE(raw.find(R"("ok":{"toolkit":"GMAIL","display_name":"Gmail","status":{)"),
            std::string::npos)
      << raw;
  size_t at = 0;
  for (const char* key : {"\"capabilities\":", "\"never_granted\":", "\"limits\":",
                          "\"dependants\":", "\"pending_approvals\":"}) {
    // Each search starts where the previous key was found, so a key that comes too early in the
    // text is not found and the test stops.
    const size_t found = raw.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in order in " << raw;
    at = found;
  }
  // Every nested record's keys in their order, byte for byte.
  EXPECT_EQ(raw,
            R"({"id":3,"ok":{"toolkit":"GMAIL","display_name":"Gmail","status":{"toolkit":"GMAIL",)"
            R"("display_name":"Gmail","auth":"oauth2","provisioning":"managed","configured":true,)"
            R"("needs_user_api_key":false,"connected_account_id":"ca_1","status":"ACTIVE"},)"
            R"("capabilities":[{"label":"Read threads, labels and contacts","access":"read",)"
            R"("tools":["GMAIL_FETCH_EMAILS"],"used_by":["Brief","Lower"]},)"
            R"({"label":"Draft and send replies","access":"write","tools":["GMAIL_SEND_EMAIL"],)"
            R"("used_by":[]}],"never_granted":"permanently delete mail, change account settings, )"
            R"(or add forwarding rules","limits":[{"key":"recent_only",)"
            R"("label":"Only mail from the last 90 days",)"
            R"("description":"Older threads stay out of every routine's reach","enabled":true},)"
            R"({"key":"skip_personal","label":"Skip threads labelled Personal",)"
            R"("description":"Excluded before anything is read","enabled":false}],)"
            R"("dependants":[{"routine_id":"brief","routine_name":"Brief","enabled":true,)"
            R"("effect":"pauses","tools":["GMAIL_FETCH_EMAILS"]}],"pending_approvals":2}})");

  // The tool list fails: the catalogue's read tools, one capability.
  const json notion = run.answer(4)["ok"];
  EXPECT_EQ(notion["limits"], json::array()) << run.answer(4);
  ASSERT_EQ(notion["capabilities"].size(), 1u) << notion;
  // The count and the first name come from the catalogue, not from the scripted cloud, so a change
  // to Notion's read tools there has to be repeated here.
  EXPECT_EQ(notion["capabilities"][0]["tools"].size(), 25u);
  EXPECT_EQ(notion["capabilities"][0]["tools"][0], "NOTION_SEARCH_NOTION_PAGE");

  // TAVILY is known to the catalogue but missing from the cached list, so the error can use its
  // display name. "slack" is not known at all and is echoed as it was typed.
  EXPECT_EQ(run.answer(5)["err"], "Web search is not available.");
  EXPECT_EQ(run.answer(6)["err"], "Unknown connector: slack");
}

}  // namespace
}  // namespace vellumio::commands::connectors
