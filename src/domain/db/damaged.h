// A SQLite file that cannot serve the program is set aside, never deleted, so that a start
// finds a new one in its place instead of stopping: the data that matters lives in the vault,
// and the set-aside copy keeps what only the database held for a later rescue.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {

struct SetAsideDatabase {
  std::filesystem::path file;      // where the database was
  std::filesystem::path moved_to;  // "<name>.corrupt-<UTC time>"
  std::string cause;               // why it could not be used
};

// The payload of "database-set-aside", sent once at the start that set the database aside.
struct DatabaseSetAside {
  std::string cause;
  std::string database;  // "meetings" or "history"
  std::optional<uint64_t> meetingsRebuilt;
  std::string path;
  std::optional<std::vector<std::string>> recordingsListed;
  std::string setAsideAs;
};
VELLUMIO_WIRE_RECORD(DatabaseSetAside, cause, database, meetingsRebuilt, path, recordingsListed,
                     setAsideAs)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(DatabaseSetAside, "meetingsRebuilt", "recordingsListed")

// Checks `file` before it is opened: a folder or other non-file in its place, a file that is
// not a database (random bytes, half a file, a zeroed header), or one whose
// "PRAGMA quick_check" reports damage is renamed to "<name>.corrupt-<YYYYMMDDTHHMMSSZ>" (with
// its "-wal" and "-shm" companions), and the result says so. An empty file counts as damaged
// only when `empty_is_damaged` says so (SQLite takes it as a new database); it is asked only
// for an empty file, as the answer may cost a walk of the vault. Nothing for a missing or a
// sound file, and nothing for a file that merely cannot be read now (locked, no permission):
// opening it then fails as before. Fails only when the rename fails.
Result<std::optional<SetAsideDatabase>> set_aside_if_damaged(
    const std::filesystem::path& file, const std::function<bool()>& empty_is_damaged,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vellumio::db
