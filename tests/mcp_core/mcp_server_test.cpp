// The JSON-RPC loop, driven in process through string streams with the roots and the tool
// call replaced.
#include "mcp_core/mcp_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "util/json.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;

// Feeds whole input texts to run_mcp_server and compares its exit status, its answers and its
// diagnostics, which are gathered in this struct. fake_hooks() stands in for the vault root, the
// cache root and the tool call, so no vault is needed and the tool's answer simply shows the roots
// it was given. Recorded keeps what reached the tool, for tests that check arguments or that no
// call took place. The last tests build the streams themselves, because they need one that already
// fails.
struct Run {
  int status;
  std::string out;
  std::string err;
};

// Name and arguments are those of the latest call, each call overwriting them; only the count adds
// up.
struct Recorded {
  std::string name;
  std::string args;  // compact JSON
  int calls = 0;
};

// The call hook keeps the bare pointer, so rec has to outlive the returned hooks and every run
// made with them.
ConsoleHooks fake_hooks(Recorded* rec) {
  ConsoleHooks h;
  h.vault_root = [] { return Result<std::filesystem::path>("/v"); };
  h.cache_root = [] { return Result<std::filesystem::path>("/c"); };
  h.call = [rec](const std::filesystem::path& vault, const std::filesystem::path& cache,
                 std::string_view name, Json args) -> Result<Json> {
    ++rec->calls;
    rec->name = std::string(name);
    rec->args = json::dump(args);
    // Recorded before it fails, so a failing call counts as well. "fails" is the one name that
    // gives an error; any other, the empty name included, succeeds.
    if (name == "fails") return fail(Error("outer message"));
    return Json{{"vault", vault.string()}, {"cache", cache.string()}};
  };
  return h;
}

Run run(std::string_view input, const ConsoleHooks& hooks) {
  std::istringstream in{std::string(input)};
  std::ostringstream out, err;
  int status = run_mcp_server(in, out, err, hooks);
  return {status, out.str(), err.str()};
}

// For tests that do not care what reached the tool: the record lives just as long as this run.
Run run(std::string_view input) {
  Recorded rec;
  return run(input, fake_hooks(&rec));
}

TEST(McpServer, AnswersInitializeWithFixedResult) {
  auto r = run(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})"
               "\n");
  EXPECT_EQ(r.status, 0);
  // The whole line is compared, so key order, spacing and the version number all count. The client
  // asked for protocol "x" and still gets the server's own version.
  EXPECT_EQ(
      r.out,
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"vellumio-mcp","version":"1.11.16"}}})"
      "\n");
  EXPECT_EQ(r.err, "");
}

