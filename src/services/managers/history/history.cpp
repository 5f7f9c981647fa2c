/*
 * Keeps dictations as WAV files in a "recordings" folder and their texts as rows of an SQLite
 * database. Connections are opened per operation, and opening also migrates, so statements meet
 * the current schema. Saving writes the audio, then the row, then prunes; deleting removes rows in
 * one transaction, then the files. A dictation's session rows in the neighbouring meetings
 * database are deleted along with its history row. Two further paths bring in what is left
 * outside: files without a row get one, and signed-out history moves to the signed-in user.
 */
#include "managers/history/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/pfr.hpp>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "portable/portable.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::history"};

// The columns entry_from_row looks up by name; a query that leaves one out fails at its first row.
constexpr std::string_view kEntryColumns =
    "id, file_name, timestamp, saved, title, transcription_text, post_processed_text, "
    "post_process_prompt";

// Index i takes the schema from version i + 1 to i + 2. Databases record only how many steps they
// have had, so new steps go at the end; reordering these would skip one or run one twice.
constexpr std::array<std::string_view, 2> kLaterSteps = {
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
};

// Indexed by tm_mon, which counts from 0.
constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};

// Columns are found by name, so their order in the query does not matter. Types are checked
// strictly: a wrong type is an error, not a conversion, and NULL passes only for the two
// post-processing columns.
Result<HistoryEntry> entry_from_row(const db::Statement& st) {
  HistoryEntry e;
  auto col = [&](std::string_view name) -> Result<int> {
    const int i = st.column_index(name);
    if (i < 0) return fail("Invalid column name: {}", name);
    return i;
  };
  auto integer = [&](std::string_view name) -> Result<int64_t> {
    const int i = VL_TRY(col(name));
    if (st.column_type(i) != db::ColumnType::kInteger)
      return fail("Invalid column type {} at index: {}, name: {}",
                  db::column_type_name(st.column_type(i)), i, name);
    return st.column_int64(i);
  };
  auto text = [&](std::string_view name) -> Result<std::optional<std::string>> {
    const int i = VL_TRY(col(name));
    if (st.column_type(i) == db::ColumnType::kNull) return std::nullopt;
    if (st.column_type(i) != db::ColumnType::kText)
      return fail("Invalid column type {} at index: {}, name: {}",
                  db::column_type_name(st.column_type(i)), i, name);
    return st.column_text(i);
  };
  auto required = [&](std::string_view name) -> Result<std::string> {
    auto v = VL_TRY(text(name));
    if (!v) return fail("Invalid column type Null at index: {}, name: {}", VL_TRY(col(name)), name);
    return *v;
  };
  e.id = VL_TRY(integer("id"));
  e.file_name = VL_TRY(required("file_name"));
  e.timestamp = VL_TRY(integer("timestamp"));
  e.saved = VL_TRY(integer("saved")) != 0;
  e.title = VL_TRY(required("title"));
  e.transcription_text = VL_TRY(required("transcription_text"));
  e.post_processed_text = VL_TRY(text("post_processed_text"));
  e.post_process_prompt = VL_TRY(text("post_process_prompt"));
  return e;
}

// Pruning counts and logs each removal; a single delete words its failure its own way.
void remove_audio(const fs::path& dir, const std::string& name, bool pruning, size_t* removed) {
  const fs::path p = dir / name;
  std::error_code ec;
  // A file that is already gone ends the matter without a log line, and it is not counted.
  if (!fs::exists(p, ec)) return;
  if (fs::remove(p, ec)) {
    if (pruning) log::debug(kTarget, "Deleted old WAV file: {}", name);
    if (removed) ++*removed;
  } else if (pruning) {
    log::error(kTarget, "Failed to delete WAV file {}: {}", name, ec.message());
  } else {
    log::error(kTarget, "Failed to delete audio file {}: {}", name, ec.message());
  }
}

