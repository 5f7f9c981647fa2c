// Internal to the settings commands (pulls in nlohmann through app/command.h): command
// arguments that carry a settings enumeration are read by the enumeration's own reader, so a
// command accepts exactly what the stored record accepts. The log level is the exception: the
// stored record reads older files leniently, while the command takes only the five lower-case
// names or the integers 1 (trace) to 5 (error).
#pragma once

#include <type_traits>

#include "app/command.h"
#include "settings/types.h"

namespace vellumio::app {

template <class E>
requires(std::is_enum_v<E>&& requires { settings::EnumInfo<E>::kNames; }) struct ArgCodec<E> {
  static Result<E> decode(const json::Json& v) { return settings::deserialize<E>(v); }
};

// A settings record argument is read as the stored record is: missing fields take their
// defaults, a field of the wrong type is refused.
template <>
struct ArgCodec<settings::EventFilters> {
  static Result<settings::EventFilters> decode(const json::Json& v) {
    return settings::deserialize<settings::EventFilters>(v);
  }
};

template <>
struct ArgCodec<settings::LogLevel> {
  static constexpr std::string_view kExpected = "a string or integer representing log level";
  static Result<settings::LogLevel> decode(const json::Json& v) {
    const auto& names = settings::EnumInfo<settings::LogLevel>::kNames;
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<settings::LogLevel>(i);
      return fail(detail::invalid_value(v, kExpected));
    }
    if (v.is_number_integer()) {  // signed or unsigned
      const bool small = !v.is_number_unsigned() || v.get<std::uint64_t>() <= names.size();
      const std::int64_t n = small ? v.get<std::int64_t>() : 0;
      if (n >= 1 && n <= static_cast<std::int64_t>(names.size()))
        return static_cast<settings::LogLevel>(n - 1);
      return fail(detail::invalid_value(v, kExpected));
    }
    return fail(detail::invalid_type(v, kExpected));
  }
};

}  // namespace vellumio::app
