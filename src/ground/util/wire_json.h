// The JSON encoder of the records declared with VELLUMIO_WIRE_RECORD (util/wire_record.h):
// every listed member under its name, in the listed order; an empty optional as null, an
// enumeration as its word, a nested record as its object. For the .cpp files that write them.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"

namespace vellumio::wire {

template <class T>
  requires Record<T>
json::OrderedJson to_ordered_json(const T& value);

namespace detail {

template <class V>
void put_value(json::OrderedJson& slot, const V& value);

template <class V>
void put_value(json::OrderedJson& slot, const std::optional<V>& value) {
  if (value)
    put_value(slot, *value);
  else
    slot = nullptr;
}

template <class V>
void put_value(json::OrderedJson& slot, const V& value) {
  if constexpr (Worded<V>)
    slot = word_of(value);
  else if constexpr (Record<V>)
    slot = to_ordered_json(value);
  else
    slot = value;
}

}  // namespace detail

// The record's JSON object: every described member as a key, in the listed order.
template <class T>
  requires Record<T>
json::OrderedJson to_ordered_json(const T& value) {
  json::OrderedJson o = json::OrderedJson::object();
  boost::mp11::mp_for_each<members_of<T>>(
      [&](auto member) { detail::put_value(o[member.name], value.*member.pointer); });
  return o;
}

// The record's compact JSON text; text that is not UTF-8 cannot be a JSON string and fails
// "serializing <what>: <reason>".
template <class T>
  requires Record<T>
Result<std::string> to_json_text(const T& value, std::string_view what) {
  try {
    return json::dump(to_ordered_json(value));
  } catch (const std::exception& e) {
    return fail("serializing {}: {}", what, e.what());
  }
}

}  // namespace vellumio::wire