// A dictation is also a session row of "meetings.db" beside the history (with its artifacts);
// it names the history's audio file in its metadata. Rows saved before they named it are
// found by their text and time: the same raw text, ended within a minute of the history row.
constexpr std::string_view kDictationRows =
    "SELECT id FROM meetings.sessions WHERE kind = 'dictation' AND ("
    "(CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.history_file_name') END) = ?1 "
    "OR ((CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.history_file_name') END) "
    "IS NULL AND (CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.raw_text') END) "
    "= ?2 AND abs(CAST(strftime('%s', ended_at) AS INTEGER) - ?3) <= 60))";

// Opens the meetings database beside the history on `conn` as "meetings", when it exists and
// holds sessions; false otherwise (nothing to delete there).
Result<bool> attach_meetings(db::Connection& conn, const fs::path& data_dir) {
  const fs::path path = data_dir / db::kMeetingsDbFileName;
  std::error_code ec;
  // Checked first because ATTACH can create a missing database file, which would leave an empty
  // meetings database behind.
  if (!fs::is_regular_file(path, ec)) return false;
  VL_TRY(conn.execute("ATTACH DATABASE ?1 AS meetings", path.string()));
  auto st = VL_TRY(conn.prepare(
      "SELECT COUNT(*) FROM meetings.sqlite_master WHERE type = 'table' AND name IN ('sessions', "
      "'session_artifacts')"));
  // Both tables must exist, since the deletions below name both.
  return VL_TRY(st.step()) && st.column_int64(0) == 2;
}

// Deletes the history row `id` and, when `meetings` is attached, its dictation's session rows.
Status delete_history_row(db::Connection& conn, bool meetings, int64_t id) {
  // The session rows are matched by the history row's file name, text and time, so they have to go
  // before that row does. The caller supplies the transaction that holds the deletions together.
  if (meetings) {
    auto entry =
        VL_TRY(conn.prepare("SELECT file_name, transcription_text, timestamp FROM "
                            "transcription_history WHERE id = ?1"));
    VL_TRY(entry.bind(1, id));
    if (VL_TRY(entry.step())) {
      const std::string name = entry.column_text(0);
      const std::string text = entry.column_text(1);
      const int64_t ts = entry.column_int64(2);
      // Artifacts go before sessions: the subquery finds them through the session rows, which the
      // next statement deletes.
      VL_TRY(conn.execute(fmt::format("DELETE FROM meetings.session_artifacts WHERE session_id IN "
                                      "({})",
                                      kDictationRows),
                          name, text, ts));
      VL_TRY(conn.execute(
          fmt::format("DELETE FROM meetings.sessions WHERE id IN ({})", kDictationRows), name, text,
          ts));
    }
  }
  return conn.execute("DELETE FROM transcription_history WHERE id = ?1", id);
}

}  // namespace

// The table as of version 1. New databases also run through kLaterSteps, so a column added here as
// well as there would make its ALTER TABLE fail as a duplicate.
const std::string_view kHistoryCreateTable =
    "CREATE TABLE IF NOT EXISTS transcription_history (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            file_name TEXT NOT NULL,\n"
    "            timestamp INTEGER NOT NULL,\n"
    "            saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "            title TEXT NOT NULL,\n"
    "            transcription_text TEXT NOT NULL\n"
    "        );";

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(HistoryEntry);

