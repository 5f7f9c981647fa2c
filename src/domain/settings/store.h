// The settings store: the key-value file "settings_store.json" that holds the whole settings
// record under the key "settings", and the reads and writes of that record.
//
// File format (written by KvStore): one JSON object, keys sorted, each member on its own line
// indented two spaces per level, "key": value, [] and {} for empty containers, non-ASCII as
// UTF-8, no line break after the final brace. Members other than "settings" are kept unchanged
// across rewrites. The record's stored form is encode_settings() with every API key written as
// empty text: the keys live in the credential store (platform::SecretStore), one entry per
// secret field and provider id.
//
// Reading settings never fails and never loses data silently: a file that does not parse and a
// "settings" value that does not decode are copied beside the file
// ("settings_store.json.bak-<UTC time>") with a warning before the defaults replace them.
#pragma once

#include <chrono>
#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/json.h"

namespace vellumio::platform {
class SecretStore;
}

namespace vellumio::settings {

inline constexpr std::string_view kStoreFileName = "settings_store.json";
inline constexpr std::string_view kSettingsKey = "settings";
// Where no Secret Service runs, the API keys go to this owner-only file beside the store file.
inline constexpr std::string_view kSecretsFileName = "settings_secrets.json";
inline constexpr std::chrono::milliseconds kSaveDelay{100};

// Slot names of the secret fields in the credential store: "<field>/<provider id>" for the two
// key maps, the bare field name for `embedding_api_key`.
std::string secret_slot(std::string_view field, std::string_view provider_id = {});

// The desktop shell's key-value store: a JSON object file read once, held in memory, and
// written whole `save_delay` after the last change (a burst of sets gives one write).
// Thread-safe: one lock guards the map for a single get or set and while serialising.
class KvStore {
 public:
  struct Options {
    std::chrono::milliseconds save_delay = kSaveDelay;
    const Clock* clock = nullptr;  // null: the system clock
    // When false no thread is started: the owner calls save_if_due() (tests, virtual time).
    bool background_save = true;
    // Reads the file at open; null: read_file_if_exists (tests make a read fail, as root
    // reads every file).
    std::function<Result<std::optional<std::string>>(const std::filesystem::path&)> read;
  };

  // Reads `file`. A missing file gives an empty store. A file that cannot be read or is not a
  // JSON object also gives an empty store, after a warning, with the file moved aside to
  // "<file>.bak-<UTC time>" (a damaged one's bytes copied there when it cannot be moved); a
  // file that can be neither read nor moved is never written over.
  explicit KvStore(std::filesystem::path file, Options options);
  explicit KvStore(std::filesystem::path file) : KvStore(std::move(file), Options{}) {}
  // Writes pending changes (errors ignored) and stops the save thread.
  ~KvStore();
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  // The process-wide store of `file`: the first open reads the file, later opens of the same
  // path share that store.
  static std::shared_ptr<KvStore> open(const std::filesystem::path& file);
  // Writes every open process-wide store that has unsaved changes; for an orderly exit.
  static void save_all();

  const std::filesystem::path& file() const;
  // A copy of the value under `key`.
  std::optional<json::Json> get(std::string_view key) const;
  // Replaces the value, visible at once to every get, and schedules the file write.
  void set(std::string_view key, json::Json value);
  // The same for a record whose members keep their order in the file (get still answers the
  // value with sorted keys). Values read from the file keep the file's member order until they
  // are replaced.
  void set_ordered(std::string_view key, const json::OrderedJson& value);
  // Deletes the key (nothing to delete is no change) and schedules the file write.
  void remove(std::string_view key);
  // Every key with its value (a JSON object).
  json::Json snapshot() const;
  // Deletes every key and schedules the file write (an empty store is no change).
  void clear();
  // Reads the file again, dropping changes not written yet; a missing file gives an empty
  // store, a file that cannot be read or is not a JSON object is an error and changes nothing.
  Status reload();

  // Writes the whole store now when it has unsaved changes.
  Status save();
  // Writes when the delay after the last set has passed; true when it wrote.
  bool save_if_due();
  // Number of file writes made so far.
  int saves() const;

  // What the first read of the file found wrong, when it started from an empty store for that
  // reason: why, and where the file's bytes were kept (nothing when they could not be).
  struct Damage {
    std::string cause;
    std::optional<std::filesystem::path> kept_as;
  };
  const std::optional<Damage>& damage_at_open() const;

