// The dictation history: each finished dictation's audio as a 16 kHz PCM16 WAV in the user's
// "recordings" folder and one row of "history.db". Nothing is cached: every operation resolves
// the user's folder anew and opens its own connection, so a change of user is followed at
// once and SQLite's file locking orders concurrent writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/app_settings.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {
class Connection;
}

namespace vellumio::managers {

inline constexpr std::string_view kHistoryDbFileName = "history.db";
// The schema's first step exactly as earlier versions ran it (312 characters).
extern const std::string_view kHistoryCreateTable;
// The bookkeeping table of the desktop shell's SQL plugin in databases of earlier versions:
// one row per applied step, columns `version INTEGER` and `success BOOLEAN`.
inline constexpr std::string_view kLegacyMigrationTable = "_shell_sql_migrations";
inline constexpr uint32_t kHistorySchemaVersion = 3;

struct HistoryEntry {
  int64_t id = 0;
  std::string file_name;
  int64_t timestamp = 0;  // seconds since the Unix epoch
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
};
VELLUMIO_WIRE_RECORD(HistoryEntry, id, file_name, timestamp, saved, title, transcription_text,
                     post_processed_text, post_process_prompt)

// "%B %e, %Y - %l:%M%p" of the local time, with English month names whatever the locale;
// "Recording <ts>" when the time cannot be converted.
std::string history_title(int64_t timestamp);

// What the manager reaches outside itself.
struct HistoryDeps {
  std::function<Result<std::filesystem::path>()> scope;  // the per-user data root
  std::function<settings::AppSettings()> settings;
  std::function<void()> emit_updated;  // "history-updated" with a null payload
  std::function<int64_t()> now;        // seconds since the epoch; empty: the system clock
};

// Moves the dictation history made while signed out (`anon_root`: its "history.db" rows and
// the WAVs they name in "recordings") into the history of `user_root`, so that a dictation
// deleted after sign-in is gone from every database and its audio with it. Row by row: the WAV
// moves first (under a free name when the user has one of that name, the row and the
// dictation's session row following the new name), then the row is copied and removed from
// the anonymous database in one transaction over both files; a failure moves the WAV back and
// ends the run (the next sign-in or start tries again). Nothing happens, and nothing is created,
// when the anonymous scope has no "history.db". Gives the number of entries moved.
Result<size_t> adopt_anonymous_history(const std::filesystem::path& anon_root,
                                       const std::filesystem::path& user_root);

// adopt_anonymous_history for the signed-in user's scope (users/anon into users/<slug> of the
// application data folder); nothing while nobody is signed in. Logs its outcome; never fails.
void adopt_signed_out_history();

class HistoryManager {
 public:
  // Makes the recordings folder, logs "Initializing database at <path>" and opens the
  // database once (bringing its schema up to date). Error: the opening's.
  static Result<std::shared_ptr<HistoryManager>> create(HistoryDeps deps);
  explicit HistoryManager(HistoryDeps deps) : deps_(std::move(deps)) {}

  // The per-user data root, or "." after the warning "Failed to resolve app data dir: …".
  std::filesystem::path data_dir() const;
  // <data>/recordings, created when missing ("Failed to create recordings directory …").
  std::filesystem::path recordings_dir() const;
  std::filesystem::path db_path() const { return data_dir() / kHistoryDbFileName; }

  // A new connection with the schema brought up to date.
  Result<db::Connection> open_database() const;
  Status migrate(db::Connection& conn) const;

  // Writes the WAV and the row, prunes, emits "history-updated". Returns the file name used
  // (a second save within one second gets "-2", "-3", … before ".wav").
  Result<std::string> save_transcription(std::span<const float> samples, const std::string& text,
                                         std::optional<std::string> post_processed_text,
                                         std::optional<std::string> post_process_prompt);
  Status cleanup_old_entries();
  // Deletes the rows (with their dictations' session rows in "meetings.db", in one
  // transaction) and then their audio files; the number of files removed.
  Result<size_t> delete_entries(const std::vector<std::pair<int64_t, std::string>>& entries);
  Result<std::vector<HistoryEntry>> get_history_entries() const;
  Result<std::vector<HistoryEntry>> get_recent_entries(uint64_t limit) const;
  Result<std::optional<HistoryEntry>> get_latest_entry() const;
  Result<std::optional<HistoryEntry>> get_entry_by_id(int64_t id) const;
  // Error "Query returned no rows" for an unknown id.
  Status toggle_saved_status(int64_t id);
  // Deletes the row, its dictation's session row in "meetings.db" (in the same transaction)
  // and then its audio. Succeeds (and emits) also for an unknown id.
  Status delete_entry(int64_t id);

  // Gives every WAV of the recordings folder that no entry names (a history that was damaged
  // and set aside took their rows with it) an entry of its own, so that it can be played,
  // transcribed again or deleted like any other: its time from the "vellumio-<seconds>" name
  // (else the file's), its text from the dictation's session row in "meetings.db" when one
  // names the file (else empty), and marked saved, so that no retention rule deletes audio the
  // user never saw listed. Links and other non-files are passed over. The file names listed,
  // oldest first; emits "history-updated" when there are any.
  Result<std::vector<std::string>> list_unlisted_recordings();

 private:
  // The history rows of `entries` and the dictations' session rows that name them, in one
  // transaction over both databases.
  Status delete_rows(const std::vector<std::pair<int64_t, std::string>>& entries);
  int64_t now() const;
  settings::AppSettings settings() const;
  void emit_updated() const;
  Result<std::vector<HistoryEntry>> query(std::string_view sql, std::optional<int64_t> param) const;

  HistoryDeps deps_;
};

}  // namespace vellumio::managers
