/*
 * Checks the YAML layer in both directions: text into nodes, nodes into typed records, and nodes
 * back into text. Loading cases compare a node's type, text and position, or the exact error text.
 * Reading cases run a sample record through MapReader, so load errors and field errors come out of
 * one call. Most writing cases compare the exact output and then load it again, since output that
 * looks right can still resolve to another type. The tests share no mutable state and can run in
 * any order; they meet only in small helpers that turn a failed Result into a recorded test
 * failure.
 */
#include "util/yaml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/process.h"

namespace vellumio::yaml {
namespace {

using ::testing::HasSubstr;

// Records a failure instead of stopping, because gtest's ASSERT macros cannot be used in a
// function that returns a value. After a failure the caller goes on with a default node, so
// callers that need a key check the pointer from find first. The error is only read when the check
// fails, as gtest evaluates the streamed part in the failing branch alone.
Node load_ok(std::string_view text) {
  auto n = load(text);
  EXPECT_TRUE(n) << text << ": " << n.error().full_message();
  return n ? *n : Node();
}

// Works like load_ok for the other direction: a failed emit is recorded and yields an empty
// string, so the caller's comparison fails as well and shows which case it was.
std::string emit_ok(const Node& n) {
  auto s = emit(n);
  EXPECT_TRUE(s) << s.error().full_message();
  return s ? *s : std::string();
}

// Builds a mapping with one entry, so the value under test is written after a key and is also the
// last thing in the document. That second point matters for block text, whose form depends on
// whether something follows it.
Node single(std::string key, Node value) {
  Node m = Node::mapping();
  m.append(std::move(key), std::move(value));
  return m;
}

// ---- Resolution ----------------------------------------------------------------------------

TEST(YamlResolve, CoreRulesForUnquotedScalars) {
  // Each row pins the resolved type and the text of describe(), which shows the value after
  // conversion: 0x10 must read as 16, not merely as some integer. The number limits are covered by
  // neighbours: 18446744073709551615 (2^64 - 1) is still an integer, one more becomes a float,
  // 1e400 overflows a double and stays a string, while 1e-400 underflows to 0.0 and stays a float.
  struct Case {
    const char* yaml;
    ScalarType type;
    const char* described;
  } cases[] = {
      {"v:", ScalarType::Null, "unit value"},
      {"v: ~", ScalarType::Null, "unit value"},
      {"v: null", ScalarType::Null, "unit value"},
      {"v: Null", ScalarType::Null, "unit value"},
      {"v: NULL", ScalarType::Null, "unit value"},
      {"v: nULL", ScalarType::String, "string \"nULL\""},
      {"v: true", ScalarType::Bool, "boolean `true`"},
      {"v: True", ScalarType::Bool, "boolean `true`"},
      {"v: FALSE", ScalarType::Bool, "boolean `false`"},
      {"v: yes", ScalarType::String, "string \"yes\""},
      {"v: off", ScalarType::String, "string \"off\""},
      {"v: 42", ScalarType::Int, "integer `42`"},
      {"v: +42", ScalarType::Int, "integer `42`"},
      {"v: -42", ScalarType::Int, "integer `-42`"},
      {"v: 0x10", ScalarType::Int, "integer `16`"},
      {"v: -0x10", ScalarType::Int, "integer `-16`"},
      {"v: 0o17", ScalarType::Int, "integer `15`"},
      {"v: 0b101", ScalarType::Int, "integer `5`"},
      {"v: 0", ScalarType::Int, "integer `0`"},
      {"v: 012", ScalarType::String, "string \"012\""},
      {"v: 0X10", ScalarType::String, "string \"0X10\""},
      {"v: 18446744073709551615", ScalarType::Int, "integer `18446744073709551615`"},
      {"v: -9223372036854775808", ScalarType::Int, "integer `-9223372036854775808`"},
      {"v: 18446744073709551616", ScalarType::Float, "floating point `1.8446744073709552e19`"},
      {"v: 1.5", ScalarType::Float, "floating point `1.5`"},
      {"v: .5", ScalarType::Float, "floating point `0.5`"},
      {"v: 1.", ScalarType::Float, "floating point `1.0`"},
      {"v: 1e3", ScalarType::Float, "floating point `1000.0`"},
      {"v: -2.5E-3", ScalarType::Float, "floating point `-0.0025`"},
      {"v: .inf", ScalarType::Float, "floating point `inf`"},
      {"v: +.Inf", ScalarType::Float, "floating point `inf`"},
      {"v: -.INF", ScalarType::Float, "floating point `-inf`"},
      {"v: .NaN", ScalarType::Float, "floating point `NaN`"},
      {"v: 1e400", ScalarType::String, "string \"1e400\""},
      {"v: 1e-400", ScalarType::Float, "floating point `0.0`"},
      {"v: -0.0001e-399", ScalarType::Float, "floating point `-0.0`"},
      {"v: inf", ScalarType::String, "string \"inf\""},
      {"v: 1_000", ScalarType::String, "string \"1_000\""},
      {"v: 2024-01-15", ScalarType::String, "string \"2024-01-15\""},
      {"v: '42'", ScalarType::String, "string \"42\""},
      {"v: \"true\"", ScalarType::String, "string \"true\""},
      {"v: ''", ScalarType::String, "string \"\""},
      {"v: |\n  42\n", ScalarType::String, "string \"42\\n\""},
      {"v: !!str 42", ScalarType::String, "string \"42\""},
      {"v: !!int \"7\"", ScalarType::Int, "integer `7`"},
      {"v: !!null ''", ScalarType::Null, "unit value"},
      {"v: !!bool 'True'", ScalarType::Bool, "boolean `true`"},
      {"v: !!float 1", ScalarType::Float, "floating point `1.0`"},
  };
  for (const auto& c : cases) {
    Node n = load_ok(c.yaml);
    const Node* v = n.find("v");
    // Stops the whole test rather than this row, because the next two checks dereference the
    // pointer.
    ASSERT_NE(v, nullptr) << c.yaml;
    EXPECT_EQ(v->type(), c.type) << c.yaml;
    EXPECT_EQ(v->describe(), c.described) << c.yaml;
  }
}

TEST(YamlResolve, ScalarsKeepTextStyleTagAndPosition) {
  // Four scalars, one for each property: a spelled-out null, a single-quoted text whose doubled
  // quote stands for one, a tag without a value, and an escape that must arrive as UTF-8 bytes.
  Node n = load_ok("a: ~\nb: 'x''y'\nc: !meeting\nd: \"\\u00e9\"\n");
  ASSERT_EQ(n.entries().size(), 4u);
  EXPECT_EQ(n.find("a")->text(), "~");
  EXPECT_EQ(n.find("a")->style(), Style::Plain);
  EXPECT_EQ(n.find("b")->text(), "x'y");
  EXPECT_EQ(n.find("b")->style(), Style::SingleQuoted);
  EXPECT_EQ(n.find("c")->tag(), "!meeting");
  EXPECT_TRUE(n.find("c")->has_local_tag());
  EXPECT_FALSE(n.find("c")->is_null());  // a tagged empty value is an enum word, not absent
  EXPECT_EQ(n.find("d")->text(), "\xC3\xA9");
  // Marks count lines and columns from 1 and a tagged value starts at its tag: in "c: !meeting" on
  // the third line the exclamation mark is the fourth character.
  EXPECT_EQ(n.find("c")->mark().line, 3);
  EXPECT_EQ(n.find("c")->mark().column, 4);
  EXPECT_TRUE(n.find("a")->is_null());
  // Null and "nothing written" are separate questions: "~" resolves to null, yet it has text, so
  // it is not an empty plain value.
  EXPECT_FALSE(n.find("a")->is_empty_plain());
}

// A core tag is a demand, not a hint. Untagged abc would load as a string, but with !!int the load
// itself fails, before any typed reader sees the node.
TEST(YamlResolve, CoreTagThatDoesNotFitFails) {
  auto n = load("v: !!int abc");
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().full_message(),
              HasSubstr("invalid value: string \"abc\", expected an integer"));
}

// ---- Loading -------------------------------------------------------------------------------

TEST(YamlLoad, EmptyTextAndCommentsGiveTheEmptyValue) {
  // Text without content is not an error at this level; it loads as one empty plain value, with or
  // without document markers. Whether that is acceptable is left to the reader of the record,
  // which then reports its first missing field.
  for (const char* text : {"", "\n\n", "# only a comment\n", "---\n", "---\n...\n"}) {
    Node n = load_ok(text);
    EXPECT_TRUE(n.is_empty_plain()) << text;
  }
}

// load keeps repeated keys as separate entries, so later code can decide what a repeat means.
// load_value is the strict variant that refuses them at any depth tried here.
TEST(YamlLoad, MappingsKeepOrderAndRepeatedKeys) {
  Node n = load_ok("zeta: 1\nkind: page\nzeta: 2\n");
  ASSERT_EQ(n.entries().size(), 3u);
  EXPECT_EQ(n.entries()[0].key.text(), "zeta");
  EXPECT_EQ(n.entries()[1].key.text(), "kind");
  EXPECT_EQ(n.entries()[2].value.as_i64(), 2);
  // With a repeated key, find returns the first entry, here 1, although the entry holding 2 is
  // still in the list.
  EXPECT_EQ(n.find("zeta")->as_i64(), 1);

  // The repeat sits inside a nested map, so the message starts with the path to that map and gives
  // the position of the second b, not of the first.
  auto v = load_value("a:\n  b: 1\n  b: 2\n");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().full_message(), "a: duplicate entry with key \"b\" at line 3 column 3");
}

