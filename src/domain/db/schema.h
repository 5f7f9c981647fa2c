// The schema of "meetings.db" as an ordered list of steps. The file's `user_version` header
// field counts the steps applied; the schema only moves forward, and a file at any older
// version reaches the current one by running the missing steps in one transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "db/connection.h"

namespace vellumio::db {

// The newest schema version this build knows: the number of steps.
inline constexpr uint32_t kSchemaVersion = 46;

// Step N (1-based) is schema_steps()[N - 1], one batch of SQL statements.
std::span<const std::string_view> schema_steps();

// Brings `conn` to version `to` with `steps`: in one transaction, reads `user_version` (call it
// v), runs steps v+1 .. to, sets `user_version` to `to` and commits. Returns v. When v is `to`
// or above, nothing is run or written and v is returned, so that the caller can refuse a newer
// file. On any failure everything is rolled back and the error names the step and carries its
// SQL. The version is read inside an immediate transaction so that a second upgrader waits for
// the first and then finds the work done.
// Switches foreign-key enforcement off first: the pragma does nothing inside a transaction,
// and the table rebuilds of the steps would otherwise cascade deletes into child tables. The
// caller turns it back on. REQUIRES: no transaction open on `conn`.
Result<uint32_t> apply_schema_steps(Connection& conn, std::span<const std::string_view> steps,
                                    uint32_t to);

}  // namespace vellumio::db
