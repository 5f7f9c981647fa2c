/*
 * Converts icons, covers, tints and page references between typed values and YAML nodes, and reads
 * them from JSON as well. Tagged values share one table-driven path: take_tagged accepts a mapping
 * or a sequence, checks its tag and fields against an EnumShape, and gives a Tagged whose variant
 * index decides which type is built. JSON input is first turned into a YAML node, so both formats
 * pass through the same readers and checks. The YAML writers for icons and covers produce the
 * mapping form, tag first. Tables, switch cases and enumerators are tied together by position, so
 * their orders must change together.
 */
#include "vault/notes/chrome.h"

#include <fmt/core.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <cmath>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "util/wire_json.h"
#include "vault/json_yaml.h"

namespace vellumio::vault {
namespace {

using yaml::Node;

// One variant of a tagged value: its tag, its name in messages and its fields in order.
struct VariantShape {
  std::string_view name;
  // Order matters: it gives the meaning of sequence items and of integer keys, and decides which
  // missing field is reported first.
  std::span<const std::string_view> fields;
};

// The index that read_tag finds in `tags` is used on `variants` without another bounds check, so
// the two must have the same length as well as the same order.
struct EnumShape {
  std::string_view name;                   // "IconValue"
  std::span<const std::string_view> tags;  // tags in declaration order
  std::span<const VariantShape> variants;  // same order as `tags`
};

constexpr std::string_view kValueField[] = {"value"};
constexpr std::string_view kLucideFields[] = {"name", "tint"};
constexpr std::string_view kPathField[] = {"path"};
constexpr std::string_view kIdField[] = {"id"};
constexpr std::string_view kHrefField[] = {"href"};

// The positions here are also the case numbers in read_icon: 0 Emoji, 1 Lucide, 2 Image. The names
// appear only in error texts; matching uses the tags.
constexpr VariantShape kIconVariants[] = {
    {"Emoji", kValueField}, {"Lucide", kLucideFields}, {"Image", kPathField}};
constexpr VariantShape kCoverVariants[] = {
    {"Gallery", kIdField}, {"Image", kPathField}, {"Url", kHrefField}};
// Positions become PageRef::Kind values by a cast in page_ref_from_json, so this order must follow
// that enum and PageRef::kTags.
constexpr VariantShape kPageRefVariants[] = {
    {"Note", kIdField}, {"Folder", kIdField}, {"Session", kIdField}};

// Kept as a named constant because EnumShape holds only a span over the tags and does not own
// them.
constexpr auto kIconTags = wire::alternatives_of<IconValue>();
constexpr auto kCoverTags = wire::alternatives_of<CoverValue>();
constexpr EnumShape kIconShape{"IconValue", kIconTags, kIconVariants};
constexpr EnumShape kCoverShape{"CoverValue", kCoverTags, kCoverVariants};
constexpr EnumShape kPageRefShape{"PageRef", PageRef::kTags, kPageRefVariants};

constexpr std::string_view kTagKey = "kind";

// A tagged value taken apart: the variant's index and the node of each of its fields.
struct Tagged {
  size_t variant = 0;
  // Borrowed pointers into the node that was read, in the order of the variant's field list; that
  // node must outlive this value. Both take functions fill every slot or return an error, so
  // readers need no null check.
  std::vector<const Node*> fields;
};

Result<size_t> read_tag(const Node& tag, const EnumShape& shape) {
  // A tag carrying a YAML local tag is refused even when its text would match.
  if (!tag.is_string() || tag.has_local_tag())
    return std::unexpected(yaml::invalid_type(tag, "variant identifier"));
  for (size_t i = 0; i < shape.tags.size(); ++i)
    if (shape.tags[i] == tag.text()) return i;
  return std::unexpected(yaml::unknown_variant(tag, tag.text(), shape.tags));
}

// The mapping form: the first pass finds the tag and sets every other entry aside; the
// variant's fields are then taken from those entries, by name or by position.
Result<Tagged> take_mapping(const Node& node, const EnumShape& shape) {
  // The tag may stand anywhere in the mapping, and the field names are unknown until it is read,
  // hence the two passes.
  const Node* tag = nullptr;
  std::vector<const Node::Entry*> rest;
  for (const auto& entry : node.entries()) {
    if (entry.key.is_string() && entry.key.text() == kTagKey) {
      if (tag) return std::unexpected(yaml::duplicate_field(entry.key, kTagKey));
      tag = &entry.value;
    } else {
      rest.push_back(&entry);
    }
  }
  if (!tag) return std::unexpected(yaml::missing_field(node, kTagKey));
  Tagged out;
  {
    // The scope closes before the fields are matched, so errors about them are not placed under
    // the tag's key.
    yaml::PathScope step(kTagKey);
    out.variant = VL_TRY(read_tag(*tag, shape));
  }
  const auto& fields = shape.variants[out.variant].fields;
  // Null marks a field not seen yet; it serves both the duplicate check and the missing-field
  // check below.
  out.fields.assign(fields.size(), nullptr);
  for (const Node::Entry* entry : rest) {
    const Node& key = entry->key;
    // fields.size() stands for "no such field"; a failed find gives the same value, since end
    // minus begin is the size.
    size_t index = fields.size();
    if (key.is_string()) {
      index =
          static_cast<size_t>(std::find(fields.begin(), fields.end(), key.text()) - fields.begin());
    } else if (auto position = key.as_u64()) {
      // The range is compared in 64 bits before narrowing, so a huge key cannot wrap round to a
      // valid index. For Lucide, key 0 means `name` and key 1 means `tint`; giving both `name` and
      // 0 is a duplicate.
      index = *position < fields.size() ? static_cast<size_t>(*position) : fields.size();
    } else {
      return std::unexpected(yaml::invalid_type(key, "field identifier"));
    }
    if (index == fields.size()) continue;  // not a field of this variant: dropped
    if (out.fields[index]) return std::unexpected(yaml::duplicate_field(key, fields[index]));
    out.fields[index] = &entry->value;
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (!out.fields[i]) return std::unexpected(yaml::missing_field(node, fields[i]));
  return out;
}

// The sequence form: [tag, field, ...] with exactly the variant's number of fields.
Result<Tagged> take_sequence(const Node& node, const EnumShape& shape) {
  const auto& items = node.items();
  if (items.empty()) return std::unexpected(yaml::missing_field(node, kTagKey));
  Tagged out;
  {
    yaml::PathScope step(size_t{0});
    out.variant = VL_TRY(read_tag(items[0], shape));
  }
  const VariantShape& variant = shape.variants[out.variant];
  size_t want = variant.fields.size();
  // The tag is not counted. A Lucide sequence with a tag and one item has got = 1 and want = 2,
  // and fails with "struct variant IconValue::Lucide with 2 elements".
  size_t got = items.size() - 1;
  if (got < want) {
    return std::unexpected(
        yaml::invalid_length(node, got,
                             fmt::format("struct variant {}::{} with {} element{}", shape.name,
                                         variant.name, want, want == 1 ? "" : "s")));
  }
  if (got > want) {
    return std::unexpected(yaml::invalid_length(
        node, got, fmt::format("{} element{} in sequence", want, want == 1 ? "" : "s")));
  }
  for (size_t i = 0; i < want; ++i) out.fields.push_back(&items[i + 1]);
  return out;
}

// A node with a local tag skips both forms and gets the same type error as a scalar.
Result<Tagged> take_tagged(const Node& node, const EnumShape& shape) {
  if (!node.has_local_tag()) {
    if (node.is_mapping()) return take_mapping(node, shape);
    if (node.is_sequence()) return take_sequence(node, shape);
  }
  return std::unexpected(
      yaml::invalid_type(node, fmt::format("internally tagged enum {}", shape.name)));
}

// Reads field `i` of a taken-apart value with `read`, naming the field in errors.
template <class F>
auto read_field(const Tagged& t, const EnumShape& shape, size_t i, F read) {
  // Must stay alive while `read` runs, so that an error raised inside carries the field's name in
  // its path.
  yaml::PathScope step(shape.variants[t.variant].fields[i]);
  return read(*t.fields[i]);
}

Result<std::string> text_field(const Tagged& t, const EnumShape& shape, size_t i) {
  return read_field(t, shape, i, yaml::read_string);
}

// Entries are appended in the order given, so the caller's list fixes the order of keys after the
// tag.
Node tagged_node(std::string_view tag,
                 std::initializer_list<std::pair<std::string_view, Node>> fields) {
  Node out = Node::mapping();
  out.append(std::string(kTagKey), Node::string(std::string(tag)));
  for (const auto& [key, value] : fields) out.append(std::string(key), value);
  return out;
}

// `at` is the node the error refers to: the scalar itself, or the key in the one-entry form.
Result<IconTint> tint_or_unknown(const Node& at, std::string_view name) {
  if (auto tint = icon_tint_from_name(name)) return *tint;
  return std::unexpected(yaml::unknown_variant(at, name, kIconTintNames));
}

}  // namespace

std::optional<IconTint> icon_tint_from_name(std::string_view name) {
  // A name's position is its enumerator's value, so kIconTintNames must follow the order of
  // IconTint. The match is exact, including case.
  for (size_t i = 0; i < kIconTintNames.size(); ++i)
    if (kIconTintNames[i] == name) return static_cast<IconTint>(i);
  return std::nullopt;
}

// ---- YAML reading --------------------------------------------------------------------------

Result<IconTint> read_icon_tint(const Node& node) {
  if (!node.has_local_tag()) {
    if (node.is_string()) return tint_or_unknown(node, node.text());
    if (node.is_mapping()) {
      // The one-entry form {blue: } or {6: }: the key names the tint, the value is empty.
      if (node.size() != 1)
        return std::unexpected(yaml::invalid_value(node, "map with a single key"));
      const Node::Entry& entry = node.entries()[0];
      IconTint tint = IconTint::Default;
      if (entry.key.is_string()) {
        tint = VL_TRY(tint_or_unknown(entry.key, entry.key.text()));
      } else if (auto index = entry.key.as_u64()) {
        // The bound follows the name list but the message spells out 10; a longer or shorter list
        // needs both updated.
        if (*index >= kIconTintNames.size())
          return std::unexpected(yaml::invalid_value(entry.key, "variant index 0 <= i < 10"));
        tint = static_cast<IconTint>(*index);
      } else {
        return std::unexpected(yaml::invalid_type(entry.key, "variant identifier"));
      }
      const Node& unit = entry.value;
      // Null and an untagged empty mapping both count as empty, so {blue: {}} is accepted and
      // {blue: 1} is not. The key is checked earlier, so an unknown tint is reported before a bad
      // value.
      if (!unit.is_null() && !(unit.is_mapping() && unit.size() == 0 && !unit.has_local_tag()))
        return std::unexpected(yaml::invalid_type(unit, "unit"));
      return tint;
    }
  }
  return std::unexpected(yaml::invalid_type(node, "string or map"));
}

Result<IconValue> read_icon(const Node& node) {
  Tagged t = VL_TRY(take_tagged(node, kIconShape));
  switch (t.variant) {
    case 0:
      return IconValue::Emoji{VL_TRY(text_field(t, kIconShape, 0))};
    case 1: {
      // Read before the tint, so when both fields are bad the error concerns the name.
      std::string name = VL_TRY(text_field(t, kIconShape, 0));
      IconTint tint = VL_TRY(read_field(t, kIconShape, 1, read_icon_tint));
      return IconValue::Lucide{std::move(name), tint};
    }
    // Only index 2 arrives here, because read_tag never returns an index beyond the three tags.
    default:
      return IconValue::Image{VL_TRY(text_field(t, kIconShape, 0))};
  }
}

Result<IconValue> read_icon_lenient(const Node& node) {
  // A plain string is taken whole as the emoji value, with no check of its content; a string with
  // a local tag goes on to read_icon and is refused there.
  if (node.is_string() && !node.has_local_tag()) return IconValue::Emoji{node.text()};
  return read_icon(node);
}

Result<CoverValue> read_cover(const Node& node) {
  Tagged t = VL_TRY(take_tagged(node, kCoverShape));
  // Read ahead of the switch because each cover variant has exactly one field and it is text; a
  // variant of another shape would need its own read.
  std::string text = VL_TRY(text_field(t, kCoverShape, 0));
  switch (t.variant) {
    case 0:
      return CoverValue::Gallery{std::move(text)};
    case 1:
      return CoverValue::Image{std::move(text)};
    default:
      return CoverValue::Url{std::move(text)};
  }
}

Result<double> read_cover_position(const Node& node) { return yaml::read_f64(node); }

// ---- YAML writing --------------------------------------------------------------------------

Node icon_tint_to_node(IconTint tint) { return Node::string(std::string(icon_tint_name(tint))); }

// The keys written here must equal the names in the field tables above, or read_icon would reject
// what this produces.
Node icon_to_node(const IconValue& icon) {
  return std::visit(
      [&](const auto& v) -> Node {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, IconValue::Emoji>) {
          return tagged_node(icon.tag(), {{"value", Node::string(v.value)}});
        } else if constexpr (std::is_same_v<T, IconValue::Lucide>) {
          return tagged_node(icon.tag(),
                             {{"name", Node::string(v.name)}, {"tint", icon_tint_to_node(v.tint)}});
        } else {
          return tagged_node(icon.tag(), {{"path", Node::string(v.path)}});
        }
      },
      icon.variant);
}

Node cover_to_node(const CoverValue& cover) {
  return std::visit(
      [&](const auto& v) -> Node {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CoverValue::Gallery>) {
          return tagged_node(cover.tag(), {{"id", Node::string(v.id)}});
        } else if constexpr (std::is_same_v<T, CoverValue::Image>) {
          return tagged_node(cover.tag(), {{"path", Node::string(v.path)}});
        } else {
          return tagged_node(cover.tag(), {{"href", Node::string(v.href)}});
        }
      },
      cover.variant);
}