TEST(YamlLoad, RepeatedKeysCompareByValue) {
  // Keys are equal when their resolved type and value are equal, whatever their spelling: 1 and
  // 0x1 collide, but 1 and '1' do not, as one is an integer and the other a string. Two NaN keys
  // also count as a repeat, unlike NaN compared as a double. The message quotes the key as it was
  // written the second time. In the last row the prefix [1] is the zero-based index of the list
  // item.
  struct Case {
    const char* yaml;
    const char* error;  // nullptr: no repeat
  } cases[] = {
      {"1: a\n0x1: b\n", "duplicate entry with key `0x1` at line 2 column 1"},
      {"1: a\n'1': b\n", nullptr},
      {".inf: a\n.Inf: b\n", "duplicate entry with key `.Inf` at line 2 column 1"},
      {".nan: a\n.NaN: b\n", "duplicate entry with key `.NaN` at line 2 column 1"},
      {"~: a\nnull: b\n", "duplicate entry with null key at line 2 column 1"},
      {"[a]: 1\n[a]: 2\n", "duplicate entry in YAML map at line 2 column 1"},
      {"[a]: 1\n[b]: 2\n", nullptr},
      {"- {a: 1}\n- {a: 1, a: 2}\n", "[1]: duplicate entry with key \"a\" at line 2 column 10"},
  };
  for (const auto& c : cases) {
    auto r = load_value(c.yaml);
    if (!c.error) {
      EXPECT_TRUE(r) << c.yaml;
      // Rows without an expected error end here; reading r.error() below is only meant for a
      // failed result.
      continue;
    }
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_EQ(r.error().full_message(), c.error) << c.yaml;
  }
}