  // Copies the file as it is on disk (or, when there is no file, the store's content) to
  // "<file>.bak-<UTC time>"; gives the copy's path.
  // With `scrub`, the copy is of the store's contents after `scrub` ran on them, when it
  // changed anything (else as above). Copies are readable by their owner only.
  Result<std::filesystem::path> back_up(
      const std::function<void(json::Json& data)>& scrub = {}) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The settings record in one store, with its API keys in a credential store.
//
// Secret fields are cached per process: each credential-store entry is read once and written
// only when its value changes, by the store's own writer thread, so that no settings change
// waits on a credential store that prompts or does not answer; until the write is done the
// record carries the new value and the file keeps what it held. An entry that could not be read is
// "unknown": the record then carries the file's text for it, and an empty value is never taken as
// the user clearing a key the store could not show. A key is removed from the credential store only
// when a record that held it (as read or written in this process) is stored with it empty.
class SettingsStore {
 public:
  SettingsStore(std::shared_ptr<KvStore> kv, std::shared_ptr<platform::SecretStore> secrets);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The current record: stored defaults when there is none (or it does not decode), secrets
  // filled in from the credential store, both migrations applied and stored when they changed
  // something. Never fails.
  AppSettings get_settings();
  // Stores the whole record as "settings" (secrets into the credential store). No read, no
  // merge, no migration.
  void write_settings(AppSettings settings);
  // get_settings plus the shortcut start-up extras: a warning for an undecodable record,
  // every missing default binding added, and a notice when no meeting model is set.
  AppSettings load_or_create_settings();

  // One change of the stored record: reads it (as get_settings), lets `change` edit it and
  // stores the whole record when `change` succeeds; an error leaves the store unwritten and is
  // passed on. The store's update lock is held from the read to the write, so two updates of
  // different fields never lose either change. `change` must not call back into this store.
  Status update(const std::function<Status(AppSettings&)>& change);

  // The stored form of `settings` (AppSettings::to_value): saves every changed secret into the
  // credential store and writes the secret fields as empty text. A non-finite float is stored
  // as its default, with a warning.
  json::Json to_value(const AppSettings& settings);

  // Waits until every API key change made so far is in the credential store (or was given
  // up, with a notice); false when `timeout` passed first. Changes are written by the store's
  // own writer thread, never by the command that made them.
  bool flush_secrets(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  KvStore& kv();
  // The credential store the API keys live in.
  const std::shared_ptr<platform::SecretStore>& secrets() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "settings_store.json" in the application data folder (the portable data folder in portable
// mode).
Result<std::filesystem::path> settings_store_path();

// The process-wide settings store, opened by the first call: the file at
// settings_store_path(), the Secret Service or the secrets file beside the store file.
Result<SettingsStore*> open_settings_store();

// Waits (up to 10 s) for the process-wide store's API key writes still under way; nothing
// when no store was opened. For an orderly exit, before KvStore::save_all.
void flush_secrets_at_exit();

// The process-wide operations. A store that cannot be opened (the application data folder
// cannot be determined) is unrecoverable: "Failed to initialize store: <cause>" is logged and
// written to standard error and the process aborts.
AppSettings get_settings();
// The stored page theme ("" for the default), read from the settings file alone: it opens no
// secret store, so that the main window can be made with the theme's background before the
// first full read of the settings.
std::string stored_app_theme();
void write_settings(AppSettings settings);
AppSettings load_or_create_settings();

// Every read-change-write of the record goes through here (commands, start-up steps, other
// areas): SettingsStore::update on the process-wide store. `change` returns Status (an error
// leaves the store unwritten and is returned) or nothing (the change always applies).
Status update_settings(const std::function<Status(AppSettings&)>& change);
template <class F>
requires std::invocable<F&, AppSettings&>
auto update(F&& change) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, AppSettings&>>) {
    (void)update_settings([&](AppSettings& s) -> Status {
      change(s);
      return {};
    });
  } else {
    return update_settings([&](AppSettings& s) -> Status { return change(s); });
  }
}

// The credential store of the process-wide settings store (the Secret Service, else the
// owner-only secrets file), shared by every area that keeps a secret.
std::shared_ptr<platform::SecretStore> credential_store();

// Tests put a store of their own in place of the process-wide one (null restores it).
void use_settings_store(SettingsStore* store);

}  // namespace vellumio::settings
