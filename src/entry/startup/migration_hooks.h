// The production bodies of start-up's data migrations: the twelve marker-guarded ones, the
// people index rebuilt after the people migration's marker, and the marker-less cabinet and
// asset repairs. Each runs against the scope start-up resolves (the user_scope_dir hook).
#pragma once

#include "startup/hooks.h"

namespace vellumio::startup {

// Fills the migration slots of `hooks`.
void install_migration_hooks(StartupHooks& hooks);

}  // namespace vellumio::startup