TEST(YamlLoad, MoreThanOneDocumentFails) {
  auto n = load("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(n);
  // The whole message equals the constant, so code that compares against it depends on no path or
  // position being added.
  EXPECT_EQ(n.error().full_message(), kMoreThanOneDocument);
}

TEST(YamlLoad, SyntaxErrorsCarryLineAndColumn) {
  // The second line is indented by one space under a finished entry, which fits neither the outer
  // map nor a value of its own.
  auto n = load("a: 1\n b: 2\n");
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().full_message(), HasSubstr("at line 2 column"));
  // YAML does not allow a tab as indentation, so the dash after it cannot start a list item.
  auto tab = load("a:\n\t- b\n");
  ASSERT_FALSE(tab);
  EXPECT_THAT(tab.error().full_message(), HasSubstr("line 2"));
}

TEST(YamlLoad, AliasesAreFollowed) {
  Node n = load_ok("base: &b {x: 1, y: [a, b]}\ncopy: *b\nword: &w hi\nagain: *w\n");
  ASSERT_NE(n.find("copy"), nullptr);
  // The alias yields a node equal in content to its anchor's, including the nested list, so
  // readers never need to know that an alias was used.
  EXPECT_EQ(*n.find("copy"), *n.find("base"));
  EXPECT_EQ(n.find("again")->text(), "hi");
  auto unknown = load("a: *nope\n");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().full_message(), HasSubstr("unknown anchor"));
}

TEST(YamlLoad, AliasExpansionIsBounded) {
  // Each level refers ten times to the one before: 10^9 nodes if expanded.
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Adds a1 to a8, which makes nine levels together with a0. The text itself stays well under a
  // kilobyte, so a limit on input size would not stop it; the loader has to count what the aliases
  // expand to.
  for (int i = 1; i < 9; ++i) {
    std::string prev = fmt::format("*a{}", i - 1);
    laughs += fmt::format("a{}: &a{} [", i, i);
    for (int k = 0; k < 10; ++k) laughs += (k ? ", " : "") + prev;
    laughs += "]\n";
  }
  auto n = load(laughs);
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().full_message(), HasSubstr("repetition limit exceeded"));
}

TEST(YamlLoad, NestingDeeperThan128Fails) {
  // Gives that many nested empty lists: a depth of 3 is "[[[]]]".
  auto nested = [](int depth) {
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
  };
  // The limit is inclusive, so 128 levels load and 129 do not. Testing both sides catches a count
  // that is off by one.
  EXPECT_TRUE(load(nested(128)));
  auto deep = load(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().full_message(), HasSubstr("recursion limit exceeded"));

  // Block mappings count the same way, and an alias cannot smuggle in more depth.
  std::string block;
  // Each key is indented two spaces more than the one before and holds the next map as its value.
  // With the innermost "v: 1" that makes 130 nested maps.
  for (int i = 0; i < 129; ++i) block += std::string(size_t(i) * 2, ' ') + "k:\n";
  block += std::string(129 * 2, ' ') + "v: 1\n";
  EXPECT_FALSE(load(block));
  // Neither half is too deep as written: the anchor's value ends at level 101 and the brackets
  // around the alias at level 31. Only together do they pass the limit, at 1 + 30 + 100 = 131, so
  // the depth must be counted where the alias is used.
  std::string via_alias =
      "a: &a " + nested(100) + "\nb: " + std::string(30, '[') + "*a" + std::string(30, ']') + "\n";
  auto aliased = load(via_alias);
  ASSERT_FALSE(aliased);
  EXPECT_THAT(aliased.error().full_message(), HasSubstr("recursion limit exceeded"));
}

// The bytes FF and FE occur in no valid UTF-8 sequence, so the load has to fail rather than pass
// them on or replace them.
TEST(YamlLoad, InvalidUtf8IsRefused) { EXPECT_FALSE(load("a: \xFF\xFE\n")); }

// ---- Typed reading -------------------------------------------------------------------------

enum class Kind3 { Meeting, Memo, Dictation };
// The order must match Kind3, because read_record casts the index found in this table to the enum:
// "memo" is index 1 and so becomes Kind3::Memo. Error texts list the names in this order too.
constexpr std::string_view kKinds[] = {"meeting", "memo", "dictation"};

struct Segment {
  int64_t start_ms = 0;
  std::string file;
};

// Reads one list item. Errors name only the field, such as "file"; the list that calls this
// function puts "segments[0]" in front.
Result<Segment> read_segment(const Node& n) {
  Segment s;
  MapReader r("Segment");
  // These calls only bind names to variables. Nothing is stored in s until read gets the node, so
  // s must outlive the reader's work and is returned only after read has succeeded.
  r.required("start_ms", s.start_ms).required("file", s.file);
  VL_TRY(r.read(n));
  return s;
}

