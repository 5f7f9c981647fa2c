// The built vellumio-mcp driven through pipes on a fixture vault, as an outside AI client
// drives it: the protocol's own answers, the catalogue byte for byte, and a tools/call of each
// meeting and people tool, refusals included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mcp_core/catalogue_expected.h"
#include "mcp_core/tool_fixture.h"
#include "util/crypto.h"
#include "util/image.h"
#include "util/json.h"
#include "util/process.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::meeting_text;
using testing::person_text;
using testing::ToolFixture;
using testing::write_file;

class McpToolsProgramTest : public ToolFixture {
 protected:
  process::RunResult mcp(std::string input) {
    process::RunOptions options;
    options.argv = {VELLUMIO_MCP_BIN};
    options.env = {{"XDG_DATA_HOME", (tmp_ / "data").string()},
                   {"VELLUMIO_VAULT", vault().string()},
                   {"VELLUMIO_CACHE", cache().string()}};
    options.stdin_data = std::move(input);
    // Large pictures are decoded, scaled and encoded again: minutes on a busy machine.
    options.timeout = std::chrono::seconds(300);
    auto result = process::run(options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? std::move(*result) : process::RunResult{};
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  static std::string request(int id, std::string_view method, const Json& params) {
    Json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) r["params"] = params;
    return json::dump(r) + "\n";
  }
};

TEST_F(McpToolsProgramTest, ProtocolAnswersAndTheCatalogue) {
  auto r = mcp(request(1, "initialize", Json::object()) +
               "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
               request(2, "resources/list", nullptr) + "{\"jsonrpc\":\n" +
               request(3, "tools/list", nullptr));
  EXPECT_EQ(r.exit_code, 0);
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), 3u) << r.stdout_bytes;  // no answer to the notification or bad line
  Json init = json::parse(out[0]).value();
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "vellumio-mcp");
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"unknown method: )"
                    R"(resources/list"}})");
  EXPECT_EQ(out[2], R"({"jsonrpc":"2.0","id":3,"result":{"tools":)" +
                        std::string(testing::kCatalogueJson) + "}}");
  Json tools = json::parse(out[2]).value()["result"]["tools"];
  ASSERT_EQ(tools.size(), 17u);
  EXPECT_EQ(tools[0]["name"], "search_meetings");
  EXPECT_EQ(tools[16]["name"], "vault_info");
  EXPECT_THAT(r.stderr_bytes, HasSubstr("[mcp] parse error: "));
}

TEST_F(McpToolsProgramTest, EachMeetingAndPeopleToolAnswersThroughThePipe) {
  struct Call {
    const char* tool;
    const char* args;
    const char* error;  // null: a result
  };
  const Call calls[] = {
      {"search_meetings", R"({"query":"budget"})", nullptr},
      {"search_meetings", R"({"query":"budget","limit":0})", nullptr},
      {"read_meeting", R"({"meeting_id":"s-weekly"})", nullptr},
      {"read_meeting", R"({"meeting_id":"../outside/evil"})", "meeting not found: ../outside/evil"},
      {"read_transcript", R"({"meeting_id":"2026-05-01-weekly","start_ms":2000})", nullptr},
      {"list_meetings", R"({"attendee_email":"team"})", nullptr},
      {"list_action_items", R"({"status":"open","assignee":"ops-team"})", nullptr},
      {"list_attendees", R"({"meeting_id":"2026-04-30-retro"})", nullptr},
      {"list_attendees", R"({"meeting_id":"nope"})", "meeting not found: nope"},
      {"find_people", R"({"query":"OPS"})", nullptr},
      {"read_person", R"({"slug":"ada"})", nullptr},
      {"read_person", R"({"slug":"../secrets"})", "person not found: ../secrets"},
      {"read_person", R"({"slug":"C:alex"})", "person not found: C:alex"},
      {"read_meeting", R"({})", "missing required argument: meeting_id"},
  };
  std::string input;
  int id = 10;
  for (const auto& c : calls) {
    input +=
        request(id++, "tools/call", {{"name", c.tool}, {"arguments", json::parse(c.args).value()}});
  }
  auto r = mcp(input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_bytes, "");
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), std::size(calls)) << r.stdout_bytes;

  id = 10;
  for (size_t k = 0; k < std::size(calls); ++k, ++id) {
    const Call& c = calls[k];
    std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
    if (c.error) {
      EXPECT_EQ(out[k],
                head + R"("error":{"code":-32603,"message":)" + json::dump(Json(c.error)) + "}}");
      continue;
    }
    // The program answers exactly what the dispatcher gives in process.
    auto envelope = call(c.tool, c.args);
    ASSERT_TRUE(envelope) << c.tool << ": " << envelope.error().message();
    EXPECT_EQ(out[k], head + R"("result":)" + json::dump(*envelope) + "}") << c.tool << c.args;
  }

  // And what it gives is the fixture's content.
  auto text_of = [&](size_t k) {
    Json line = json::parse(out[k]).value();
    return json::parse(line["result"]["content"][0]["text"].get<std::string>()).value();
  };
  EXPECT_EQ(text_of(0).at(0)["path"], "folders/Work/2026-05-01-weekly/transcript.jsonl");
  EXPECT_EQ(text_of(1), Json::array());
  EXPECT_THAT(text_of(2)["content"].get<std::string>(), HasSubstr("session_id: s-weekly"));
  EXPECT_EQ(text_of(4).size(), 2u);
  EXPECT_EQ(text_of(5).at(0)["id"], "s-weekly");
  EXPECT_EQ(text_of(6).at(0)["id"], "a1");
  EXPECT_EQ(text_of(7)["attendees"].size(), 3u);
  EXPECT_EQ(text_of(9).size(), 2u);
  EXPECT_EQ(text_of(10)["body"], "Met at the retro.\n");
}

