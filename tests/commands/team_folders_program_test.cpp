// The team folder commands through the built program, driven by the headless shell, with a
// loopback stand-in as the product's cloud (VELLUMIO_API_URL) and a signed-in account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using testing::answered;
using testing::HeadlessProgram;
using testing::HeadlessRun;
using testing::HttpStandIn;
using testing::RecordedRequest;
using testing::request;
using testing::ScriptedResponse;
using testing::write_file;

// One command with the cloud's scripted answer to the request it makes (none: it makes none)
// and what the front-end must receive: {"ok": value} or {"err": text}.
struct Call {
  std::string cmd;
  json args;
  std::optional<ScriptedResponse> cloud;
  // Written without the id, which run_calls adds from the call's position.
  json want;
};

class TeamFoldersProgram : public ::testing::Test {
 protected:
  TeamFoldersProgram() {
    // Gives the program an address with no usable bus behind it, which keeps the desktop's own
    // session bus out of the test.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Only the team calls take scripted answers; anything else the program asks the cloud at
    // start is refused.
    cloud.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      // A team request beyond the script also gets this 404. An unexpected extra call therefore
      // surfaces as a wrong answer or a wrong request count, not as a read from an empty queue.
      if (r.path().find("/api/team/") == std::string::npos || script_.empty())
        return ScriptedResponse::text(404, "unknown");
      ScriptedResponse next = std::move(script_.front());
      script_.pop_front();
      return next;
    });
  }

  // Writes the stored session the program reads, so it has to be called before run_calls starts
  // the program. The access token tok-1 is the one later expected in the Authorization header.
  void sign_in() {
    write_file(program.data_home() / "com.vellumio.desktop" / "supabase-auth.json",
               R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
               R"("refresh_token":"ref-1"}})");
  }

  // Uses the same path test as the handler, so whatever else the program asks at start does not
  // disturb the counts.
  std::vector<RecordedRequest> team_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : cloud.requests())
      if (r.path().find("/api/team/") != std::string::npos) out.push_back(r);
    return out;
  }

  // Runs the calls one after the other (each waits for the previous answer, so the cloud sees
  // them in order) and checks every answer.
  HeadlessRun run_calls(const std::vector<Call>& calls) {
    std::vector<HeadlessProgram::Step> steps;
    {
      // The whole script is queued before the program starts. The lock ends with this block
      // because the handler needs it while the program runs; held any longer, the first team
      // request would wait for ever.
      std::lock_guard l(m_);
      // Answers are taken in order and not matched to a command. A call marked as making no
      // request adds none, so if it did make one it would use up the answer meant for a later
      // call.
      for (const Call& c : calls)
        if (c.cloud) script_.push_back(*c.cloud);
    }
    for (size_t i = 0; i < calls.size(); ++i) {
      // Ids start at 1 and follow the position in the list; the checking loop below derives them
      // the same way.
      const int id = static_cast<int>(i) + 1;
      steps.push_back({request(id, calls[i].cmd, calls[i].args), answered(id)});
    }
    HeadlessRun run = program.converse(steps);
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(run.status, 0) << run.err;
    for (size_t i = 0; i < calls.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      // Works on a copy, as the calls are const, and adds the id so that the whole answer can be
      // compared, unexpected members included.
      json want = calls[i].want;
      want["id"] = id;
      EXPECT_EQ(run.answer(id), want) << calls[i].cmd << " " << calls[i].args.dump();
    }
    return run;
  }

  static json ok(json value) { return {{"ok", std::move(value)}}; }
  static json err(std::string text) { return {{"err", std::move(text)}}; }

  HttpStandIn cloud;
  HeadlessProgram program{VELLUMIO_BIN};

 private:
  std::mutex m_;
  std::deque<ScriptedResponse> script_;  // guarded by m_
};

// Carries no permission on purpose of the reader: the answers built from it must show "none", the
// value given when the cloud leaves the member out.
const char* kFolderJson = R"({"id":"f1","folder_path":"Work","s3_prefix":"teams/t1/f1/"})";

// The parameter is the text put after the base address.
class TeamFoldersBase : public TeamFoldersProgram,
                        public ::testing::WithParamInterface<const char*> {};