// Has a member for each way MapReader can bind a field. The initial values are what a caller gets
// when a defaulted key is missing, and an optional without a value means the key was missing or
// empty.
struct Record {
  std::string title;
  Kind3 type = Kind3::Meeting;
  std::optional<std::string> source;
  std::optional<int64_t> position;
  std::optional<double> cover_position;
  bool has_audio = false;
  std::vector<std::string> tags;
  std::vector<Segment> segments;
  std::string session_id;
  std::vector<std::pair<std::string, Node>> extra;
};

// Required fields are checked in the order they are declared here, so an empty document complains
// about title and not about type. Keys that are not declared are ignored unless keep_extra is set.
Result<Record> read_record(const Node& n, bool keep_extra = false) {
  Record rec;
  MapReader r("Record");
  r.required("title", rec.title)
      .field("type", true,
             [&](const Node& v) -> Status {
               // VL_TRY yields the index on success and otherwise returns the error from this
               // lambda, not from read_record. That is why the lambda states Status as its return
               // type.
               rec.type = Kind3(VL_TRY(read_variant(v, kKinds)));
               return {};
             })
      .optional("source", rec.source)
      .optional("position", rec.position)
      .optional("cover_position", rec.cover_position)
      .defaulted("has_audio", rec.has_audio)
      .defaulted("tags", rec.tags)
      .list("segments", rec.segments, read_segment)
      .defaulted("session_id", rec.session_id);
  // Must come before read, which does the actual distribution of keys.
  if (keep_extra) r.collect_other(rec.extra);
  VL_TRY(r.read(n));
  return rec;
}

// Uses load and not load_value, so a repeated key reaches MapReader and is reported as a duplicate
// field of the record instead of a duplicate entry of a map.
Result<Record> read_yaml_record(std::string_view yaml) {
  Node n = VL_TRY(load(yaml));
  return read_record(n);
}

TEST(YamlRead, RecordByKey) {
  auto r = read_yaml_record(
      "title: ~\ntype: !memo\nsource:\nposition: 0x10\ncover_position: 1\nhas_audio: True\n"
      "tags: [a, 2]\nsegments:\n- start_ms: -5\n  file: a.mp4\nsession_id: 3600\nother: [1]\n"
      "other: x\n");
  ASSERT_TRUE(r) << r.error().full_message();
  // A string field takes the text of a plain scalar whatever it resolves to, so "~" stays "~"
  // here. The same rule turns the tag 2 and the session id 3600 into strings below.
  EXPECT_EQ(r->title, "~");
  // The variant name may be given as a local tag, as in "!memo", or as plain text, as other tests
  // here do.
  EXPECT_EQ(r->type, Kind3::Memo);
  EXPECT_FALSE(r->source);
  EXPECT_EQ(r->position, 16);
  // An integer is accepted where a float is wanted. The reverse is refused: 2.5 for position is an
  // error in the next test.
  EXPECT_EQ(r->cover_position, 1.0);
  EXPECT_TRUE(r->has_audio);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "2"}));
  ASSERT_EQ(r->segments.size(), 1u);
  EXPECT_EQ(r->segments[0].start_ms, -5);
  EXPECT_EQ(r->session_id, "3600");
}

TEST(YamlRead, SharedErrorTexts) {
  // The messages have a fixed shape: path, cause, then position. Wrong values are reported where
  // the value starts, so "type: Meeting" gives column 7; a missing field points to the start of
  // its map, and a repeated field to its second key. A document without content has no position at
  // all. An empty list item counts as an empty record and so lacks start_ms, whereas an explicit
  // "~" has the wrong type.
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"", "missing field `title`"},
      {"# nothing\n", "missing field `title`"},
      {"type: memo\n", "missing field `title` at line 1 column 1"},
      {"title: a\n", "missing field `type` at line 1 column 1"},
      {"title: a\ntype: memo\ntitle: b\n", "duplicate field `title` at line 3 column 1"},
      {"- a\n", "invalid type: sequence, expected struct Record at line 1 column 1"},
      {"~\n", "invalid type: unit value, expected struct Record at line 1 column 1"},
      {"title: a\ntype: Meeting\n",
       "type: unknown variant `Meeting`, expected one of `meeting`, `memo`, `dictation` at line 2 "
       "column 7"},
      {"title: a\ntype: {a: 1}\n",
       "type: invalid type: map, expected a YAML tag starting with '!' at line 2 column 7"},
      {"title: [a]\ntype: memo\n",
       "title: invalid type: sequence, expected a string at line 1 column 8"},
      {"title: a\ntype: memo\nposition: '3'\n",
       "position: invalid type: string \"3\", expected i64 at line 3 column 11"},
      {"title: a\ntype: memo\nposition: 2.5\n",
       "position: invalid type: floating point `2.5`, expected i64 at line 3 column 11"},
      {"title: a\ntype: memo\nposition: 9223372036854775808\n",
       "position: invalid type: integer `9223372036854775808`, expected i64 at line 3 column 11"},
      {"title: a\ntype: memo\ncover_position: '1'\n",
       "cover_position: invalid type: string \"1\", expected f64 at line 3 column 17"},
      {"title: a\ntype: memo\nhas_audio: yes\n",
       "has_audio: invalid type: string \"yes\", expected a boolean at line 3 column 12"},
      {"title: a\ntype: memo\nhas_audio: 'true'\n",
       "has_audio: invalid type: string \"true\", expected a boolean at line 3 column 12"},
      {"title: a\ntype: memo\ntags: ~\n",
       "tags: invalid type: unit value, expected a sequence at line 3 column 7"},
      {"title: a\ntype: memo\ntags: word\n",
       "tags: invalid type: string \"word\", expected a sequence at line 3 column 7"},
      {"title: a\ntype: memo\nsegments:\n- file: x\n",
       "segments[0]: missing field `start_ms` at line 4 column 3"},
      {"title: a\ntype: memo\nsegments:\n-\n",
       "segments[0]: missing field `start_ms` at line 4 column 2"},
      {"title: a\ntype: memo\nsegments:\n- start_ms: 1\n  file: [x]\n",
       "segments[0].file: invalid type: sequence, expected a string at line 5 column 9"},
      {"title: a\ntype: memo\n[k]: 1\n",
       "invalid type: sequence, expected field identifier at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_yaml_record(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_EQ(r.error().full_message(), c.error) << c.yaml;
  }
}