// What reaches a client or the command line's user is a failing call's outermost message:
// the causes behind it ("did not find expected node content at line 3", the YAML reader's
// "missing field `name`") stay out, unless the tool's own message writes one in.
TEST_F(McpToolsProgramTest, ErrorsShowTheOutermostMessageOnly) {
  write_file(vault() / "people/badyaml.md", "---\nslug: badyaml\nname: [\n---\n");
  write_file(vault() / "people/noname.md",
             "---\nslug: noname\nschema_version: 1\nemails: []\n"
             "created_at: 2026-01-01T00:00:00Z\nupdated_at: 2026-01-01T00:00:00Z\n---\n");
  write_file(vault() / "people/latin.md", person_text("latin", "Caf\xE9", "[]"));
  write_file(retro() / "index.md", "---\ntitle: [\n---\n");  // still a meeting folder
  const std::string latin = (vault() / "people/latin.md").string();
  const std::string retro_file = (retro() / "index.md").string();

  struct Case {
    const char* tool;
    Json args;
    std::vector<std::string> cli;
    std::string message;
  };
  const Case cases[] = {
      {"read_person",
       {{"slug", "badyaml"}},
       {"read-person", "badyaml"},
       "reading person badyaml: parsing YAML frontmatter"},
      {"read_person",
       {{"slug", "noname"}},
       {"read-person", "noname"},
       "reading person noname: parsing YAML frontmatter"},
      {"read_person",
       {{"slug", "latin"}},
       {"read-person", "latin"},
       "reading person latin: reading frontmatter file " + latin},
      {"read_meeting",
       {{"meeting_id", "nope"}},
       {"read-meeting", "nope"},
       "meeting not found: nope"},
      {"list_attendees",
       {{"meeting_id", "2026-04-30-retro"}},
       {"list-attendees", "--meeting-id", "2026-04-30-retro"},
       "parsing meeting marker frontmatter: parsing YAML frontmatter"},
  };

  std::string input;
  for (size_t k = 0; k < std::size(cases); ++k) {
    input += request(int(k), "tools/call", {{"name", cases[k].tool}, {"arguments", cases[k].args}});
  }
  auto server = mcp(input);
  EXPECT_EQ(server.exit_code, 0);
  auto out = lines(server.stdout_bytes);
  ASSERT_EQ(out.size(), std::size(cases)) << server.stdout_bytes;

  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    Json answer = json::parse(out[k]).value();
    EXPECT_EQ(answer["error"]["message"], c.message) << c.tool << " " << c.args;

    process::RunOptions options;
    options.argv = {VELLUMIO_CLI_BIN, "--vault", vault().string(), "--cache", cache().string()};
    options.argv.insert(options.argv.end(), c.cli.begin(), c.cli.end());
    options.env = {{"XDG_DATA_HOME", (tmp_ / "data").string()}};
    options.timeout = std::chrono::seconds(60);
    auto cli = process::run(options);
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->exit_code, 1) << c.cli[0];
    EXPECT_EQ(cli->stdout_bytes, "");
    EXPECT_EQ(cli->stderr_bytes, "error: " + c.message + "\n") << c.cli[0];
  }
}

