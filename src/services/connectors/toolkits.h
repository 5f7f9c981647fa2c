// The built-in table of connector toolkits whose tools the product's cloud runs for the user:
// which tools only read, what the grant amounts to in the user's words, what is never asked
// for, and the limits the user can switch. Constant data, shared without locking.
#pragma once

#include <span>
#include <string_view>

#include "connectors/tool_access.h"

namespace vellumio::connectors {

struct CapabilityDef {
  std::string_view label;
  // Upper-case words; a tool whose upper-cased slug contains one belongs to this capability.
  // Empty for the read capability.
  std::span<const std::string_view> keywords;
  ToolAccess access = ToolAccess::kRead;
};

struct ConnectorLimitDef {
  std::string_view key;  // stored in the settings and applied to tool calls
  std::string_view label;
  std::string_view description;
  bool default_enabled = false;
};

struct ToolkitDef {
  std::string_view slug;  // upper case; also the prefix of its tool slugs
  std::string_view display_name;
  std::span<const std::string_view> read_tools;
  std::span<const CapabilityDef> capabilities;  // the read capability first
  // The end of a sentence: lower-case start, no final stop.
  std::string_view never_granted;
  std::span<const ConnectorLimitDef> limits;
};

// Every toolkit, in the order wherever all are listed: GMAIL, OUTLOOK, NOTION, TAVILY.
std::span<const ToolkitDef> toolkit_catalog();

}  // namespace vellumio::connectors
