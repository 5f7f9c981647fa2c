/*
 * Turns a toolkit's capability table and an account's tool slugs into labelled groups with the
 * routines that use them. Tools are placed first, then routines are matched against the filled
 * groups, and groups still empty are dropped last. It keeps no state and works only on its
 * arguments.
 */
#include "connectors/detail.h"

#include <algorithm>

#include "connectors/catalog.h"
#include "util/text.h"

namespace vellumio::connectors {

std::vector<ResolvedCapability> resolve_capabilities(const ToolkitDef& toolkit,
                                                     std::span<const std::string> tool_slugs,
                                                     std::span<const RoutineTools> routines) {
  std::vector<ResolvedCapability> out;
  for (const CapabilityDef& def : toolkit.capabilities)
    out.push_back({std::string(def.label), def.access, {}, {}});
  std::vector<std::string> leftovers;

  for (const std::string& slug : tool_slugs) {
    const ToolAccess access =
        connector_catalog_entry(toolkit.slug, slug) ? ToolAccess::kWrite : ToolAccess::kRead;
    const std::string upper = text::to_upper_full(slug);
    bool placed = false;
    // Position i means the same capability here and in `out`, because `out` was filled from this
    // list in the same order. Nothing may be inserted, sorted or erased in `out` before this loop
    // is done.
    for (size_t i = 0; i < toolkit.capabilities.size() && !placed; ++i) {
      const CapabilityDef& def = toolkit.capabilities[i];
      if (def.access != access) continue;
      const bool matches =
          def.keywords.empty() || std::ranges::any_of(def.keywords, [&](std::string_view k) {
            return upper.find(k) != std::string::npos;
          });
      if (!matches) continue;
      out[i].tools.push_back(slug);
      placed = true;
    }
    if (!placed) leftovers.push_back(slug);
  }
  if (!leftovers.empty())
    out.push_back({std::string(kOtherChangesLabel), ToolAccess::kWrite, std::move(leftovers), {}});

  for (ResolvedCapability& cap : out) {
    for (const RoutineTools& routine : routines) {
      const bool uses = std::ranges::any_of(routine.tools, [&](const std::string& tool) {
        return std::ranges::any_of(
            cap.tools, [&](const std::string& own) { return text::equals_ascii_ci(tool, own); });
      });
      if (uses) cap.used_by.emplace_back(routine.display_name);
    }
    // The sort has to come first: unique drops only neighbouring repeats, so two routines sharing
    // a display name end up as one entry.
    std::ranges::sort(cap.used_by);
    cap.used_by.erase(std::ranges::unique(cap.used_by).begin(), cap.used_by.end());
  }
  std::erase_if(out, [](const ResolvedCapability& cap) { return cap.tools.empty(); });
  return out;
}

}  // namespace vellumio::connectors
