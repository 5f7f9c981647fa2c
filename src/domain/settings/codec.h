// Internal to the settings area (includes nlohmann): how each value type of the settings is
// read from and written to JSON, and the one record engine that every settings record uses.
//
// A record is described by a table of FieldOps built from its X-macro field list. The engine
// reads the object form (keys in the parsed object's order, unknown keys skipped, required keys
// checked after the last entry), the positional array form and writes the object form with
// every key, so the field list is never repeated in code.
//
// Every codec also has `emit`, which appends the value's front-end JSON text to a buffer without
// building a JSON value: records as objects in declaration order, floats in their shortest text
// (null when not finite), enumerations as their wire names.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "settings/types.h"
#include "util/error.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::settings::codec {

using json::Json;

// ---- Error texts ----------------------------------------------------------------------------

// Names the offending value inside an error text: "null", "boolean `true`", "integer `5`",
// "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);
Error type_error(const Json& value, std::string_view expected);
Error value_error(const Json& value, std::string_view expected);
Error length_error(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

// ---- Value codecs ---------------------------------------------------------------------------

template <class T>
struct Codec;

template <>
struct Codec<bool> {
  static Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean"));
    return v.get<bool>();
  }
  static Json write(bool b) { return b; }
  static void emit(std::string& out, bool b) { out += b ? "true" : "false"; }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Json& v) {
    if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
    return v.get<std::string>();
  }
  static Json write(const std::string& s) { return s; }
  static void emit(std::string& out, const std::string& s) { json::append_quoted(out, s); }
};

// Unsigned integers: only a JSON integer in range; a number with a fraction or exponent is a
// float even when its value is whole (5.0).
template <class U>
concept UnsignedCount = std::unsigned_integral<U> && !std::same_as<U, bool>;

template <UnsignedCount U>
struct Codec<U> {
  static constexpr std::string_view kName = sizeof(U) == 4 ? "u32" : "u64";
  static Result<U> read(const Json& v) {
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > std::numeric_limits<U>::max()) return std::unexpected(value_error(v, kName));
      return static_cast<U>(n);
    }
    if (v.is_number_integer()) {  // signed storage: a value built in code, or a negative one
      auto n = v.get<std::int64_t>();
      if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max())
        return std::unexpected(value_error(v, kName));
      return static_cast<U>(n);
    }
    return std::unexpected(type_error(v, kName));
  }
  static Json write(U n) { return static_cast<std::uint64_t>(n); }
  static void emit(std::string& out, U n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
  }
};

// Floats take any JSON number. A 32-bit value is widened to 64 bits when written, so 0.8f is
// stored as 0.800000011920929 and reads back to the same 32-bit value.
template <std::floating_point F>
struct Codec<F> {
  static constexpr std::string_view kName = sizeof(F) == 4 ? "f32" : "f64";
  static Result<F> read(const Json& v) {
    if (!v.is_number()) return std::unexpected(type_error(v, kName));
    return static_cast<F>(v.get<double>());
  }
  static Json write(F f) { return static_cast<double>(f); }
  static void emit(std::string& out, F f) {
    if (std::isfinite(f))
      out += json::format_float(static_cast<double>(f));
    else
      out += "null";
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static Json write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : Json(nullptr); }
  static void emit(std::string& out, const std::optional<T>& o) {
    if (o)
      Codec<T>::emit(out, *o);
    else
      out += "null";
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(VL_TRY(Codec<T>::read(e)));
    return out;
  }
  static Json write(const std::vector<T>& list) {
    Json out = Json::array();
    for (const auto& e : list) out.push_back(Codec<T>::write(e));
    return out;
  }
  static void emit(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      Codec<T>::emit(out, list[i]);
    }
    out += ']';
  }
};

// Maps are written as JSON objects, whose keys the sorted Json type keeps in byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(type_error(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.items()) out.emplace(k, VL_TRY(Codec<T>::read(e)));
    return out;
  }
  static Json write(const std::map<std::string, T>& map) {
    Json out = Json::object();
    for (const auto& [k, e] : map) out[k] = Codec<T>::write(e);
    return out;
  }
  static void emit(std::string& out, const std::map<std::string, T>& map) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : map) {
      if (!first) out += ',';
      first = false;
      json::append_quoted(out, k);
      out += ':';
      Codec<T>::emit(out, e);
    }
    out += '}';
  }
};

template <class E>
concept SettingsEnum = std::is_enum_v<E> && requires {
  EnumInfo<E>::kNames;
};

