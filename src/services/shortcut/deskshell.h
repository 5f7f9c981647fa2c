// The "deskshell" shortcut backend: bindings registered with the shell's global-shortcut plugin
// (platform::GlobalShortcuts, managed state), each with a handler that forwards its presses
// and releases to handle_shortcut_event.
#pragma once

#include "shortcut/bindings.h"

namespace vellumio::shortcut {

// Validates (validate_shortcut), parses, refuses a shortcut the plugin holds already ("Shortcut
// '<text>' is already in use") and registers `binding.current_binding`. Each refusal is logged
// and answered as its text.
Status register_deskshell_shortcut(app::App& app, const ShortcutBinding& binding);
// Parses `binding.current_binding` again and unregisters it ("Failed to parse shortcut '…' for
// unregistration: …", "Failed to unregister shortcut '…': …").
Status unregister_deskshell_shortcut(app::App& app, const ShortcutBinding& binding);
// Registers every default binding except "cancel", with its stored combination when one is
// stored; unbound ones are skipped. Failures are logged; never fails.
void register_deskshell_shortcuts(app::App& app);

namespace deskshell {
// While a dictation records (the dictation actions run these as tasks when "deskshell" is
// stored): the stored "cancel" binding registered with the plugin, or unregistered again, so
// that its keys are free for other programs the rest of the time. Nothing without a "cancel"
// binding; a failed registration is logged "Failed to register cancel shortcut: <error>", a
// failed unregistration only by unregister_deskshell_shortcut.
void register_cancel_shortcut(app::App& app);
void unregister_cancel_shortcut(app::App& app);
}  // namespace deskshell

}  // namespace vellumio::shortcut