// Each command's request as the cloud receives it, whatever number of "/" ends the base.
TEST_P(TeamFoldersBase, EachCommandSendsItsRequest) {
  sign_in();
  {
    const size_t before = 0;
    // The base has a path of its own, which must be kept. With "///" the address ends in
    // "/cloud///", and the request must still go to /cloud/api/team/shared-folders with single
    // slashes.
    program.set_env("VELLUMIO_API_URL", cloud.url("/cloud") + GetParam());
    const std::string folder = R"({"folder":)" + std::string(kFolderJson) + "}";
    HeadlessRun run = run_calls({
        {"get_team_shared_folders", json::object(),
         ScriptedResponse::json(200, R"({"folders":[)" + std::string(kFolderJson) + "]}"),
         ok(json::array({{{"id", "f1"},
                          {"folder_path", "Work"},
                          {"s3_prefix", "teams/t1/f1/"},
                          {"permission", "none"}}}))},
        {"share_folder",
         {{"folderPath", "Work/Q\u00e9 \"1\""}, {"scope", "team"}, {"permission", "viewer"}},
         ScriptedResponse::json(201, folder),
         ok({{"id", "f1"},
             {"folder_path", "Work"},
             {"s3_prefix", "teams/t1/f1/"},
             {"permission", "none"}})},
        {"unshare_folder", {{"folderId", "a/b c"}}, ScriptedResponse::text(204, ""), ok(nullptr)},
        {"get_team_roster", json::object(),
         ScriptedResponse::json(200, R"({"members":[{"user_id":"u1","email":"a@x"}]})"),
         ok(json::array({{{"user_id", "u1"}, {"email", "a@x"}}}))},
        {"set_folder_member_permission",
         {{"folderId", "a/b c"}, {"userId", "u1"}, {"permission", "editor"}},
         ScriptedResponse::text(200, "ignored"),
         ok(nullptr)},
    });
    // Records keep their declared member order on the wire to the front-end.
    bool ordered = false;
    // Looks at the raw text because nlohmann::json sorts an object's keys, so comparing parsed
    // answers cannot tell one member order from another.
    for (const auto& line : run.raw_lines)
      ordered |= line.find(R"({"id":"f1","folder_path":"Work","s3_prefix":"teams/t1/f1/",)"
                           R"("permission":"none"})") != std::string::npos;
    EXPECT_TRUE(ordered);

    auto sent = team_requests();
    // Five calls, five requests: nothing is repeated or sent in addition. It is an ASSERT because
    // the loop below indexes into the list.
    ASSERT_EQ(sent.size(), before + 5);
    struct Want {
      const char* method;
      const char* target;
      const char* body;
      const char* content_type;
    };
    // The folder id "a/b c" becomes a%2Fb%20c, so its slash cannot split the path into two
    // segments. It travels in the path alone, and the PUT body holds just the other two arguments.
    // Body keys come in alphabetical order, not in the order of the arguments, and the accented
    // letter is sent as its two UTF-8 bytes while the quotes are escaped.
    const Want wants[] = {
        {"GET", "/cloud/api/team/shared-folders", "", ""},
        {"POST", "/cloud/api/team/shared-folders",
         "{\"folderPath\":\"Work/Q\xc3\xa9 "
         "\\\"1\\\"\",\"permission\":\"viewer\",\"scope\":\"team\"}",
         "application/json"},
        {"DELETE", "/cloud/api/team/shared-folders/a%2Fb%20c", "", ""},
        {"GET", "/cloud/api/team/members/roster", "", ""},
        {"PUT", "/cloud/api/team/shared-folders/a%2Fb%20c/acl",
         R"({"permission":"editor","userId":"u1"})", "application/json"},
    };
    for (size_t i = 0; i < 5; ++i) {
      const RecordedRequest& r = sent[before + i];
      SCOPED_TRACE(wants[i].method);
      EXPECT_EQ(r.method, wants[i].method);
      EXPECT_EQ(r.target, wants[i].target);
      EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
      EXPECT_EQ(r.body, wants[i].body);
      // For the GET and DELETE requests, which have no body, the expected type is empty.
      EXPECT_EQ(r.header("Content-Type"), wants[i].content_type);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TrailingSlashes, TeamFoldersBase, ::testing::Values("", "/", "///"));

// What each status gives the front-end: 2xx is success up to 299, failures quote the status
// with its reason phrase and, for the management calls, the body as it came.
TEST_F(TeamFoldersProgram, StatusTable) {
  sign_in();
  program.set_env("VELLUMIO_API_URL", cloud.url());
  ScriptedResponse refused = ScriptedResponse::text(403, "x");
  refused.generated_bytes = 64u << 20;  // far more than fits in the connection's buffers
  ScriptedResponse cut_roster = ScriptedResponse::text(502, "the gateway said something long");
  // The connection ends after four bytes of the body. The expected error has nothing after its
  // colon: a body that cannot be read in full counts as empty, and the part that did arrive is not
  // quoted.
  cut_roster.cut_after = 4;
  const std::string folder = R"({"folder":)" + std::string(kFolderJson) + "}";
  // The cloud wraps the record in a "folder" member; the front-end gets the record itself, with
  // the permission filled in.
  const json folder_answer = {
      {"id", "f1"}, {"folder_path", "Work"}, {"s3_prefix", "teams/t1/f1/"}, {"permission", "none"}};
  const json share_args = {{"folderPath", "Work"}, {"scope", "team"}, {"permission", "viewer"}};
  // 299 and 300 sit on either side of the success limit, so the same body is accepted with one and
  // reported as a failure with the other. A listing failure quotes the status alone, while a share
  // failure repeats the body with its spaces and tabs. Unsharing does not read a successful body,
  // so "not json" passes, whereas sharing needs the "folder" member. 599 has no standard reason
  // phrase and gets a placeholder.
  run_calls({
      {"get_team_shared_folders", json::object(), refused,
       err("shared-folders fetch failed: 403 Forbidden")},
      {"get_team_shared_folders", json::object(), ScriptedResponse::json(299, R"({"folders":[]})"),
       ok(json::array())},
      {"get_team_shared_folders", json::object(), ScriptedResponse::json(300, R"({"folders":[]})"),
       err("shared-folders fetch failed: 300 Multiple Choices")},
      {"share_folder", share_args, ScriptedResponse::text(409, " already shared\n\t"),
       err("share folder failed (409 Conflict):  already shared\n\t")},
      {"share_folder", share_args, ScriptedResponse::json(299, folder), ok(folder_answer)},
      {"share_folder", share_args, ScriptedResponse::json(300, folder),
       err("share folder failed (300 Multiple Choices): " + folder)},
      {"share_folder", share_args, ScriptedResponse::json(200, R"({"id":"f1"})"),
       err("error decoding response body")},
      {"unshare_folder", {{"folderId", "f1"}}, ScriptedResponse::text(204, ""), ok(nullptr)},
      {"unshare_folder",
       {{"folderId", "f1"}},
       ScriptedResponse::text(299, "not json"),
       ok(nullptr)},
      {"unshare_folder",
       {{"folderId", "f1"}},
       ScriptedResponse::text(599, "odd"),
       err("unshare folder failed (599 <unknown status code>): odd")},
      {"get_team_roster", json::object(), cut_roster, err("roster failed (502 Bad Gateway): ")},
      {"get_team_roster", json::object(), ScriptedResponse::json(200, R"({"people":[]})"),
       err("error decoding response body")},
      {"set_folder_member_permission",
       {{"folderId", "f1"}, {"userId", "u1"}},
       ScriptedResponse::text(404, "no such folder"),
       err("set member permission failed (404 Not Found): no such folder")},
      {"set_folder_member_permission",
       {{"folderId", "f1"}, {"userId", "u1"}},
       ScriptedResponse::text(299, ""),
       ok(nullptr)},
  });
  // The refusal's body was dropped at its start, not downloaded.
  EXPECT_EQ(cloud.bodies_cut_short(), 1u);
}

// How the cloud's answers are read: strictly, one bad record failing the whole list.
TEST_F(TeamFoldersProgram, ReaderTable) {
  sign_in();
  program.set_env("VELLUMIO_API_URL", cloud.url());
  // Puts 12 characters, {"folders":[, ahead of the entry. The columns in the expected errors count
  // from the start of the whole body, so a change to this wrapper shifts them all.
  auto list = [](std::string entry) {
    return ScriptedResponse::json(200, R"({"folders":[)" + entry + "]}");
  };
  // In the "Editor" case the wrapper takes 12 characters, the entry up to the value 57 and the
  // quoted value 8, so the error stands at column 77, the value's last character. A missing field
  // is reported at the record's closing brace, 12 + 28 = 40, and a duplicate at the end of its
  // second key. Unknown members are ignored. A permission may be left out but not be null, while a
  // roster email may be either and becomes null.
  run_calls({
      {"get_team_shared_folders", json::object(),
       list(R"({"id":"1","folder_path":"a","s3_prefix":"p","extra":{}},)"
            R"({"id":"2","folder_path":"b","s3_prefix":"q","permission":"editor"})"),
       ok(json::array(
           {{{"id", "1"}, {"folder_path", "a"}, {"s3_prefix", "p"}, {"permission", "none"}},
            {{"id", "2"}, {"folder_path", "b"}, {"s3_prefix", "q"}, {"permission", "editor"}}}))},
      {"get_team_shared_folders", json::object(),
       list(R"({"id":"1","folder_path":"a","s3_prefix":"p","permission":"Editor"})"),
       err("unknown variant `Editor`, expected one of `viewer`, `editor`, `none` at line 1 "
           "column 77")},
      {"get_team_shared_folders", json::object(),
       list(R"({"id":"1","folder_path":"a","s3_prefix":"p","permission":null})"),
       err("invalid type: null, expected a string at line 1 column 73")},
      {"get_team_shared_folders", json::object(), list(R"({"id":"1","folder_path":"a"})"),
       err("missing field `s3_prefix` at line 1 column 40")},
      {"get_team_shared_folders", json::object(),
       list(R"({"id":"1","folder_path":"a","s3_prefix":"p","s3_prefix":"q"})"),
       err("duplicate field `s3_prefix` at line 1 column 67")},
      {"get_team_roster", json::object(),
       ScriptedResponse::json(200, R"({"members":[{"user_id":"u1"},{"user_id":"u2","email":null},)"
                                   R"({"user_id":"u3","email":"c@x"}]})"),
       ok(json::array({{{"user_id", "u1"}, {"email", nullptr}},
                       {{"user_id", "u2"}, {"email", nullptr}},
                       {{"user_id", "u3"}, {"email", "c@x"}}}))},
  });
}

// Arguments the dispatcher refuses never reach the cloud; a right left out is sent as null.
TEST_F(TeamFoldersProgram, ArgumentsAndTheMissingRight) {
  sign_in();
  program.set_env("VELLUMIO_API_URL", cloud.url());
  // The first two calls fail on a missing key and on a wrong type, and queue no cloud answer. The
  // last two differ in whether permission is left out or given as null, and must have the same
  // effect.
  run_calls({
      {"share_folder",
       {{"folderPath", "Work"}, {"permission", "viewer"}},
       std::nullopt,
       err("invalid args `scope` for command `share_folder`: command share_folder missing "
           "required key scope")},
      {"unshare_folder",
       {{"folderId", 7}},
       std::nullopt,
       err("invalid args `folderId` for command `unshare_folder`: invalid type: integer `7`, "
           "expected a string")},
      {"set_folder_member_permission",
       {{"folderId", "f1"}, {"userId", "u1"}},
       ScriptedResponse::text(204, ""),
       ok(nullptr)},
      {"set_folder_member_permission",
       {{"folderId", "f1"}, {"userId", "u1"}, {"permission", nullptr}},
       ScriptedResponse::text(204, ""),
       ok(nullptr)},
  });
  auto sent = team_requests();
  // Four calls but two requests: this is what shows that the refused ones stayed inside the
  // program.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/api/team/shared-folders/f1/acl");
    // The key is sent with a null value, not dropped, in both cases.
    EXPECT_EQ(r.body, R"({"permission":null,"userId":"u1"})");
  }
}

// Leaves out sign_in, so no stored session exists. The arguments are ones the dispatcher accepts,
// so the error comes from the sign-in check and not from argument reading.
TEST_F(TeamFoldersProgram, SignedOutEveryCommandSaysNotSignedIn) {
  program.set_env("VELLUMIO_API_URL", cloud.url());
  run_calls({
      {"get_team_shared_folders", json::object(), std::nullopt, err("Not signed in")},
      {"share_folder",
       {{"folderPath", "Work"}, {"scope", "team"}, {"permission", "viewer"}},
       std::nullopt,
       err("Not signed in")},
      {"unshare_folder", {{"folderId", "f1"}}, std::nullopt, err("Not signed in")},
      {"get_team_roster", json::object(), std::nullopt, err("Not signed in")},
      {"set_folder_member_permission",
       {{"folderId", "f1"}, {"userId", "u1"}},
       std::nullopt,
       err("Not signed in")},
  });
  // The error text alone would not rule out a request sent and then given up; the empty list shows
  // that the check comes before any team request.
  EXPECT_TRUE(team_requests().empty());
}

}  // namespace
}  // namespace vellumio::commands
