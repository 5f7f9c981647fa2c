// The connection commands through the built program, against a loopback stand-in of the
// product's cloud reached through VELLUMIO_API_URL, signed in from a stored session.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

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

constexpr const char* kStatuses =
    R"({"toolkits":[)"
    R"({"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2","provisioning":"managed",)"
    R"("configured":true,"needs_user_api_key":false,"connected_account_id":"ca_1","status":"ACTIVE"},)"
    R"(["TAVILY","Web search","api_key","byok",true,true,null,"NOT_CONNECTED"]]})";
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
    stand_in.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      auto& queue = answers_[r.path()];
      if (queue.empty()) return ScriptedResponse::text(404, "no script");
      ScriptedResponse next = queue.front();
      if (queue.size() > 1) queue.erase(queue.begin());
      return next;
    });
  }
  void script(std::string path, std::vector<ScriptedResponse> answers) {
    std::lock_guard l(m_);
    answers_[std::move(path)] = std::move(answers);
  }
  HttpStandIn stand_in;

 private:
  std::mutex m_;
  std::map<std::string, std::vector<ScriptedResponse>> answers_;
};

class ConnectorsProgram : public ::testing::Test {
 protected:
  ConnectorsProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    // The file-backed credential store, never a desktop session's Secret Service.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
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
  cloud.script("/api/connectors/list",
               {ScriptedResponse::json(200, kStatuses), ScriptedResponse::text(500, "down")});
  cloud.script("/api/connectors/connect",
               {ScriptedResponse::json(200, R"({"redirect_url":"https://auth.example/go"})")});
  cloud.script("/api/connectors/disconnect", {ScriptedResponse::text(500, "boom")});
  cloud.script("/api/connectors/tools", {ScriptedResponse::json(200, kTools)});
  auto run = program.converse({
      {request(1, "list_connectors", json::object()), answered(1)},
      {request(2, "list_connectors", json::object()), answered(2)},
      {request(3, "connect_connector", {{"toolkit", "gmail"}}), answered(3)},
      {request(4, "connect_connector", {{"toolkit", "GMAIL"}}), answered(4)},
      {request(5, "disconnect_connector", {{"connectedAccountId", "ca_1"}}), answered(5)},
      {request(6, "connector_tools", {{"toolkit", "GMAIL"}, {"forceRefresh", false}}),
       answered(6)},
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
  EXPECT_EQ(run.answer(3)["err"], "Unknown connector: gmail");
  EXPECT_EQ(run.answer(4)["ok"], "https://auth.example/go");
  EXPECT_EQ(run.answer(5)["err"],
            "Could not disconnect: connectors/disconnect 500 Internal Server Error: boom");
  EXPECT_EQ(run.answer(6)["ok"], json::parse(R"([
    {"slug":"GMAIL_FETCH_EMAILS","name":"Fetch","description":"Reads","access":"read"},
    {"slug":"GMAIL_SEND_EMAIL","name":"Send","description":"Sends","access":"write"}])"));
  // Written in field order, as the cloud's values came.
  bool ordered = false;
  for (const auto& line : run.raw_lines)
    if (line.starts_with(R"({"id":1,)"))
      ordered = line.find(R"({"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2",)"
                          R"("provisioning":"managed","configured":true,"needs_user_api_key":false,)"
                          R"("connected_account_id":"ca_1","status":"ACTIVE"})") != std::string::npos;
  EXPECT_TRUE(ordered);

  std::vector<RecordedRequest> sent = cloud.stand_in.requests();
  std::vector<std::string> targets;
  for (const auto& r : sent) {
    targets.push_back(r.method + " " + r.target);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1") << r.target;
    if (r.path() == "/api/connectors/connect") EXPECT_EQ(r.body, R"({"toolkit":"GMAIL","api_key":null})");
  }
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /api/connectors/list", "GET /api/connectors/list",
                         "POST /api/connectors/connect", "POST /api/connectors/disconnect",
                         "GET /api/connectors/tools?toolkit=GMAIL"}));
}

TEST_F(ConnectorsProgram, FirstListingWithoutTheCloudOrWithoutAnAccount) {
  sign_in();
  HeadlessProgram away{VELLUMIO_BIN};
  away.set_env("VELLUMIO_API_URL", HttpStandIn::unreachable_url());
  away.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  fs::create_directories(away.data_home() / "com.vellumio.desktop");
  fs::copy_file(program.data_home() / "com.vellumio.desktop" / "supabase-auth.json",
                away.data_home() / "com.vellumio.desktop" / "supabase-auth.json");
  auto failed = away.run(request(1, "list_connectors", json::object()) + "\n");
  ASSERT_EQ(failed.status, 0) << failed.err;
  EXPECT_EQ(failed.answer(1)["err"], "Could not reach Vellumio: connectors/list request");

  // Signed out: an empty list, and nothing asked of the cloud.
  HeadlessProgram signed_out{VELLUMIO_BIN};
  signed_out.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
  auto empty = signed_out.run(request(1, "list_connectors", json::object()) + "\n");
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.answer(1)["ok"], json::array());
  EXPECT_EQ(cloud.stand_in.request_count(), 0u);
}

}  // namespace
}  // namespace vellumio::commands::connectors