// Uses local time. Day and hour are padded with a space and minutes with a zero, so 15:04 ends in
// " 3:04PM". A timestamp that cannot be converted still gets a title, made from the bare number.
std::string history_title(int64_t timestamp) {
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_mon < 0 || tm.tm_mon > 11)
    return fmt::format("Recording {}", timestamp);
  // Hours 0 and 12 both leave remainder 0 and are shown as 12, so 00:07 reads "12:07AM"; hour 15
  // gives 3.
  int hour = tm.tm_hour % 12;
  if (hour == 0) hour = 12;
  return fmt::format("{} {:>2}, {} - {:>2}:{:02}{}", kMonths[size_t(tm.tm_mon)], tm.tm_mday,
                     tm.tm_year + 1900, hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

// Opening the database once here makes a file that cannot be opened or migrated fail at creation
// and not at the first dictation.
Result<std::shared_ptr<HistoryManager>> HistoryManager::create(HistoryDeps deps) {
  auto m = std::make_shared<HistoryManager>(std::move(deps));
  (void)m->recordings_dir();
  const fs::path db = m->db_path();
  log::info(kTarget, "Initializing database at {}", db.string());
  VL_TRY(m->open_database());  // closed again: every later use opens its own
  return m;
}

// Asks deps_.scope on each call, so a change of user moves later operations to the new folder.
// When it fails, the current directory is used.
fs::path HistoryManager::data_dir() const {
  auto dir = deps_.scope ? deps_.scope() : Result<fs::path>(fail("no user scope"));
  if (dir) return *dir;
  log::warn(kTarget, "Failed to resolve app data dir: {}", dir.error());
  return ".";
}

// A failure to create the folder is only logged and the path is returned all the same; the error
// then surfaces when audio is written.
fs::path HistoryManager::recordings_dir() const {
  const fs::path dir = data_dir() / "recordings";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec)
      log::warn(kTarget, "Failed to create recordings directory {}: {}", dir.string(),
                ec.message());
  }
  return dir;
}

// A database that is already current passes through migrate with reads only.
Result<db::Connection> HistoryManager::open_database() const {
  auto conn = VL_TRY(db::Connection::open(db_path()));
  VL_TRY(migrate(conn));
  return conn;
}