// An enumeration is its bare name, or a one-key object whose value is null (accepted on read
// only); the name is matched exactly.
template <SettingsEnum E>
struct Codec<E> {
  static Result<E> read(const Json& v) {
    const Json* payload = nullptr;
    std::string name;
    if (v.is_string()) {
      name = v.get<std::string>();
    } else if (v.is_object()) {
      if (v.size() != 1) return std::unexpected(value_error(v, "map with a single key"));
      name = v.begin().key();
      payload = &v.begin().value();
    } else {
      return std::unexpected(type_error(v, "string or map"));
    }
    const auto& names = EnumInfo<E>::kNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != name) continue;
      if (payload && !payload->is_null()) return std::unexpected(type_error(*payload, "unit"));
      return static_cast<E>(i);
    }
    return std::unexpected(unknown_variant(name, names));
  }
  static Json write(E e) { return std::string(wire_name(e)); }
  static void emit(std::string& out, E e) { json::append_quoted(out, wire_name(e)); }
};

// Any letter case (full Unicode lower-casing) or 1..5; never the one-key object form.
template <>
struct Codec<LogLevel> {
  static Result<LogLevel> read(const Json& v);
  static Json write(LogLevel l) { return std::string(wire_name(l)); }
  static void emit(std::string& out, LogLevel l) { json::append_quoted(out, wire_name(l)); }
};

// ---- Records --------------------------------------------------------------------------------

template <class R>
struct FieldOps {
  std::string_view key;
  Missing missing;
  Status (*read)(const Json&, R&);
  Json (*write)(const R&);
  void (*emit)(std::string&, const R&);  // the front-end form
  void (*set_default)(R&);               // the table's default column
  void (*set_empty)(R&);
  bool (*is_finite)(const R&);  // false only for a float field holding NaN or an infinity
};

template <class R, class T, T R::*M>
Status read_member(const Json& v, R& r) {
  r.*M = VL_TRY(Codec<T>::read(v));
  return {};
}
template <class R, class T, T R::*M>
Json write_member(const R& r) {
  return Codec<T>::write(r.*M);
}
template <class R, class T, T R::*M>
void emit_member(std::string& out, const R& r) {
  Codec<T>::emit(out, r.*M);
}
template <class R, class T, T R::*M>
void empty_member(R& r) {
  r.*M = T{};
}
template <class R, class T, T R::*M>
bool finite_member(const R& r) {
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(r.*M);
  return true;
}

// One FieldOps from one row (key, type, default, missing) of a record's field table; expands
// where `Record` names the record type. The default expression becomes a lambda, so it is
// evaluated afresh each time a record is built.
#define VELLUMIO_SETTINGS_FIELD_OPS(key, type, value, missing_)                \
  ::vellumio::settings::codec::FieldOps<Record>{                               \
      #key,                                                                    \
      ::vellumio::settings::Missing::missing_,                                 \
      &::vellumio::settings::codec::read_member<Record, type, &Record::key>,   \
      &::vellumio::settings::codec::write_member<Record, type, &Record::key>,  \
      &::vellumio::settings::codec::emit_member<Record, type, &Record::key>,   \
      [](Record& r) { r.key = value; },                                        \
      &::vellumio::settings::codec::empty_member<Record, type, &Record::key>,  \
      &::vellumio::settings::codec::finite_member<Record, type, &Record::key>, \
  },

template <class R>
struct RecordSpec {
  std::string_view type_name;  // "ShortcutBinding": "struct ShortcutBinding" in errors
  std::span<const FieldOps<R>> fields;
  // The array form must hold at least this many elements; later ones may be left out.
  std::size_t min_array_length;
};

// The last field that the positional (array) form of R must reach; empty means the last
// required field. Records whose array form is longer specialise it.
template <class R>
inline constexpr std::string_view kLastPositionalField{};

// The shortest array a record may be given as; the fields after it may be left out.
template <class R>
std::size_t min_array_length(std::span<const FieldOps<R>> fields) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (kLastPositionalField<R>.empty() ? fields[i].missing == Missing::kRequired
                                        : fields[i].key == kLastPositionalField<R>)
      n = i + 1;
  }
  return n;
}

// Fills a field whose key was absent, noting its key in `absent` when given.
template <class R>
void fill_absent(const FieldOps<R>& f, R& r, std::vector<std::string_view>* absent) {
  if (f.missing == Missing::kEmpty)
    f.set_empty(r);
  else
    f.set_default(r);
  if (absent) absent->push_back(f.key);
}