// Two meetings of one title in two projects, as a client and the command line's user meet
// them: the action-item list tells them apart by folder id, the shared name is refused with
// those ids, and each id reads its own meeting.
TEST_F(McpToolsProgramTest, MeetingsThatShareAFolderNameAreToldApart) {
  write_two_weekly_syncs();
  const std::string shared =
      "meeting id 'Weekly sync' is shared by 2 meetings in different folders: ";

  auto server =
      mcp(request(1, "tools/call",
                  {{"name", "list_action_items"}, {"arguments", {{"status", "open"}}}}) +
          request(2, "tools/call",
                  {{"name", "read_meeting"}, {"arguments", {{"meeting_id", "Weekly sync"}}}}) +
          request(3, "tools/call",
                  {{"name", "read_meeting"},
                   {"arguments", {{"meeting_id", "Project B/Weekly sync"}}}}));
  EXPECT_EQ(server.exit_code, 0);
  auto out = lines(server.stdout_bytes);
  ASSERT_EQ(out.size(), 3u) << server.stdout_bytes;
  Json items =
      json::parse(json::parse(out[0]).value()["result"]["content"][0]["text"].get<std::string>())
          .value();
  std::map<std::string, std::string> meeting_of;
  for (const Json& item : items) meeting_of[item["id"]] = item["meeting_id"];
  EXPECT_EQ(meeting_of["x1"], "Project A/Weekly sync");
  EXPECT_EQ(meeting_of["y1"], "Project B/Weekly sync");
  EXPECT_EQ(meeting_of["a1"], "2026-05-01-weekly");
  const std::string refused = json::parse(out[1]).value()["error"]["message"];
  EXPECT_THAT(refused, HasSubstr(shared));
  EXPECT_THAT(refused, HasSubstr("'Project A/Weekly sync'"));
  EXPECT_THAT(refused, HasSubstr("'Project B/Weekly sync'"));
  EXPECT_THAT(json::parse(out[2]).value()["result"]["content"][0]["text"].get<std::string>(),
              HasSubstr("Beta notes"));

  auto cli = [&](std::vector<std::string> args) {
    process::RunOptions options;
    options.argv = {VELLUMIO_CLI_BIN, "--vault", vault().string(), "--cache", cache().string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"XDG_DATA_HOME", (tmp_ / "data").string()}};
    options.timeout = std::chrono::seconds(60);
    auto run = process::run(options);
    EXPECT_TRUE(run) << (run ? "" : run.error().message());
    return run ? std::move(*run) : process::RunResult{};
  };
  auto listed = cli({"list-action-items", "--status", "open"});
  EXPECT_EQ(listed.exit_code, 0) << listed.stderr_bytes;
  EXPECT_THAT(listed.stdout_bytes, HasSubstr("Task x1  (Project A/Weekly sync)\n"));
  EXPECT_THAT(listed.stdout_bytes, HasSubstr("Task y1  (Project B/Weekly sync)\n"));
  auto ambiguous = cli({"read-meeting", "Weekly sync"});
  EXPECT_EQ(ambiguous.exit_code, 1);
  EXPECT_EQ(ambiguous.stdout_bytes, "");
  EXPECT_THAT(ambiguous.stderr_bytes, ::testing::StartsWith("error: " + shared));
  auto named = cli({"read-meeting", "Project A/Weekly sync"});
  EXPECT_EQ(named.exit_code, 0) << named.stderr_bytes;
  EXPECT_THAT(named.stdout_bytes, HasSubstr("Alpha notes"));
}

