/*
 * Decides whether a database file is beyond use and, if so, renames it so that a new one can be
 * made in its place. The checks run from cheap to costly: the type of the path, then its size,
 * then SQLite's own check through a read-only connection. The first that finds damage fills
 * `cause`. While `cause` stays empty the file is left alone; once it is set, the main file is
 * renamed first and its companions follow.
 */
#include "db/damaged.h"

#include <fmt/chrono.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <boost/pfr.hpp>
#include <system_error>

#include "db/connection.h"
#include "util/log.h"

namespace vellumio::db {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DatabaseSetAside);

namespace fs = std::filesystem;
namespace {

// Damage, as opposed to a file that is only busy or unreadable for now.
bool is_damage(const Error& e) {
  if (e.code().category() != sqlite_category()) return false;
  // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779, and
  // 779 & 0xff gives 11, SQLITE_CORRUPT.
  const int primary = e.code().value() & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Why the database cannot be used, or nothing when it is sound or the reason is not damage.
std::optional<std::string> damage_of(const fs::path& file) {
  auto conn = Connection::open(file, OpenMode::kReadOnly);
  if (!conn) return is_damage(conn.error()) ? std::optional(conn.error().message()) : std::nullopt;
  auto st = conn->prepare("PRAGMA quick_check");
  if (!st) return is_damage(st.error()) ? std::optional(st.error().message()) : std::nullopt;
  auto row = st->step();
  if (!row) return is_damage(row.error()) ? std::optional(row.error().message()) : std::nullopt;
  if (!*row) return std::nullopt;
  // A sound file yields the single row "ok"; otherwise the rows describe problems, and the first
  // one serves as the cause.
  std::string first = st->column_text(0);
  if (first == "ok") return std::nullopt;
  return first;
}

}  // namespace

Result<std::optional<SetAsideDatabase>> set_aside_if_damaged(
    const fs::path& file, const std::function<bool()>& empty_is_damaged,
    std::chrono::system_clock::time_point now) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(file, ec);
  if (ec || !fs::exists(st)) return std::optional<SetAsideDatabase>();

  std::optional<std::string> cause;
  if (fs::is_symlink(st)) {
    // A link is followed as SQLite follows it; only what lies behind it is judged.
    const fs::file_status target = fs::status(file, ec);
    if (!ec && !fs::is_regular_file(target)) cause = "not a file";
  } else if (!fs::is_regular_file(st)) {
    cause = "not a file";
  }
  if (!cause) {
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) return std::optional<SetAsideDatabase>();
    if (size == 0) {
      if (!empty_is_damaged || !empty_is_damaged()) return std::optional<SetAsideDatabase>();
      cause = "empty file";
    } else {
      cause = damage_of(file);
    }
  }
  if (!cause) return std::optional<SetAsideDatabase>();

  const std::string stamp =
      fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
  fs::path moved = file;
  moved += ".corrupt-" + stamp;
  // A second rename within the same second finds the stamped name taken and tries "-1", then "-2",
  // so an earlier copy is not overwritten.
  for (int n = 1; fs::exists(fs::symlink_status(moved, ec)); ++n) {
    moved = file;
    moved += fmt::format(".corrupt-{}-{}", stamp, n);
  }
  fs::rename(file, moved, ec);
  if (ec) {
    return fail(os_error(ec).prefixed(
        fmt::format("Cannot set aside the damaged database {}", file.string())));
  }
  // SQLite finds these files by the database's name, so left behind they would lie beside the new
  // database as if they were its own. The main file has already moved, so a failure here is only
  // logged.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = file;
    side += suffix;
    if (!fs::exists(fs::symlink_status(side, ec))) continue;
    fs::path side_moved = moved;
    side_moved += suffix;
    fs::rename(side, side_moved, ec);
    if (ec) log::warn("[db] cannot set aside {}: {}", side.string(), ec.message());
  }
  // Logged before the return, which moves `moved` and `cause` away.
  log::warn("[db] database {} could not be used ({}); set aside as {}", file.string(), *cause,
            moved.string());
  return std::optional(SetAsideDatabase{file, std::move(moved), std::move(*cause)});
}

}  // namespace vellumio::db
