// The command catalogue: one descriptor per front-end command, in the program's fixed order,
// built once at start-up into a registry of the named types the commands carry.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "catalogue/model.h"
#include "catalogue/registry.h"

namespace vellumio::catalogue {

inline constexpr size_t kCommandCount = 408;
// Per-key setting commands that the settings pages need beyond the fixed order; they follow it.
inline constexpr size_t kSettingCommandCount = 11;

// A command's row of constant data. Commands whose handlers share a signature share the
// `signature` object; the rest of the row is per command.
struct Signature {
  bool is_async = false;
  CommandResult result;
};

struct CommandRow {
  std::string_view name;
  const Signature* signature = nullptr;
  std::span<const CommandParameter> parameters;
  std::span<const HandlerParameter> handler_parameters;
  std::string_view documentation;
};

// The rows in catalogue order; their count is kCommandCount.
std::span<const CommandRow> command_rows();

// The per-key setting commands after them; their count is kSettingCommandCount.
std::span<const CommandRow> setting_command_rows();

// The descriptor of one row: registers the named types its parameters and result mention.
CommandDescriptor describe_command(TypeRegistry& registry, const CommandRow& row);

// Every descriptor in catalogue order, the setting commands last. The list is allocated once at its
// final size; a second build into the same registry gives an equal list and leaves the registry
// unchanged.
std::vector<CommandDescriptor> build_command_metadata(TypeRegistry& registry);

bool operator==(const CommandDescriptor& a, const CommandDescriptor& b);

}  // namespace vellumio::catalogue
