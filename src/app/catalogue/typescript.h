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
// {status:"error",error}; an error object of the front-end itself passes on unchanged, any other
// rejected value becomes the error as its JSON text. Value and no-result commands return the
// result itself and pass every rejection on; `nonWrappingCommands` lists their names.
#pragma once

#include <span>
#include <string>

#include "catalogue/events.h"
#include "catalogue/model.h"
#include "catalogue/registry.h"

namespace vellumio::catalogue {

std::string typescript_types(const TypeRegistry& registry);
std::string typescript_bindings(std::span<const CommandDescriptor> commands,
                                const TypeRegistry& registry);

// frontend/src/gen/events.ts: `EventPayloads`, the payload's type under each event name, and
// `EventName`, their union; the payloads' named types imported from "./types".
std::string typescript_events(std::span<const EventRow> events, const TypeRegistry& registry);

// frontend/src/gen/plugins.ts: `makePlugins(invoke)`, one promise-returning method per plugin
// command in key order, named by plugin_method_name and taking the argument record.
std::string typescript_plugins(std::span<const PluginRow> plugins, const TypeRegistry& registry);

}  // namespace vellumio::catalogue