// user_version counts the schema steps a database has had, with 0 for a new file. Opening brings
// it to kHistorySchemaVersion or fails.
Status HistoryManager::migrate(db::Connection& conn) const {
  // A. Adopt the step count an earlier version kept in the shell plugin's own table.
  bool legacy = false;
  {
    // An error during this lookup counts as having no legacy table.
    auto st =
        conn.prepare("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (st && st->bind(1, kLegacyMigrationTable) && st->step().value_or(false))
      legacy = st->column_int64(0) != 0;
  }
  if (legacy) {
    const uint32_t current = VL_TRY(conn.user_version());
    // Only a count still at 0 is replaced, so the adoption does not overwrite a later version.
    // Without it the steps would run again on a table that already has the columns, and ALTER
    // TABLE would fail.
    if (current == 0) {
      int64_t adopted = 0;
      auto st = conn.prepare(fmt::format(
          "SELECT COALESCE(MAX(version), 0) FROM {} WHERE success = 1", kLegacyMigrationTable));
      if (st && st->step().value_or(false)) adopted = st->column_int64(0);
      if (adopted > 0) {
        log::info(kTarget, "Adopting legacy migration version {}", adopted);
        VL_TRY(conn.set_user_version(static_cast<uint32_t>(adopted)));
        log::info(kTarget, "Migration tracking converted: user_version set to {}", adopted);
      }
    }
  }
  // B-D. The remaining steps and the new version in one transaction.
  const uint32_t before = VL_TRY(conn.user_version());
  // A newer database may have a layout this code does not know, so it is refused before anything
  // is written.
  if (before > kHistorySchemaVersion)
    return fail("Database version {} is newer than this build supports ({})", before,
                kHistorySchemaVersion);
  if (before < kHistorySchemaVersion) {
    // SQLite keeps user_version in the database file and changes it within the transaction, so the
    // schema and its version move together.
    auto tx = VL_TRY(db::Transaction::begin(conn));
    if (before < 1) VL_TRY(conn.execute_batch(kHistoryCreateTable));
    // A new database (0) creates the table above and starts at step 1, which is index 0; a
    // database at version 2 starts at index 1.
    for (uint32_t step = std::max<uint32_t>(before, 1); step < kHistorySchemaVersion; ++step)
      VL_TRY(conn.execute_batch(kLaterSteps[step - 1]));
    VL_TRY(conn.set_user_version(kHistorySchemaVersion));
    {
      auto check = VL_TRY(conn.prepare("PRAGMA foreign_key_check"));
      if (VL_TRY(check.step())) return fail("Foreign key check failed");
    }
    VL_TRY(tx.commit());
  }
  const uint32_t after = VL_TRY(conn.user_version());
  if (after > before)
    log::info(kTarget, "Database at {} migrated from version {} to {}", db_path().string(), before,
              after);
  return {};
}

// Seconds since the Unix epoch; deps_.now replaces the system clock when it is set.
int64_t HistoryManager::now() const {
  if (deps_.now) return deps_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

settings::AppSettings HistoryManager::settings() const {
  return deps_.settings ? deps_.settings() : settings::AppSettings{};
}

void HistoryManager::emit_updated() const {
  if (deps_.emit_updated) deps_.emit_updated();
}

// The audio is written before the row, so a failed write leaves no row without a file. If the row
// fails after that, the file stays and list_unlisted_recordings can list it later.
Result<std::string> HistoryManager::save_transcription(
    std::span<const float> samples, const std::string& text,
    std::optional<std::string> post_processed_text,
    std::optional<std::string> post_process_prompt) {
  // Read once, so that the file name, the timestamp column and the title agree.
  const int64_t ts = now();
  const fs::path dir = recordings_dir();
  // Two saves in one second must not overwrite each other's audio.
  std::string name = fmt::format("vellumio-{}.wav", ts);
  // The second file of second 1000 becomes "vellumio-1000-2.wav" and the third
  // "vellumio-1000-3.wav", a form seconds_of_name can read back.
  for (int n = 2; fs::exists(dir / name); ++n) name = fmt::format("vellumio-{}-{}.wav", ts, n);
  VL_TRY(wav::save_wav_file(dir / name, samples));

  auto conn = VL_TRY(open_database());
  VL_TRY(conn.execute(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, "
      "transcription_text, post_processed_text, post_process_prompt) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7)",
      name, ts, int64_t{0}, history_title(ts), text, post_processed_text, post_process_prompt));
  log::debug(kTarget, "Saved transcription to database");

  // The row exists whatever pruning does, so the front-end hears of it either way.
  auto pruned = cleanup_old_entries();
  emit_updated();
  // A pruning error reaches the caller even though the recording and its row are already stored.
  VL_TRY(pruned);
  return name;
}

namespace {

// The seconds of a "vellumio-<seconds>.wav" or "vellumio-<seconds>-<n>.wav" name.
std::optional<int64_t> seconds_of_name(std::string_view name) {
  constexpr std::string_view kPrefix = "vellumio-";
  if (!name.starts_with(kPrefix) || !name.ends_with(".wav")) return std::nullopt;
  // The 4 is the length of ".wav". Prefix and suffix cannot overlap, so a name that passed the
  // test has at least 13 characters and the subtraction cannot wrap.
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - 4);
  // Cuts off the counter: "vellumio-1000-2.wav" yields 1000.
  if (const size_t dash = digits.find('-'); dash != std::string_view::npos)
    digits = digits.substr(0, dash);
  // Twelve digits at most keep the sum below far from overflowing int64_t.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The raw and the post-processed text the dictation's session row kept for `name`.
std::pair<std::string, std::optional<std::string>> dictation_texts(db::Connection& conn,
                                                                   const std::string& name) {
  // Needs the meetings database attached to `conn`. A failed query and a missing row both give an
  // empty text, because the recording is worth listing without one.
  auto st = conn.prepare(
      "SELECT json_extract(metadata, '$.raw_text'), json_extract(metadata, "
      "'$.post_processed_text') FROM meetings.sessions WHERE kind = 'dictation' AND "
      "deleted_at IS NULL AND json_valid(metadata) AND "
      "json_extract(metadata, '$.history_file_name') = ?1 LIMIT 1");
  if (!st || !st->bind(1, name) || !st->step().value_or(false)) return {};
  std::optional<std::string> processed;
  // A missing key or a JSON null comes back as SQL NULL, so the type is checked before the text is
  // read.
  if (st->column_type(1) == db::ColumnType::kText) processed = st->column_text(1);
  return {st->column_type(0) == db::ColumnType::kText ? st->column_text(0) : std::string(),
          std::move(processed)};
}

}  // namespace

// Gives WAV files without a history row one of their own, for example after save_transcription
// wrote the audio but could not insert the row. The files are gathered and sorted first, then
// inserted in one transaction, so a failed insert lists none of them. Returns the names added.
Result<std::vector<std::string>> HistoryManager::list_unlisted_recordings() {
  const fs::path dir = recordings_dir();
  auto conn = VL_TRY(open_database());
  std::set<std::string> listed;
  {
    auto st = VL_TRY(conn.prepare("SELECT file_name FROM transcription_history"));
    while (VL_TRY(st.step())) listed.insert(st.column_text(0));
  }
  struct Unlisted {
    int64_t timestamp;
    std::string name;
  };
  std::vector<Unlisted> found;
  std::error_code ec;
  // The error_code forms end the loop on a folder error without throwing; what was found up to
  // then is still listed.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test drops a file named just ".wav".
    if (name.size() <= 4 || !name.ends_with(".wav") || listed.contains(name)) continue;
    std::error_code st_ec;
    // symlink_status does not follow links, so a link that is named like a recording is skipped.
    if (!fs::is_regular_file(it->symlink_status(st_ec)) || st_ec) continue;
    int64_t ts = 0;
    // The time in the name is preferred, since a file's write time can change when it is copied or
    // edited. If neither can be read, the timestamp stays 0.
    if (auto named = seconds_of_name(name)) {
      ts = *named;
    } else {
      const auto written = fs::last_write_time(it->path(), st_ec);
      if (!st_ec)
        ts = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::file_clock::to_sys(written).time_since_epoch())
                 .count();
    }
    found.push_back({ts, name});
  }
  // Rows are inserted oldest first. Equal times are ordered by name, so the result does not depend
  // on the order the folder is read in.
  std::sort(found.begin(), found.end(), [](const Unlisted& a, const Unlisted& b) {
    return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.name < b.name;
  });
  std::vector<std::string> names;
  if (found.empty()) return names;

  // An absent or unreadable meetings database costs only the texts, so its error is not passed on,
  // unlike in delete_rows.
  const bool meetings = attach_meetings(conn, data_dir()).value_or(false);
  auto tx = VL_TRY(db::Transaction::begin(conn));
  for (const Unlisted& u : found) {
    auto [text, processed] = meetings ? dictation_texts(conn, u.name)
                                      : std::pair<std::string, std::optional<std::string>>{};
    // Inserted with saved = 1, because pruning looks only at rows with saved = 0 and could
    // otherwise delete an old recording soon after it was listed.
    VL_TRY(conn.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, "
        "transcription_text, post_processed_text, post_process_prompt) VALUES (?1, ?2, 1, ?3, "
        "?4, ?5, NULL)",
        u.name, u.timestamp, history_title(u.timestamp), text, processed));
    names.push_back(u.name);
  }
  VL_TRY(tx.commit());
  log::warn(kTarget, "Listed {} recording(s) that had no history entry", names.size());
  // Sent after the commit, so a listener that reads the history again sees the new rows.
  emit_updated();
  return names;
}

