/*
 * Moves the custom words from the settings into the vault's vocabulary, merging them with what is
 * there. The setting is cleared only after the vocabulary was saved, so each early return leaves
 * the words in the settings for a later call. The overload without parameters supplies the real
 * store and the active user's vault.
 */
#include "settings/vocabulary_migration.h"

#include "portable/portable.h"
#include "settings/store.h"
#include "util/log.h"
#include "vault/vocabulary.h"

namespace vellumio::settings {

void migrate_custom_words_to_vocabulary(
    SettingsStore& store, const std::function<Result<std::filesystem::path>()>& vault_root) {
  AppSettings settings = store.get_settings();
  // With nothing to carry, the vault root is not even resolved; this is also the normal end once
  // the words have moved.
  if (settings.custom_words.empty()) return;

  auto root = vault_root();
  if (!root) {
    log::warn("[vocabulary] cannot resolve vault root; deferring custom_words migration");
    return;
  }
  // A file that exists but does not read would come back empty and be saved over: keep it
  // and the setting until the user repairs it.
  auto existing = vault::read_vocabulary(*root);
  if (!existing) {
    log::warn("[vocabulary] {}; leaving it and custom_words as they are until it is repaired",
              existing.error().message());
    return;
  }
  auto merged = vault::merge_vocabulary(*existing, settings.custom_words);
  if (auto st = vault::save_vocabulary(*root, merged); !st) {
    log::warn("[vocabulary] custom_words migration failed, keeping setting: {}",
              st.error().message());
    return;
  }
  // Counted before the clear, which would make it 0. It is the number of words in the setting, not
  // of entries the merge added.
  const size_t carried = settings.custom_words.size();
  settings.custom_words.clear();
  store.write_settings(std::move(settings));
  log::info("[vocabulary] carried {} custom word(s) into .vocabulary.yml", carried);
}

void migrate_custom_words_to_vocabulary() {
  auto store = open_settings_store();
  if (!store) {
    log::warn("[vocabulary] settings unavailable; deferring custom_words migration: {}",
              store.error().message());
    return;
  }
  migrate_custom_words_to_vocabulary(**store, []() -> Result<std::filesystem::path> {
    auto scope = portable::user_scope_dir();
    if (!scope) return std::unexpected(std::move(scope.error()));
    return *scope / "vault";
  });
}

}  // namespace vellumio::settings
