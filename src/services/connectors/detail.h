// What a connector's grant amounts to in the user's words: the catalogue's capabilities of one
// toolkit, each with the tools of this account it covers and the routines that use them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/tool_access.h"
#include "connectors/toolkits.h"
#include "util/wire_record.h"

namespace vellumio::connectors {

struct ResolvedCapability {
  std::string label;
  ToolAccess access = ToolAccess::kRead;
  std::vector<std::string> tools;    // in the order of the account's tool list
  std::vector<std::string> used_by;  // routine display names, ascending by bytes, no repeats
  bool operator==(const ResolvedCapability&) const = default;
};
VELLUMIO_WIRE_RECORD(ResolvedCapability, label, access, tools, used_by)
VELLUMIO_WIRE_NOTES(ResolvedCapability,
                    {"tools",
                     " Tool slugs this covers. Not shown by default — the point of the panel is "
                     "that you do not have to read them — but they are what the label is derived "
                     "from, so they belong on the wire."},
                    {"used_by",
                     " Routines that name this capability's tools, by display name. Empty means "
                     "the grant exists but nothing is using it yet."})

// The label of the capability that gathers write tools no capability names.
inline constexpr std::string_view kOtherChangesLabel = "Other changes";

// What resolve_capabilities needs of a routine.
struct RoutineTools {
  std::string_view display_name;
  std::span<const std::string> tools;
};

// Each tool goes to the first capability (catalogue order) of its access whose keywords are
// none or occur in the upper-cased slug; write tools no capability takes go to "Other changes"
// (last). A routine uses a capability when one of its tools equals one of the capability's,
// ignoring ASCII case. Capabilities without tools are left out.
std::vector<ResolvedCapability> resolve_capabilities(const ToolkitDef& toolkit,
                                                     std::span<const std::string> tool_slugs,
                                                     std::span<const RoutineTools> routines);

}  // namespace vellumio::connectors
