// Whether a tool call could change anything. The connector catalogue classifies its tools by
// it; the routines' claims and the agent's approvals decide by it.
#pragma once

#include <string_view>

namespace vellumio::connectors {

enum class ToolAccess { kRead, kWrite };

inline constexpr std::string_view tool_access_name(ToolAccess access) {
  return access == ToolAccess::kRead ? "read" : "write";
}

}  // namespace vellumio::connectors