// Picks the rows the retention setting rules out and hands them to delete_entries. Saved entries
// are left out of both queries, so they are not pruned and do not count towards the limit.
Status HistoryManager::cleanup_old_entries() {
  const settings::AppSettings s = settings();
  using P = settings::RecordingRetentionPeriod;
  std::vector<std::pair<int64_t, std::string>> doomed;
  // Reads to the last row: a finished statement gives up its read lock, and delete_entries then
  // writes over a second connection while this one is still open.
  auto collect = [&](db::Statement& st) -> Status {
    while (VL_TRY(st.step())) doomed.emplace_back(st.column_int64(0), st.column_text(1));
    return {};
  };
  switch (s.recording_retention_period) {
    case P::kNever:
      return {};
    case P::kPreserveLimit: {
      auto conn = VL_TRY(open_database());
      auto st = VL_TRY(conn.prepare(
          "SELECT id, file_name FROM transcription_history WHERE saved = 0 ORDER BY timestamp "
          "DESC"));
      VL_TRY(collect(st));
      // Clamped, because a plain cast to a narrower size_t could turn a huge limit into a small
      // one and delete far too much.
      const size_t keep = static_cast<size_t>(std::min<uint64_t>(s.history_limit, SIZE_MAX));
      if (doomed.size() <= keep) return {};
      // Rows come newest first, so the front ones are spared: with a limit of 5 and 8 unsaved
      // rows, the three oldest remain in `doomed`. The size check above keeps the end of this
      // range inside the vector.
      doomed.erase(doomed.begin(), doomed.begin() + static_cast<ptrdiff_t>(keep));
      const size_t n = VL_TRY(delete_entries(doomed));
      if (n > 0) log::debug(kTarget, "Cleaned up {} old history entries by count", n);
      return {};
    }
    case P::kDays3:
    case P::kWeeks2:
    case P::kMonths3: {
      // In seconds: 3 days, 14 days, and three months counted as 90 days.
      const int64_t age = s.recording_retention_period == P::kDays3    ? 259'200
                          : s.recording_retention_period == P::kWeeks2 ? 1'209'600
                                                                       : 7'776'000;
      auto conn = VL_TRY(open_database());
      auto st = VL_TRY(conn.prepare(
          "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND timestamp < ?1"));
      // The comparison is strict, so an entry exactly as old as the period stays.
      VL_TRY(st.bind(1, now() - age));
      VL_TRY(collect(st));
      const size_t n = VL_TRY(delete_entries(doomed));
      if (n > 0)
        log::debug(kTarget, "Cleaned up {} old history entries based on retention period", n);
      return {};
    }
  }
  return {};
}

