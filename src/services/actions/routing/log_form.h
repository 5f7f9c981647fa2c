// How the dictation log lines print an optional text: Some("x") with the text quoted and
// escaped, or None.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "util/text.h"

namespace vellumio::actions {

inline std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", text::debug_quoted(*value)) : std::string("None");
}

}  // namespace vellumio::actions
