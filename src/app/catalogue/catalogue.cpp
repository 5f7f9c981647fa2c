/*
 * Turns the constant command rows into descriptors and registers the types they mention.
 * build_command_metadata walks the fixed rows, then the setting rows, and hands each to
 * describe_command, which passes the parameter types and then the result types to the caller's
 * registry. The equality operators allow two builds to be compared by value.
 */
#include "catalogue/catalogue.h"

#include <algorithm>

namespace vellumio::catalogue {

CommandDescriptor describe_command(TypeRegistry& registry, const CommandRow& row) {
  for (const auto& p : row.parameters) describe_type(registry, p.type);
  const CommandResult& result = row.signature->result;
  if (result.kind != ResultKind::None) describe_type(registry, result.ok);
  // A Value row such as get_telemetry_mode fills ok but no err, and a None row such as
  // cancel_operation fills neither, so describing err for them would register an unset type.
  if (result.kind == ResultKind::SuccessOrError) describe_type(registry, result.err);
  return CommandDescriptor{row.signature->is_async, row.name,     row.parameters,        result,
                           row.documentation,       std::nullopt, row.handler_parameters};
}

std::vector<CommandDescriptor> build_command_metadata(TypeRegistry& registry) {
  auto rows = command_rows();
  std::vector<CommandDescriptor> out;
  out.reserve(kCommandCount + kSettingCommandCount);
  for (const auto& row : rows) out.push_back(describe_command(registry, row));
  for (const auto& row : setting_command_rows()) out.push_back(describe_command(registry, row));
  return out;
}

bool operator==(const CommandResult& a, const CommandResult& b) {
  return a.kind == b.kind && a.ok == b.ok && a.err == b.err;
}

// handler_parameters takes no part, so descriptors that differ only there compare equal.
bool operator==(const CommandDescriptor& a, const CommandDescriptor& b) {
  return a.is_async == b.is_async && a.name == b.name &&
         std::ranges::equal(
             a.parameters, b.parameters,
             [](const auto& x, const auto& y) { return x.name == y.name && x.type == y.type; }) &&
         a.result == b.result && a.documentation == b.documentation &&
         a.deprecation == b.deprecation;
}

}  // namespace vellumio::catalogue
