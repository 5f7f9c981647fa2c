// The dispatcher frame: argument readers, dispatch by exact name, the result envelope and the
// pretty JSON form of results.
#include "mcp_core/tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "mcp_core/tool_args.h"
#include "util/json.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;

// The text must be valid JSON, but it need not be an object: the cases below also pass null,
// arrays and bare strings.
Json parse(std::string_view text) { return json::parse(text).value(); }

TEST(ArgU64, ReadsCountsAndFallsBackOnEverythingElse) {
  struct Case {
    const char* args;
    std::optional<uint64_t> want;
  };
  // A JSON integer and a string of digits both count, and a string may have outer blanks and one
  // plus sign. 2.0 and 1e3 are refused although their values are whole, because they are written
  // as floating-point numbers. The upper bound is the largest uint64_t in both forms:
  // 18446744073709551615 passes and one more gives nullopt instead of wrapping.
  const Case cases[] = {
      {R"({"limit":25})", 25},
      {R"({"limit":0})", 0},
      {R"({"limit":"25"})", 25},
      {R"({"limit":" 25 "})", 25},
      {R"({"limit":"+25"})", 25},
      {"{\"limit\":\"\xE3\x80\x80"
       "7\xC2\xA0\"}",
       7},  // U+3000 and U+00A0 are trimmed
      {R"({"limit":18446744073709551615})", UINT64_MAX},
      {R"({"limit":"18446744073709551615"})", UINT64_MAX},
      {R"({"limit":18446744073709551616})", std::nullopt},
      {R"({"limit":"18446744073709551616"})", std::nullopt},
      {R"({"limit":-1})", std::nullopt},
      {R"({"limit":"-1"})", std::nullopt},
      {R"({"limit":2.5})", std::nullopt},
      {R"({"limit":2.0})", std::nullopt},
      {R"({"limit":1e3})", std::nullopt},
      {R"({"limit":""})", std::nullopt},
      {R"({"limit":"+"})", std::nullopt},
      {R"({"limit":"++1"})", std::nullopt},
      {R"({"limit":"1 2"})", std::nullopt},
      {R"({"limit":"0x10"})", std::nullopt},
      {R"({"limit":true})", std::nullopt},
      {R"({"limit":null})", std::nullopt},
      {R"({"limit":[1]})", std::nullopt},
      {R"({"limit":{"v":1}})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"([25])", std::nullopt},
      {R"("25")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  // A missing member, a wrong type, an overflow and a root that is not an object all give the same
  // nullopt, so a caller cannot tell them apart.
  for (const auto& c : cases) EXPECT_EQ(arg_u64(parse(c.args), "limit"), c.want) << c.args;
  // A non-negative count built in code (a signed JSON integer) is a count too.
  EXPECT_EQ(arg_u64(Json{{"limit", 5}}, "limit"), 5u);
  // The sign has to be checked before the conversion, or -5 would wrap to 18446744073709551611.
  EXPECT_EQ(arg_u64(Json{{"limit", -5}}, "limit"), std::nullopt);
}

TEST(ArgText, TakesStringsExactlyAndNothingElse) {
  // Text keeps its outer blanks, unlike the digit strings that arg_u64 trims.
  EXPECT_EQ(arg_text(parse(R"({"q":"  Mixed Case "})"), "q"), "  Mixed Case ");
  // An empty string is a present value, not a missing one.
  EXPECT_EQ(arg_text(parse(R"({"q":""})"), "q"), "");
  EXPECT_EQ(arg_text(parse(R"({"q":42})"), "q"), std::nullopt);
  EXPECT_EQ(arg_text(parse(R"(["q"])"), "q"), std::nullopt);
  // A value of the wrong type is reported as missing, with the same message as an absent one.
  auto missing = required_text(parse(R"({"meeting_id":42})"), "meeting_id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing required argument: meeting_id");
}

TEST(CallTool, UnknownNamesAreRefusedByExactComparison) {
  // The names differ from a real one by case, by a trailing blank or by being only its beginning,
  // so folding, trimming or prefix matching would each fail here.
  for (std::string_view name : {"", "Search_meetings", "search_meetings ", "search", "nope"}) {
    auto r = call_tool("/nonexistent/vault", "/nonexistent/cache", name, Json::object());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "unknown tool: " + std::string(name));
  }
}

TEST(CallTool, CommandLineDispatcherCarriesThirteenTools) {
  size_t in_cli = 0;
  // The flag adds 1 for each tool that has it set. The difference of the two totals, 17 - 13 = 4,
  // is the four names in the loop below.
  for (const auto& t : tool_table()) in_cli += t.in_cli;
  EXPECT_EQ(tool_table().size(), 17u);
  EXPECT_EQ(in_cli, 13u);
  for (std::string_view name : {"list_notes", "read_note", "view_image", "vault_info"}) {
    // The command line gives a withheld tool the same message as a name that does not exist.
    auto r = call_cli_tool("v", "c", name, Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unknown tool: " + std::string(name));
    // The full dispatcher knows them: it answers or fails with the tool's own error.
    auto full = call_tool("v", "c", name, Json::object());
    // Nothing here sets up a vault, so the outcome may differ by tool. Only the dispatcher's own
    // refusal is ruled out.
    if (!full) {
      EXPECT_NE(full.error().message(), "unknown tool: " + std::string(name));
    }
  }
}

TEST(CallTool, RequiredTextArgumentsAreCheckedWhateverTheArgumentsValue) {
  struct Case {
    std::string_view tool, args, message;
  };
  const Case cases[] = {
      {"read_meeting", "null", "missing required argument: meeting_id"},
      {"read_meeting", R"(["x"])", "missing required argument: meeting_id"},
      {"read_meeting", R"("x")", "missing required argument: meeting_id"},
      {"read_meeting", R"({"meeting_id":42})", "missing required argument: meeting_id"},
      {"read_transcript", "{}", "missing required argument: meeting_id"},
      {"search_meetings", R"({"query":null})", "missing required argument: query"},
      {"find_people", "{}", "missing required argument: query"},
      {"read_person", R"({"slug":["a"]})", "missing required argument: slug"},
      {"read_capture", R"({"rel_path":42})", "missing required argument: rel_path"},
      {"read_recording", "{}", "missing required argument: rel_path"},
  };
  // The test creates neither v nor c, so the argument error has to come before any complaint about
  // the vault.
  for (const auto& c : cases) {
    auto r = call_tool("v", "c", c.tool, parse(c.args));
    ASSERT_FALSE(r) << c.tool << " " << c.args;
    EXPECT_EQ(r.error().message(), c.message) << c.tool << " " << c.args;
  }
}

TEST(ToolTextResult, EnvelopeHoldsThePrettyResult) {
  // The members are given out of order on purpose: the expected text has them sorted by name.
  Json result = parse(R"({"attendee_emails":["a@x"],"action_item_count":2,"attendee_count":1})");
  Json envelope = tool_text_result(result);
  // The envelope is dumped compactly, but the result inside it is a string of pretty JSON, so its
  // line breaks and quotes appear escaped.
  EXPECT_EQ(json::dump(envelope),
            R"({"content":[{"text":"{\n  \"action_item_count\": 2,\n  \"attendee_count\": 1,\n)"
            R"(  \"attendee_emails\": [\n    \"a@x\"\n  ]\n}","type":"text"}]})");
  EXPECT_EQ(tool_text_result(Json::array())["content"][0]["text"], "[]");
}

TEST(PrettyJson, MatchesTheResultForm) {
  // Covers the choices a writer could make differently: empty containers stay on one line, é and
  // U+007F are written raw while U+0001 is escaped, 1.0 keeps its fraction and 1e21 gets no plus
  // sign.
  Json v = parse(
      R"({"b":{"y":[],"x":{}},"a":"line\nbreak \"q\" é \u007f \u0001 /","n":[1,-2,2.5,1.0,1e21]})");
  EXPECT_EQ(pretty_json(v),
            "{\n"
            "  \"a\": \"line\\nbreak \\\"q\\\" é \x7f \\u0001 /\",\n"
            "  \"b\": {\n"
            "    \"x\": {},\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"n\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    1.0,\n"
            "    1e21\n"
            "  ]\n"
            "}");
  // Non-finite numbers are null; keys that are not UTF-8 do not make the writer throw.
  Json odd = Json::object();
  odd["inf"] = std::numeric_limits<double>::infinity();
  odd[std::string("bad\xFFkey")] = 1;
  // The stray byte FF becomes U+FFFD, the bytes EF BF BD, and the rest of the key is kept.
  EXPECT_EQ(pretty_json(odd), "{\n  \"bad\xEF\xBF\xBDkey\": 1,\n  \"inf\": null\n}");
}

}  // namespace
}  // namespace vellumio::mcp_core
