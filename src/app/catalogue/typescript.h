// The front-end's typed command object, generated from the catalogue: one promise-returning
// method per command in catalogue order, named by the command's lowerCamelCase form, taking the
// front-end parameters positionally. Success-or-error commands yield {status:"ok",data} or, when
// the invocation is rejected with the command's text, {status:"error",error}; any other
// rejection (an error object of the front-end itself) passes on unchanged, as it does for value
// and no-result commands.
#pragma once

#include <span>
#include <string>

#include "catalogue/model.h"
#include "catalogue/registry.h"

namespace vellumio::catalogue {

// TypeScript source: the registry's types as declarations, then `makeCommands(invoke)`.
std::string typescript_bindings(std::span<const CommandDescriptor> commands,
                                const TypeRegistry& registry);

}  // namespace vellumio::catalogue
