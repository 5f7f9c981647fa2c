// Whether a tool call could change anything. The connector catalogue classifies its tools by
// it; the routines' claims and the agent's approvals decide by it.
#pragma once

#include <string_view>

#include "util/wire_record.h"

namespace vellumio::connectors {

enum class ToolAccess { kRead, kWrite };
VELLUMIO_WIRE_WORDS(ToolAccess, "read", "write")

inline constexpr std::string_view tool_access_name(ToolAccess access) {
  return wire::word_of(access);
}

}  // namespace vellumio::connectors
