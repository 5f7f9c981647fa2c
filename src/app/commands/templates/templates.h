// Front-end commands over the processing templates and the meeting template bundles of the
// vault's ".templates" folder.
#pragma once

#include "vault/templates/template.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// list_processing_templates, get_processing_template, save_processing_template,
// delete_processing_template, reset_builtin_template, list_meeting_template_bundles,
// save_meeting_template_bundle, delete_meeting_template_bundle: all synchronous. `scope`
// resolves the per-user data folder; empty means portable::user_scope_dir.
void register_template_commands(app::CommandRegistry& registry, vault::ScopeResolver scope = {});

}  // namespace vellumio::commands
