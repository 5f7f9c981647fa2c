// The catalogue's entries of the records, enumerations and unions declared beside their C++
// type with VELLUMIO_WIRE_RECORD, VELLUMIO_WIRE_WORDS, VELLUMIO_WIRE_TAGGED and _UNTAGGED_BY
// (util/wire_record.h): the field list from the described members (each field's type from the
// member's C++ type), the variants from the words, and the declaration place from where the
// declaration stands. A table file names the
// named type behind each C++ enumeration or record its fields reach (named_as) and builds its
// entries with VELLUMIO_WIRE_ENTRY.
#pragma once

#include <array>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "catalogue/model.h"
#include "util/wire_record.h"

namespace vellumio::catalogue::wire_entry {

// The catalogue's named type behind a C++ enumeration or record; a table file specialises it
// for every one its fields reach (VELLUMIO_WIRE_NAMED_AS).
template <class T>
inline constexpr const NamedType* named_as = nullptr;

// In namespace vellumio::catalogue: the entry `entry` stands for the C++ type `Type`.
#define VELLUMIO_WIRE_NAMED_AS(Type, entry) \
  template <>                               \
  inline constexpr const NamedType* wire_entry::named_as<Type> = &(entry);

template <class T>
struct Expr {
  static_assert(named_as<T> != nullptr, "a field's type has no catalogue entry (named_as)");
  static constexpr TypeExpr value = reference(*named_as<T>);
};
template <class T>
inline constexpr TypeExpr kExpr = Expr<T>::value;

template <Scalar S>
struct ScalarExpr {
  static constexpr TypeExpr value = scalar(S);
};
template <>
struct Expr<std::string> : ScalarExpr<Scalar::Text> {};
template <>
struct Expr<bool> : ScalarExpr<Scalar::Boolean> {};
template <>
struct Expr<int32_t> : ScalarExpr<Scalar::Int32> {};
template <>
struct Expr<int64_t> : ScalarExpr<Scalar::Int64> {};
template <>
struct Expr<uint16_t> : ScalarExpr<Scalar::Uint16> {};
template <>
struct Expr<uint32_t> : ScalarExpr<Scalar::Uint32> {};
template <>
struct Expr<uint64_t> : ScalarExpr<Scalar::Uint64> {};
template <>
struct Expr<float> : ScalarExpr<Scalar::Float32> {};
template <>
struct Expr<double> : ScalarExpr<Scalar::Float64> {};
template <class U>
struct Expr<std::optional<U>> {
  static constexpr TypeExpr value = optional(kExpr<U>);
};
template <class U>
struct Expr<std::vector<U>> {
  static constexpr TypeExpr value = list(kExpr<U>);
};
template <class K, class V>
struct Expr<std::map<K, V>> {
  static constexpr TypeExpr value = map(kExpr<K>, kExpr<V>);
};
template <class V>
struct Expr<wire::OrderedMap<V>> {
  static constexpr TypeExpr value = map(kExpr<std::string>, kExpr<V>);
};

template <class V>
struct OptionalOf {
  static constexpr bool value = false;
};
template <class U>
struct OptionalOf<std::optional<U>> {
  static constexpr bool value = true;
  using Inner = U;
};

// Whether the reader of T takes the key of `member` as the member's default when it is missing.
template <class T>
constexpr bool read_as_default(std::string_view member) {
  using wire::defaulted;  // the record's own list, found beside it
  return wire::lists(defaulted(std::type_identity<T>{}), member);
}

template <class T, class Member>
constexpr FieldDescription field_of() {
  using V = std::remove_cvref_t<decltype(std::declval<const T&>().*Member::pointer)>;
  constexpr std::string_view key = wire::key_of<T>(Member::name);
  // A key left out when its member is empty is never null: the field has the inner type; unless
  // the record's reader also takes the key as its default, where a null reads as none too.
  if constexpr (OptionalOf<V>::value) {
    if constexpr (wire::omits_empty<T>(Member::name) && !read_as_default<T>(Member::name))
      return FieldDescription{key, kExpr<typename OptionalOf<V>::Inner>, true, false,
                              wire::note_of<T>(Member::name)};
  }
  if constexpr (wire::Record<V>) {
    // A flattened record's fields stand in the enclosing record: an inline record of its entry.
    if constexpr (wire::flattens<T>(Member::name))
      return FieldDescription{key, inline_record(*named_as<V>), false, true,
                              wire::note_of<T>(Member::name)};
  }
  return FieldDescription{key, kExpr<V>, wire::may_be_missing<T>(Member::name), false,
                          wire::note_of<T>(Member::name)};
}

template <class T>
struct Fields {
  using Members = wire::members_of<T>;
  static constexpr auto value = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldDescription, sizeof...(I)>{
        field_of<T, boost::mp11::mp_at_c<Members, I>>()...};
  }
  (std::make_index_sequence<wire::member_count<T>>{});
};

