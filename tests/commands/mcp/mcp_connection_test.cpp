/*
 * Runs test_mcp_connection against real child processes and checks the outcome it returns, either
 * TestPassed or TestFailed. The scripted cases write a small shell script, start it as the server
 * and compare the tool names or the error text, then count this program's children to show that
 * none is left over. The other tests cover a file that cannot be executed, the server built next
 * to VELLUMIO_BIN, and the JSON made from an outcome. Counting children reads /proc, so that part
 * depends on Linux.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/mcp/mcp_clients.h"
#include "support/temp_dir.h"

namespace vellumio::commands::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processes whose parent is this test program, zombies included.
int children_of_this_process() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes, and processes that ended since the listing, give no stat
    // line and are skipped.
    if (!std::getline(stat, line)) continue;
    // The program name in parentheses may itself hold spaces or ")", so the fields are read after
    // the last one. From "7 (a) b) S 42" this leaves " S 42": state S, parent 42.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) ++count;
  }
  return count;
}

// Six entries, of which only the two with a string name count, so the expected result is "a,b".
constexpr const char* kToolsReply =
    R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"a"},{"name":null},{"name":3},{},"x",{"name":"b"}]}})";
constexpr const char* kInitReply = R"({"jsonrpc":"2.0","id":1,"result":{}})";

TEST(McpConnection, ScriptedServers) {
  testing::TempDir dir;
  // A tools reply alone passes once the program has exited; while it keeps running, the deadline
  // decides. An error reply to id 2 passes with no tools, but a line that is not JSON spoils the
  // valid replies after it. With exec, sleep is the direct child and not a grandchild that could
  // outlive the shell.
  struct Case {
    std::string name, body;
    bool ok;
    std::string message;  // or the expected tool names joined by ","
    std::chrono::milliseconds deadline = 5s;
  } cases[] = {
      {"in order",
       std::string("read a; read b; echo '") + kInitReply + "'; echo '" + kToolsReply + "'", true,
       "a,b"},
      {"reversed", std::string("echo '") + kToolsReply + "'; echo '" + kInitReply + "'", true,
       "a,b"},
      {"banner first",
       std::string("echo starting; echo '") + kInitReply + "'; echo '" + kToolsReply + "'", false,
       "binary did not return a tools/list response"},
      {"error reply",
       std::string("echo '") + kInitReply +
           "'; echo "
           "'{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32603,\"message\":\"no\"}}'",
       true, ""},
      {"string id", "echo '{\"id\":\"2\",\"result\":{\"tools\":[]}}'", false,
       "binary did not return a tools/list response"},
      {"float id", "echo '{\"id\":2.0,\"result\":{\"tools\":[]}}'", false,
       "binary did not return a tools/list response"},
      {"crlf and spaces", std::string("printf '  %s  \\r\\n' '") + kToolsReply + "'", true, "a,b"},
      {"last line without feed",
       std::string("echo '") + kInitReply + "'; printf '%s' '" + kToolsReply + "'", true, "a,b"},
      {"answers once and stays", std::string("echo '") + kToolsReply + "'; exec sleep 30", false,
       "timed out after 300ms", 300ms},
      {"exits at once", "exit 0", false, "binary did not return a tools/list response"},
      {"neither reads nor writes", "exec sleep 30", false, "timed out after 300ms", 300ms},
      {"invalid utf-8", "printf '{\"id\":2,\"x\":\"\\377\"}\\n'", false,
       "stdio error: stream did not contain valid UTF-8"},
  };
  // The baseline keeps children started elsewhere in the test program out of the comparison.
  int before = children_of_this_process();
  for (const auto& c : cases) {
    fs::path script = dir / "vellumio-mcp";
    fs::remove(script);
    testing::write_file(script, "#!/bin/sh\n" + c.body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    TestResult r = test_mcp_connection(script, c.deadline);
    const auto* passed = std::get_if<TestPassed>(&r.outcome);
    const auto* failed = std::get_if<TestFailed>(&r.outcome);
    ASSERT_EQ(passed != nullptr, c.ok) << c.name << ": " << (failed ? failed->message : "");
    if (passed) {
      std::string joined;
      for (const auto& n : passed->tool_names) joined += (joined.empty() ? "" : ",") + n;
      EXPECT_EQ(joined, c.message) << c.name;
      // For kToolsReply this is 2, not the six entries sent.
      EXPECT_EQ(passed->tool_count, passed->tool_names.size()) << c.name;
    } else {
      EXPECT_EQ(failed->message, c.message) << c.name;
    }
    // Holds after a timeout too: the program must be ended and reaped before the call returns,
    // since a zombie still counts.
    EXPECT_EQ(children_of_this_process(), before) << c.name;
  }
}

TEST(McpConnection, AProgramThatCannotBeStarted) {
  testing::TempDir dir;
  fs::path script = dir / "vellumio-mcp";
  testing::write_file(script, "not a program");
  fs::permissions(script, fs::perms::owner_read);  // no execute bit, even for root
  TestResult r = test_mcp_connection(script, 5s);
  const auto* failed = std::get_if<TestFailed>(&r.outcome);
  ASSERT_NE(failed, nullptr);
  // The missing execute bit stops the start before the file's content matters.
  EXPECT_EQ(failed->message, "spawn " + script.string() + " failed: Permission denied");
}

TEST(McpConnection, TheBuiltServerListsTheCatalogue) {
  TestResult r = test_mcp_connection(fs::path(VELLUMIO_BIN).parent_path() / "vellumio-mcp");
  const auto* passed = std::get_if<TestPassed>(&r.outcome);
  // The streamed text is evaluated only when the assertion fails; after a pass, std::get would
  // throw here.
  ASSERT_NE(passed, nullptr) << std::get<TestFailed>(r.outcome).message;
  // Comparing vectors checks the order as well as the names.
  EXPECT_EQ(passed->tool_names,
            (std::vector<std::string>{
                "search_meetings", "read_meeting", "read_transcript", "list_meetings",
                "list_action_items", "list_attendees", "find_people", "read_person", "read_capture",
                "read_recording", "list_folders", "list_notes", "search_notes", "read_note",
                "list_images", "view_image", "vault_info"}));
}

// The answer the settings screen reads: the outcome's word under "kind", then its own keys.
TEST(McpConnection, TheAnswerOfEachOutcome) {
  // Compared as text, which also fixes the key order and the escaping of quotes.
  EXPECT_EQ(test_result_json({TestPassed{2, {"a", "b \"c\""}, 12}}),
            R"({"kind":"ok","tool_count":2,"tool_names":["a","b \"c\""],"latency_ms":12})");
  EXPECT_EQ(test_result_json({TestFailed{"timed out after 300ms"}}),
            R"({"kind":"err","message":"timed out after 300ms"})");
  // A spawn failure names the program's path, whose bytes need not be UTF-8.
  EXPECT_EQ(test_result_json({TestFailed{"spawn /opt/b\xff/vellumio-mcp failed"}}),
            "{\"kind\":\"err\",\"message\":\"spawn /opt/b\xEF\xBF\xBD/vellumio-mcp failed\"}");
}

}  // namespace
}  // namespace vellumio::commands::mcp
