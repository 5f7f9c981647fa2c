#include "util/json_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace vellumio::json {
namespace {

struct Tag {
  std::string name;
  uint32_t weight = 0;
};

struct Shape {
  int64_t x = 0;
  std::optional<std::string> label;
  std::vector<Tag> tags;
  bool closed = false;
};

const RecordTable<Tag>& record_table(std::type_identity<Tag>) {
  static const RecordTable<Tag> table{"Tag",
                                      {field("name", &Tag::name), field("weight", &Tag::weight)}};
  return table;
}

const RecordTable<Shape>& record_table(std::type_identity<Shape>) {
  static const RecordTable<Shape> table{
      "Shape",
      {field("x", &Shape::x), field("label", &Shape::label), field("tags", &Shape::tags),
       field("closed", &Shape::closed)}};
  return table;
}

// Each refusal names the fault and where it stands: the end of a scalar, the opening bracket
// of an object or array of the wrong kind, the closing bracket of a record that lacks a field
// or has the wrong number of values, the repeated key itself.
TEST(JsonRecord, RefusalsNameTheFaultAndItsPlace) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"x": 1.5, "tags": [], "closed": true})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      {R"({"x": 1, "tags": [{"name": "a", "weight": -1}], "closed": true})",
       "invalid value: integer `-1`, expected u32 at line 1 column 44"},
      {R"({"x": 1, "tags": {}, "closed": true})",
       "invalid type: map, expected a sequence at line 1 column 18"},
      {"{\"x\": 1,\n \"tags\": [{\"name\": \"a\"}],\n \"closed\": true}",
       "missing field `weight` at line 2 column 23"},
      {R"({"x": 1, "tags": [], "closed": true, "x": 2})",
       "duplicate field `x` at line 1 column 40"},
      // The first fault in the text is the one reported: here the type before the repeat.
      {R"({"x": "1", "tags": [], "x": 2})",
       "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"([1, null, [], true, 5])",
       "invalid length 5, expected struct Shape with 4 elements at line 1 column 22"},
      {R"([1, null])",
       "invalid length 2, expected struct Shape with 4 elements at line 1 column 9"},
      {R"(["a", 1])", "invalid type: string \"a\", expected i64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Shape at line 1 column 4"},
      {R"({"x": 1, "tags": [], "closed": true} x)", "trailing characters at line 1 column 38"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
      {"{\"x\": 1, \"tags\": [], \"closed\": true, \"\xFF\": 0}",
       "invalid UTF-8 in a string at line 1 column 39"},
  };
  for (const Case& c : cases) {
    auto r = read_record<Shape>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().full_message(), c.message) << c.text;
  }
}

TEST(JsonRecord, ReadsObjectsInAnyOrderAndArraysInFieldOrder) {
  // Unknown keys are skipped, also when repeated; an optional field may be null or missing.
  auto a = read_record<Shape>(
      R"({"closed": true, "tags": [["t", 2]], "x": -3, "other": 1, "other": {"x": 1, "x": 2}})");
  ASSERT_TRUE(a) << a.error().full_message();
  EXPECT_EQ(a->x, -3);
  EXPECT_FALSE(a->label);
  ASSERT_EQ(a->tags.size(), 1u);
  EXPECT_EQ(a->tags[0].name, "t");
  EXPECT_EQ(a->tags[0].weight, 2u);
  EXPECT_TRUE(a->closed);

  auto b = read_record<Shape>(R"( [7, "L", [{"weight": 1, "name": "n"}], false] )");
  ASSERT_TRUE(b) << b.error().full_message();
  EXPECT_EQ(b->x, 7);
  EXPECT_EQ(b->label, "L");
  ASSERT_EQ(b->tags.size(), 1u);
  EXPECT_EQ(b->tags[0].name, "n");

  auto c = read_record<Shape>(R"({"x": 0, "label": null, "tags": [], "closed": false})");
  ASSERT_TRUE(c) << c.error().full_message();
  EXPECT_FALSE(c->label);
}

// Records nest at most 128 levels deep; the reader stops at the opening bracket of the 129th.
TEST(JsonRecord, NestingLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto at_limit = read_record<Shape>(nested(128));
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().message(), "invalid type: sequence, expected i64 at line 1 column 2");
  auto past = read_record<Shape>(nested(129));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "recursion limit exceeded at line 1 column 129");

  // The plain reader keeps its own, wider limit.
  EXPECT_TRUE(parse(nested(512)));
  auto deep = parse(nested(513));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 513");
}

}  // namespace
}  // namespace vellumio::json