Node cover_position_to_node(double position) { return Node::floating(position); }

// ---- JSON ----------------------------------------------------------------------------------

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(IconValue::Emoji);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(IconValue::Lucide);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(IconValue::Image);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CoverValue::Gallery);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CoverValue::Image);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CoverValue::Url);

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(PageRef);

nlohmann::ordered_json icon_tint_to_json(IconTint tint) { return icon_tint_name(tint); }

Result<IconValue> icon_from_json(const nlohmann::json& value) {
  // Declared first so that it lives through both the conversion and the read.
  yaml::JsonMessages json_words;
  return read_icon(json_to_yaml(value));
}

Result<CoverValue> cover_from_json(const nlohmann::json& value) {
  yaml::JsonMessages json_words;
  return read_cover(json_to_yaml(value));
}

Result<IconTint> icon_tint_from_json(const nlohmann::json& value) {
  yaml::JsonMessages json_words;
  return read_icon_tint(json_to_yaml(value));
}

Result<PageRef> page_ref_from_json(const nlohmann::json& value) {
  yaml::JsonMessages json_words;
  // Held in a local because the Tagged below points into it; a temporary passed to take_tagged
  // would be gone before text_field reads the id.
  Node node = json_to_yaml(value);
  Tagged t = VL_TRY(take_tagged(node, kPageRefShape));
  std::string id = VL_TRY(text_field(t, kPageRefShape, 0));
  return PageRef{static_cast<PageRef::Kind>(t.variant), std::move(id)};
}

}  // namespace vellumio::vault
