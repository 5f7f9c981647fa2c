// Start-up step that moves the older per-installation `custom_words` setting into the vault's
// vocabulary file, so the words travel with the vault.
#pragma once

#include <filesystem>
#include <functional>

#include "util/error.h"

namespace vellumio::settings {

class SettingsStore;

// Merges `custom_words` into "<vault>/.vocabulary.yml" (file terms first, case-insensitive
// duplicates dropped) and then clears the setting. Nothing happens when the setting is empty.
// The setting stays, with a warning, when the vault root cannot be resolved, when the
// vocabulary file exists but cannot be read or parsed (it is left untouched until repaired),
// or when the save fails; the next start tries again.
void migrate_custom_words_to_vocabulary(
    SettingsStore& store, const std::function<Result<std::filesystem::path>()>& vault_root);

// The same on the process-wide settings store and the current user's vault.
void migrate_custom_words_to_vocabulary();

}  // namespace vellumio::settings
