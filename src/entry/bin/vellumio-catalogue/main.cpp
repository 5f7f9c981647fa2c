// vellumio-catalogue: prints the command catalogue for outside checks and the front-end build.
//   commands    one command descriptor a line, in catalogue order
//   types       one named type a line, in the registry's key order (the commands', the events'
//               payloads' and the plugin commands' types)
//   typescript          the typed command object (frontend/src/gen/commands.ts)
//   typescript-types    the named types' declarations it imports (frontend/src/gen/types.ts)
//   typescript-events   the events' payloads by name (frontend/src/gen/events.ts)
//   typescript-plugins  the typed plugin object (frontend/src/gen/plugins.ts)
#include <cstdio>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "catalogue/events.h"
#include "catalogue/json_form.h"
#include "catalogue/typescript.h"

int main(int argc, char** argv) {
  using namespace vellumio::catalogue;
  std::string_view what = argc == 2 ? argv[1] : "";
  if (what != "commands" && what != "types" && what != "typescript" && what != "typescript-types" &&
      what != "typescript-events" && what != "typescript-plugins") {
    std::fprintf(stderr,
                 "usage: vellumio-catalogue commands|types|typescript|typescript-types|"
                 "typescript-events|typescript-plugins\n");
    return 2;
  }
  TypeRegistry registry;
  auto commands = build_command_metadata(registry);
  auto events = build_event_metadata(registry);
  auto plugins = build_plugin_metadata(registry);
  std::string out = what == "commands"             ? commands_lines(commands)
                    : what == "types"              ? types_lines(registry)
                    : what == "typescript-types"   ? typescript_types(registry)
                    : what == "typescript-events"  ? typescript_events(events, registry)
                    : what == "typescript-plugins" ? typescript_plugins(plugins, registry)
                                                   : typescript_bindings(commands, registry);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
