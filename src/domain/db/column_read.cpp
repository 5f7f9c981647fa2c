/*
 * Checks a column's storage class before reading it, because SQLite's own getters convert
 * silently, text "abc" read as an integer giving 0. The optional readers handle NULL first and
 * leave the rest to the strict ones.
 */
#include "db/column_read.h"

namespace vellumio::db {
namespace {

std::unexpected<Error> column_type_error(const Statement& row, int col) {
  return fail("Invalid column type {} at index: {}, name: {}",
              column_type_name(row.column_type(col)), col, row.column_name(col));
}

}  // namespace

Result<std::string> text_at(const Statement& row, int col) {
  if (row.column_type(col) != ColumnType::kText) return column_type_error(row, col);
  return row.column_text(col);
}

Result<std::optional<std::string>> opt_text_at(const Statement& row, int col) {
  if (row.is_null(col)) return std::optional<std::string>();
  // Still strict for values that are not NULL: an integer here is an error, not none.
  return std::optional(VL_TRY(text_at(row, col)));
}

Result<int64_t> int_at(const Statement& row, int col) {
  if (row.column_type(col) != ColumnType::kInteger) return column_type_error(row, col);
  return row.column_int64(col);
}

Result<std::optional<int64_t>> opt_int_at(const Statement& row, int col) {
  if (row.is_null(col)) return std::optional<int64_t>();
  return std::optional(VL_TRY(int_at(row, col)));
}

}  // namespace vellumio::db
