// The command catalogue's model: typed descriptions of every front-end command and of the named
// record and enumeration types they carry. Everything here is constant data of the program:
// names and documentation texts are views into literals, nested types are pointers to other
// constants, and the lists are spans over static arrays, so describing a command copies nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::catalogue {

// The scalar kinds, in their fixed order.
enum class Scalar : uint8_t {
  Int8,
  Int16,
  Int32,
  Int64,
  Int128,
  SignedSize,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uint128,
  Size,
  Float32,
  Float64,
  Boolean,
  Character,
  Text,
};
inline constexpr size_t kScalarCount = 17;

// "text", "boolean", "uint32", "size", "float64", ... as the catalogue's JSON form writes them.
std::string_view scalar_name(Scalar s);

enum class TypeKind : uint8_t {
  Scalar,
  Optional,
  List,
  Map,
  Tuple,  // the empty tuple is "nothing"
  Reference,
  Record,       // a record shape given in place (a flattened field's type)
  Enumeration,  // an enumeration shape given in place
};

struct NamedType;

// A type expression. Optional and list hold their element in `first`, a map its key in `first`
// and its value in `second`; a tuple its elements in `items`; a reference, an inline record and an
// inline enumeration the named type whose name or shape they stand for.
struct TypeExpr {
  TypeKind kind = TypeKind::Tuple;
  Scalar scalar = Scalar::Text;
  const TypeExpr* first = nullptr;
  const TypeExpr* second = nullptr;
  std::span<const TypeExpr* const> items{};
  const NamedType* named = nullptr;

  bool operator==(const TypeExpr& o) const;
};

// Building blocks for the constant tables.
constexpr TypeExpr scalar(Scalar s) { return TypeExpr{TypeKind::Scalar, s}; }
constexpr TypeExpr optional(const TypeExpr& t) {
  return TypeExpr{TypeKind::Optional, Scalar::Text, &t};
}
constexpr TypeExpr list(const TypeExpr& t) { return TypeExpr{TypeKind::List, Scalar::Text, &t}; }
constexpr TypeExpr map(const TypeExpr& k, const TypeExpr& v) {
  return TypeExpr{TypeKind::Map, Scalar::Text, &k, &v};
}
constexpr TypeExpr nothing() { return TypeExpr{}; }
constexpr TypeExpr reference(const NamedType& n) {
  return TypeExpr{TypeKind::Reference, Scalar::Text, nullptr, nullptr, {}, &n};
}
constexpr TypeExpr inline_record(const NamedType& n) {
  return TypeExpr{TypeKind::Record, Scalar::Text, nullptr, nullptr, {}, &n};
}

// No command, type, field or variant carries a deprecation note; the model keeps the place.
using Deprecation = std::optional<std::string_view>;

// A field without a name is an unnamed (positional) one: a variant whose fields have no names
// carries a tuple payload, and in an internally tagged enumeration its one unnamed field, a
// record, contributes that record's fields to the tagged object.
struct FieldDescription {
  std::string_view name;  // the member's key in the record's JSON form; empty: unnamed
  TypeExpr type;
  bool optional = false;  // the key may be missing altogether
  bool flatten = false;   // the members of `type` (an inline record) stand in the enclosing record
  std::string_view documentation{};
  Deprecation deprecation{};
};

constexpr FieldDescription unnamed_field(const TypeExpr& type) {
  return FieldDescription{"", type, false, false, ""};
}

// The members an object of this field list holds, in order: a flattened record field, and an
// unnamed one of a record type, contributes that record's members in its place.
std::vector<const FieldDescription*> object_members(std::span<const FieldDescription> fields);

struct VariantDescription {
  std::string_view name;
  std::string_view documentation;
  Deprecation deprecation{};
  bool skip = false;
  std::span<const FieldDescription> fields{};  // empty: no payload
};

// Whether an untagged variant travels as its one field's value itself: a variant of one unnamed
// field that is no record.
bool is_newtype_variant(const VariantDescription& v);

// How an enumeration travels: external (the variant's name as text), internal (one object with
// the variant's name under `tag` beside its fields), untagged, adjacent (`tag` and `content`).
enum class Representation : uint8_t { External, Internal, Untagged, Adjacent };

enum class ShapeKind : uint8_t { Record, Enumeration };

// One named record or enumeration type: its registry key (name, identity), documentation, where
// it is declared and its shape. This is the registration's data; `register_named_type` puts it in
// a registry.
struct NamedType {
  std::string_view name;
  uint64_t identity = 0;  // FNV-1a 64 of the qualified C++ name
  std::string_view documentation;
  std::string_view declared_at;  // "file:line:column"
  ShapeKind shape = ShapeKind::Record;
  std::span<const FieldDescription> fields{};                // records
  Representation representation = Representation::External;  // enumerations
  std::string_view tag{};
  std::string_view content{};
  std::span<const VariantDescription> variants{};  // enumerations
  Deprecation deprecation{};
  // The type's generic parameters by name; no exported type has any, the model keeps the place.
  std::span<const std::string_view> generics{};
};

// The entry of a record or of an enumeration, for the constant tables.
constexpr NamedType record_type(std::string_view name, uint64_t identity,
                                std::string_view documentation, std::string_view declared_at,
                                std::span<const FieldDescription> fields) {
  return NamedType{name, identity, documentation, declared_at, ShapeKind::Record, fields};
}
constexpr NamedType enumeration_type(std::string_view name, uint64_t identity,
                                     std::string_view documentation, std::string_view declared_at,
                                     std::span<const VariantDescription> variants,
                                     Representation representation = Representation::External,
                                     std::string_view tag = {}) {
  return NamedType{name, identity,       documentation, declared_at, ShapeKind::Enumeration,
                   {},   representation, tag,           {},          variants};
}

// The registry's description of a named type is its constant data.
using NamedTypeDescription = NamedType;

// A reference to a named type: name, identity and (always empty) type arguments.
struct NamedTypeRef {
  std::string_view name;
  uint64_t identity = 0;
  std::span<const TypeExpr* const> arguments{};
};
NamedTypeRef ref_of(const TypeExpr& reference);

constexpr uint64_t fnv1a64(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

enum class ResultKind : uint8_t { None, Value, SuccessOrError };

// None: nothing reaches the front-end. Value: `ok` and no failure. SuccessOrError: `ok` or the
// error's text.
struct CommandResult {
  ResultKind kind = ResultKind::None;
  TypeExpr ok{};
  TypeExpr err{};
};

struct CommandParameter {
  std::string_view name;
  TypeExpr type;
};

// The handler's parameter list as declared, injected ones (application handle, managed state)
// marked: they have no type and the front-end never sends them.
struct HandlerParameter {
  std::string_view name;
  bool injected = false;
};

struct CommandDescriptor {
  bool is_async = false;
  std::string_view name;
  std::span<const CommandParameter> parameters;  // what the front-end sends, in handler order
  CommandResult result;
  std::string_view documentation;  // lines with their leading blank, joined by '\n'
  Deprecation deprecation{};
  std::span<const HandlerParameter> handler_parameters{};
};

// `provider_id` -> `providerId`: the key a parameter travels under.
std::string lower_camel(std::string_view snake);

}  // namespace vellumio::catalogue
