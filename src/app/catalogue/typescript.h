// The front-end's generated TypeScript, from the catalogue.
//
// typescript_types: one exported declaration per registry entry, in the registry's key order:
// a record as an interface (`?` on an optional field, `| null` on a nullable one, a flattened
// record's fields in its place), an external enumeration as a union of its variant names, an
// internal one as a union of object types told apart by the tag key. Doc texts become the
// declarations' doc comments.
//
// typescript_bindings: the typed command object, importing those declarations from "./types":
// one promise-returning method per command in catalogue order, named by the command's
// lowerCamelCase form, taking the front-end parameters positionally. Success-or-error commands
// yield {status:"ok",data} or, when the invocation is rejected with the command's text,
// {status:"error",error}; any other rejection (an error object of the front-end itself) passes
// on unchanged, as it does for value and no-result commands.
#pragma once

#include <span>
#include <string>

#include "catalogue/model.h"
#include "catalogue/registry.h"

namespace vellumio::catalogue {

std::string typescript_types(const TypeRegistry& registry);
std::string typescript_bindings(std::span<const CommandDescriptor> commands,
                                const TypeRegistry& registry);

}  // namespace vellumio::catalogue