// Rows go first, so a database error leaves the files in place. A file that then cannot be removed
// is logged and skipped. The result counts removed files, not rows: an entry whose audio was
// already gone is deleted but not counted.
Result<size_t> HistoryManager::delete_entries(
    const std::vector<std::pair<int64_t, std::string>>& entries) {
  if (entries.empty()) return size_t{0};
  VL_TRY(delete_rows(entries));
  const fs::path dir = recordings_dir();
  size_t removed = 0;
  for (const auto& [id, name] : entries) remove_audio(dir, name, true, &removed);
  return removed;
}

Status HistoryManager::delete_rows(const std::vector<std::pair<int64_t, std::string>>& entries) {
  auto conn = VL_TRY(open_database());
  // An attach error stops the deletion; going on would remove the history rows and leave the
  // dictations' session rows behind.
  const bool meetings = VL_TRY(attach_meetings(conn, data_dir()));
  // The history rows and the dictations' session rows go together or not at all.
  auto tx = VL_TRY(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate));
  // Only the ids matter here; the file names serve delete_entries afterwards.
  for (const auto& entry : entries) VL_TRY(delete_history_row(conn, meetings, entry.first));
  return tx.commit();
}

// `sql` must select kEntryColumns, and `param`, when given, fills ?1. One unreadable row fails the
// entire query, so no partial list is returned.
Result<std::vector<HistoryEntry>> HistoryManager::query(std::string_view sql,
                                                        std::optional<int64_t> param) const {
  auto conn = VL_TRY(open_database());
  auto st = VL_TRY(conn.prepare(sql));
  if (param) VL_TRY(st.bind(1, *param));
  std::vector<HistoryEntry> out;
  while (VL_TRY(st.step())) out.push_back(VL_TRY(entry_from_row(st)));
  return out;
}

