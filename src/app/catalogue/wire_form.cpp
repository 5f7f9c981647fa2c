/*
 * Walks a JSON value alongside its catalogue type description and returns the first mismatch as
 * text, or an empty string when the value fits. The two public overloads start the walk with an
 * empty path, and the helpers recurse through one another, each extending the path as it descends.
 * Nothing is collected or thrown for a mismatch: a non-empty result from a nested check is handed
 * straight up, except among untagged variants, where it only means trying the next one. Object
 * keys are held to the order of the described fields, so the order-keeping JSON type matters here.
 */
#include "catalogue/wire_form.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace vellumio::catalogue {

namespace {

// The root has an empty path and is shown as ".". Deeper paths grow by ".key" and "[index]", so a
// wrong text inside a list reads ".items[2].name: not a text".
std::string at(const std::string& path, std::string_view what) {
  return (path.empty() ? std::string(".") : path) + ": " + std::string(what);
}

// Declared ahead because the recursion is mutual: check calls check_named, which calls
// check_members, which calls check again for each member's value.
std::string check(const TypeExpr& type, const json::OrderedJson& value, const std::string& path);

// Both range tests depend on the order of Scalar's enumerators. The non-integer kinds the switch
// in check_scalar handles never reach them, so an enumerator added or moved there can change what
// counts as an integer or as unsigned.
bool is_integer_kind(Scalar s) { return s <= Scalar::Size; }
bool is_unsigned_kind(Scalar s) { return s >= Scalar::Uint8 && s <= Scalar::Size; }

std::string check_scalar(Scalar s, const json::OrderedJson& value, const std::string& path) {
  switch (s) {
    case Scalar::Boolean:
      return value.is_boolean() ? "" : at(path, "not a boolean");
    case Scalar::Text:
      return value.is_string() ? "" : at(path, "not a text");
    case Scalar::Character:
      return value.is_string() && !value.get_ref<const std::string&>().empty()
                 ? ""
                 : at(path, "not a character");
    case Scalar::Float32:
    case Scalar::Float64:
      // An integer is accepted for a float, so 3 fits as well as 3.5. The reverse does not hold:
      // 3.0 is stored as a float and fails the integer test below.
      return value.is_number() ? "" : at(path, "not a number");
    default:
      break;
  }
  if (!is_integer_kind(s)) return at(path, "unknown scalar kind");
  if (!value.is_number_integer()) return at(path, "not an integer");
  // The JSON library also holds a non-negative number as signed when it was built from a signed
  // C++ integer, so the storage kind alone does not decide. Signed 5 passes and -5 is refused.
  if (is_unsigned_kind(s) && value.is_number_integer() && !value.is_number_unsigned() &&
      value.get<int64_t>() < 0)
    return at(path, "a negative value for an unsigned integer");
  return "";
}

// An object whose keys are the members' names in member order, `extra` keys (a tag) allowed
// anywhere.
std::string check_members(std::span<const FieldDescription> fields, const json::OrderedJson& value,
                          const std::string& path, const std::set<std::string>& extra) {
  if (!value.is_object()) return at(path, "not an object");
  const std::vector<const FieldDescription*> members = object_members(fields);
  // With members a, b (optional) and c, the object {a, c} moves `next` from 0 to 1 and then to 3,
  // passing over b. In {a, c, b} the jump to c finds b present later and reports b as out of
  // order.
  size_t next = 0;  // members before `next` are behind us
  for (const auto& [key, item] : value.items()) {
    // The tag is skipped before the member lookup, so it is neither an unknown key nor a step in
    // the field order.
    if (extra.contains(key)) continue;
    auto it =
        std::ranges::find_if(members, [&](const FieldDescription* f) { return f->name == key; });
    if (it == members.end()) return at(path, "unknown key `" + key + "`");
    size_t index = static_cast<size_t>(it - members.begin());
    if (index < next) return at(path, "key `" + key + "` out of field order");
    for (size_t i = next; i < index; ++i) {
      const std::string skipped(members[i]->name);
      // Presence is tested before optionality, so a key that merely comes late is reported as
      // misplaced, not as missing.
      if (value.contains(skipped)) return at(path, "key `" + skipped + "` out of field order");
      if (!members[i]->optional) return at(path, "missing key `" + skipped + "`");
    }
    next = index + 1;
    auto inner = check((*it)->type, item, path + "." + key);
    if (!inner.empty()) return inner;
  }
  // The loop above only notices gaps in front of a key that is present. Required members after the
  // last key, or all of them for an empty object, are caught here.
  for (size_t i = next; i < members.size(); ++i)
    if (!members[i]->optional)
      return at(path, "missing key `" + std::string(members[i]->name) + "`");
  return "";
}

std::string check_named(const NamedType& n, const json::OrderedJson& value,
                        const std::string& path) {
  if (n.shape == ShapeKind::Record) return check_members(n.fields, value, path, {});
  // A variant marked `skip` is treated as absent, so a value naming it gets the same "no variant"
  // answer as an unknown name.
  auto variant = [&](std::string_view name) -> const VariantDescription* {
    for (const auto& v : n.variants)
      if (!v.skip && v.name == name) return &v;
    return nullptr;
  };
  // The variant an object names under the tag, for the internal and the adjacent forms; `v`
  // is set when the answer is empty.
  auto tagged = [&](const VariantDescription*& v) -> std::string {
    if (!value.is_object()) return at(path, "not an object");
    auto tag = value.find(std::string(n.tag));
    if (tag == value.end() || !tag->is_string())
      return at(path, "no text under the tag `" + std::string(n.tag) + "`");
    v = variant(tag->get_ref<const std::string&>());
    if (!v)
      return at(path, "no variant `" + tag->get<std::string>() + "` of " + std::string(n.name));
    return "";
  };
  switch (n.representation) {
    case Representation::External: {
      if (value.is_string()) {
        const auto* v = variant(value.get_ref<const std::string&>());
        if (!v)
          return at(path,
                    "no variant `" + value.get<std::string>() + "` of " + std::string(n.name));
        // The bare-text form is only for variants without fields; one with fields has to come as
        // an object with the variant's name as its single key.
        return v->fields.empty() ? ""
                                 : at(path, "variant `" + std::string(v->name) + "` carries data");
      }
      if (value.is_object() && value.size() == 1) {
        // The object's own iterator: its key and value live as long as `value`.
        const auto only = value.begin();
        const std::string key = only.key();
        const auto& item = only.value();
        const auto* v = variant(key);
        if (!v) return at(path, "no variant `" + key + "` of " + std::string(n.name));
        return check_members(v->fields, item, path + "." + key, {});
      }
      return at(path, "not a variant of " + std::string(n.name));
    }
    case Representation::Internal: {
      const VariantDescription* v = nullptr;
      if (auto wrong = tagged(v); !wrong.empty()) return wrong;
      // The variant's fields sit beside the tag, so the same object is checked again with the tag
      // as an extra key. With the tag `kind`, {"kind":"circle","r":2} selects `circle` and then
      // checks only `r` against its fields.
      return check_members(v->fields, value, path, {std::string(n.tag)});
    }
    case Representation::Adjacent: {
      const VariantDescription* v = nullptr;
      if (auto wrong = tagged(v); !wrong.empty()) return wrong;
      auto content = value.find(std::string(n.content));
      // A variant without fields must leave the content key out altogether; even a null under it
      // is refused.
      if (v->fields.empty())
        return content == value.end() ? "" : at(path, "content on a unit variant");
      if (content == value.end())
        return at(path, "no content key `" + std::string(n.content) + "`");
      return check_members(v->fields, *content, path + "." + std::string(n.content), {});
    }
    case Representation::Untagged: {
      // The first variant that fits ends the search. The inner messages are dropped, so a failure
      // names the union and its path, not the field that ruled a variant out. A newtype variant is
      // checked against the value itself, and one without fields matches only null.
      for (const auto& v : n.variants) {
        if (v.skip) continue;
        if (is_newtype_variant(v) ? check(v.fields[0].type, value, path).empty()
            : v.fields.empty()    ? value.is_null()
                                  : check_members(v.fields, value, path, {}).empty())
          return "";
      }
      return at(path, "matches no variant of " + std::string(n.name));
    }
  }
  return at(path, "unknown representation");
}

std::string check(const TypeExpr& type, const json::OrderedJson& value, const std::string& path) {
  switch (type.kind) {
    case TypeKind::Scalar:
      return check_scalar(type.scalar, value, path);
    case TypeKind::Optional:
      // This admits null, not absence. Whether a key may be missing is decided by the field's own
      // `optional` flag in check_members, so a field without that flag must be present even when
      // its value may be null.
      return value.is_null() ? "" : check(*type.first, value, path);
    case TypeKind::List: {
      if (!value.is_array()) return at(path, "not an array");
      for (size_t i = 0; i < value.size(); ++i) {
        auto inner = check(*type.first, value[i], path + "[" + std::to_string(i) + "]");
        if (!inner.empty()) return inner;
      }
      return "";
    }
    case TypeKind::Map: {
      if (!value.is_object()) return at(path, "not an object");
      // Unlike a record's keys, a map's keys may be anything and come in any order; only the
      // values are checked, against the type in `second`.
      for (const auto& [key, item] : value.items()) {
        auto inner = check(*type.second, item, path + "." + key);
        if (!inner.empty()) return inner;
      }
      return "";
    }
    case TypeKind::Tuple: {
      // The empty tuple is written as null, so an empty array does not match it.
      if (type.items.empty()) return value.is_null() ? "" : at(path, "not null");
      if (!value.is_array() || value.size() != type.items.size())
        return at(path, "not an array of " + std::to_string(type.items.size()));
      for (size_t i = 0; i < type.items.size(); ++i) {
        auto inner = check(*type.items[i], value[i], path + "[" + std::to_string(i) + "]");
        if (!inner.empty()) return inner;
      }
      return "";
    }
    case TypeKind::Reference:
    case TypeKind::Record:
    case TypeKind::Enumeration:
      return check_named(*type.named, value, path);
  }
  return at(path, "unknown type kind");
}

}  // namespace

// An empty result means the value fits; otherwise the text gives the path and reason of the first
// mismatch met.
std::string wire_form_mismatch(const TypeExpr& type, const json::OrderedJson& value) {
  return check(type, value, "");
}

std::string wire_form_mismatch(const NamedType& type, const json::OrderedJson& value) {
  return check_named(type, value, "");
}

}  // namespace vellumio::catalogue
