/*
 * Checks how long tool output is cut to fit character budgets: a single result, the results of one
 * turn, and older results in a conversation. The cuts share one shape: 6/10 of the limit from the
 * start, a marker, and 1/5 from the end. The turn and conversation passes leave results of 2,000
 * characters or fewer alone. Sizes are characters, not bytes, so the counting function is tested
 * first. The remaining tests cover the context estimate and the JSON form of tool calls that it
 * reads.
 */
#include "llm/tool_budget.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/text.h"

namespace vellumio::llm {
namespace {

using nlohmann::json;

// `n` characters, numbered so that a cut's head and tail can be recognised: "0123456789012…".
std::string digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('0' + i % 10);
  return s;
}

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Has to match the produced text to the letter. The fixed wording is 186 characters and the three
// numbers add their digits, which is how the expected sizes below are made up.
std::string marker(uint64_t n, uint64_t head, uint64_t tail) {
  return fmt::format(
      "\n\n[Truncated: tool result was {} chars, showing the first {} and last {}. Re-query "
      "more narrowly (e.g. search first, or read a specific meeting/section) instead of "
      "re-running the same call.]\n\n",
      n, head, tail);
}

TEST(CharSize, CountsScalarValuesAtAnyLength) {
  // The word-at-a-time count against the one-character-at-a-time count of the text helpers,
  // over lengths around the word and round boundaries and texts dense in continuation bytes.
  const std::string units[] = {"a", "é", "€", "😀", "a€😀é"};
  // 2,040 bytes are 255 words of eight, 2,041 are one byte more, and 683 three-byte characters
  // take 2,049 bytes.
  const size_t counts[] = {0, 1, 7, 8, 9, 255, 683, 2040, 2041, 4096, 70001};
  for (const auto& unit : units) {
    for (size_t n : counts) {
      std::string s = repeat(unit, n);
      SCOPED_TRACE(fmt::format("{} × {}", unit, n));
      EXPECT_EQ(char_size(s), text::char_count(s));
      // Half the length plus one can fall inside a character: a single € has 3 bytes and is cut to
      // 2. Both counts must agree on such a broken end too.
      EXPECT_EQ(char_size(std::string_view(s).substr(0, s.size() / 2 + 1)),
                text::char_count(std::string_view(s).substr(0, s.size() / 2 + 1)));
    }
  }
}

TEST(TruncateToolResult, Sizes) {
  struct Case {
    size_t n;
    uint64_t cap;
    std::optional<uint64_t> want_chars;  // nullopt: not cut
  };
  // For 5,000 at cap 2,000, the kept 1,200 + 400, the 186 of the marker and 4 + 4 + 3 digits make
  // 1,797. An input of 10,000 has one digit more, hence 1,798. Exactly at the cap nothing is cut.
  const Case cases[] = {
      {0, 2000, std::nullopt},
      {2000, 2000, std::nullopt},
      {2001, 2000, 1797},
      {5000, 2000, 1797},
      {10000, 2000, 1798},
      {40000, 40000, std::nullopt},
      {50000, 40000, 32000 + 186 + 5 + 5 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} chars, cap {}", c.n, c.cap));
    auto cut = truncate_tool_result(digits(c.n), c.cap);
    ASSERT_EQ(cut.has_value(), c.want_chars.has_value());
    if (cut) {
      EXPECT_EQ(char_size(*cut), *c.want_chars);
      EXPECT_LT(char_size(*cut), c.n);
    }
  }
}

TEST(TruncateToolResult, KeepsHeadAndTailAroundTheMarker) {
  std::string text = digits(5000);
  auto cut = truncate_tool_result(text, 2000);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, text.substr(0, 1200) + marker(5000, 1200, 400) + text.substr(5000 - 400));
  EXPECT_EQ(cut->size(), 1797u);
}

TEST(TruncateToolResult, CutsOnCharacterBoundaries) {
  // 2,001 three-byte characters: size 2,001, not 6,003.
  std::string text = repeat("€", 2001);
  EXPECT_EQ(char_size(text), 2001u);
  auto cut = truncate_tool_result(text, 2000);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(text::is_valid_utf8(*cut));
  EXPECT_EQ(*cut, repeat("€", 1200) + marker(2001, 1200, 400) + repeat("€", 400));
  // Mixed widths: the head ends after the 1,200th character whatever its byte length.
  std::string mixed = repeat("a€😀", 1000);  // 3,000 characters
  auto m = truncate_tool_result(mixed, 2000);
  ASSERT_TRUE(m);
  EXPECT_TRUE(text::is_valid_utf8(*m));
  EXPECT_TRUE(m->starts_with(repeat("a€😀", 400) + "\n\n[Truncated: tool result was 3000 chars"));
  // The last 400 characters are 133 whole units, which make 399, and the 😀 of the unit before
  // them.
  EXPECT_TRUE(m->ends_with("call.]\n\n😀" + repeat("a€😀", 133)));
}

