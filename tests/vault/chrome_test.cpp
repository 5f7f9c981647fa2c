/*
 * Pins how a page's icon, cover and cover position are read from YAML frontmatter, written back to
 * it, and exchanged with the front end as JSON. The YAML table runs through read_chrome, which
 * turns a block into either compact JSON or the error text, so accepted and refused forms share
 * one table. Notes and folders take separate readers, which differ in these cases over a bare text
 * as the icon. The JSON table calls the readers of command arguments, whose messages carry no line
 * or column. Expected messages are compared in full, so a changed wording or order of checks shows
 * up.
 */
#include "vault/notes/chrome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/wire_json.h"
#include "vault/folders/folder_index.h"
#include "vault/notes/note_frontmatter.h"
#include "vault/notes/page_chrome.h"

namespace vellumio::vault {
namespace {

// A chrome value's JSON form as a generic value (written in declared order, compared by value).
template <class T>
nlohmann::json as_json(const T& value) {
  // The value is converted to an ordered object, dumped, and parsed again into the plain json
  // type, which sorts its keys. That is why expected texts in the YAML table have `id` before
  // `kind` for a gallery cover, although `kind` is written first.
  return nlohmann::json::parse(json::dump(nlohmann::ordered_json(value)));
}

// Notes read `icon` strictly; folders (like meetings) also take a bare text as an emoji.
enum class Page { Note, Folder };

// The chrome of a page block as compact JSON ({} when none is present), or the read error.
std::string read_chrome(Page page, const std::string& block) {
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  std::optional<double> position;
  if (page == Page::Note) {
    auto node = yaml::load(block);
    if (!node) return node.error().full_message();
    auto fm = read_note_frontmatter(*node);
    if (!fm) return fm.error().full_message();
    icon = fm->icon, cover = fm->cover, position = fm->cover_position;
  } else {
    // `kind` goes last so that line numbers in messages match the case text.
    auto node = yaml::load(block + "\nkind: page");
    if (!node) return node.error().full_message();
    auto index = read_folder_index_frontmatter(*node);
    if (!index) return index.error().full_message();
    icon = index->icon, cover = index->cover, position = index->cover_position;
  }
  // Starts as an object, because a default json value is null and a block without chrome would
  // then dump as `null`, not `{}`.
  nlohmann::json out = nlohmann::json::object();
  if (icon) out["icon"] = as_json(*icon);
  if (cover) out["cover"] = as_json(*cover);
  if (position) {
    // JSON has no infinity or NaN, and this library would dump both as null. The YAML spelling,
    // such as `.inf`, keeps the two apart in the expected text.
    out["cover_position"] = std::isfinite(*position)
                                ? nlohmann::json(*position)
                                : nlohmann::json(yaml::format_float(*position));
  }
  return json::dump(out);
}

// Positions in the messages count from 1 and name the place where the refused value starts: in
// `icon: 5` six characters come before the 5, hence column 7. A missing field has no place of its
// own, so the message points at the start of the mapping, while a repeated one points at the
// second key. The part before the colon is the key path, so an error in one field reads
// `icon.value` and one about the icon as a whole reads `icon`.
TEST(PageChrome, AcceptedAndRefusedForms) {
  constexpr auto N = Page::Note;
  constexpr auto F = Page::Folder;
  // A field may be named by its index among the fields after `kind`. For a lucide icon 0 is the
  // name and 1 the tint, so `{kind: lucide, 1: red, 0: star}` is a red star; for an emoji 0 is
  // `value`, which makes `value: a, 0: b` a duplicate. An index past the end is dropped like an
  // unknown name, as `7: x` is, but a key that is a boolean or a negative number is refused.
  struct Case {
    Page page;
    // Besides a mapping, an icon or cover may be a sequence that starts with the kind. Lengths in
    // the messages leave that first element out: `[lucide, x]` has length 1 where 2 are needed,
    // and `[image, a.png, b.png]` has 2 where 1 is allowed. A sequence must match exactly, whereas
    // a mapping may hold extra entries.
    std::string block;
    // The JSON of what was read, with sorted keys, or the complete error message. `{}` stands for
    // a block that is valid but sets no chrome.
    std::string expect;
  } cases[] = {
      // Absent values: null forms, on every key.
      {N, "icon:", "{}"},
      {N, "icon: ~\ncover: null\ncover_position: NULL", "{}"},
      {F, "icon: Null\ncover:\ncover_position: ~", "{}"},
      {N, "a: &x ~\nicon: *x", "{}"},

      // Icons: mappings in any order, positions, sequences, extra entries dropped.
      {N, "icon: {kind: emoji, value: \"🙂\"}", R"({"icon":{"kind":"emoji","value":"🙂"}})"},
      {N, "icon: {value: x, kind: emoji}", R"({"icon":{"kind":"emoji","value":"x"}})"},
      {N, "icon:\n  kind: lucide\n  name: folder\n  tint: default",
       R"({"icon":{"kind":"lucide","name":"folder","tint":"default"}})"},
      {N, "icon: {kind: lucide, name: star, tint: {blue: }}",
       R"({"icon":{"kind":"lucide","name":"star","tint":"blue"}})"},
      {N, "icon: {kind: lucide, name: star, tint: {6: {}}}",
       R"({"icon":{"kind":"lucide","name":"star","tint":"blue"}})"},
      {N, "icon: {kind: lucide, 1: red, 0: star}",
       R"({"icon":{"kind":"lucide","name":"star","tint":"red"}})"},
      {N, "icon: {kind: image, path: .assets/icons/a.png, size: 3, 7: x}",
       R"({"icon":{"kind":"image","path":".assets/icons/a.png"}})"},
      {N, "icon: [image, .assets/icons/a.png]",
       R"({"icon":{"kind":"image","path":".assets/icons/a.png"}})"},
      {N, "icon: [lucide, star, pink]",
       R"({"icon":{"kind":"lucide","name":"star","tint":"pink"}})"},
      {N, "icon: {kind: emoji, value: \"5\"}", R"({"icon":{"kind":"emoji","value":"5"}})"},
      // The lenient reading of folders: a bare text is an emoji, a quoted null word included.
      {F, "icon: 📁", R"({"icon":{"kind":"emoji","value":"📁"}})"},
      {F, "icon: \"null\"", R"({"icon":{"kind":"emoji","value":"null"}})"},
      {F, "icon: {kind: image, path: a.png}", R"({"icon":{"kind":"image","path":"a.png"}})"},

      // Covers.
      {N, "cover: {kind: gallery, id: aurora}", R"({"cover":{"id":"aurora","kind":"gallery"}})"},
      {F, "cover: {path: .assets/covers/c.jpg, kind: image}",
       R"({"cover":{"kind":"image","path":".assets/covers/c.jpg"}})"},
      {N, "cover: [url, \"https://example.com/c.png\"]",
       R"({"cover":{"href":"https://example.com/c.png","kind":"url"}})"},

      // Cover positions: any unquoted number is a float.
      {N, "cover_position: 1", R"({"cover_position":1.0})"},
      {F, "cover_position: -2.5e-1", R"({"cover_position":-0.25})"},
      {N, "cover_position: .Inf", R"({"cover_position":".inf"})"},
      {N, "cover_position: .NAN", R"({"cover_position":".nan"})"},

      // Refused: shorthand forms and scalars.
      {N, "icon: 🙂",
       "icon: invalid type: string \"🙂\", expected internally tagged enum IconValue at line 1 "
       "column 7"},
      {N, "icon: \"null\"",
       "icon: invalid type: string \"null\", expected internally tagged enum IconValue at line 1 "
       "column 7"},
      {F, "icon: 5",
       "icon: invalid type: integer `5`, expected internally tagged enum IconValue at line 1 "
       "column 7"},
      {F, "icon: true",
       "icon: invalid type: boolean `true`, expected internally tagged enum IconValue at line 1 "
       "column 7"},
      {F, "icon: !emoji x",
       "icon: invalid type: string \"x\", expected internally tagged enum IconValue at line 1 "
       "column 7"},
      {N, "icon: !lucide {name: x, tint: red}",
       "icon: invalid type: map, expected internally tagged enum IconValue at line 1 column 7"},
      {F, "cover: .assets/covers/c.jpg",
       "cover: invalid type: string \".assets/covers/c.jpg\", expected internally tagged enum "
       "CoverValue at line 1 column 8"},

      // Refused: the tag.
      {N, "icon: {value: x}", "icon: missing field `kind` at line 1 column 7"},
      {N, "icon: []", "icon: missing field `kind` at line 1 column 7"},
      {N, "icon: {kind: emoji, value: x, kind: emoji}",
       "icon: duplicate field `kind` at line 1 column 31"},
      {N, "icon: {kind: Emoji, value: x}",
       "icon.kind: unknown variant `Emoji`, expected one of `emoji`, `lucide`, `image` at line 1 "
       "column 14"},
      {F, "icon: {kind: folder}",
       "icon.kind: unknown variant `folder`, expected one of `emoji`, `lucide`, `image` at line 1 "
       "column 14"},
      {N, "cover: {kind: video, href: x}",
       "cover.kind: unknown variant `video`, expected one of `gallery`, `image`, `url` at line 1 "
       "column 15"},
      {N, "icon: {kind: [emoji], value: x}",
       "icon.kind: invalid type: sequence, expected variant identifier at line 1 column 14"},

      // Refused: fields.
      {N, "icon: {kind: lucide, name: x}", "icon: missing field `tint` at line 1 column 7"},
      {N, "cover: {kind: gallery}", "cover: missing field `id` at line 1 column 8"},
      {N, "icon: {kind: emoji, value: a, 0: b}",
       "icon: duplicate field `value` at line 1 column 31"},
      {N, "icon: {kind: emoji, true: x, value: y}",
       "icon: invalid type: boolean `true`, expected field identifier at line 1 column 21"},
      {N, "icon: {kind: emoji, -1: x, value: y}",
       "icon: invalid type: integer `-1`, expected field identifier at line 1 column 21"},
      {N, "icon: {kind: emoji, value: 5}",
       "icon.value: invalid type: integer `5`, expected a string at line 1 column 28"},
      {N, "icon: {kind: image, path: ~}",
       "icon.path: invalid type: unit value, expected a string at line 1 column 27"},
      {N, "cover: {kind: url, href: true}",
       "cover.href: invalid type: boolean `true`, expected a string at line 1 column 26"},

      // Refused: sequence lengths.
      {N, "icon: [image]",
       "icon: invalid length 0, expected struct variant IconValue::Image with 1 element at line 1 "
       "column 7"},
      {N, "icon: [emoji]",
       "icon: invalid length 0, expected struct variant IconValue::Emoji with 1 element at line 1 "
       "column 7"},
      {N, "icon: [lucide, x]",
       "icon: invalid length 1, expected struct variant IconValue::Lucide with 2 elements at line "
       "1 column 7"},
      {N, "icon: [image, a.png, b.png]",
       "icon: invalid length 2, expected 1 element in sequence at line 1 column 7"},
      {N, "icon: [lucide, a, blue, c]",
       "icon: invalid length 3, expected 2 elements in sequence at line 1 column 7"},
      {N, "cover: [gallery]",
       "cover: invalid length 0, expected struct variant CoverValue::Gallery with 1 element at "
       "line 1 column 8"},
      {N, "cover: [image]",
       "cover: invalid length 0, expected struct variant CoverValue::Image with 1 element at line "
       "1 column 8"},
      {N, "cover: [url]",
       "cover: invalid length 0, expected struct variant CoverValue::Url with 1 element at line 1 "
       "column 8"},

      // Refused: tints.
      {N, "icon: {kind: lucide, name: x, tint: Blue}",
       "icon.tint: unknown variant `Blue`, expected one of `default`, `gray`, `brown`, `orange`, "
       "`yellow`, `green`, `blue`, `purple`, `pink`, `red` at line 1 column 37"},
      {N, "icon: {kind: lucide, name: x, tint: 6}",
       "icon.tint: invalid type: integer `6`, expected string or map at line 1 column 37"},
      {N, "icon: [lucide, x, [blue]]",
       "icon.tint: invalid type: sequence, expected string or map at line 1 column 19"},
      {N, "icon: {kind: lucide, name: x, tint: {}}",
       "icon.tint: invalid value: map, expected map with a single key at line 1 column 37"},
      {N, "icon: {kind: lucide, name: x, tint: {blue: , red: }}",
       "icon.tint: invalid value: map, expected map with a single key at line 1 column 37"},
      {N, "icon: {kind: lucide, name: x, tint: {10: }}",
       "icon.tint: invalid value: integer `10`, expected variant index 0 <= i < 10 at line 1 "
       "column 38"},
      {N, "icon: {kind: lucide, name: x, tint: {Red: }}",
       "icon.tint: unknown variant `Red`, expected one of `default`, `gray`, `brown`, `orange`, "
       "`yellow`, `green`, `blue`, `purple`, `pink`, `red` at line 1 column 38"},
      {N, "icon: {kind: lucide, name: x, tint: {false: }}",
       "icon.tint: invalid type: boolean `false`, expected variant identifier at line 1 column 38"},
      {N, "icon: {kind: lucide, name: x, tint: {blue: x}}",
       "icon.tint: invalid type: string \"x\", expected unit at line 1 column 44"},

      // Refused: cover positions.
      {N, "cover_position: \"0.5\"",
       "cover_position: invalid type: string \"0.5\", expected f64 at line 1 column 17"},
      {F, "cover_position: 1e400",
       "cover_position: invalid type: string \"1e400\", expected f64 at line 1 column 17"},
      {N, "cover_position: [0.5]",
       "cover_position: invalid type: sequence, expected f64 at line 1 column 17"},
  };
  // The tint rows turn on where a number stands. A tint is a word or a mapping with exactly one
  // key and no content, and only as that key may it be a number: counting from `default` as 0, 6
  // is `blue` and 9 is `red`, so 10 is out of range, while a bare `tint: 6` is refused. Among the
  // positions, `1e400` is too large for a double and is refused as text, although `.Inf` is
  // accepted.
  for (const auto& c : cases) {
    // One mismatch does not hide later ones, since EXPECT carries on. The page name is printed
    // because the same block can be valid for a folder and refused for a note, as the quoted
    // `null` icon is.
    EXPECT_EQ(read_chrome(c.page, c.block), c.expect)
        << (c.page == Page::Note ? "note: " : "folder: ") << c.block;
  }
}

// Gives the error text in place of the YAML when emitting fails, so the comparison in the caller
// fails with the reason on show.
std::string emitted(const yaml::Node& node) {
  auto text = yaml::emit(node);
  return text ? *text : text.error().full_message();
}

TEST(PageChrome, WrittenForms) {
  NoteFrontmatter fm;
  fm.icon = IconValue::Lucide{"star", IconTint::Default};
  fm.cover = CoverValue::Url{"https://example.com/c.png"};
  fm.cover_position = 1.0;
  // With three values set, the order on the page is fixed as icon, cover, cover_position, and
  // inside the two mappings `kind` comes first. A whole number keeps its `.0`.
  EXPECT_EQ(emitted(note_frontmatter_to_node(fm)),
            "icon:\n  kind: lucide\n  name: star\n  tint: default\n"
            "cover:\n  kind: url\n  href: https://example.com/c.png\n"
            "cover_position: 1.0\n");

  // Text that YAML would read as another type must be quoted: unquoted, the emoji value 5 would
  // come back as an integer and be refused by the string field, and the gallery id `true` as a
  // boolean. A space inside a path needs no quotes. A page without chrome gives `{}`, an empty
  // mapping that can be loaded again.
  struct Case {
    std::optional<IconValue> icon;
    std::optional<CoverValue> cover;
    std::optional<double> position;
    std::string text;
  } cases[] = {
      {IconValue::Emoji{"5"}, {}, {}, "icon:\n  kind: emoji\n  value: '5'\n"},
      {IconValue::Image{".assets/icons/a b.png"},
       {},
       {},
       "icon:\n  kind: image\n  path: .assets/icons/a b.png\n"},
      {{}, CoverValue::Gallery{"true"}, {}, "cover:\n  kind: gallery\n  id: 'true'\n"},
      {{},
       CoverValue::Image{"c.jpg"},
       0.0,
       "cover:\n  kind: image\n  path: c.jpg\n"
       "cover_position: 0.0\n"},
      {{}, {}, 0.5, "cover_position: 0.5\n"},
      {{}, {}, std::nan(""), "cover_position: .nan\n"},
      {{}, {}, -INFINITY, "cover_position: -.inf\n"},
      {{}, {}, {}, "{}\n"},
  };
  for (const auto& c : cases) {
    NoteFrontmatter page{.icon = c.icon, .cover = c.cover, .cover_position = c.position};
    std::string text = emitted(note_frontmatter_to_node(page));
    EXPECT_EQ(text, c.text);
    // What was written reads back to the same values (NaN aside, which never compares equal).
    auto back = read_note_frontmatter(*yaml::load(text));
    ASSERT_TRUE(back) << back.error().full_message();
    EXPECT_EQ(back->icon, c.icon);
    EXPECT_EQ(back->cover, c.cover);
    // The infinity row is still checked here, since an infinity equals itself. A row without a
    // position is passed over.
    if (c.position && !std::isnan(*c.position)) EXPECT_EQ(back->cover_position, c.position);
  }
}

// The alias `json` hides the project's namespace of that name inside this body, which is why the
// project's dump is called as vellumio::json::dump.
TEST(PageChrome, JsonForms) {
  using nlohmann::json;
  // Written in declared order, `kind` first, compared as text.
  auto text = [](const auto& value) { return vellumio::json::dump(nlohmann::ordered_json(value)); };
  EXPECT_EQ(text(IconValue(IconValue::Lucide{"inbox", IconTint::Blue})),
            R"({"kind":"lucide","name":"inbox","tint":"blue"})");
  EXPECT_EQ(text(IconValue(IconValue::Emoji{"🙂"})), R"({"kind":"emoji","value":"🙂"})");
  EXPECT_EQ(text(IconValue(IconValue::Image{"a.png"})), R"({"kind":"image","path":"a.png"})");
  EXPECT_EQ(text(CoverValue(CoverValue::Gallery{"g1"})), R"({"kind":"gallery","id":"g1"})");
  EXPECT_EQ(text(CoverValue(CoverValue::Image{"c.jpg"})), R"({"kind":"image","path":"c.jpg"})");
  EXPECT_EQ(text(CoverValue(CoverValue::Url{"https://x"})), R"({"kind":"url","href":"https://x"})");
  // Each kind is checked both ways: its tag becomes the `kind` text, and reading that text gives
  // an equal reference. The id is carried whole, slash included.
  for (auto kind : {PageRef::Kind::Note, PageRef::Kind::Folder, PageRef::Kind::Session}) {
    PageRef ref{kind, "a/b"};
    EXPECT_EQ(text(ref), R"({"kind":")" + std::string(ref.tag()) + R"(","id":"a/b"})");
    EXPECT_EQ(page_ref_from_json(json::parse(text(ref))), ref);
  }
  EXPECT_EQ(text(icon_tint_to_json(IconTint::Gray)), R"("gray")");
  // Every value written reads back to itself.
  for (const IconValue& icon : {IconValue(IconValue::Lucide{"inbox", IconTint::Red}),
                                IconValue(IconValue::Emoji{"x"}), IconValue(IconValue::Image{"p"})})
    EXPECT_EQ(icon_from_json(json::parse(text(icon))), icon);
  // Each alternative is wrapped in CoverValue because the loop needs a braced list whose elements
  // have one type.
  for (const CoverValue& cover :
       {CoverValue(CoverValue::Gallery{"g"}), CoverValue(CoverValue::Image{"p"}),
        CoverValue(CoverValue::Url{"u"})})
    EXPECT_EQ(cover_from_json(json::parse(text(cover))), cover);

  // A page's chrome: absent chrome as null, a position that is not finite as null.
  EXPECT_EQ(*vellumio::wire::to_json_text(PageChrome{std::nullopt, std::nullopt, NAN, std::nullopt},
                                          "chrome"),
            R"({"icon":null,"cover":null,"cover_position":null,"session":null})");
}

// The readers of command arguments, with the messages the front-end sees after "invalid args
// `<key>` for command `<name>`: ".
TEST(PageChrome, JsonReaderMessages) {
  using nlohmann::json;
  enum Type { Ref, Icon, Cover, Tint };
  // Keys are text in JSON, so a tint of `{"6":null}` is an unknown word, where the YAML key 6
  // means blue. The content of a one-key tint may be null or an empty object, but 1 is refused. An
  // array is read by position after its tag, so `["note","n1"]` is a note reference with the id
  // `n1`.
  struct Case {
    Type type;
    // Goes through json::parse, which throws on malformed text, so a row has to be valid JSON even
    // where the reader refuses it.
    std::string json_text;
    std::string expect;  // the value read, written back as JSON, or the message
  } cases[] = {
      // Page references: the tag anywhere, every variant, the array form.
      {Ref, R"({"id":"Inbox","kind":"folder"})", R"({"kind":"folder","id":"Inbox"})"},
      {Ref, R"({"kind":"session","id":"s1","extra":[1]})", R"({"kind":"session","id":"s1"})"},
      {Ref, R"(["note","n1"])", R"({"kind":"note","id":"n1"})"},
      {Ref, R"({"kind":"note"})", "missing field `id`"},
      {Ref, R"({"id":"x"})", "missing field `kind`"},
      {Ref, R"({"kind":"page","id":"x"})",
       "unknown variant `page`, expected one of `note`, `folder`, `session`"},
      {Ref, R"({"kind":5,"id":"x"})", "invalid type: integer `5`, expected variant identifier"},
      {Ref, R"({"kind":"note","id":null})", "invalid type: null, expected a string"},
      {Ref, R"({"kind":"note","id":7})", "invalid type: integer `7`, expected a string"},
      {Ref, R"(["note"])",
       "invalid length 0, expected struct variant PageRef::Note with 1 element"},
      {Ref, R"("Inbox")",
       "invalid type: string \"Inbox\", expected internally tagged enum PageRef"},
      {Ref, "null", "invalid type: null, expected internally tagged enum PageRef"},

      // Icons: the tint is required, read as a word or a one-key object, never as a number.
      {Icon, R"({"kind":"lucide","name":"inbox","tint":"blue"})",
       R"({"kind":"lucide","name":"inbox","tint":"blue"})"},
      {Icon, R"({"tint":{"blue":null},"name":"inbox","kind":"lucide"})",
       R"({"kind":"lucide","name":"inbox","tint":"blue"})"},
      {Icon, R"({"kind":"lucide","name":"inbox","tint":{"blue":{}}})",
       R"({"kind":"lucide","name":"inbox","tint":"blue"})"},
      {Icon, R"({"kind":"lucide","name":"inbox"})", "missing field `tint`"},
      {Icon, R"({"kind":"lucide","name":"inbox","tint":6})",
       "invalid type: integer `6`, expected string or map"},
      {Icon, R"({"kind":"lucide","name":"inbox","tint":null})",
       "invalid type: null, expected string or map"},
      {Icon, R"({"kind":"lucide","name":"inbox","tint":{"6":null}})",
       "unknown variant `6`, expected one of `default`, `gray`, `brown`, `orange`, `yellow`, "
       "`green`, `blue`, `purple`, `pink`, `red`"},
      {Icon, R"({"kind":"lucide","name":"inbox","tint":{"blue":1}})",
       "invalid type: integer `1`, expected unit"},
      {Icon, R"({"kind":"lucide","name":"inbox","tint":{}})",
       "invalid value: map, expected map with a single key"},
      {Icon, R"({"kind":"lucide","name":"inbox","tint":{"blue":null,"red":null}})",
       "invalid value: map, expected map with a single key"},
      {Icon, R"({"kind":"emoji","value":"🙂"})", R"({"kind":"emoji","value":"🙂"})"},
      {Icon, R"("🙂")",
       "invalid type: string \"🙂\", expected internally tagged enum IconValue"},
      {Icon, R"({"kind":"emoji"})", "missing field `value`"},
      {Icon, R"({"kind":"svg","path":"a"})",
       "unknown variant `svg`, expected one of `emoji`, `lucide`, `image`"},

      // Covers: keys that are not fields are ignored.
      {Cover, R"({"kind":"url","href":"https://x/c.png","alt":"ignored"})",
       R"({"kind":"url","href":"https://x/c.png"})"},
      {Cover, R"({"kind":"gallery"})", "missing field `id`"},
      {Cover, R"(["image"])",
       "invalid length 0, expected struct variant CoverValue::Image with 1 element"},

      // A tint on its own.
      {Tint, R"("red")", R"("red")"},
      {Tint, R"({"pink":null})", R"("pink")"},
      {Tint, "true", "invalid type: boolean `true`, expected string or map"},
      {Tint, "[\"red\"]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    json value = json::parse(c.json_text);
    // Serves three result types through `auto`. A value that was read is written again in declared
    // order, so a reference given as `{"id":"Inbox","kind":"folder"}` comes back with `kind` in
    // front, and extra keys such as `alt` are gone.
    auto written = [](const auto& r) -> std::string {
      if (!r) return r.error().full_message();
      return vellumio::json::dump(nlohmann::ordered_json(*r));
    };
    switch (c.type) {
      case Ref:
        EXPECT_EQ(written(page_ref_from_json(value)), c.expect);
        break;
      case Icon:
        EXPECT_EQ(written(icon_from_json(value)), c.expect);
        break;
      case Cover:
        EXPECT_EQ(written(cover_from_json(value)), c.expect);
        break;
      case Tint: {
        auto tint = icon_tint_from_json(value);
        EXPECT_EQ(tint ? vellumio::json::dump(icon_tint_to_json(*tint)) : tint.error().message(),
                  c.expect);
        break;
      }
    }
  }
  // The same readers keep their key paths for files, where a repeated tag can be seen.
  auto node = yaml::load("icon:\n  kind: emoji\n  value: x\n  kind: emoji\n");
  // YAML is used for this last check because parsing into a json object keeps one value per key,
  // so a second `kind` would be lost before a reader saw it.
  ASSERT_TRUE(node);
  auto icon = read_icon(*node->find("icon"));
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().message(), "duplicate field `kind` at line 4 column 3");
}

}  // namespace
}  // namespace vellumio::vault