// Reads a record; the first failure ends the read. `absent` (optional) receives the keys that
// took their value for when absent, in declaration order.
template <class R>
Result<R> read_record(const Json& v, const RecordSpec<R>& spec,
                      std::vector<std::string_view>* absent = nullptr) {
  const auto fields = spec.fields;
  R r{};
  if (v.is_object()) {
    // Parsed objects are sorted maps: a key can occur only once, so no duplicate check is
    // needed here (the strict parser refuses duplicate keys before this point).
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        seen[i] = true;
        VL_TRY(fields[i].read(value, r));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].missing == Missing::kRequired)
        return std::unexpected(missing_field(fields[i].key));
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i]) fill_absent(fields[i], r, absent);
    return r;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < v.size()) {
        VL_TRY(fields[i].read(v[i], r));
      } else if (i < spec.min_array_length) {
        return std::unexpected(length_error(
            v.size(), fmt::format("struct {} with {} elements", spec.type_name, fields.size())));
      } else {
        fill_absent(fields[i], r, absent);
      }
    }
    if (v.size() > fields.size())
      return std::unexpected(length_error(v.size(), "fewer elements in array"));
    return r;
  }
  return std::unexpected(type_error(v, fmt::format("struct {}", spec.type_name)));
}

// Reads an object field by field: a field whose value cannot be read (or a required field that
// is absent) takes its default and its key goes to `reset`, in declaration order; every other
// field keeps what it holds. Only a value that is not an object fails.
template <class R>
Result<R> read_record_salvaging(const Json& v, const RecordSpec<R>& spec,
                                std::vector<std::string_view>& reset) {
  if (!v.is_object())
    return std::unexpected(type_error(v, fmt::format("struct {}", spec.type_name)));
  const auto fields = spec.fields;
  R r{};
  for (const auto& f : fields) {
    auto it = v.find(std::string(f.key));
    if (it == v.end()) {
      if (f.missing == Missing::kRequired) {
        f.set_default(r);
        reset.push_back(f.key);
      } else {
        fill_absent(f, r, nullptr);
      }
      continue;
    }
    if (!f.read(*it, r)) {
      f.set_default(r);
      reset.push_back(f.key);
    }
  }
  return r;
}

// The object form with every key. A float field holding NaN or an infinity has no JSON form
// (null would make the whole stored record unreadable), so its default value is written instead.
template <class R>
Json write_record(const R& r, const RecordSpec<R>& spec) {
  Json out = Json::object();
  for (const auto& f : spec.fields) {
    if (f.is_finite(r)) {
      out[std::string(f.key)] = f.write(r);
      continue;
    }
    log::warn("[settings] {} has no finite value; writing its default", f.key);
    R fallback{};
    f.set_default(fallback);
    out[std::string(f.key)] = f.write(fallback);
  }
  return out;
}

// The front-end form: every key in declaration order, compact.
template <class R>
void emit_record(std::string& out, const R& r, const RecordSpec<R>& spec) {
  out += '{';
  bool first = true;
  for (const auto& f : spec.fields) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, f.key);
    out += ':';
    f.emit(out, r);
  }
  out += '}';
}

template <class R>
concept SettingsRecord = requires {
  R::kTypeName;
};

// The field table of a record, defined next to the record's readers (types.cpp,
// app_settings.cpp) with VELLUMIO_SETTINGS_RECORD_SPEC.
template <SettingsRecord R>
const RecordSpec<R>& record_spec();

#define VELLUMIO_SETTINGS_RECORD_SPEC(Type, FIELDS)                                              \
  template <>                                                                                    \
  const ::vellumio::settings::codec::RecordSpec<Type>& ::vellumio::settings::codec::record_spec< \
      Type>() {                                                                                  \
    using Record = Type;                                                                         \
    static const FieldOps<Record> fields[] = {FIELDS(VELLUMIO_SETTINGS_FIELD_OPS)};              \
    static const RecordSpec<Record> spec{Record::kTypeName, fields,                              \
                                         min_array_length<Record>(fields)};                      \
    return spec;                                                                                 \
  }

// Nested records go through their public readers, defined once in types.cpp.
template <SettingsRecord R>
struct Codec<R> {
  static Result<R> read(const Json& v) { return deserialize<R>(v); }
  static Json write(const R& r) { return serialize<R>(r); }
  static void emit(std::string& out, const R& r) { append_frontend_json<R>(out, r); }
};

}  // namespace vellumio::settings::codec