TEST(McpServer, LinesAndTheirAnswers) {
  struct Case {
    const char* line;
    const char* out;  // the response line without its "\n", or "" for none
    const char* err;  // the expected stderr prefix, or "" for none
  };
  // An id comes back as a JSON value, not as the bytes sent: 1.50 returns as 1.5, 1.0 stays 1.0,
  // and an object id has its keys sorted. A request may also be an array in the order version, id,
  // method, params, where ["2.0",7,"tools/call",{"name":"t"}] is answered under id 7; three to
  // four elements pass, two or five are a parse error. The version must be a string, but "1.0" is
  // accepted.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"ping"})", R"({"jsonrpc":"2.0","id":2,"result":{}})",
       ""},
      {R"({"jsonrpc":"2.0","id":"p","method":"ping","params":{"_meta":{}}})",
       R"({"jsonrpc":"2.0","id":"p","result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"Initialize"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"unknown method: Initialize"}})",
       "[mcp] unknown method: Initialize\n"},
      // Notifications (no id, or a null one) are never answered; only an unknown method is
      // reported on stderr.
      {R"({"jsonrpc":"2.0","method":"Initialize"})", "", "[mcp] unknown method: Initialize\n"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", "", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})", "", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})", "", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/other"})", "",
       "[mcp] unknown method: notifications/other\n"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "", ""},
      {R"({"jsonrpc":"2.0","method":"tools/list"})", "", ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"fails"}})", "", ""},
      {R"(["2.0",null,"tools/list"])", "", ""},
      {R"({"jsonrpc":"2.0","id":5,"method":"notifications/initialized"})", "", ""},
      {R"({"jsonrpc":"1.0","id":"abc","method":"tools/call","params":{"name":"t","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":"abc","result":{"cache":"/c","vault":"/v"}})", ""},
      {R"({"jsonrpc":"2.0","id":{"b":1,"a":2},"method":"tools/call","params":{"name":"t"}})",
       R"({"jsonrpc":"2.0","id":{"a":2,"b":1},"result":{"cache":"/c","vault":"/v"}})", ""},
      {R"({"jsonrpc":"2.0","id":1.50,"meta":{"x":1},"method":"tools/call","params":{"name":"t"}})",
       R"({"jsonrpc":"2.0","id":1.5,"result":{"cache":"/c","vault":"/v"}})", ""},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"tools/call","params":{"name":"t"}})",
       R"({"jsonrpc":"2.0","id":1.0,"result":{"cache":"/c","vault":"/v"}})", ""},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"fails"}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"outer message"}})", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"missing tool name"}})", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":["t"]})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"missing tool name"}})", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"missing tool name"}})", ""},
      {R"(["2.0",7,"tools/call",{"name":"t"}])",
       R"({"jsonrpc":"2.0","id":7,"result":{"cache":"/c","vault":"/v"}})", ""},
      // Not requests: a parse error on stderr and no answer.
      {"not json", "", "[mcp] parse error: "},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"initialize"})", "", "[mcp] parse error: "},
      {R"({"id":1,"method":"initialize"})", "", "[mcp] parse error: "},
      {R"({"jsonrpc":2,"id":1,"method":"initialize"})", "", "[mcp] parse error: "},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", "", "[mcp] parse error: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"} x)", "", "[mcp] parse error: "},
      {R"(["2.0",7])", "", "[mcp] parse error: "},
      {R"(["2.0",7,"tools/list",null,5])", "", "[mcp] parse error: "},
      {R"([{"jsonrpc":"2.0","id":1,"method":"initialize"},{"jsonrpc":"2.0","id":2,"method":"initialize"}])",
       "", "[mcp] parse error: "},
      {"\xC2\xA0{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}", "",
       "[mcp] parse error: "},
      {"\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}", "",
       "[mcp] parse error: "},
      {"42", "", "[mcp] parse error: "},
      // Blank lines: nothing at all.
      {"", "", ""},
      {"   \t", "", ""},
      {"\xE3\x80\x80", "", ""},
  };
  for (const auto& c : cases) {
    // A new server loop for each line, so no case depends on the one before it.
    auto r = run(std::string(c.line) + "\n");
    EXPECT_EQ(r.status, 0) << c.line;
    // An empty expectation means no output at all, not even a line end.
    EXPECT_EQ(r.out, *c.out ? std::string(c.out) + "\n" : "") << c.line;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.line << " -> " << r.err;
    // Every string starts with "", so the prefix check above proves nothing for cases that expect
    // silence; they need this exact comparison.
    if (!*c.err) {
      EXPECT_EQ(r.err, "") << c.line;
    }
  }
}

TEST(McpServer, ParseErrorLineQuotesTheLine) {
  auto r = run("{oops\n");
  EXPECT_TRUE(r.err.starts_with("[mcp] parse error: ")) << r.err;
  // The offending line is quoted without its line end, followed by the single one that closes the
  // diagnostic.
  EXPECT_TRUE(r.err.ends_with(" -- line: {oops\n")) << r.err;
  EXPECT_NE(r.err.find("line 1 column"), std::string::npos) << r.err;
}

TEST(McpServer, ArgumentsReachTheToolAsSent) {
  struct Case {
    const char* params;
    const char* args;
  };
  // Left-out arguments become an empty object, while an explicit null or an array is passed on
  // unchanged. An empty tool name still reaches the tool, unlike a missing one. Keys arrive sorted
  // because nlohmann::json keeps objects in key order.
  const Case cases[] = {
      {R"({"name":"t"})", "{}"},
      {R"({"name":"t","arguments":null})", "null"},
      {R"({"name":"t","arguments":[1]})", "[1]"},
      {R"({"name":"","arguments":{"b":1,"a":"x"}})", R"({"a":"x","b":1})"},
  };
  for (const auto& c : cases) {
    Recorded rec;
    auto r = run(
        fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}}})", c.params) +
            "\n",
        fake_hooks(&rec));
    EXPECT_EQ(rec.calls, 1) << c.params;
    EXPECT_EQ(rec.args, c.args) << c.params;
  }
}

