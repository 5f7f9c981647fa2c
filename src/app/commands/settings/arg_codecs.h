// Internal to the settings commands (pulls in nlohmann through app/command.h): command
// arguments that carry a settings enumeration are read by the enumeration's own reader, so a
// command accepts exactly what the stored record accepts (LogLevel's lenient forms included).
#pragma once

#include <type_traits>

#include "app/command.h"
#include "settings/types.h"

namespace vellumio::app {

template <class E>
requires(std::is_enum_v<E>&& requires { settings::EnumInfo<E>::kNames; }) struct ArgCodec<E> {
  static Result<E> decode(const json::Json& v) { return settings::deserialize<E>(v); }
};

}  // namespace vellumio::app
