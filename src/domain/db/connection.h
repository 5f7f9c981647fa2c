// A thin RAII layer over SQLite. Every value reaches a statement through a bound parameter;
// SQL text is always a constant of the program, never built from a caller's text. LIKE
// patterns built from outside text go through escape_like.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellumio::db {

// Error codes of SQLite (extended result codes) as std::error_code, so that a caller can tell
// a busy or constraint failure apart from others: `err.code() == sqlite_errc(SQLITE_BUSY)`
// compares primary codes through is_busy()/is_constraint() below.
const std::error_category& sqlite_category();
bool is_busy(const Error& e);
bool is_constraint(const Error& e);

enum class OpenMode {
  kReadWriteCreate,  // read-write, created when missing
  kReadOnly,         // never writes the file (a refused newer database stays untouched)
};

// How long a statement that meets another connection's lock retries before failing busy.
inline constexpr int kBusyTimeoutMs = 5000;

// The SQLite storage class of a column value.
enum class ColumnType { kInteger, kFloat, kText, kBlob, kNull };
std::string_view column_type_name(ColumnType t);

// A value for a numbered placeholder, for statements whose parameters are assembled at run time
// (a filter that adds a condition per given value): NULL, integer, real, text or blob.
using SqlBlob = std::vector<uint8_t>;
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, SqlBlob>;

// A prepared statement. Owned by one thread at a time; must not outlive its Connection.
// Not copyable.
class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  Status bind_null(int index);
  Status bind(int index, int64_t value);
  Status bind(int index, int value) { return bind(index, int64_t{value}); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::nullopt_t) { return bind_null(index); }
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  // Binds the arguments to parameters 1..N in order.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status s;
    ((s = s ? bind(++index, args) : s), ...);
    return s;
  }

  // Binds `values` to parameters 1..N in order. When N differs from the statement's placeholder
  // count nothing is bound and the result is SQLite's range error, so a statement whose text and
  // parameter list drifted apart never runs with a placeholder left NULL.
  Status bind_values(const std::vector<SqlValue>& values);
  // The highest placeholder number the statement uses.
  int parameter_count() const;

  // Runs the statement to its next row: true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done, discarding rows.
  Status run();
  // Makes the statement ready to run again; bindings stay.
  Status reset();

  int column_count() const;
  std::string column_name(int col) const;
  // The index of the result column named `name`, or -1.
  int column_index(std::string_view name) const;
  ColumnType column_type(int col) const;
  bool is_null(int col) const { return column_type(col) == ColumnType::kNull; }
  int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error error(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One open database connection. Used by one thread at a time (opened without SQLite's own
// mutex); closed when destroyed. Not copyable.
class Connection {
 public:
  // Opens `path` (URI names allowed) with a busy timeout of kBusyTimeoutMs. SQLite opens
  // lazily: a file that is not a database fails at its first statement.
  static Result<Connection> open(const std::filesystem::path& path,
                                 OpenMode mode = OpenMode::kReadWriteCreate);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of constant statements that take no parameters (schema steps, pragmas).
  Status execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares `sql`, binds `args` to parameters 1..N and runs it to the end.
  template <class... Args>
  Status execute(std::string_view sql, const Args&... args) {
    Statement st = VL_TRY(prepare(sql));
    VL_TRY(st.bind_all(args...));
    return st.run();
  }
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // False while a transaction is open.
  bool autocommit() const;

  Result<uint32_t> user_version();
  Status set_user_version(uint32_t version);
  Status set_foreign_keys(bool on);
  Result<bool> foreign_keys();

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error error(int rc) const;

  sqlite3* db_ = nullptr;
};

// An open transaction that rolls back when it goes out of scope uncommitted.
class Transaction {
 public:
  enum class Kind { kDeferred, kImmediate };
  static Result<Transaction> begin(Connection& conn, Kind kind = Kind::kDeferred);

  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status commit();
  // Rolls back now; the destructor then does nothing.
  Status rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// Escapes `%`, `_` and the escape character itself, so that `text` matches only itself
// inside a LIKE pattern written with kLikeEscape ("... LIKE ?1 ESCAPE '\'").
inline constexpr char kLikeEscapeChar = '\\';
inline constexpr std::string_view kLikeEscape = "ESCAPE '\\'";
std::string escape_like(std::string_view text);

}  // namespace vellumio::db