Result<std::vector<HistoryEntry>> HistoryManager::get_history_entries() const {
  return query(
      fmt::format("SELECT {} FROM transcription_history ORDER BY timestamp DESC", kEntryColumns),
      std::nullopt);
}

Result<std::vector<HistoryEntry>> HistoryManager::get_recent_entries(uint64_t limit) const {
  // The clamp keeps a limit above INT64_MAX from wrapping to a negative number in the signed bind.
  return query(fmt::format("SELECT {} FROM transcription_history ORDER BY timestamp DESC LIMIT ?1",
                           kEntryColumns),
               static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
}

Result<std::optional<HistoryEntry>> HistoryManager::get_latest_entry() const {
  auto rows = VL_TRY(query(fmt::format("SELECT {}\nFROM transcription_history\nORDER BY timestamp "
                                       "DESC\nLIMIT 1",
                                       kEntryColumns),
                           std::nullopt));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// An unknown id gives an empty optional, not an error.
Result<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(int64_t id) const {
  auto rows = VL_TRY(
      query(fmt::format("SELECT {}\nFROM transcription_history WHERE id = ?1", kEntryColumns), id));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Status HistoryManager::toggle_saved_status(int64_t id) {
  auto conn = VL_TRY(open_database());
  // One write transaction, so that two toggles at once cannot both write the same value.
  auto tx = VL_TRY(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate));
  auto st = VL_TRY(conn.prepare("SELECT saved FROM transcription_history WHERE id = ?1"));
  VL_TRY(st.bind(1, id));
  // An unknown id is an error here, whereas delete_entry accepts one and succeeds.
  if (!VL_TRY(st.step())) return fail("Query returned no rows");
  const bool saved = st.column_int64(0) != 0;
  VL_TRY(conn.execute("UPDATE transcription_history SET saved = ?1 WHERE id = ?2",
                      int64_t{saved ? 0 : 1}, id));
  VL_TRY(tx.commit());
  log::debug(kTarget, "Toggled saved status for entry {}: {}", id, !saved);
  emit_updated();
  return {};
}

// Moves entries one at a time, each with its own transaction. If one fails, those before it stay
// adopted, and a later run continues with the rest because adopted rows are gone from the source.
// Returns how many entries moved, and 0 when there is no anonymous database.
Result<size_t> adopt_anonymous_history(const fs::path& anon_root, const fs::path& user_root) {
  std::error_code ec;
  const fs::path anon_db = anon_root / kHistoryDbFileName;
  if (!fs::is_regular_file(anon_db, ec)) return size_t{0};
  // Managers with a fixed root give both databases the usual opening and migration, independent of
  // the current user.
  auto scope_of = [](fs::path root) {
    HistoryDeps deps;
    deps.scope = [root]() -> Result<fs::path> { return root; };
    return HistoryManager(std::move(deps));
  };
  const HistoryManager anon = scope_of(anon_root);
  const HistoryManager user = scope_of(user_root);
  // The anonymous file brought up to date too, so that both have the same columns.
  (void)VL_TRY_CTX(anon.open_database(), "opening {}", anon_db.string());
  auto conn = VL_TRY_CTX(user.open_database(), "opening {}", user.db_path().string());
  VL_TRY(conn.execute("ATTACH DATABASE ?1 AS anon", anon_db.string()));
  const bool meetings = VL_TRY(attach_meetings(conn, user_root));

  // Collected before the loop, which deletes from the same table.
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    auto st =
        VL_TRY(conn.prepare("SELECT id, file_name FROM anon.transcription_history ORDER BY id"));
    while (VL_TRY(st.step())) rows.emplace_back(st.column_int64(0), st.column_text(1));
  }
  const fs::path from_dir = anon_root / "recordings";
  const fs::path to_dir = user.recordings_dir();
  size_t moved = 0;
  for (const auto& [id, name] : rows) {
    // A name that is not a plain file name is left where it is (and stays in the row).
    const bool plain = !name.empty() && fs::path(name).filename().string() == name;
    std::string target = name;
    bool file_moved = false;
    // A row whose audio is missing is still adopted, for its text.
    if (plain && fs::exists(from_dir / name, ec)) {
      const fs::path stem = fs::path(name).stem();
      const std::string ext = fs::path(name).extension().string();
      // When "a.wav" is taken at the destination the file becomes "a-2.wav", then "a-3.wav". The
      // original time stays readable, since seconds_of_name cuts at the first dash after the
      // prefix.
      for (int n = 2; fs::exists(to_dir / target, ec); ++n)
        target = fmt::format("{}-{}{}", stem.string(), n, ext);
      // A rename cannot be part of the database transaction, so it comes first and is undone below
      // if the row fails.
      fs::rename(from_dir / name, to_dir / target, ec);
      if (ec) return fail("moving {}: {}", (from_dir / name).string(), ec.message());
      file_moved = true;
    }
    // VL_TRY returns from the function around it; the lambda catches that return, so a failed step
    // still reaches the code that moves the file back.
    Status copied = [&]() -> Status {
      auto tx = VL_TRY(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate));
      // The id is left out, because the same number may already be in use in the user's table; the
      // row gets a new one.
      VL_TRY(conn.execute(
          "INSERT INTO main.transcription_history (file_name, timestamp, saved, title, "
          "transcription_text, post_processed_text, post_process_prompt) SELECT ?2, timestamp, "
          "saved, title, transcription_text, post_processed_text, post_process_prompt FROM "
          "anon.transcription_history WHERE id = ?1",
          id, target));
      // The session row refers to its audio by name. Without this update a renamed entry's session
      // would no longer be found by file name when the entry is deleted.
      if (meetings && target != name) {
        VL_TRY(conn.execute(
            "UPDATE meetings.sessions SET metadata = json_set(metadata, '$.history_file_name', "
            "?2) WHERE kind = 'dictation' AND json_valid(metadata) AND "
            "json_extract(metadata, '$.history_file_name') = ?1",
            name, target));
      }
      // Deleted in the transaction that inserts the copy, so that a repeated run does not adopt
      // the entry twice.
      VL_TRY(conn.execute("DELETE FROM anon.transcription_history WHERE id = ?1", id));
      return tx.commit();
    }();
    if (!copied) {
      // The row is still in the anonymous history, so its audio goes back to where that row
      // expects it.
      if (file_moved) fs::rename(to_dir / target, from_dir / name, ec);
      return fail(std::move(copied.error()).prefixed("adopting history entry {}", id));
    }
    ++moved;
  }
  return moved;
}