// A named pipe where a tool reads a file would block the server for good: each is answered
// with an error (or skipped where the tool skips unreadable files) and the server goes on.
TEST_F(McpToolsProgramTest, NamedPipesAreRefusedAndTheServerGoesOn) {
  auto fifo = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::error_code ec;
    fs::remove(p, ec);
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
  };
  fifo(vault() / "people/pipe.md");
  fifo(weekly() / "transcript.jsonl");
  fifo(retro() / "action-items.yml");
  fifo(legacy() / "meeting.md");
  fifo(vault() / "folders/pipe.md");

  struct Call {
    const char* tool;
    Json args;
    std::string error;  // empty: a result
  };
  const Call calls[] = {
      {"read_person",
       {{"slug", "pipe"}},
       "reading person pipe: reading frontmatter file " + (vault() / "people/pipe.md").string()},
      {"find_people", {{"query", ""}}, ""},
      {"read_transcript",
       {{"meeting_id", "s-weekly"}},
       "opening " + (weekly() / "transcript.jsonl").string()},
      {"list_action_items", Json::object(), ""},
      {"read_capture",
       {{"rel_path", "folders/pipe.md"}},
       "read_capture folders/pipe.md: read capture folders/pipe.md"},
      {"read_meeting", {{"meeting_id", "legacy"}}, "?"},  // refused one way or another
  };
  std::string input;
  int id = 0;
  for (const auto& c : calls)
    input += request(id++, "tools/call", {{"name", c.tool}, {"arguments", c.args}});
  input += request(id, "initialize", Json::object());
  auto r = mcp(input);
  EXPECT_EQ(r.exit_code, 0);
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), std::size(calls) + 1) << r.stdout_bytes;
  for (size_t k = 0; k < std::size(calls); ++k) {
    Json answer = json::parse(out[k]).value();
    if (calls[k].error.empty()) {
      EXPECT_TRUE(answer.contains("result")) << out[k];
    } else if (calls[k].error == "?") {
      EXPECT_TRUE(answer.contains("error")) << out[k];
    } else {
      EXPECT_EQ(answer["error"]["message"], calls[k].error) << out[k];
    }
  }
  EXPECT_TRUE(json::parse(out.back()).value().contains("result"));
  EXPECT_THAT(r.stderr_bytes, HasSubstr("[mcp] action-items parse error in " +
                                        (retro() / "action-items.yml").string()));
}

// A meeting file over the one-read cap is refused with its size, without the server taking
// memory in proportion to it, and the next request is answered.
TEST_F(McpToolsProgramTest, AnOversizedMeetingFileIsRefusedWithBoundedMemory) {
  const fs::path big = vault() / "folders/big/index.md";
  write_file(big, meeting_text("s-big", "2026-05-03T09:00:00Z"));
  fs::resize_file(big, uint64_t{100} << 20);  // sparse: no disk taken
  auto r = mcp(
      request(1, "tools/call", {{"name", "read_meeting"}, {"arguments", {{"meeting_id", "big"}}}}) +
      request(2, "tools/call",
              {{"name", "read_meeting"}, {"arguments", {{"meeting_id", "legacy"}}}}));
  EXPECT_EQ(r.exit_code, 0);
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), 2u) << r.stdout_bytes;
  EXPECT_EQ(json::parse(out[0]).value()["error"]["message"],
            "reading meeting marker at " + big.string() + ": " + big.string() +
                " is 104857600 bytes, more than the 64 MiB one read takes");
  EXPECT_TRUE(json::parse(out[1]).value().contains("result"));
  // The server is this test's only child: its peak resident size, with a generous bound (the
  // whole file read and answered took over 2 GB).
  struct rusage usage {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 400L * 1024) << "peak KiB";
}

TEST_F(McpToolsProgramTest, InvalidUtf8EndsTheSessionWithStatusOne) {
  auto r =
      mcp(request(1, "tools/call", {{"name", "read_person"}, {"arguments", {{"slug", "ada"}}}}) +
          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"x\":\"\xFF\"}\n" +
          request(3, "tools/list", nullptr));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.stdout_bytes).size(), 1u);  // the line before it was answered
  EXPECT_THAT(r.stderr_bytes, ::testing::StartsWith("Error: "));
}

}  // namespace
}  // namespace vellumio::mcp_core

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::write_file;

// What an MCP client's SDK needs of the server: ping answered, notifications never answered,
// and an inverted transcript window that keeps nothing.
TEST_F(McpToolsProgramTest, PingNotificationsAndTheInvertedWindow) {
  std::string notifications;
  for (const char* method :
       {"notifications/initialized", "notifications/cancelled", "notifications/progress",
        "notifications/roots/list_changed", "notifications/unheard_of", "tools/list"}) {
    notifications += R"({"jsonrpc":"2.0","method":")" + std::string(method) +
                     R"(","params":{"requestId":1,"progress":1}})" + "\n";
  }
  auto r = mcp(
      request(1, "ping", nullptr) + notifications +
      request(2, "tools/call",
              {{"name", "read_transcript"},
               {"arguments", {{"meeting_id", "s-weekly"}, {"start_ms", 3000}, {"end_ms", 2000}}}}) +
      request(3, "tools/call",
              {{"name", "read_transcript"},
               {"arguments", {{"meeting_id", "s-weekly"}, {"start_ms", 2000}, {"end_ms", 3000}}}}));
  EXPECT_EQ(r.exit_code, 0);
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), 3u) << r.stdout_bytes;
  EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  auto text_of = [&](size_t k) {
    Json line = json::parse(out[k]).value();
    return json::parse(line["result"]["content"][0]["text"].get<std::string>()).value();
  };
  EXPECT_EQ(text_of(1), Json::array());
  ASSERT_EQ(text_of(2).size(), 1u);  // the same segment, found by the upright window
  EXPECT_EQ(text_of(2)[0]["text"], "Second");
  EXPECT_EQ(r.stderr_bytes, "[mcp] unknown method: notifications/unheard_of\n");
}

