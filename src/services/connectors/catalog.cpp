/*
 * Answers questions from the toolkit catalog: which toolkit a tool belongs to, whether the tool
 * reads or writes, and which limits are on for a toolkit. connector_tool_access finds the toolkit
 * by the tool's prefix and then lets connector_catalog_entry decide.
 */
#include "connectors/catalog.h"

#include <algorithm>

#include "util/text.h"

namespace vellumio::connectors {

const ToolkitDef* toolkit_catalog(std::string_view slug) {
  for (const auto& t : toolkit_catalog())
    if (t.slug == slug) return &t;
  return nullptr;
}

// The toolkit slug must be followed by "_": "ABC" matches "ABC_SEND" but not "ABCD_SEND" or "ABC"
// itself.
const ToolkitDef* toolkit_for_tool_slug(std::string_view tool_slug) {
  for (const auto& t : toolkit_catalog())
    if (tool_slug.size() > t.slug.size() && tool_slug.starts_with(t.slug) &&
        tool_slug[t.slug.size()] == '_')
      return &t;
  return nullptr;
}

// True means the tool counts as writing, which covers tools not listed in read_tools and those of
// an unknown toolkit.
bool connector_catalog_entry(std::string_view toolkit_slug, std::string_view tool_slug) {
  const ToolkitDef* t = toolkit_catalog(toolkit_slug);
  if (!t) return true;
  return std::ranges::find(t->read_tools, tool_slug) == t->read_tools.end();
}

std::vector<std::string> active_connector_limits(const settings::ConnectorLimits& limits,
                                                 std::string_view toolkit_slug) {
  std::string upper = text::to_upper_full(toolkit_slug);
  const ToolkitDef* t = toolkit_catalog(upper);
  if (!t) return {};
  auto overrides = limits.find(upper);
  std::vector<std::string> on;
  for (const auto& limit : t->limits) {
    // The catalog's default holds unless the overrides under the upper-case slug name this key.
    bool enabled = limit.default_enabled;
    if (overrides != limits.end()) {
      auto it = overrides->second.find(std::string(limit.key));
      if (it != overrides->second.end()) enabled = it->second;
    }
    if (enabled) on.emplace_back(limit.key);
  }
  return on;
}

std::optional<ToolAccess> connector_tool_access(std::string_view tool_slug) {
  const ToolkitDef* t = toolkit_for_tool_slug(tool_slug);
  if (!t) return std::nullopt;
  return connector_catalog_entry(t->slug, tool_slug) ? ToolAccess::kWrite : ToolAccess::kRead;
}

}  // namespace vellumio::connectors
