// Page chrome: the icon, cover picture and cover position that note pages, folder indexes and
// meetings carry in their frontmatter under the keys "icon", "cover" and "cover_position".
//
// Stored forms (YAML):
//   icon:                       cover:               cover_position: 0.5
//     kind: lucide                kind: gallery
//     name: folder-open           id: aurora
//     tint: blue
// Icons and covers are tagged under `kind` ("emoji" value | "lucide" name tint | "image" path;
// "gallery" id | "image" path | "url" href). On reading, a mapping's entries may come in any
// order, fields may also be named by their position (0, 1) and a sequence [tag, fields...] is
// accepted; on writing, `kind` comes first and the fields follow in declared order. Folder and
// meeting pages also take a bare text as an emoji icon (the form older files used); note pages
// do not, and no page has a shorthand for covers.
//
// The same shapes cross to the front-end as JSON objects tagged under "kind"; a tint is its
// name. `PageRef` names the page whose chrome a command changes.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"
#include "util/wire_record.h"
#include "util/yaml.h"

namespace vellumio::vault {

// Ten colours, in index order (the index is used by the one-entry mapping form of a tint).
enum class IconTint : uint8_t {
  Default,
  Gray,
  Brown,
  Orange,
  Yellow,
  Green,
  Blue,
  Purple,
  Pink,
  Red
};

VELLUMIO_WIRE_WORDS(IconTint, "default", "gray", "brown", "orange", "yellow", "green", "blue",
                    "purple", "pink", "red")

inline constexpr std::array<std::string_view, 10> kIconTintNames = wire::words_of<IconTint>();

constexpr std::string_view icon_tint_name(IconTint tint) {
  return kIconTintNames[static_cast<size_t>(tint)];
}
std::optional<IconTint> icon_tint_from_name(std::string_view name);

struct IconValue {
  // Normally one emoji; not validated.
  struct Emoji {
    std::string value;
    bool operator==(const Emoji&) const = default;
  };
  // A glyph of the Lucide set by its name (not validated), drawn in `tint`.
  struct Lucide {
    std::string name;
    IconTint tint = IconTint::Default;
    bool operator==(const Lucide&) const = default;
  };
  // A picture in the vault by its vault-relative path ("/" separators), stored unchanged.
  struct Image {
    std::string path;
    bool operator==(const Image&) const = default;
  };
  using Variant = std::variant<Emoji, Lucide, Image>;

  Variant variant;

  IconValue() = default;
  IconValue(Emoji v) : variant(std::move(v)) {}
  IconValue(Lucide v) : variant(std::move(v)) {}
  IconValue(Image v) : variant(std::move(v)) {}

  // The alternative's word (the tags are in declaration order, also the order error messages
  // list them in).
  std::string_view tag() const;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }
  bool operator==(const IconValue&) const = default;
};
VELLUMIO_WIRE_RECORD(IconValue::Emoji, value)
VELLUMIO_WIRE_RECORD(IconValue::Lucide, name, tint)
VELLUMIO_WIRE_RECORD(IconValue::Image, path)
VELLUMIO_WIRE_TAGGED_BY(IconValue, variant, "kind", "emoji", "lucide", "image")

inline std::string_view IconValue::tag() const {
  return wire::alternatives_of<IconValue>()[variant.index()];
}

struct CoverValue {
  // A cover of the built-in gallery, by the id of its entry.
  struct Gallery {
    std::string id;
    bool operator==(const Gallery&) const = default;
  };
  // An uploaded picture by its vault-relative path.
  struct Image {
    std::string path;
    bool operator==(const Image&) const = default;
  };
  // A picture on the web, by its address (not validated).
  struct Url {
    std::string href;
    bool operator==(const Url&) const = default;
  };
  using Variant = std::variant<Gallery, Image, Url>;

  Variant variant;

  CoverValue() = default;
  CoverValue(Gallery v) : variant(std::move(v)) {}
  CoverValue(Image v) : variant(std::move(v)) {}
  CoverValue(Url v) : variant(std::move(v)) {}

  std::string_view tag() const;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }
  bool operator==(const CoverValue&) const = default;
};
VELLUMIO_WIRE_RECORD(CoverValue::Gallery, id)
VELLUMIO_WIRE_RECORD(CoverValue::Image, path)
VELLUMIO_WIRE_RECORD(CoverValue::Url, href)
VELLUMIO_WIRE_TAGGED_BY(CoverValue, variant, "kind", "gallery", "image", "url")

inline std::string_view CoverValue::tag() const {
  return wire::alternatives_of<CoverValue>()[variant.index()];
}

// The kind of page a chrome command addresses.
enum class PageKind : uint8_t { Note, Folder, Session };
VELLUMIO_WIRE_WORDS(PageKind, "note", "folder", "session")

// The page whose chrome a front-end command addresses: {"kind": "note"|"folder"|"session",
// "id": ...}.
struct PageRef {
  using Kind = PageKind;
  static constexpr auto kTags = wire::words_of<PageKind>();

  Kind kind = Kind::Note;
  std::string id;

  std::string_view tag() const { return wire::word_of(kind); }
  bool operator==(const PageRef&) const = default;
};
VELLUMIO_WIRE_RECORD(PageRef, kind, id)
VELLUMIO_WIRE_TAGGED_BY_MEMBER(PageRef, kind)

// ---- YAML reading --------------------------------------------------------------------------
// Each reader takes the value of its key when it is present and not null (callers treat null
// as absent, e.g. through yaml::MapReader::optional) and fails with the shared YAML error
// texts. Nothing is repaired: a half-valid icon is an error.

// The strict icon (note pages): a tagged mapping or sequence only.
Result<IconValue> read_icon(const yaml::Node& node);
// Folder and meeting pages: as read_icon, and a bare YAML string is an emoji icon.
Result<IconValue> read_icon_lenient(const yaml::Node& node);
Result<CoverValue> read_cover(const yaml::Node& node);
// A tint name, or a one-entry mapping {name-or-index: null-or-{}}.
Result<IconTint> read_icon_tint(const yaml::Node& node);
// An unquoted number (1 reads as 1.0) or .inf/-.inf/.nan; expected "f64".
Result<double> read_cover_position(const yaml::Node& node);

// ---- YAML writing --------------------------------------------------------------------------
// `kind` first, then the variant's fields in declared order; tints as their names.

yaml::Node icon_to_node(const IconValue& icon);
yaml::Node cover_to_node(const CoverValue& cover);
yaml::Node icon_tint_to_node(IconTint tint);
// Shortest float text with a fraction or exponent ("1.0"), ".nan", ".inf", "-.inf".
yaml::Node cover_position_to_node(double position);

// ---- JSON (front-end commands) -------------------------------------------------------------
// The same readers as the YAML ones, with the messages of the command dispatcher's JSON reader:
// no key path in front ("missing field `tint`", "invalid type: integer `6`, expected string
// or map", "unknown variant `page`, expected one of `note`, `folder`, `session`") and a null
// named "null". Keys a variant does not name are ignored. A repeated key cannot be seen in a
// parsed JSON value; documents that keep repeats (frontmatter) are refused with "duplicate
// field `kind`" by the YAML readers.

// An icon, a cover or a page is written by its declaration: `kind` first, then the variant's
// fields in declared order.
nlohmann::ordered_json icon_tint_to_json(IconTint tint);

Result<IconValue> icon_from_json(const nlohmann::json& value);
Result<CoverValue> cover_from_json(const nlohmann::json& value);
Result<PageRef> page_ref_from_json(const nlohmann::json& value);
Result<IconTint> icon_tint_from_json(const nlohmann::json& value);

}  // namespace vellumio::vault