template <class E>
struct Variants {
  static constexpr auto words = wire::words_of<E>();
  static constexpr auto value = [] {
    std::array<VariantDescription, words.size()> out{};
    for (size_t i = 0; i < words.size(); ++i) {
      out[i].name = words[i];
      out[i].documentation = wire::note_of<E>(words[i]);
    }
    return out;
  }();
};

// The payload of a tagged union's alternative: none for a record without members, the
// alternative's entry (its keys beside the tag) for one the catalogue names, else its own fields.
template <class Alternative>
struct AlternativeFields {
  static constexpr auto value = [] {
    if constexpr (wire::member_count<Alternative> == 0)
      return std::array<FieldDescription, 0>{};
    else if constexpr (named_as<Alternative> != nullptr)
      return std::array{unnamed_field(reference(*named_as<Alternative>))};
    else
      return Fields<Alternative>::value;
  }();
};

template <class U>
struct TaggedVariants {
  using Union = wire::union_of<U>;
  static constexpr auto words = wire::alternatives_of<U>();
  static_assert(words.size() == std::variant_size_v<Union>,
                "a tagged union names one word per alternative");
  static constexpr auto value = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<VariantDescription, sizeof...(I)>{
        VariantDescription{words[I],
                           wire::note_of<U>(words[I]),
                           {},
                           false,
                           AlternativeFields<std::variant_alternative_t<I, Union>>::value}...};
  }
  (std::make_index_sequence<words.size()>{});
};

// An untagged union's alternative: one unnamed field of the alternative's type.
template <class Alternative>
struct UnnamedField {
  static constexpr std::array value{unnamed_field(kExpr<Alternative>)};
};

template <class U>
struct UntaggedVariants {
  using Union = wire::untagged_union_of<U>;
  static constexpr auto words = wire::untagged_words_of<U>();
  static_assert(words.size() == std::variant_size_v<Union>,
                "an untagged union names one word per alternative");
  static constexpr auto value = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<VariantDescription, sizeof...(I)>{
        VariantDescription{words[I],
                           wire::note_of<U>(words[I]),
                           {},
                           false,
                           UnnamedField<std::variant_alternative_t<I, Union>>::value}...};
  }
  (std::make_index_sequence<words.size()>{});
};

// The member that tags the record T, when it is described as a tagged union by one (empty:
// none).
template <class T>
constexpr std::string_view tag_member() {
  using wire::tagging_member;  // the record's own, found beside it
  return tagging_member(std::type_identity<T>{});
}

// A record tagged by a member: one alternative per word of the member's enumeration, each with
// the record's other fields.
template <class T>
struct MemberTaggedVariants {
  using Members = wire::members_of<T>;
  static constexpr std::string_view tag = tag_member<T>();
  static_assert(boost::mp11::mp_front<Members>::name == tag,
                "a record's tagging member is its first, the first key of its JSON");
  using Tag = std::remove_cvref_t<decltype(std::declval<const T&>().*
                                           boost::mp11::mp_front<Members>::pointer)>;
  static constexpr auto words = wire::words_of<Tag>();
  static constexpr auto rest = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldDescription, sizeof...(I)>{
        field_of<T, boost::mp11::mp_at_c<Members, I + 1>>()...};
  }
  (std::make_index_sequence<wire::member_count<T> - 1>{});
  static constexpr auto value = [] {
    std::array<VariantDescription, words.size()> out{};
    for (size_t i = 0; i < words.size(); ++i)
      out[i] = VariantDescription{words[i], wire::note_of<Tag>(words[i]), {}, false, rest};
    return out;
  }();
};