TEST(ApplyTurnBudget, Cases) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    uint64_t budget;
    std::vector<uint64_t> want;  // sizes after the pass
  };
  // 61,000 characters against a budget of 50,000 are 11,000 too many, so the limit is 30,000 -
  // 11,000 = 19,000, of which 11,400 and 3,800 are kept.
  const uint64_t cut19000 = 11400 + 3800 + 186 + 5 + 5 + 4;
  // In the last case both results are cut to the floor of 2,000, and 3,594 characters remain
  // against a budget of 100.
  const Case cases[] = {
      {"empty list", {}, 0, {}},
      {"within budget", {3000, 4000}, 7000, {3000, 4000}},
      {"all at the floor or below", {2000, 2000, 2000, 1999}, 100, {2000, 2000, 2000, 1999}},
      {"only the first of two equal results", {30000, 30000, 1000}, 50000, {cut19000, 30000, 1000}},
      // 40,000 is cut first, to the limit 40,000 - 11,000 excess = 29,000.
      {"largest first, wherever it stands",
       {1000, 30000, 40000},
       60000,
       {1000, 30000, 17400 + 5800 + 186 + 5 + 5 + 4}},
      {"the floor keeps cuts above the budget", {5000, 5000}, 100, {1797, 1797}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    for (size_t n : c.sizes) texts.push_back(digits(n));
    auto before = texts;
    apply_turn_budget(texts, c.budget);
    ASSERT_EQ(texts.size(), c.want.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      // An unchanged size has to mean an untouched text, so the content is compared and not just
      // its length.
      if (c.want[i] == c.sizes[i]) {
        EXPECT_EQ(texts[i], before[i]) << i;
      } else {
        EXPECT_LT(char_size(texts[i]), c.sizes[i]) << i;
        EXPECT_EQ(char_size(texts[i]), c.want[i]) << i;
      }
    }
  }
}

TEST(ApplyTurnBudget, LimitOfTheCut) {
  // The cut keeps 6/10 and 1/5 of the limit around the marker.
  std::vector<std::string> texts = {digits(1000), digits(30000), digits(40000)};
  apply_turn_budget(texts, 60000);
  EXPECT_EQ(texts[2], digits(40000).substr(0, 17400) + marker(40000, 17400, 5800) +
                          digits(40000).substr(40000 - 5800));
  EXPECT_EQ(texts[1], digits(30000));
  // 30,000 and 30,000 and 1,000 within 50,000: the first is cut to 19,000 and the total fits.
  std::vector<std::string> pair = {digits(30000), digits(30000), digits(1000)};
  apply_turn_budget(pair, 50000);
  EXPECT_TRUE(pair[0].find(marker(30000, 11400, 3800)) != std::string::npos);
  // The first result shrinks to 15,400, well under its limit, so the total is 46,400 and this one
  // can stay whole.
  EXPECT_EQ(pair[1], digits(30000));
  EXPECT_LE(char_size(pair[0]) + char_size(pair[1]) + char_size(pair[2]), 50000u);
}

TEST(ToolCaps, RemainingRunBudget) {
  EXPECT_EQ(remaining_run_budget(kRunBudgetChars, 0), kRunBudgetChars);
  EXPECT_EQ(remaining_run_budget(kRunBudgetChars, 239000), 1000u);
  // Overspending gives zero, where a plain unsigned subtraction would wrap round to a huge budget.
  EXPECT_EQ(remaining_run_budget(kRunBudgetChars, 300000), 0u);
  // With nothing left, both the per-result cap and the turn budget fall to the floor.
  EXPECT_EQ(effective_tool_cap(kPerResultCapChars, 0), 2000u);
  EXPECT_EQ(effective_tool_cap(kTurnBudgetChars, 0), 2000u);
  // Between the floor and the cap, the remaining budget itself becomes the limit.
  EXPECT_EQ(effective_tool_cap(kPerResultCapChars, 25000), 25000u);
  EXPECT_EQ(effective_tool_cap(kPerResultCapChars, kRunBudgetChars), kPerResultCapChars);
}