// Failures are logged and not returned, so the caller carries on; entries not yet moved wait for
// the next call.
void adopt_signed_out_history() {
  auto base = portable::resolve_app_data_dir();
  if (!base) return;
  const std::string slug = portable::current_user_slug();
  // This slug is the source folder itself, so there is nothing to move.
  if (slug == "anon") return;
  auto moved = adopt_anonymous_history(*base / "users" / "anon", *base / "users" / slug);
  if (!moved) {
    log::warn(kTarget, "[adopt] signed-out dictation history not adopted (tried again later): {}",
              moved.error().message());
  } else if (*moved > 0) {
    log::info(kTarget, "[adopt] adopted {} dictation history entries into '{}'", *moved, slug);
  }
}

// The entry is read first because its file name is needed after the row is gone. An unknown id
// deletes nothing, yet the call succeeds and the update event is sent.
Status HistoryManager::delete_entry(int64_t id) {
  auto entry = VL_TRY(get_entry_by_id(id));
  VL_TRY(delete_rows({{id, entry ? entry->file_name : std::string()}}));
  // The audio goes once the rows are gone: a failed deletion leaves the entry whole.
  if (entry) remove_audio(recordings_dir(), entry->file_name, false, nullptr);
  log::debug(kTarget, "Deleted history entry with id: {}", id);
  emit_updated();
  return {};
}

}  // namespace vellumio::managers
