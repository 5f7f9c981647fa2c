/*
 * Wraps SQLite handles in move-only owners and reports failures as Error values, most of them
 * carrying a code in one SQLite category. Connection::open yields a connection, prepare yields a
 * Statement, and the caller binds, steps and reads columns of the current row; column values are
 * meaningful only after step has returned true. Transaction drives BEGIN, COMMIT and ROLLBACK
 * through execute_batch and consults SQLite's autocommit flag to learn whether a transaction is
 * still open.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace vellumio::db {
namespace {

class SqliteCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int rc) const override { return sqlite3_errstr(rc); }
};

Error sqlite_error(sqlite3* db, int rc) {
  // The connection's message names the object at fault ("UNIQUE constraint failed:
  // sessions.id"); without a connection only the generic text of the code is known.
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The extended code keeps the detail: a UNIQUE failure is 2067, whose low byte 19 is
  // SQLITE_CONSTRAINT.
  int code = db ? sqlite3_extended_errcode(db) : rc;
  // The handle remembers its latest failure, which may not be the one being reported; if the
  // primary codes differ, rc wins.
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return Error(std::move(msg), std::error_code(code, sqlite_category()));
}

// Returns -1 for errors of other categories, so a foreign code that happens to be 5 is not taken
// for SQLITE_BUSY.
int primary_code(const Error& e) {
  return e.code().category() == sqlite_category() ? (e.code().value() & 0xff) : -1;
}

// Lengths go to SQLite as int, so a size above INT_MAX must be refused before the cast changes its
// value.
Status check_length(std::string_view s) {
  if (s.size() > size_t(INT_MAX)) return fail("string or blob too big");
  return {};
}

}  // namespace

const std::error_category& sqlite_category() {
  // Error categories compare by address, so a single instance has to serve the whole program.
  static SqliteCategory c;
  return c;
}

bool is_busy(const Error& e) { return primary_code(e) == SQLITE_BUSY; }
bool is_constraint(const Error& e) { return primary_code(e) == SQLITE_CONSTRAINT; }

std::string_view column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::kInteger:
      return "Integer";
    case ColumnType::kFloat:
      return "Real";
    case ColumnType::kText:
      return "Text";
    case ColumnType::kBlob:
      return "Blob";
    case ColumnType::kNull:
      return "Null";
  }
  return "?";
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // Frees the statement held so far before taking the other one; finalizing null, as in a
    // moved-from object, does nothing.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::error(int rc) const { return sqlite_error(db_, rc); }

Status Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Status Statement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Status Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  VL_TRY(check_length(value));
  // An empty view may carry a null data pointer, which SQLite would bind as NULL.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
  int rc = sqlite3_bind_text(stmt_, index, data, int(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Status Statement::bind_values(const std::vector<SqlValue>& values) {
  const int needed = parameter_count();
  // Compared before the first bind, so a mismatch leaves earlier bindings as they were.
  if (values.size() != size_t(needed)) {
    return fail(Error(fmt::format("wrong number of parameters: {} given, the statement needs {}",
                                  values.size(), needed),
                      std::error_code(SQLITE_RANGE, sqlite_category())));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // Vector positions start at 0 and SQLite parameters at 1, so values[0] goes to ?1.
    const int index = int(i) + 1;
    VL_TRY(std::visit(
        [&](const auto& x) -> Status {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return bind_null(index);
          } else if constexpr (std::is_same_v<T, SqlBlob>) {
            if (x.size() > size_t(INT_MAX)) return fail("string or blob too big");
            // An empty blob needs a non-null pointer, or SQLite binds NULL.
            const void* data = x.empty() ? static_cast<const void*>("") : x.data();
            int rc = sqlite3_bind_blob(stmt_, index, data, int(x.size()), SQLITE_TRANSIENT);
            if (rc != SQLITE_OK) return fail(error(rc));
            return {};
          } else {
            // The integer, real and text alternatives pick their bind overload by type.
            return bind(index, x);
          }
        },
        values[i]));
  }
  return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Anything but a row or the end is an error, including a lock that outlasted the busy timeout.
  return fail(error(rc));
}

Status Statement::run() {
  while (VL_TRY(step())) {
  }
  return {};
}

Status Statement::reset() {
  // SQLite repeats the error of the last step here, so a failure after a failed run need not be a
  // new one.
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return fail(error(rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  // SQLite gives null for an index out of range or when memory runs out.
  return n ? n : "";
}

int Statement::column_index(std::string_view name) const {
  for (int i = 0, n = column_count(); i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  return -1;
}

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kFloat;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::column_text(int col) const {
  // Fetch the text before its size: the first call may convert the value, and the byte count must
  // describe the converted form. Using the count also keeps embedded zero bytes.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), size_t(n)) : std::string();
}

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= mode == OpenMode::kReadOnly ? SQLITE_OPEN_READONLY
                                       : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite hands back a handle even when opening fails; it must be closed either way.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it, so only the generic text for rc is
    // available.
    if (!raw) return fail(sqlite_error(nullptr, rc));
    return fail(conn.error(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(conn.error(rc));
  return conn;
}

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // With close_v2, SQLite puts off freeing a connection that still has unfinalized statements.
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::error(int rc) const { return sqlite_error(db_, rc); }

// Statements run one by one with no transaction of their own: if the third fails, the first two
// keep their effect unless the caller opened one.
Status Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string; prepare statement by statement instead, which
  // also keeps the exact error of the failing one.
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, int(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return fail(error(rc));
    if (tail == p) break;  // nothing left but a parse remainder SQLite does not consume
    // Each pass compiles one statement and continues at its tail: "A; B" runs A, then starts again
    // at " B".
    p = tail;
    if (!stmt) continue;  // white space or a comment
    // Ownership passes to st, so the statement is finalized even when run fails.
    Statement st(db_, stmt);
    VL_TRY(st.run());
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  VL_TRY(check_length(sql));
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(error(rc));
  // Blank or comment-only text compiles successfully to a null statement, which could not be
  // stepped.
  if (!stmt) return fail("empty SQL statement");
  return Statement(db_, stmt);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

Result<uint32_t> Connection::user_version() {
  Statement st = VL_TRY(prepare("PRAGMA user_version"));
  if (!VL_TRY(st.step())) return fail("PRAGMA user_version returned no row");
  // The header field is a signed 32-bit number; a negative one is read as its unsigned bits,
  // so that it counts as newer than any version this program knows.
  return uint32_t(int32_t(st.column_int64(0)));
}

// The signed cast mirrors user_version: 4294967295 is written as -1 and read back as 4294967295.
Status Connection::set_user_version(uint32_t version) {
  // A pragma takes no bound parameter; the number is formatted by the program itself.
  return execute_batch(fmt::format("PRAGMA user_version = {}", int32_t(version)));
}

Status Connection::set_foreign_keys(bool on) {
  return execute_batch(on ? "PRAGMA foreign_keys=1" : "PRAGMA foreign_keys=0");
}

Result<bool> Connection::foreign_keys() {
  Statement st = VL_TRY(prepare("PRAGMA foreign_keys"));
  if (!VL_TRY(st.step())) return fail("PRAGMA foreign_keys returned no row");
  return st.column_int64(0) != 0;
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  // IMMEDIATE takes the write lock now, so contention shows up here; DEFERRED takes no lock until
  // a statement needs one.
  VL_TRY(conn.execute_batch(kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // A null conn_ means finished or moved from; autocommit being on means SQLite has already ended
  // the transaction itself.
  if (conn_ && !conn_->autocommit()) (void)conn_->execute_batch("ROLLBACK");
}

Status Transaction::commit() {
  if (!conn_) return fail("transaction already finished");
  // Cleared before COMMIT runs, so whatever the outcome a second commit or rollback reports
  // "already finished".
  Connection* c = std::exchange(conn_, nullptr);
  auto r = c->execute_batch("COMMIT");
  // A failed COMMIT (busy) leaves the transaction open: give it up rather than leave it.
  if (!r && !c->autocommit()) (void)c->execute_batch("ROLLBACK");
  // The caller gets the COMMIT error, not the result of the rollback that followed.
  return r;
}

Status Transaction::rollback() {
  if (!conn_) return fail("transaction already finished");
  Connection* c = std::exchange(conn_, nullptr);
  if (c->autocommit()) return {};  // SQLite already rolled it back after an error
  return c->execute_batch("ROLLBACK");
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Puts the escape character before each special one: 50%_a becomes 50\%\_a.
    if (c == '%' || c == '_' || c == kLikeEscapeChar) out += kLikeEscapeChar;
    out += c;
  }
  return out;
}

}  // namespace vellumio::db
