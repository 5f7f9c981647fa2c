// Records and enumerations declared with their member list and words: the JSON text follows the
// list (not the struct's order), empty optionals and non-finite numbers are null (or left out,
// for a key so declared), enumerations are their words, nested records and lists of them are
// objects, and a byte of text that is not UTF-8 becomes U+FFFD.
#include "util/wire_record.h"

#include <gtest/gtest.h>

#include <boost/pfr.hpp>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/wire_json.h"

namespace vellumio::wire_test {

enum class Shade { kLight, kDark, kHighContrast };
VELLUMIO_WIRE_WORDS(Shade, "light", "dark", "highContrast")
constexpr unsigned kShadeLine = __LINE__ - 1;

struct Swatch {
  std::string name;
  std::optional<double> weight;
};
VELLUMIO_WIRE_RECORD(Swatch, name, weight)

struct Palette {
  int64_t id = 0;
  std::optional<std::string> label;
  Shade shade = Shade::kLight;
  std::optional<Shade> fallback;
  std::vector<Swatch> swatches;
  std::vector<std::string> tags;
  uint64_t size = 0;
  bool shared = false;
};
// The list, not the struct, orders the keys.
VELLUMIO_WIRE_RECORD(Palette, label, id, shade, fallback, swatches, tags, size, shared)
constexpr unsigned kPaletteLine = __LINE__ - 1;
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(Palette);

// A key written only when its member holds a value.
struct Hit {
  std::string id;
  std::optional<std::string> folder;
  std::optional<std::string> note;
};
VELLUMIO_WIRE_RECORD(Hit, id, folder, note)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(Hit, "folder")

// A nested record whose keys stand in the enclosing object, and an object kept in the order
// its keys were added.
struct Pinned {
  std::optional<std::string> why;
  Swatch swatch;
  bool fixed = false;
  wire::OrderedMap<std::string> reasons;
};
VELLUMIO_WIRE_RECORD(Pinned, why, swatch, fixed, reasons)
VELLUMIO_WIRE_FLATTENED(Pinned, "swatch")

// Keys a reader takes as their defaults when missing: still always written.
struct Brush {
  std::string name;
  bool soft = true;
  std::optional<uint32_t> size;
};
VELLUMIO_WIRE_RECORD(Brush, name, soft, size)
VELLUMIO_WIRE_DEFAULTED(Brush, "soft", "size")

// Tagged unions: the word under the tag first, then the alternative's keys; an alternative
// without members is its word alone.
struct Blank {};
VELLUMIO_WIRE_RECORD(Blank)
using Stroke = std::variant<Blank, Swatch, Brush>;
VELLUMIO_WIRE_TAGGED(Stroke, "kind", "blank", "swatch", "brush")
constexpr unsigned kStrokeLine = __LINE__ - 1;

struct Layer {
  std::variant<Swatch, Brush> paint;
};
VELLUMIO_WIRE_TAGGED_BY(Layer, paint, "type", "swatch", "brush")

struct Canvas {
  Stroke stroke;
  std::optional<Layer> layer;
};
VELLUMIO_WIRE_RECORD(Canvas, stroke, layer)

// 32-bit scores, as a model list gives them.
struct Score {
  float value = 0.0f;
  std::optional<float> previous;
};
VELLUMIO_WIRE_RECORD(Score, value, previous)

// A key that is a C++ keyword, under a member of another name.
struct Seal {
  bool is_signed = false;
  std::optional<int> status;
};
VELLUMIO_WIRE_RECORD(Seal, is_signed, status)
VELLUMIO_WIRE_KEYS(Seal, {"is_signed", "signed"})
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(Seal, "status")

namespace {

TEST(WireRecord, TextFollowsTheListWithNullsWordsAndNestedRecords) {
  struct Case {
    Palette palette;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {Palette{}, R"({"label":null,"id":0,"shade":"light","fallback":null,"swatches":[],"tags":[],)"
                  R"("size":0,"shared":false})"},
      {Palette{-7,
               "Warm \"tones\" é",
               Shade::kHighContrast,
               Shade::kDark,
               {{"sand", 0.5}, {"ink", std::nullopt}, {"void", nan}},
               {"a", "b"},
               18446744073709551615u,
               true},
       R"({"label":"Warm \"tones\" é","id":-7,"shade":"highContrast","fallback":"dark",)"
       R"("swatches":[{"name":"sand","weight":0.5},{"name":"ink","weight":null},)"
       R"({"name":"void","weight":null}],"tags":["a","b"],"size":18446744073709551615,)"
       R"("shared":true})"},
      {Palette{1, std::nullopt, Shade::kDark, std::nullopt, {{"x", 1.0}}, {}, 2, false},
       R"({"label":null,"id":1,"shade":"dark","fallback":null,"swatches":[{"name":"x",)"
       R"("weight":1.0}],"tags":[],"size":2,"shared":false})"},
  };
  for (const Case& c : cases) {
    auto text = wire::to_json_text(c.palette, "palette");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
    // `json j = value;` gives the same object (a sorted json only orders the keys otherwise).
    nlohmann::ordered_json ordered = c.palette;
    EXPECT_EQ(ordered.dump(), c.text);
    nlohmann::json sorted = c.palette;
    EXPECT_EQ(sorted.dump(), nlohmann::json::parse(c.text).dump());
  }
}

TEST(WireRecord, AKeyLeftOutWhenEmptyIsWrittenOnlyWithAValue) {
  EXPECT_EQ(*wire::to_json_text(Hit{"a", std::nullopt, std::nullopt}, "hit"),
            R"({"id":"a","note":null})");
  EXPECT_EQ(*wire::to_json_text(Hit{"a", "f", "n"}, "hit"),
            R"({"id":"a","folder":"f","note":"n"})");
  EXPECT_TRUE(wire::omits_empty<Hit>("folder"));
  EXPECT_FALSE(wire::omits_empty<Hit>("note"));
  EXPECT_FALSE(wire::omits_empty<Palette>("label"));
}

// The other lists still name the member; only the written key changes.
TEST(WireRecord, ARenamedMemberIsWrittenUnderItsKey) {
  EXPECT_EQ(wire::dump(Seal{}), R"({"signed":false})");
  EXPECT_EQ(wire::dump(Seal{true, 204}), R"({"signed":true,"status":204})");
  EXPECT_EQ(wire::key_of<Seal>("is_signed"), "signed");
  EXPECT_EQ(wire::key_of<Seal>("status"), "status");
  EXPECT_EQ(wire::key_of<Palette>("label"), "label");
}

TEST(WireRecord, AFlattenedRecordWritesItsKeysInItsPlace) {
  struct Case {
    Pinned pinned;
    std::string text;
  };
  const Case cases[] = {
      {Pinned{}, R"({"why":null,"name":"","weight":null,"fixed":false,"reasons":{}})"},
      // Keys in the order they were added, not sorted; a key given twice keeps its first place
      // and its last value.
      {Pinned{"pin", {"ink", 0.25}, true, {{{"zeta", "one"}, {"alpha", "two"}, {"zeta", "three"}}}},
       R"({"why":"pin","name":"ink","weight":0.25,"fixed":true,)"
       R"("reasons":{"zeta":"three","alpha":"two"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(*wire::to_json_text(c.pinned, "pinned"), c.text);
  EXPECT_TRUE(wire::flattens<Pinned>("swatch"));
  EXPECT_FALSE(wire::flattens<Pinned>("why"));
  EXPECT_FALSE(wire::flattens<Palette>("swatches"));
}

TEST(WireRecord, ADefaultedKeyIsAlwaysWrittenAndMayBeMissing) {
  EXPECT_EQ(*wire::to_json_text(Brush{"b", false, std::nullopt}, "brush"),
            R"({"name":"b","soft":false,"size":null})");
  EXPECT_FALSE(wire::may_be_missing<Brush>("name"));
  EXPECT_TRUE(wire::may_be_missing<Brush>("soft"));
  EXPECT_TRUE(wire::may_be_missing<Brush>("size"));
  // A key left out when empty may be missing too; a plain key may not.
  EXPECT_TRUE(wire::may_be_missing<Hit>("folder"));
  EXPECT_FALSE(wire::may_be_missing<Hit>("note"));
}

TEST(WireRecord, ATaggedUnionWritesItsWordThenTheAlternativesKeys) {
  struct Case {
    Canvas canvas;
    std::string text;
  };
  const Case cases[] = {
      {Canvas{}, R"({"stroke":{"kind":"blank"},"layer":null})"},
      {Canvas{Swatch{"ink", 0.5}, Layer{Brush{"round", true, 3}}},
       R"({"stroke":{"kind":"swatch","name":"ink","weight":0.5},)"
       R"("layer":{"type":"brush","name":"round","soft":true,"size":3}})"},
      {Canvas{Brush{"flat", false, std::nullopt}, Layer{Swatch{"sand", std::nullopt}}},
       R"({"stroke":{"kind":"brush","name":"flat","soft":false,"size":null},)"
       R"("layer":{"type":"swatch","name":"sand","weight":null}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*wire::to_json_text(c.canvas, "canvas"), c.text);
    nlohmann::ordered_json stroke = c.canvas.stroke;
    EXPECT_EQ(stroke.dump(), nlohmann::ordered_json::parse(c.text)["stroke"].dump());
  }
  EXPECT_EQ(wire::tag_of<Stroke>(), "kind");
  EXPECT_EQ(wire::tag_of<Layer>(), "type");
  EXPECT_EQ(wire::alternatives_of<Layer>()[1], "brush");
  EXPECT_EQ(wire::place_of<Stroke>().line(), kStrokeLine);
}

TEST(WireRecord, ABrokenByteOfTextBecomesTheReplacementCharacter) {
  Palette p;
  p.label = std::string("bad \xff byte");
  auto text = wire::to_json_text(p, "palette");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_TRUE(text->starts_with("{\"label\":\"bad \xef\xbf\xbd byte\",")) << *text;
}

TEST(WireRecord, WordsReadBackAndEncode) {
  for (Shade s : {Shade::kLight, Shade::kDark, Shade::kHighContrast}) {
    EXPECT_EQ(wire::from_word<Shade>(wire::word_of(s)), s);
    EXPECT_EQ(nlohmann::json(s), std::string(wire::word_of(s)));
  }
  for (const char* unknown : {"", "Light", "high_contrast", "dark "})
    EXPECT_EQ(wire::from_word<Shade>(unknown), std::nullopt) << unknown;
}

TEST(WireRecord, ThePlaceIsWhereTheDeclarationStands) {
  constexpr auto at = wire::place_of<Palette>();
  EXPECT_TRUE(std::string_view(at.file_name()).ends_with("tests/util/wire_record_test.cpp"));
  EXPECT_EQ(at.line(), kPaletteLine);
  EXPECT_EQ(wire::place_of<Shade>().line(), kShadeLine);
}

TEST(WireRecord, AFloatIsTheShortestDecimalOfItsOwnPrecision) {
  struct Case {
    Score score;
    std::string text;
  } cases[] = {
      {{0.6f, 0.85f}, R"({"value":0.6,"previous":0.85})"},
      {{1.0f, std::nullopt}, R"({"value":1.0,"previous":null})"},
      {{1e-7f, 3.4028235e38f}, R"({"value":1e-7,"previous":3.4028235e38})"},
      {{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()},
       R"({"value":null,"previous":null})"},
  };
  for (const auto& c : cases) {
    auto text = wire::to_json_text(c.score, "score");
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

}  // namespace
}  // namespace vellumio::wire_test
