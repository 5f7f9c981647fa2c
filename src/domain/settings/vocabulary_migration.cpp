#include "settings/vocabulary_migration.h"

#include "portable/portable.h"
#include "settings/store.h"
#include "util/log.h"
#include "vault/vocabulary.h"

namespace vellumio::settings {

void migrate_custom_words_to_vocabulary(
    SettingsStore& store, const std::function<Result<std::filesystem::path>()>& vault_root) {
  // One update from the read of the setting to its clearing: an error return leaves the record
  // as stored (the reasons are logged where they arise).
  size_t carried = 0;
  Status moved = store.update([&](AppSettings& settings) -> Status {
    if (settings.custom_words.empty()) return fail("no custom words");
    auto root = vault_root();
    if (!root) {
      log::warn("[vocabulary] cannot resolve vault root; deferring custom_words migration");
      return fail("no vault root");
    }
    // A file that exists but does not read would come back empty and be saved over: keep it
    // and the setting until the user repairs it.
    auto existing = vault::read_vocabulary(*root);
    if (!existing) {
      log::warn("[vocabulary] {}; leaving it and custom_words as they are until it is repaired",
                existing.error().message());
      return fail("unreadable vocabulary");
    }
    auto merged = vault::merge_vocabulary(*existing, settings.custom_words);
    if (auto st = vault::save_vocabulary(*root, merged); !st) {
      log::warn("[vocabulary] custom_words migration failed, keeping setting: {}",
                st.error().message());
      return st;
    }
    carried = settings.custom_words.size();
    settings.custom_words.clear();
    return {};
  });
  if (moved) log::info("[vocabulary] carried {} custom word(s) into .vocabulary.yml", carried);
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