TEST(McpServer, RootFailureIsAnsweredAndStopsBeforeTheTool) {
  Recorded rec;
  auto hooks = fake_hooks(&rec);
  int cache_calls = 0;
  hooks.vault_root = [] { return Result<std::filesystem::path>(fail("no data folder here")); };
  hooks.cache_root = [&] {
    ++cache_calls;
    return Result<std::filesystem::path>("/c");
  };
  // The request names no tool, yet the answer is the root's error and not "missing tool name".
  // This fixes the order: vault root first, and after its failure neither the cache root nor the
  // tool is asked for.
  auto r = run(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"
               "\n",
               hooks);
  EXPECT_EQ(r.out,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"no data folder here"}})"
            "\n");
  EXPECT_EQ(cache_calls, 0);
  EXPECT_EQ(rec.calls, 0);
}

TEST(McpServer, LineEndingsAndOrder) {
  // Three cases in one input: a line ending in \r\n, a blank line that gets no answer, and a last
  // line that the end of input closes.
  auto r =
      run("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\r\n"
          "\n"
          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}");  // last line without an end
  ASSERT_EQ(r.status, 0);
  auto first_end = r.out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(r.out.starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"));
  // Directly after the first answer comes the one with id 2, so the blank line left no trace
  // between them.
  EXPECT_TRUE(r.out.substr(first_end + 1).starts_with(R"({"jsonrpc":"2.0","id":2,"result":)"));
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("}\n"));
}

// One request line may hold up to 16 MiB: a longer one is dropped with a diagnostic line and
// the server answers the next; lines just under the cap and lines that span many read chunks
// are read whole.
TEST(McpServer, OverlongRequestLineIsDroppedAndTheNextAnswered) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x",)"
                           R"("arguments":{"pad":")";
  const std::string tail = "\"}}}";
  const size_t cap = size_t{16} << 20;
  // The padding makes the request exactly as long as the cap, line end not counted: head and tail
  // take 91 characters, so 16777216 - 91 = 16777125 are filled.
  std::string fits = head + std::string(cap - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(fits.size(), cap);
  std::string too_long = head + std::string(50u << 20, 'b') + tail;
  Recorded rec;
  auto r = run(
      fits + "\n" + too_long + "\n" + "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"initialize\"}",
      fake_hooks(&rec));
  EXPECT_EQ(r.status, 0);
  // Only the request of exactly 16 MiB reached the tool; the longer one was dropped before any
  // call.
  EXPECT_EQ(rec.calls, 1);
  // The tool must get the padding in full. The compact object around it, {"pad":""}, adds 10
  // characters, which gives 16777135.
  EXPECT_EQ(rec.args.size(), cap - head.size() - tail.size() + std::string(R"({"pad":""})").size());
  EXPECT_EQ(r.err, "[mcp] request line longer than 16 MiB dropped\n");
  // Two answers for three requests: the dropped line gets none, although it carried an id.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":3,"result":)"), std::string::npos);
}

TEST(McpServer, EmptyInputEndsQuietly) {
  // End of input is the normal way to stop, hence status 0.
  auto r = run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(McpServer, InvalidUtf8EndsTheLoopAfterEarlierAnswers) {
  auto r =
      run("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n\xFF\xFE\n"
          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\"}\n");
  // Bad UTF-8 is not treated like a parse error, after which the loop goes on with status 0. It
  // ends the loop with status 1: request 1 was already answered, request 2 is never reached.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(r.err,
            "Error: read stdin line\n\nCaused by:\n    stream did not contain valid UTF-8\n");
}

TEST(McpServer, FailedWriteEndsWithStatusOne) {
  std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  std::ostringstream out, err;
  // The stream is bad before the server starts, so its first answer already cannot be written. The
  // error stream still works and carries the reason.
  out.setstate(std::ios::badbit);
  Recorded rec;
  EXPECT_EQ(run_mcp_server(in, out, err, fake_hooks(&rec)), 1);
  EXPECT_TRUE(err.str().starts_with("Error: ")) << err.str();
}

TEST(McpServer, FailedErrorStreamEndsWith101) {
  // The line has to be invalid JSON: a valid request would write nothing to the error stream, and
  // its failure would not come to light.
  std::istringstream in("nonsense\n");
  std::ostringstream out, err;
  err.setstate(std::ios::badbit);
  Recorded rec;
  // A status of its own, distinct from the 1 given when the answer stream fails.
  EXPECT_EQ(run_mcp_server(in, out, err, fake_hooks(&rec)), 101);
}

}  // namespace
}  // namespace vellumio::mcp_core