TEST(YamlRead, EmptyValuesAndNulls) {
  // A key with nothing after it means empty for strings and lists and absent for optionals. This
  // holds only for a value that is not written: "tags: ~" is an error in the table above.
  auto r = read_yaml_record("title:\ntype: dictation\ntags:\nsegments:\nsource: ''\n");
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(r->title, "");
  EXPECT_EQ(r->type, Kind3::Dictation);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_TRUE(r->segments.empty());
  EXPECT_EQ(r->source, "");  // quoted empty text is present
}

TEST(YamlRead, UnknownKeysCollectedLastValueWins) {
  // The key b occurs twice with title, type and a in between, which tells apart the two things
  // checked below: the place comes from the first b, the value from the second.
  Node n = load_ok("b: 1\ntitle: t\ntype: memo\na: x\nb: [2]\n");
  auto r = read_record(n, true);
  ASSERT_TRUE(r) << r.error().full_message();
  ASSERT_EQ(r->extra.size(), 2u);
  EXPECT_EQ(r->extra[0].first, "b");
  EXPECT_TRUE(r->extra[0].second.is_sequence());
  EXPECT_EQ(r->extra[1].first, "a");

  // load_ok accepts the inner repeat; the refusal comes from collecting x, whose value is checked
  // for repeated keys inside. At the top level, repeated unknown keys are merged instead.
  auto dup_inside = read_record(load_ok("title: t\ntype: memo\nx: {k: 1, k: 2}\n"), true);
  ASSERT_FALSE(dup_inside);
  EXPECT_THAT(dup_inside.error().full_message(), HasSubstr("x: duplicate entry with key \"k\""));
}

// read_string is stricter than a string field of MapReader: a plain 5 is refused here, though
// session_id accepts 3600. Only text that resolves to a string passes, so quotes decide.
TEST(YamlRead, ReadStringRefusesOtherTypes) {
  Node n = load_ok("a: 5\nb: '5'\nc: ~\n");
  EXPECT_EQ(read_string(*n.find("a")).error().full_message(),
            "invalid type: integer `5`, expected a string at line 1 column 4");
  EXPECT_EQ(*read_string(*n.find("b")), "5");
  EXPECT_FALSE(read_string(*n.find("c")));
}

TEST(YamlRead, UnsignedAndNarrowIntegers) {
  // The values sit just outside the ranges: -1 is below any unsigned type, and 4294967296 is 2^32,
  // one more than a u32 holds.
  Node n = load_ok("a: -1\nb: 4294967296\nc: 0b11\n");
  EXPECT_EQ(read_u64(*n.find("a")).error().full_message(),
            "invalid type: integer `-1`, expected u64 at line 1 column 4");
  EXPECT_FALSE(read_u32(*n.find("b")));
  EXPECT_EQ(*read_i32(*n.find("c")), 3);
}

// ---- Writing -------------------------------------------------------------------------------

