/*
 * Answers questions about the catalogue's constant tables: what a scalar is called, whether two
 * type expressions are equal, which members an object ends up with and which untagged variants
 * travel bare. The member lists it returns point into those tables and own none of the fields.
 */
#include "catalogue/model.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vellumio::catalogue {

std::string_view scalar_name(Scalar s) {
  // Indexed by the enumerator's value, so the order has to match Scalar's: Text is 16 and takes
  // the last of the 17 names.
  static constexpr std::array<std::string_view, kScalarCount> kNames = {
      "int8",    "int16",   "int32",   "int64",     "int128",  "signed_size",
      "uint8",   "uint16",  "uint32",  "uint64",    "uint128", "size",
      "float32", "float64", "boolean", "character", "text"};
  return kNames[static_cast<size_t>(s)];
}

bool TypeExpr::operator==(const TypeExpr& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case TypeKind::Scalar:
      return scalar == o.scalar;
    case TypeKind::Optional:
    case TypeKind::List:
      return *first == *o.first;
    case TypeKind::Map:
      return *first == *o.first && *second == *o.second;
    case TypeKind::Tuple:
      return std::ranges::equal(items, o.items,
                                [](const TypeExpr* a, const TypeExpr* b) { return *a == *b; });
    case TypeKind::Reference:
    case TypeKind::Record:
    case TypeKind::Enumeration:
      // Comparing keys instead of shapes keeps the comparison finite for types that mention
      // themselves.
      return named->name == o.named->name && named->identity == o.named->identity;
  }
  return false;
}

namespace {

void collect_members(std::span<const FieldDescription> fields,
                     std::vector<const FieldDescription*>& out) {
  for (const auto& f : fields) {
    // Nested flattening is resolved by recursion, in place: a, a flattened record of b and c, then
    // d come out as a, b, c, d. An unnamed field of a non-record type stays as one member.
    if ((f.flatten || f.name.empty()) && f.type.named && f.type.named->shape == ShapeKind::Record) {
      collect_members(f.type.named->fields, out);
      continue;
    }
    out.push_back(&f);
  }
}

}  // namespace

std::vector<const FieldDescription*> object_members(std::span<const FieldDescription> fields) {
  std::vector<const FieldDescription*> out;
  collect_members(fields, out);
  return out;
}

bool is_newtype_variant(const VariantDescription& v) {
  if (v.fields.size() != 1 || !v.fields[0].name.empty()) return false;
  const TypeExpr& t = v.fields[0].type;
  return t.kind != TypeKind::Record &&
         !(t.kind == TypeKind::Reference && t.named->shape == ShapeKind::Record);
}

NamedTypeRef ref_of(const TypeExpr& reference) {
  return NamedTypeRef{reference.named->name, reference.named->identity, {}};
}

std::string lower_camel(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      // Leading underscores raise nothing and a run counts as one: `_provider__id` gives
      // `providerId`.
      up = !out.empty();
      continue;
    }
    out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    up = false;
  }
  return out;
}

}  // namespace vellumio::catalogue
