// The events the pages hear (and the few they send themselves), and the shell plugin commands
// they call, as the catalogue describes them: each event's name and the type of its payload, each
// plugin command's "plugin:<plugin>|<command>" key, its argument record and its answer. The
// front-end's generated event map and plugin object come from these (typescript.h), so that a
// page naming an event or a plugin command the catalogue does not know, or reading a payload
// the wrong way, fails its typecheck.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "catalogue/model.h"
#include "catalogue/registry.h"

namespace vellumio::catalogue {

// One event: its name on the wire and its payload's type (nothing: the payload is null).
struct EventRow {
  std::string_view name;
  TypeExpr payload;
  std::string_view documentation;
};

// The events in name order (bytewise); every name is one the shell accepts.
std::span<const EventRow> event_rows();

// The rows, their payloads' named types registered.
std::span<const EventRow> build_event_metadata(TypeRegistry& registry);

// One plugin command. `arguments`, when set, is the record whose fields are the argument
// object's keys; the answer is the plugin's value, and every refusal rejects the call.
struct PluginRow {
  std::string_view key;  // "plugin:opener|open_url"
  const NamedType* arguments = nullptr;
  TypeExpr answer;
  std::string_view documentation;
};

// The plugin commands the pages call, in key order (bytewise).
std::span<const PluginRow> plugin_rows();

// The rows, their argument records and answers' named types registered.
std::span<const PluginRow> build_plugin_metadata(TypeRegistry& registry);

// "plugin:clipboard-manager|write_text" -> "clipboardManagerWriteText": the method's name.
std::string plugin_method_name(std::string_view key);

}  // namespace vellumio::catalogue