TEST(YamlEmit, TextQuoting) {
  // The writer picks the lightest form that survives reading: plain, single quotes where plain
  // text would be misread, and double quotes where a character needs an escape. YAML 1.1 readers
  // count too. They take 12:30 as a base-60 integer, 12 * 60 + 30 = 750, so it is quoted, but
  // 09:30 stays plain because such an integer cannot start with 0.
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"", "v: ''\n"},
      {"~", "v: '~'\n"},
      {"null", "v: 'null'\n"},
      {"NULL", "v: 'NULL'\n"},
      {"true", "v: 'true'\n"},
      {"False", "v: 'False'\n"},
      {"42", "v: '42'\n"},
      {"-7", "v: '-7'\n"},
      {"0x1F", "v: '0x1F'\n"},
      {"1.5", "v: '1.5'\n"},
      {".inf", "v: '.inf'\n"},
      {"1e400", "v: '1e400'\n"},
      {"012", "v: '012'\n"},
      // What a YAML 1.1 reader (PyYAML) would take for a boolean, number, date or null.
      {"yes", "v: 'yes'\n"},
      {"No", "v: 'No'\n"},
      {"on", "v: 'on'\n"},
      {"OFF", "v: 'OFF'\n"},
      {"y", "v: 'y'\n"},
      {"12:30", "v: '12:30'\n"},
      {"190:20:30.15", "v: '190:20:30.15'\n"},
      {"1_000", "v: '1_000'\n"},
      {"0b1_0", "v: '0b1_0'\n"},
      {"017", "v: '017'\n"},
      {"+.5", "v: '+.5'\n"},
      {"1.", "v: '1.'\n"},
      {"2024-01-15", "v: 2024-01-15\n"},
      {"2024-01-15T10:00:00Z", "v: 2024-01-15T10:00:00Z\n"},
      {"2024-1-5 9:05:00.5 +01:00", "v: 2024-1-5 9:05:00.5 +01:00\n"},
      {"<<", "v: '<<'\n"},
      {"=", "v: '='\n"},
      // Dates stay plain: every file the program writes carries its times so.
      // Text that no reader takes for anything else stays plain.
      {"09:30", "v: 09:30\n"},
      {"yes please", "v: yes please\n"},
      {"2024-01-15 notes", "v: 2024-01-15 notes\n"},
      {"v1.2.3", "v: v1.2.3\n"},
      {"hello world", "v: hello world\n"},
      {"a: b", "v: 'a: b'\n"},
      {"a #b", "v: 'a #b'\n"},
      {"a#b", "v: a#b\n"},
      {"ends:", "v: 'ends:'\n"},
      {"- item", "v: '- item'\n"},
      {"-item", "v: -item\n"},
      {"[[slug]]", "v: '[[slug]]'\n"},
      {"#tag", "v: '#tag'\n"},
      {"@x", "v: '@x'\n"},
      {"---", "v: '---'\n"},
      {" lead", "v: ' lead'\n"},
      {"trail ", "v: 'trail '\n"},
      {"it's", "v: it's\n"},
      {"'q'", "v: '''q'''\n"},
      {"tab\there", "v: \"tab\\there\"\n"},
      {"cr\rx", "v: \"cr\\rx\"\n"},
      {"bell\x07", "v: \"bell\\a\"\n"},
      {"\xEF\xBB\xBF"
       "bom",
       "v: \"\\uFEFFbom\"\n"},
      {"caf\xC3\xA9", "v: caf\xC3\xA9\n"},
      {"\xF0\x9F\x8E\x89 party", "v: \xF0\x9F\x8E\x89 party\n"},
      {"\xF0\x9F\x8E\x89", "v: \xF0\x9F\x8E\x89\n"},
      {"tab\t\xF0\x9F\x8E\x89", "v: \"tab\\t\xF0\x9F\x8E\x89\"\n"},
  };
  for (const auto& c : cases) {
    std::string out = emit_ok(single("v", Node::string(c.text)));
    EXPECT_EQ(out, c.written) << c.text;
    Node back = load_ok(out);
    ASSERT_NE(back.find("v"), nullptr);
    // This is the check that notices a lost quote: an unquoted 42 would still have the text "42",
    // but as an integer.
    EXPECT_TRUE(back.find("v")->is_string()) << c.text;
    EXPECT_EQ(back.find("v")->text(), c.text);
  }
}

// Every value the writer's tests write, read back by Debian's PyYAML (a YAML 1.1 reader, as many
// outside readers are): each must come back as the same text. Dates and times are left out: they
// stay plain on purpose, and such a reader gives them back as dates.
TEST(YamlEmit, PyYamlReadsEveryWrittenTextAsThatText) {
  // Quoted and plain cases are mixed on purpose, since leaving quotes off is the riskier choice
  // and needs an outside reader to confirm it.
  const std::vector<std::string> texts = {"",
                                          "~",
                                          "null",
                                          "NULL",
                                          "true",
                                          "False",
                                          "42",
                                          "-7",
                                          "0x1F",
                                          "1.5",
                                          ".inf",
                                          "1e400",
                                          "012",
                                          "yes",
                                          "No",
                                          "on",
                                          "OFF",
                                          "y",
                                          "n",
                                          "Y",
                                          "12:30",
                                          "190:20:30.15",
                                          "1_000",
                                          "0b1_0",
                                          "017",
                                          "+.5",
                                          "1.",
                                          ".5e+3",
                                          "-.INF",
                                          ".NaN",
                                          "0o17",
                                          "<<",
                                          "=",
                                          "09:30",
                                          "yes please",
                                          "2024-01-15 notes",
                                          "v1.2.3",
                                          "hello world",
                                          "a: b",
                                          "a #b",
                                          "a#b",
                                          "ends:",
                                          "- item",
                                          "-item",
                                          "[[slug]]",
                                          "#tag",
                                          "@x",
                                          "---",
                                          " lead",
                                          "trail ",
                                          "it's",
                                          "'q'",
                                          "tab\there",
                                          "caf\xC3\xA9",
                                          "\xF0\x9F\x8E\x89 party",
                                          "line one\nline two\n",
                                          "kept\n\n",
                                          "1:2",
                                          "-0",
                                          "+12",
                                          "0.0.1",
                                          "Z",
                                          "~x",
                                          "on hold",
                                          "NO WAY"};
  // All texts go into one list, so a single Python run covers them and the index ties each result
  // to its input.
  Node list = Node::sequence();
  for (const auto& t : texts) list.push_back(Node::string(t));
  const std::string written = emit_ok(single("values", list));
  // Prints a pair of type name and value for each item. Values that are not strings go through
  // repr, as json could not write a date, for example, and the failure message would be lost.
  const std::string script =
      "import json, sys, yaml\n"
      "values = yaml.safe_load(sys.stdin.read())['values']\n"
      "print(json.dumps([[type(v).__name__, v if isinstance(v, str) else repr(v)] "
      "for v in values]))\n";
  // The document goes in through standard input, so its quotes and line breaks need no shell
  // escaping. The machine needs this interpreter with its yaml module; the test does not skip
  // itself without them.
  auto run = process::run({.argv = {"/usr/bin/python3", "-c", script}, .stdin_data = written});
  ASSERT_TRUE(run) << run.error().full_message();
  ASSERT_TRUE(run->success()) << run->stderr_bytes << written;
  const auto back = nlohmann::json::parse(run->stdout_bytes);
  // Checked before the loop, because the loop indexes back by positions taken from texts.
  ASSERT_EQ(back.size(), texts.size()) << written;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(back[i][0], "str") << texts[i] << " read as " << back[i][1];
    EXPECT_EQ(back[i][1], texts[i]) << written;
  }
}

