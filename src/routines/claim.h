// Routine run records. So far only the access class a run's trace gives each tool step.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "util/error.h"

namespace vellumio::routines {

// Whether a tool call could change anything: "read" or "write".
enum class ToolAccess { kRead, kWrite };

inline constexpr std::string_view tool_access_name(ToolAccess access) {
  return access == ToolAccess::kRead ? "read" : "write";
}
// "read" or "write"; any other text is "unknown variant `<text>`, expected `read` or `write`",
// any other value an invalid-type error.
Result<ToolAccess> read_tool_access(const nlohmann::json& value);

}  // namespace vellumio::routines
