// Records and enumerations that cross the command bridge, declared once beside their C++ type.
//
// A record names its members, in the order of its JSON form, right after its struct:
//
//   struct Point { std::string label; std::optional<double> x; };
//   VELLUMIO_WIRE_RECORD(Point, label, x)
//
// and an enumeration gives its words, in the order of its enumerators:
//
//   enum class Shade { kLight, kDark };
//   VELLUMIO_WIRE_WORDS(Shade, "light", "dark")
//
// From these come the JSON encoder of util/wire_json.h (the member's name is its key; an empty
// optional is null; an enumeration is its word), the words read back by wire::from_word, and the
// catalogue's entry (catalogue/wire_entries.h): each field's type from the member's C++ type,
// and the place of the declaration from where the macro stands, so no field name, type or
// line number is written a second time. Member lists are Boost.Describe's (BOOST_DESCRIBE_STRUCT):
// a name that is not a member does not compile, and the type's own .cpp holds the list to every
// member with wire::names_every_member (Boost.PFR) so that a member added to the struct and not
// to the list stops the build too.
//
// A member's documentation for the catalogue, when it has one, is given beside the record, and
// so are the optional members whose key is left out (rather than null) when they are empty:
//
//   VELLUMIO_WIRE_NOTES(Point, {"x", " Where it stands, when known."})
//   VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(Point, "x")
//
// An enumeration's notes are given the same way, by word. A member that is itself a record can
// stand flattened: its keys written in its place in the enclosing object, not under its name:
//
//   struct Pin { Point point; bool fixed = false; };
//   VELLUMIO_WIRE_RECORD(Pin, point, fixed)
//   VELLUMIO_WIRE_FLATTENED(Pin, "point")  // {"label":...,"x":...,"fixed":...}
//
// A member whose key cannot be its name (a key that is a C++ keyword, say) is given its key; its
// notes and the other lists still name the member:
//
//   struct Seal { bool is_signed = false; };
//   VELLUMIO_WIRE_RECORD(Seal, is_signed)
//   VELLUMIO_WIRE_KEYS(Seal, {"is_signed", "signed"})  // {"signed":false}
//
// A record that is also read from JSON may name the keys its reader takes as the member's
// default when they are missing: they are always written, and the catalogue lists them as keys
// that may be missing.
//
//   VELLUMIO_WIRE_DEFAULTED(Pin, "fixed")
//
// An optional member declared both left out when empty and defaulted is read as none when its
// key is missing or null: the catalogue lists it as a key that may be missing and may be null.
//
// A record whose first member is an enumeration saying which kind of thing the record names,
// the other members common to every kind, may be described to the catalogue as a tagged union
// by that member: one alternative per word, each with the other members. Its JSON is the
// record's own, the member's word first.
//
//   struct Ref { Shade shade; std::string id; };
//   VELLUMIO_WIRE_RECORD(Ref, shade, id)
//   VELLUMIO_WIRE_TAGGED_BY_MEMBER(Ref, shade)  // {"shade":"dark","id":...}
//
// A tagged union is a std::variant of records written as one object: the alternative's word
// under the tag first, then the alternative's own keys. Its words are in the order of the
// alternatives, and its notes are given by word:
//
//   using Mark = std::variant<Point, Pin>;
//   VELLUMIO_WIRE_TAGGED(Mark, "kind", "point", "pin")  // {"kind":"pin","label":...,...}
//
// A struct that holds such a variant as its one member is declared with the member's name:
//
//   struct Place { std::variant<Point, Pin> mark; };
//   VELLUMIO_WIRE_TAGGED_BY(Place, mark, "kind", "point", "pin")
//
// An untagged union is such a struct whose variant is written as the alternative's own value,
// with nothing beside it to say which it is; its words name the alternatives for the catalogue
// only (and its notes are given by them):
//
//   struct Picked { std::variant<std::string, std::vector<std::string>> paths; };
//   VELLUMIO_WIRE_UNTAGGED_BY(Picked, paths, "Path", "Paths")  // "/a" or ["/a","/b"]
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vellumio::wire {

// One member's documentation text, by the member's name.
struct Note {
  std::string_view member;
  std::string_view text;
};

// A member written under another key than its name.
struct Key {
  std::string_view member;
  std::string_view key;
};

// No notes: the records that give none.
template <class T>
constexpr std::span<const Note> notes_of(std::type_identity<T>) {
  return {};
}

// No key renamed: the records whose every member is written under its name.
template <class T>
constexpr std::span<const Key> keys_of(std::type_identity<T>) {
  return {};
}

// No key left out: the records whose every key is always written.
template <class T>
constexpr std::span<const std::string_view> omitted_when_empty(std::type_identity<T>) {
  return {};
}

// No member flattened: the records whose nested records stand under their own keys.
template <class T>
constexpr std::span<const std::string_view> flattened(std::type_identity<T>) {
  return {};
}

// No key read as its default: the records whose every key is required where they are read.
template <class T>
constexpr std::span<const std::string_view> defaulted(std::type_identity<T>) {
  return {};
}

// No member tags the record: the catalogue lists it as a record.
template <class T>
constexpr std::string_view tagging_member(std::type_identity<T>) {
  return {};
}

// Whether `names` holds `name`.
constexpr bool lists(std::span<const std::string_view> names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// Whether the record member `member` of T writes its keys into T's object instead of under its
// own key.
template <class T>
constexpr bool flattens(std::string_view member) {
  return lists(flattened(std::type_identity<T>{}), member);
}

// Text keys with their values in the order they were added, written as a JSON object in that
// order (a std::map would sort its keys). A key given twice keeps its first place and its last
// value, as an object's key does.
template <class V>
struct OrderedMap {
  std::vector<std::pair<std::string, V>> entries;

  bool operator==(const OrderedMap&) const = default;
};

template <class J, class V>
void to_json(J& j, const OrderedMap<V>& map) {
  j = J::object();
  for (const auto& [key, value] : map.entries) j[key] = value;
}

// Whether the key of `member` of T is left out, rather than null, when the member is empty.
template <class T>
constexpr bool omits_empty(std::string_view member) {
  return lists(omitted_when_empty(std::type_identity<T>{}), member);
}

// Whether the key of `member` of T may be missing from an object of T: left out when empty, or
// read as the member's default.
template <class T>
constexpr bool may_be_missing(std::string_view member) {
  return omits_empty<T>(member) || lists(defaulted(std::type_identity<T>{}), member);
}

// The key of `member` of T: its name unless the record gives it another.
template <class T>
constexpr std::string_view key_of(std::string_view member) {
  for (const Key& k : keys_of(std::type_identity<T>{}))
    if (k.member == member) return k.key;
  return member;
}

// The note of `member` among `notes` (empty: none).
constexpr std::string_view note_in(std::span<const Note> notes, std::string_view member) {
  for (const Note& n : notes)
    if (n.member == member) return n.text;
  return {};
}

// The note of `member` of T (empty: none); the record's own notes are found beside it.
template <class T>
constexpr std::string_view note_of(std::string_view member) {
  return note_in(notes_of(std::type_identity<T>{}), member);
}

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <class E>
concept Worded = std::is_enum_v<E> && requires {
  wire_words(std::type_identity<E>{});
};

template <class E>
requires Worded<E>
constexpr auto words_of() { return wire_words(std::type_identity<E>{}); }

template <class E>
requires Worded<E>
constexpr std::string_view word_of(E value) {
  constexpr auto words = words_of<E>();
  return words[size_t(value)];
}

// The enumerator whose word is `word` (exactly, case and all); none: nullopt.
template <class E>
requires Worded<E>
constexpr std::optional<E> from_word(std::string_view word) {
  constexpr auto words = words_of<E>();
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return E(i);
  return std::nullopt;
}

template <class U>
concept Tagged = requires {
  wire_tag(std::type_identity<U>{});
};

// The key that names a tagged union's alternative, and the alternatives' words in order.
template <class U>
requires Tagged<U>
constexpr std::string_view tag_of() { return wire_tag(std::type_identity<U>{}); }
template <class U>
requires Tagged<U>
constexpr auto alternatives_of() { return wire_alternatives(std::type_identity<U>{}); }

// The std::variant a tagged union's value holds.
template <class U>
requires Tagged<U>
using union_of = std::remove_cvref_t<decltype(wire_union(std::declval<const U&>()))>;

template <class U>
concept Untagged = requires {
  wire_untagged(std::type_identity<U>{});
};

// The words that name an untagged union's alternatives, in order, and the variant it holds.
template <class U>
requires Untagged<U>
constexpr auto untagged_words_of() { return wire_untagged(std::type_identity<U>{}); }
template <class U>
requires Untagged<U>
using untagged_union_of = std::remove_cvref_t<decltype(wire_union(std::declval<const U&>()))>;

// Writes a tagged union into `j` (util/wire_json.h defines it).
template <class J, class U>
void encode_tagged(J& j, const U& value);

// The described members of a record, in order.
template <class T>
using members_of = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
inline constexpr size_t member_count = boost::mp11::mp_size<members_of<T>>::value;

// Writes the record into `j` (util/wire_json.h defines it: a .cpp that writes a record includes
// that header).
template <class J, class T>
void encode(J& j, const T& value);

// Where the record's or enumeration's wire declaration stands.
template <class T>
constexpr std::source_location place_of() {
  return wire_place(std::type_identity<T>{});
}

// For the type's .cpp (which includes <boost/pfr.hpp>): the member list names every member of
// the aggregate `T`.
#define VELLUMIO_WIRE_NAMES_EVERY_MEMBER(T)                                         \
  static_assert(::boost::pfr::tuple_size_v<T> == ::vellumio::wire::member_count<T>, \
                #T ": a member is missing from its VELLUMIO_WIRE_RECORD list")

}  // namespace vellumio::wire

// Also the record's nlohmann encoder (`json j = value;` gives its object).
#define VELLUMIO_WIRE_RECORD(Type, ...)                                 \
  BOOST_DESCRIBE_STRUCT(Type, (), (__VA_ARGS__))                        \
  template <class BasicJson>                                            \
  void to_json(BasicJson& j, const Type& value) {                       \
    ::vellumio::wire::encode(j, value);                                 \
  }                                                                     \
  constexpr std::source_location wire_place(std::type_identity<Type>) { \
    return std::source_location::current();                             \
  }

// Also the enumeration's nlohmann encoder (`json j = value;` gives its word).
#define VELLUMIO_WIRE_WORDS(Enum, ...)                                  \
  constexpr auto wire_words(std::type_identity<Enum>) {                 \
    return std::to_array<std::string_view>({__VA_ARGS__});              \
  }                                                                     \
  template <class BasicJson>                                            \
  void to_json(BasicJson& j, Enum value) {                              \
    j = ::vellumio::wire::word_of(value);                               \
  }                                                                     \
  constexpr std::source_location wire_place(std::type_identity<Enum>) { \
    return std::source_location::current();                             \
  }

#define VELLUMIO_WIRE_TAGGED_IN(Type, value_expression, tag, ...)                  \
  constexpr std::string_view wire_tag(std::type_identity<Type>) { return tag; }    \
  constexpr auto wire_alternatives(std::type_identity<Type>) {                     \
    return std::to_array<std::string_view>({__VA_ARGS__});                         \
  }                                                                                \
  constexpr const auto& wire_union(const Type& value) { return value_expression; } \
  template <class BasicJson>                                                       \
  void to_json(BasicJson& j, const Type& value) {                                  \
    ::vellumio::wire::encode_tagged(j, value);                                     \
  }                                                                                \
  constexpr std::source_location wire_place(std::type_identity<Type>) {            \
    return std::source_location::current();                                        \
  }

// Also the union's nlohmann encoder; `Variant` is a std::variant of records.
#define VELLUMIO_WIRE_TAGGED(Variant, tag, ...) \
  VELLUMIO_WIRE_TAGGED_IN(Variant, value, tag, __VA_ARGS__)
// Also the struct's nlohmann encoder; `member` is the struct's std::variant of records.
#define VELLUMIO_WIRE_TAGGED_BY(Type, member, tag, ...) \
  VELLUMIO_WIRE_TAGGED_IN(Type, value.member, tag, __VA_ARGS__)

// Also the struct's nlohmann encoder; `member` is the struct's std::variant, written as the
// alternative's own value.
#define VELLUMIO_WIRE_UNTAGGED_BY(Type, member, ...)                              \
  constexpr auto wire_untagged(std::type_identity<Type>) {                        \
    return std::to_array<std::string_view>({__VA_ARGS__});                        \
  }                                                                               \
  constexpr const auto& wire_union(const Type& value) { return value.member; }    \
  template <class BasicJson>                                                      \
  void to_json(BasicJson& j, const Type& value) {                                 \
    std::visit([&j](const auto& alternative) { j = alternative; }, value.member); \
  }                                                                               \
  constexpr std::source_location wire_place(std::type_identity<Type>) {           \
    return std::source_location::current();                                       \
  }

#define VELLUMIO_WIRE_DEFAULTED(Type, ...)                                          \
  inline constexpr std::string_view wire_defaulted_##Type[] = {__VA_ARGS__};        \
  constexpr std::span<const std::string_view> defaulted(std::type_identity<Type>) { \
    return wire_defaulted_##Type;                                                   \
  }

#define VELLUMIO_WIRE_KEYS(Type, ...)                                                  \
  inline constexpr ::vellumio::wire::Key wire_keys_##Type[] = {__VA_ARGS__};           \
  constexpr std::span<const ::vellumio::wire::Key> keys_of(std::type_identity<Type>) { \
    return wire_keys_##Type;                                                           \
  }

#define VELLUMIO_WIRE_NOTES(Type, ...)                                                   \
  inline constexpr ::vellumio::wire::Note wire_notes_##Type[] = {__VA_ARGS__};           \
  constexpr std::span<const ::vellumio::wire::Note> notes_of(std::type_identity<Type>) { \
    return wire_notes_##Type;                                                            \
  }

#define VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(Type, ...)                                          \
  inline constexpr std::string_view wire_omitted_##Type[] = {__VA_ARGS__};                   \
  constexpr std::span<const std::string_view> omitted_when_empty(std::type_identity<Type>) { \
    return wire_omitted_##Type;                                                              \
  }

#define VELLUMIO_WIRE_TAGGED_BY_MEMBER(Type, member)                                \
  constexpr std::string_view tagging_member(std::type_identity<Type>) {             \
    static_assert(std::is_enum_v<decltype(Type::member)>,                           \
                  #Type ": a record is tagged by a member that is an enumeration"); \
    return #member;                                                                 \
  }

#define VELLUMIO_WIRE_FLATTENED(Type, ...)                                          \
  inline constexpr std::string_view wire_flattened_##Type[] = {__VA_ARGS__};        \
  constexpr std::span<const std::string_view> flattened(std::type_identity<Type>) { \
    return wire_flattened_##Type;                                                   \
  }
