// The catalogue's JSON form, fixed for outside checks: scalars as their names, {"optional":T},
// {"list":T}, {"map":[K,V]}, {"tuple":[...]}, {"ref":"Name","identity":N}, {"record":{...}},
// {"enum":{...}}; results {"kind":"none"}, {"kind":"value","type":T},
// {"kind":"success_or_error","ok":T,"err":"text"}.
#pragma once

#include <string>

#include "catalogue/model.h"
#include "catalogue/registry.h"
#include "util/json.h"

namespace vellumio::catalogue {

json::OrderedJson to_json(const TypeExpr& type);
json::OrderedJson to_json(const CommandResult& result);
// {"is_async","name","parameters":[{"name","type"}],"result","documentation"}
json::OrderedJson to_json(const CommandDescriptor& command);
// {"name","identity","documentation","deprecation","declared_at","shape":{"record":{...}} |
// {"enum":{...}}}; a record or enumeration body holds its "name" and "generics", fields and
// variants their "deprecation", variants their "skip" flag and their named fields under "fields" or
// the types of unnamed ones under "unnamed".
json::OrderedJson to_json(const NamedTypeDescription& type);

// What vellumio-catalogue prints: one JSON document a line.
std::string commands_lines(std::span<const CommandDescriptor> commands);
std::string types_lines(const TypeRegistry& registry);

}  // namespace vellumio::catalogue