// Noise does not compress: a PNG of it is about as large as its pixels.
image::Image noise(uint32_t width, uint32_t height, int channels, uint32_t seed) {
  image::Image img{width, height, channels, {}};
  img.pixels.resize(size_t(width) * height * channels);
  uint32_t x = seed;
  for (auto& p : img.pixels) {
    x = x * 1664525u + 1013904223u;
    p = uint8_t(x >> 24);
  }
  return img;
}

TEST_F(McpToolsProgramTest, ViewImageKeepsOneAnswerUnderTheImageDataCap) {
  const fs::path dir = vault() / "folders/Photos";
  write_file(dir / "small.png", image::encode_png(noise(8, 8, 3, 1)).value());
  // Each about 6.2 MB of base64: two would pass the 8 MiB cap.
  write_file(dir / "big1.png", image::encode_png(noise(1400, 1100, 3, 2)).value());
  write_file(dir / "big2.png", image::encode_png(noise(1400, 1100, 3, 3)).value());
  // About 13 MB of base64 on its own, as an RGBA PNG at the full view size.
  write_file(dir / "huge.png", image::encode_png(noise(1568, 1568, 4, 4)).value());

  auto r =
      mcp(request(1, "tools/call",
                  {{"name", "view_image"},
                   {"arguments",
                    {{"dir", "Photos"}, {"filenames", {"small.png", "big1.png", "big2.png"}}}}}) +
          request(2, "tools/call",
                  {{"name", "view_image"},
                   {"arguments", {{"dir", "Photos"}, {"filenames", {"huge.png"}}}}}) +
          request(3, "tools/call", {{"name", "vault_info"}, {"arguments", Json::object()}}));
  EXPECT_EQ(r.exit_code, 0);
  auto out = lines(r.stdout_bytes);
  ASSERT_EQ(out.size(), 3u);
  // A client reads lines of at most 10 MiB and drops the connection on a longer one.
  for (const auto& line : out) EXPECT_LT(line.size(), size_t(10) << 20);

  Json three = json::parse(out[0]).value()["result"]["content"];
  ASSERT_EQ(three.size(), 3u);
  size_t data = 0;
  for (size_t k = 1; k < three.size(); ++k) data += three[k]["data"].get<std::string>().size();
  EXPECT_LE(data, size_t(8) << 20);
  EXPECT_LT(out[0].size(), size_t(10) << 20);
  Json summary = json::parse(three[0]["text"].get<std::string>()).value();
  EXPECT_EQ(summary["shown"], Json::array({"small.png", "big1.png"}));
  ASSERT_EQ(summary["skipped"].size(), 1u);
  EXPECT_EQ(summary["skipped"][0]["filename"], "big2.png");
  EXPECT_EQ(summary["skipped"][0]["reason"],
            "left out: with it this answer's image data would pass 8 MiB; call view_image with "
            "this filename alone");

  // Asked for alone, a picture too large for the cap is sent without its alpha channel and
  // smaller, under the cap; the call after it is answered.
  Json alone = json::parse(out[1]).value()["result"]["content"];
  ASSERT_EQ(alone.size(), 2u) << alone[0];
  EXPECT_LE(alone[1]["data"].get<std::string>().size(), size_t(8) << 20);
  EXPECT_LT(alone[1]["width"].get<uint32_t>(), 1568u);
  EXPECT_EQ(alone[1]["width"], alone[1]["height"]);
  auto png = crypto::base64_decode(alone[1]["data"].get<std::string>());
  ASSERT_TRUE(png);
  auto shown = image::decode_image(*png, image::ImageFormat::kPng);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->channels, 3);
  EXPECT_EQ(json::parse(out[2]).value()["id"], 3);
  EXPECT_TRUE(json::parse(out[2]).value().contains("result"));
}

}  // namespace
}  // namespace vellumio::mcp_core
