// The JSON encoder of the records declared with VELLUMIO_WIRE_RECORD (util/wire_record.h):
// every listed member under its name, in the listed order; an empty optional as null, an
// enumeration as its word, a 32-bit float as its shortest decimal, a nested record as its
// object. For the .cpp files that write them.
#pragma once

#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"

namespace vellumio::wire {

namespace detail {

template <class J, class V>
void put_value(J& slot, const V& value) {
  if constexpr (Worded<V>)
    slot = word_of(value);
  else
    slot = value;  // a nested record or a list of them through its own encoder
}

// A 32-bit float as the shortest decimal that reads back as the same float (0.6f as 0.6, not
// as the 0.6000000238418579 of its widened double).
template <class J>
void put_value(J& slot, float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double shortest = value;
  std::from_chars(text, written.ptr, shortest);
  slot = shortest;
}

template <class J, class V>
void put_value(J& slot, const std::optional<V>& value) {
  if (value)
    put_value(slot, *value);
  else
    slot = nullptr;
}

}  // namespace detail

// The record's JSON object: every described member under its key, in the listed order (a json::Json
// keeps its keys sorted by name instead), except an empty one declared left out when empty and
// a flattened record, whose own keys stand in its place.
template <class J, class T>
void encode(J& j, const T& value) {
  j = J::object();
  boost::mp11::mp_for_each<members_of<T>>([&](auto member) {
    const auto& field = value.*member.pointer;
    using V = std::remove_cvref_t<decltype(field)>;
    if constexpr (requires { field.has_value(); })
      if (!field.has_value() && omits_empty<T>(member.name)) return;
    if constexpr (Record<V>)
      if (flattens<T>(member.name)) {
        J inner;
        encode(inner, field);
        for (auto& entry : inner.items()) j[entry.key()] = std::move(entry.value());
        return;
      }
    detail::put_value(j[std::string(key_of<T>(member.name))], field);
  });
}

// The union's JSON object: the alternative's word under the tag, then the alternative's keys.
template <class J, class U>
void encode_tagged(J& j, const U& value) {
  const auto& alternatives = wire_union(value);
  j = J::object();
  j[std::string(tag_of<U>())] = alternatives_of<U>()[alternatives.index()];
  std::visit(
      [&](const auto& alternative) {
        J inner;
        encode(inner, alternative);
        for (auto& entry : inner.items()) j[entry.key()] = std::move(entry.value());
      },
      alternatives);
}

template <class T>
requires Record<T> json::OrderedJson to_ordered_json(const T& value) {
  json::OrderedJson o;
  encode(o, value);
  return o;
}

// The record's compact JSON text, written by json::dump: numbers in its forms, a non-finite
// float as null, a byte that is not part of UTF-8 as U+FFFD.
template <class T>
requires Record<T> std::string dump(const T& value) { return json::dump(to_ordered_json(value)); }

// The same text, where a failure of the JSON library fails "serializing <what>: <reason>".
template <class T>
requires Record<T> Result<std::string> to_json_text(const T& value, std::string_view what) {
  try {
    return dump(value);
  } catch (const std::exception& e) {
    return fail("serializing {}: {}", what, e.what());
  }
}

}  // namespace vellumio::wire