// The source path from the checkout's `src/` on, however the compiler was handed it.
constexpr std::string_view source_path(std::string_view file) {
  for (size_t at = file.find("src/"); at != std::string_view::npos; at = file.find("src/", at + 1))
    if (at == 0 || file[at - 1] == '/') return file.substr(at);
  return file;
}

constexpr size_t digits(uint_least32_t n) {
  size_t d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// "file:line:column" as characters, `size` of them.
template <size_t size>
constexpr std::array<char, size> place_chars(std::string_view file, uint_least32_t line,
                                             uint_least32_t column) {
  std::array<char, size> out{};
  size_t n = 0;
  for (char c : file) out[n++] = c;
  for (uint_least32_t v : {line, column}) {
    out[n++] = ':';
    const size_t end = n + digits(v);
    for (size_t i = end; i-- > n; v /= 10) out[i] = char('0' + v % 10);
    n = end;
  }
  return out;
}

constexpr size_t place_size(std::string_view file, uint_least32_t line, uint_least32_t column) {
  return file.size() + 1 + digits(line) + 1 + digits(column);
}

// The place of a declaration whose location `Where::at` holds.
template <class Where>
struct PlaceOf {
  static constexpr std::source_location at = Where::at;
  static constexpr std::string_view file = source_path(at.file_name());
  static constexpr auto text =
      place_chars<place_size(file, at.line(), at.column())>(file, at.line(), at.column());
  static constexpr std::string_view value{text.data(), text.size()};
};

template <class T>
struct WireDeclaration {
  static constexpr std::source_location at = wire::place_of<T>();
};
// The place of the wire declaration of T.
template <class T>
using Place = PlaceOf<WireDeclaration<T>>;

}  // namespace vellumio::catalogue::wire_entry

// The entry of vellumio::<ns>::<Type>, named as the C++ type, its identity that of the qualified
// name: `constinit const NamedType Point = VELLUMIO_WIRE_ENTRY(geometry, Point, "");`
#define VELLUMIO_WIRE_ENTRY(ns, Type, documentation)      \
  ::vellumio::catalogue::wire_type<::vellumio::ns::Type>( \
      #Type, ::vellumio::catalogue::fnv1a64("vellumio::" #ns "::" #Type), documentation)

namespace vellumio::catalogue {

// The entry of a record declared with VELLUMIO_WIRE_RECORD, of an enumeration declared with
// VELLUMIO_WIRE_WORDS (carried as its word), or of a union declared with VELLUMIO_WIRE_TAGGED,
// VELLUMIO_WIRE_TAGGED_BY or VELLUMIO_WIRE_UNTAGGED_BY.
template <class T>
constexpr NamedType wire_type(std::string_view name, uint64_t identity,
                              std::string_view documentation) {
  if constexpr (std::is_enum_v<T>)
    return enumeration_type(name, identity, documentation, wire_entry::Place<T>::value,
                            wire_entry::Variants<T>::value);
  else if constexpr (wire::Tagged<T>)
    return enumeration_type(name, identity, documentation, wire_entry::Place<T>::value,
                            wire_entry::TaggedVariants<T>::value, Representation::Internal,
                            wire::tag_of<T>());
  else if constexpr (!wire_entry::tag_member<T>().empty())
    return enumeration_type(name, identity, documentation, wire_entry::Place<T>::value,
                            wire_entry::MemberTaggedVariants<T>::value, Representation::Internal,
                            wire_entry::tag_member<T>());
  else if constexpr (wire::Untagged<T>)
    return enumeration_type(name, identity, documentation, wire_entry::Place<T>::value,
                            wire_entry::UntaggedVariants<T>::value, Representation::Untagged);
  else
    return record_type(name, identity, documentation, wire_entry::Place<T>::value,
                       wire_entry::Fields<T>::value);
}

}  // namespace vellumio::catalogue
