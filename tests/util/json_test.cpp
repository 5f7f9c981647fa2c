/*
 * Checks the JSON layer from text to values and back: float and string formatting, the strict
 * reader with its error positions, the tree writer and typed field access. Most tests run a table
 * of inputs against exact texts, so wording, line and column are part of what is fixed here.
 * Reader tests look at the error only after asserting failure, and at the value only after
 * asserting success.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "util/float_text.h"
#include "util/json_fields.h"
#include "util/json_repeats.h"

namespace vellumio::json {
namespace {

// Whole values keep a ".0" so that they still read as floats. Plain digits reach up to 1e15 and
// down to 1e-5 in this table, while 1e16 and 1e-7 take the exponent form.
TEST(JsonFloat, ShortestRoundTripText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text) << c.value;
    // Reading the text back must give the identical double, so exact equality is intended.
    EXPECT_EQ(std::stod(format_float(c.value)), c.value);
  }
}

// A 32-bit value keeps its own shortest text (not that of the wider value it widens to), and
// switches to the exponent form at its own bounds.
TEST(JsonFloat, ShortestRoundTripTextOf32BitFloats) {
  // For example, 0.1f widened to double would print as 0.10000000149011612. Here 1e12 is still
  // written out and 1e13 is not, whereas a double changes over at 1e16.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {1.7f, "1.7"},
      {-2.5f, "-2.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {16777216.0f, "16777216.0"},
      {0.33333334f, "0.33333334"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float32(c.value), c.text) << c.value;
    // Since -0.0 equals 0.0, the sign of zero is checked by the text comparison alone.
    EXPECT_EQ(std::stof(format_float32(c.value)), c.value);
  }
}

// Control characters below 0x20 are escaped, while 0x7f and "/" pass unchanged. Broken UTF-8
// becomes U+FFFD (EF BF BD): one for a sequence cut short, two for C0 AF and three for the
// surrogate ED A0 80.
TEST(JsonQuote, EscapesLikeTheTreeWriterAndRepairsBadBytes) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x1f\x7f", 3), R"("\u0000\u001f)"
                                       "\x7f\""},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},                                                       // not a lead byte
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) {
    // The leading "x" shows that the function appends and leaves earlier text alone; substr(1)
    // drops it again before the comparison.
    std::string out = "x";
    append_quoted(out, c.text);
    EXPECT_EQ(out, "x" + c.quoted) << c.text;
    // Valid text is written exactly as the tree writer writes it.
    if (out.find("\xEF\xBF\xBD") == std::string::npos) EXPECT_EQ(out.substr(1), dump(Json(c.text)));
  }
}

TEST(JsonRead, RefusesDuplicateKeysAndByteOrderMark) {
  // The position is that of the repeated key's opening quote, behind two spaces on the third line.
  auto dup = parse("{\n  \"a\": 1,\n  \"a\": 2\n}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().full_message(), "duplicate key `a` at line 3 column 3");

  // Repeats are refused inside nested objects too, even when both values are equal.
  auto nested = parse(R"({"x": {"b": 1, "b": 1}})");
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().full_message().find("duplicate key `b`"), std::string::npos);

  auto bom = parse("\xEF\xBB\xBF{}");
  ASSERT_FALSE(bom);
  EXPECT_EQ(bom.error().full_message(), "unexpected byte-order mark at line 1 column 1");
}

// Repeats belong to the object they occur in: "k" stands in several objects here but is repeated
// only within "u", so neither its siblings nor the object around it may report it.
TEST(JsonRead, NotesRepeatsPerObjectWhenAsked) {
  RepeatedKeys repeats;
  auto v = parse_noting_repeats(R"([{"t":1,"k":2,"t":3},{"k":1},{"u":{"k":1,"k":2}}])", repeats);
  ASSERT_TRUE(v) << v.error().full_message();
  EXPECT_EQ((*v)[0]["t"], 3);  // the later value stands
  EXPECT_TRUE(repeats.contains((*v)[0], "t"));
  EXPECT_FALSE(repeats.contains((*v)[0], "k"));
  EXPECT_FALSE(repeats.contains((*v)[1], "k"));
  EXPECT_FALSE(repeats.contains((*v)[2], "k"));
  EXPECT_TRUE(repeats.contains((*v)[2]["u"], "k"));
  // Everything else stays as strict as parse.
  RepeatedKeys unused;
  // Column 4 is the closing bracket, where a value was due after the comma.
  auto bad = parse_noting_repeats("[1,]", unused);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_message(), "trailing comma at line 1 column 4");
}

TEST(JsonRead, ReportsLineAndColumn) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"[1, 2,]", "trailing comma at line 1 column 7"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().full_message(), c.message) << c.text;
  }
}

// Strings must be UTF-8: a key "caf\xE9" and a key "caf\xFF" would both be repaired to one key
// on the way out, and one of their values lost.
TEST(JsonRead, RefusesInvalidUtf8WithItsPosition) {
  // The column is that of the first byte of the bad sequence: in the first case the brace, the
  // quote and "caf" take columns 1 to 5, so E9 is at 6.
  struct Case {
    std::string text;
    const char* message;  // null: accepted
  } cases[] = {
      {"{\"caf\xE9\": 1}", "invalid UTF-8 in a string at line 1 column 6"},
      {"[\"ok\",\n \"\xC0\xAF\"]", "invalid UTF-8 in a string at line 2 column 3"},  // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},          // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 2"},      // > U+10FFFF
      {"\"\xE2\x82\"", "invalid UTF-8 in a string at line 1 column 2"},              // cut short
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    if (!c.message) {
      ASSERT_TRUE(r) << c.text;
      // The accepted text has no escapes, so the value is the text without its two quotes.
      EXPECT_EQ(r->get<std::string>(), c.text.substr(1, c.text.size() - 2));
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

// Offsets count bytes from 0, so the fault at column 7 of the first text has offset 6. At a
// premature end the offset equals the length, 2 for "[1".
TEST(JsonRead, ReportsDescriptionAndOffsetApart) {
  struct Case {
    const char* text;
    const char* description;
    size_t offset;
  } cases[] = {
      {"{\"a\": }", "expected value", 6},
      {"{\"a\":1,\"a\":2}", "duplicate key `a`", 7},
      {"[1", "EOF while parsing a list", 2},
  };
  for (const auto& c : cases) {
    auto r = parse_reporting(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().description, c.description) << c.text;
    EXPECT_EQ(r.error().offset, c.offset) << c.text;
  }
  // Whitespace around the value is allowed.
  EXPECT_TRUE(parse_reporting(" [1] "));
}

TEST(JsonRead, ParsesValues) {
  auto r = parse(R"( {"s": "a\u00e9\ud83d\ude00\n", "i": -5, "u": 18446744073709551615,
                     "f": 2.5, "b": [true, false, null]} )");
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ((*r)["s"], "a\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ((*r)["i"].get<int64_t>(), -5);
  // This is 2^64 - 1, above the int64_t range and beyond what a double holds exactly, so it must
  // be kept as unsigned.
  EXPECT_EQ((*r)["u"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ((*r)["f"].get<double>(), 2.5);
}

// Keys come out in the order of insertion, "z" before "a". JSON has no NaN, so it is written as
// null.
TEST(JsonWrite, KeepsOrderAndFloatForm) {
  OrderedJson o;
  o["z"] = 1.0;
  o["a"] = nlohmann::ordered_json::array({1e21, "x"});
  o["n"] = std::nan("");
  EXPECT_EQ(dump(o), R"({"z":1.0,"a":[1e21,"x"],"n":null})");
  EXPECT_EQ(dump(o, 2),
            "{\n  \"z\": 1.0,\n  \"a\": [\n    1e21,\n    \"x\"\n  ],\n  \"n\": null\n}");
  auto back = parse_ordered(dump(o, 2));
  ASSERT_TRUE(back);
  // A reader that sorted its keys would put "a" first.
  EXPECT_EQ(back->begin().key(), "z");
}

}  // namespace
}  // namespace vellumio::json

namespace vellumio::json {
namespace {

// Integers must be written as integers that fit: no fraction, no exponent, no sign for u32.
TEST(JsonFields, IntegersAndOptionalFlags) {
  // The limits are tested from both sides: 4294967295 is the largest u32 and 9223372036854775807
  // the largest i64. Spelling counts as well as value, so 1e3 and 100.0 are refused although they
  // are whole numbers.
  struct Case {
    const char* value;
    bool i64_ok;
    bool u32_ok;
  } cases[] = {
      {"0", true, true},
      {"-1", true, false},
      {"4294967295", true, true},
      {"4294967296", true, false},
      {"9223372036854775807", true, false},
      {"9223372036854775808", false, false},
      {"1.5", false, false},
      {"1e3", false, false},
      {"100.0", false, false},
      {"\"5\"", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is spliced in as raw text so that its spelling reaches the parser.
    Json doc = parse(std::string("{\"n\":") + c.value + "}").value();
    int64_t i = 0;
    uint32_t u = 0;
    EXPECT_EQ(bool(read_field(doc, "n", i)), c.i64_ok);
    EXPECT_EQ(bool(read_field(doc, "n", u)), c.u32_ok);
  }
  uint32_t u = 7;
  EXPECT_EQ(read_field(parse("{}").value(), "n", u).error().message(), "missing field `n`");

  // Starts as the opposite of the default, so the check shows that a missing field really writes
  // false.
  bool flag = true;
  ASSERT_TRUE(read_field(parse("{}").value(), "f", flag, false));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(read_field(parse(R"({"f":true})").value(), "f", flag, false));
  EXPECT_TRUE(flag);
  // A null is not the same as a missing field, so the default does not apply.
  EXPECT_FALSE(read_field(parse(R"({"f":null})").value(), "f", flag, false));
}

}  // namespace
}  // namespace vellumio::json
