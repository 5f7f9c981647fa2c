// A short description of the meetings database for error log lines: where it lies, its schema
// version and the columns of its "notes" and "folders" tables. Callers append it to the line
// that reports a failed folder or note creation, and compute it only when that line is logged.
#pragma once

#include <string>

namespace vellumio::db {

class MeetingDatabase;

// Every line ends with "\n":
//   db = <path> (user_version=<n>)      n is -1 when the version cannot be read
//     notes cols: <name>, <name>, ...    declaration order; nothing after "cols: " when the
//     folders cols: ...                  table is missing
// A table whose pragma cannot be prepared gives "  <table> cols: <pragma failed: <error>>".
// A database that cannot be opened gives the single line "db = <path> (open failed: <error>)".
// Never fails; opens its own connection and closes it before returning.
std::string check_meetings_db_schema(const MeetingDatabase& db);

}  // namespace vellumio::db
