/*
 * Registers two commands that answer with fixed values, and teaches the argument decoder to read a
 * browser from JSON. The browser check ignores which browser was named, but the argument is still
 * decoded first, so a bad name gives an error and not a status.
 */
#include "commands/companion/companion_commands.h"

#include <array>
#include <boost/pfr.hpp>
#include <string>

#include "actions/action_map.h"
#include "app/command.h"
#include "app/command_registry.h"
#include "util/json_fields.h"
#include "util/wire_json.h"

namespace vellumio::app {

// A browser as the front-end names it: one of the five names, or an object whose one key is
// that name (with a null value).
template <>
struct ArgCodec<actions::Browser> {
  static Result<actions::Browser> decode(const json::Json& v) {
    static constexpr auto kNames = wire::words_of<actions::Browser>();
    std::string name;
    if (v.is_string()) {
      name = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
      // The size test comes before begin() is dereferenced, which an empty object would not allow.
      // An object with two keys, or with a value other than null, is refused as the wrong type,
      // while a wrong name in either form reaches the unknown variant error below.
      name = v.begin().key();
    } else {
      return fail(detail::invalid_type(v, "enum Browser"));
    }
    auto browser = actions::browser_from_name(name);
    if (!browser) return fail(json::unknown_variant(name, kNames));
    return *browser;
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::companion {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(IntrospectCaps);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TabInfo);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CompanionContext);

void register_companion_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("companion_context", {},
                                 []() -> Result<CompanionContext> { return kCompanionContext; }));
  registry.add(app::sync_command("check_browser_automation", {"browser"},
                                 [](actions::Browser) -> Result<std::string> {
                                   return std::string(kAutomationNotDetermined);
                                 }));
}

}  // namespace vellumio::commands::companion