TEST(YamlEmit, LiteralBlocksKeepFinalLineBreaks) {
  // The sign after the bar says what happens to final line breaks: "-" drops them, no sign keeps
  // one, "+" keeps all. The digit 2 states the indentation and is needed when the text starts with
  // a space or an empty line, as a reader would otherwise guess it from the first line: "
  // indented" would seem to be indented by three. Texts that a block cannot carry in this writer
  // fall back to double quotes.
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\nb", "v: |-\n  a\n  b\nz: 1\n"},
      {"a\nb\n", "v: |\n  a\n  b\nz: 1\n"},
      {"a\nb\n\n", "v: |+\n  a\n  b\n\nz: 1\n"},
      {"a\n\nb", "v: |-\n  a\n\n  b\nz: 1\n"},
      {" indented\nnext", "v: |2-\n   indented\n  next\nz: 1\n"},
      {"\nleading", "v: |2-\n\n  leading\nz: 1\n"},
      {"\n", "v: |2+\n\nz: 1\n"},
      {"a \nb", "v: \"a \\nb\"\nz: 1\n"},     // a space before a line break
      {"a\nb ", "v: \"a\\nb \"\nz: 1\n"},     // a trailing space
      {"a\n\tb", "v: \"a\\n\\tb\"\nz: 1\n"},  // a character that must be escaped
      {"---\nx", "v: |-\n  ---\n  x\nz: 1\n"},
  };
  for (const auto& c : cases) {
    Node m = single("v", Node::string(c.text));
    // A second entry keeps v from being the end of the document, where text with several final
    // breaks is written in quotes instead of a "|+" block.
    m.append("z", Node::integer(1));
    std::string out = emit_ok(m);
    EXPECT_EQ(out, c.written) << c.text;
    Node back = load_ok(out);
    ASSERT_NE(back.find("v"), nullptr);
    EXPECT_EQ(back.find("v")->text(), c.text);
  }
}

TEST(YamlEmit, KeepChompedTextAtTheEndIsQuoted) {
  // A trailing "|+" block would lose its empty lines when the frontmatter join trims the text.
  EXPECT_EQ(emit_ok(single("v", Node::string("a\n\n"))), "v: \"a\\n\\n\"\n");
  // One final line break needs no "+", so the block form is kept even at the end.
  EXPECT_EQ(emit_ok(single("v", Node::string("a\n"))), "v: |\n  a\n");
}

TEST(YamlEmit, Numbers) {
  // A float must still look like one when written: 1.0 keeps its ".0", or it would load as an
  // integer. The integer rows sit at the lowest int64 and the highest uint64, which no single
  // 64-bit type covers.
  struct Case {
    Node node;
    const char* written;
  } cases[] = {
      {Node::floating(0.1), "v: 0.1\n"},
      {Node::floating(1.0), "v: 1.0\n"},
      {Node::floating(0.5), "v: 0.5\n"},
      {Node::floating(0.0), "v: 0.0\n"},
      {Node::floating(1e21), "v: 1e21\n"},
      {Node::floating(1.5e-7), "v: 1.5e-7\n"},
      {Node::floating(std::numeric_limits<double>::quiet_NaN()), "v: .nan\n"},
      {Node::floating(std::numeric_limits<double>::infinity()), "v: .inf\n"},
      {Node::floating(-std::numeric_limits<double>::infinity()), "v: -.inf\n"},
      {Node::integer(-42), "v: -42\n"},
      {Node::integer(std::numeric_limits<int64_t>::min()), "v: -9223372036854775808\n"},
      {Node::unsigned_integer(std::numeric_limits<uint64_t>::max()), "v: 18446744073709551615\n"},
      {Node::boolean(true), "v: true\n"},
      {Node::null(), "v: null\n"},
      {Node(), "v: null\n"},
  };
  for (const auto& c : cases) {
    std::string out = emit_ok(single("v", c.node));
    EXPECT_EQ(out, c.written);
    // Node equality must treat NaN as equal to NaN for that row to pass. The pointer from find
    // refers into the temporary node, which lives until the end of this statement; kept in a
    // variable, it would dangle.
    EXPECT_EQ(*load_ok(out).find("v"), c.node) << out;
  }
}