TEST(EstimateContextChars, Cases) {
  // What counts is the characters of string contents and of string arguments in tool calls; roles,
  // names and ids add nothing. Arguments given as an object, a content that is null or a list, and
  // entries of the wrong type count as zero. The tool-call case is therefore 2 for hi and 7 for
  // {"q":1}.
  const std::pair<const char*, uint64_t> cases[] = {
      {"[]", 0},
      {R"([{"role":"system","content":"abc"}])", 3},
      {R"([{"role":"user","content":"é€😀"}])", 3},
      {R"([{"role":"assistant","content":null},{"role":"user","content":[{"type":"text","text":"xx"}]}])",
       0},
      {R"(["loose text",42,{"role":"tool","tool_call_id":"call_1","name":"abcdef","content":"ok"}])",
       2},
      {R"([{"role":"assistant","content":"hi","tool_calls":[
          {"id":"c1","type":"function","function":{"name":"search","arguments":"{\"q\":1}"}},
          {"id":"c2","function":{"name":"x","arguments":{"q":1}}},
          {"id":"c3","function":"not an object"},
          "not an object"]}])",
       2 + 7},
      {R"([{"role":"assistant","content":"hi","tool_calls":null}])", 2},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // Qualified because json alone names the nlohmann type here; this parser returns a result that
    // can be tested.
    auto list = vellumio::json::parse(text);
    ASSERT_TRUE(list);
    std::vector<json> messages(list->begin(), list->end());
    EXPECT_EQ(estimate_context_chars(messages), want);
  }
}

// Gives each message a tool_call_id, whatever its role, so that a test can see the other keys
// survive.
std::vector<json> conversation(const std::vector<std::pair<std::string, size_t>>& shape) {
  std::vector<json> out;
  for (const auto& [role, size] : shape)
    out.push_back({{"role", role}, {"content", digits(size)}, {"tool_call_id", "c"}});
  return out;
}

TEST(PruneToolResults, Cases) {
  // Nine messages or fewer: nothing is a candidate.
  auto nine = conversation({{"system", 9000},
                            {"tool", 9000},
                            {"tool", 9000},
                            {"tool", 9000},
                            {"tool", 9000},
                            {"tool", 9000},
                            {"tool", 9000},
                            {"tool", 9000},
                            {"tool", 9000}});
  auto before = nine;
  EXPECT_EQ(prune_tool_results(nine), 0u);
  EXPECT_EQ(nine, before);

  std::vector<std::pair<std::string, size_t>> shape = {
      {"tool", 5000},       // 0: the first message, never pruned
      {"tool", 2001},       // 1: pruned
      {"tool", 2000},       // 2: at the floor, kept
      {"Tool", 5000},       // 3: role is not exactly "tool"
      {"assistant", 5000},  // 4
      {"user", 5000},       // 5
      {"tool", 30000},      // 6: pruned
  };
  for (int i = 0; i < 8; ++i) shape.push_back({"tool", 5000});  // the last eight, kept
  auto messages = conversation(shape);
  // Goes in right before the last eight messages, so indexes 1 and 6 still point at the two to be
  // pruned.
  messages.insert(messages.begin() + 7, json("not an object"));  // skipped
  before = messages;
  uint64_t removed = prune_tool_results(messages);
  // The return value is the number of characters saved, here 204 + 28,202.
  EXPECT_EQ(removed, (2001 - 1797) + (30000 - 1798));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 1 || i == 6) {
      const auto& content = messages[i]["content"].get_ref<const std::string&>();
      EXPECT_EQ(*truncate_tool_result(before[i]["content"].get<std::string>(), 2000), content);
      EXPECT_EQ(messages[i]["tool_call_id"], "c");  // only "content" is written
    } else {
      EXPECT_EQ(messages[i], before[i]);
    }
  }
  // Pruning again changes nothing more.
  auto once = messages;
  // The cut results have 1,797 and 1,798 characters, under the floor of 2,000, so a second pass
  // finds nothing to do.
  EXPECT_EQ(prune_tool_results(messages), 0u);
  EXPECT_EQ(messages, once);
}

TEST(ToolCallsToJson, CopiesEveryField) {
  std::vector<ToolCall> calls = {{"call_1", "function", {"search_meetings", R"({"q":"a"})"}},
                                 {"c2", "custom", {"read_meeting", ""}}};
  // Arguments stay a string that holds JSON, even when empty, and the type is copied: custom does
  // not turn into function.
  json want = json::parse(R"([
    {"id":"call_1","type":"function","function":{"name":"search_meetings","arguments":"{\"q\":\"a\"}"}},
    {"id":"c2","type":"custom","function":{"name":"read_meeting","arguments":""}}])");
  EXPECT_EQ(tool_calls_to_json(calls), want);
  // No calls give an empty array, not null.
  EXPECT_EQ(tool_calls_to_json({}), json::array());
  // The estimate reads the arguments back from this form.
  std::vector<json> messages = {{{"role", "assistant"}, {"content", ""}, {"tool_calls", want}}};
  // Just the arguments {"q":"a"} count, with 9 characters; the content and the second call's
  // arguments are empty.
  EXPECT_EQ(estimate_context_chars(messages), 9u);
}

}  // namespace
}  // namespace vellumio::llm