TEST(YamlEmit, Layout) {
  MapWriter w;
  // Shows what MapWriter leaves out: an optional without a value, a false flag and an empty list
  // given to texts. An empty map or list handed over through node is written, so callers choose
  // between the two by the method they use.
  w.text("title", "Weekly sync")
      .text("source", std::optional<std::string>())
      .flag("has_audio", false)
      .flag("has_video", true)
      .texts("tags", {"a", "b"})
      .texts("people", {})
      .node("entities", Node::mapping())
      .node("emails", Node::sequence())
      .list("attendees",
            std::vector<std::pair<std::string, std::string>>{{"a@x", "A"}, {"b@x", ""}},
            [](const auto& p) {
              MapWriter a;
              a.text("email", p.first);
              // The second attendee has no name, so this condition leaves the key out and its item
              // consists of the email alone.
              if (!p.second.empty()) a.text("name", p.second);
              // take is called on an rvalue: it hands over the finished map, and the writer is not
              // used afterwards.
              return std::move(a).take();
            })
      .record("audio", std::optional<int>(3), [](int secs) {
        MapWriter a;
        a.text("primary", "audio.wav").integer("primary_duration_seconds", int64_t(secs));
        return std::move(a).take();
      });
  Node nested = Node::sequence({Node::sequence({Node::string("x"), Node::string("y")})});
  w.node("nested", nested);
  // Makes a value of 300 + 1 + 300 = 601 characters with a space in the middle, the place where a
  // writer that wraps lines would break it. The expected output has it on one line.
  std::string long_line(300, 'w');
  w.text("long", long_line + " " + long_line);
  std::string out = emit_ok(std::move(w).take());
  EXPECT_EQ(out,
            "title: Weekly sync\n"
            "has_video: true\n"
            "tags:\n"
            "- a\n"
            "- b\n"
            "entities: {}\n"
            "emails: []\n"
            "attendees:\n"
            "- email: a@x\n"
            "  name: A\n"
            "- email: b@x\n"
            "audio:\n"
            "  primary: audio.wav\n"
            "  primary_duration_seconds: 3\n"
            "nested:\n"
            "- - x\n"
            "  - 'y'\n"  // a YAML 1.1 reader takes a plain y for true
            "long: " +
                long_line + " " + long_line + "\n");
}

TEST(YamlEmit, RootsTagsAndOddKeys) {
  // At the root there is no key to stand behind, so empty collections, null and block text each
  // need a valid form of their own.
  EXPECT_EQ(emit_ok(Node::mapping()), "{}\n");
  EXPECT_EQ(emit_ok(Node::sequence()), "[]\n");
  EXPECT_EQ(emit_ok(Node()), "null\n");
  EXPECT_EQ(emit_ok(Node::string("a\nb")), "|-\n  a\n  b\n");
  EXPECT_EQ(emit_ok(Node::sequence({Node::string("a"), Node::mapping()})), "- a\n- {}\n");

  // Documents read and written again keep their values, tags and key order.
  for (const char* text : {
           "type: !meeting\nkind: page\n",
           "icon: !emoji\n  value: x\nlist: !set\n- a\n",
           "12: twelve\n~: nothing\ntrue: yes\n'12': text\n",
           "? [a, b]\n: pair\n? {k: v}\n: map\n",
           "\"multi\\nline key\": 1\n",
           "odd: !<tag:example.com,2000:thing> v\nbin: !!binary aGk=\n",
           "!!%00 ''\n",  // a core tag with an empty name: decoded "%00" ends the tag text
           "a: !x%20y%21 z\n",
           "deep:\n  a:\n    - b: [1, 2.5, {c: ~}]\n      d: \"\\t\"\n",
       }) {
    Node n = load_ok(text);
    std::string out = emit_ok(n);
    Node back = load_ok(out);
    // The layout may change on the way, such as flow lists becoming block lists, and plain yes
    // comes back quoted. Equality must therefore look at values, tags and order, not at style or
    // position.
    EXPECT_EQ(back, n) << text << "\n--- written ---\n" << out;
    // Writing is stable after the first pass: a second round gives the same bytes, so saving an
    // unchanged document again does not alter it.
    EXPECT_EQ(emit_ok(back), out);
  }
  EXPECT_EQ(emit_ok(load_ok("type: !meeting\n")), "type: !meeting\n");
}

TEST(YamlEmit, RefusesInvalidUtf8) {
  // C3 opens a two-byte UTF-8 sequence and its second byte is missing. Node::string takes the text
  // as it is; the check happens when it is written.
  auto out = emit(single("v", Node::string("\xC3")));
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().full_message(), HasSubstr("UTF-8"));
}

TEST(YamlNode, SetKeepsPlaceOrAppends) {
  Node n = load_ok("zeta: 1\nkind: page\n");
  // A new key goes to the end, while an existing one gets its new value in place, so editing one
  // property does not reorder the rest.
  n.set("icon", Node::string("x"));
  n.set("kind", Node::string("folder"));
  EXPECT_EQ(emit_ok(n), "zeta: 1\nkind: folder\nicon: x\n");
  // A default node turns into a mapping on its first set. A sequence does not: set returns false
  // for it below.
  Node empty;
  EXPECT_TRUE(empty.set("kind", Node::string("page")));
  EXPECT_EQ(emit_ok(empty), "kind: page\n");
  Node list = Node::sequence();
  EXPECT_FALSE(list.set("kind", Node::string("page")));
  EXPECT_TRUE(n.erase("zeta"));
  EXPECT_EQ(emit_ok(n), "kind: folder\nicon: x\n");
}

}  // namespace
}  // namespace vellumio::yaml
