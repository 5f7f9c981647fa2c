// Reading the current row of a statement by position, with the storage class checked: a value
// of another class (NULL where one is required included) fails with
// "Invalid column type <Class> at index: <i>, name: <column>", so that a row written by another
// build or by hand is refused with a message that names the column rather than read as zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"
#include "util/error.h"

namespace vellumio::db {

Result<std::string> text_at(const Statement& row, int col);
// NULL reads as none.
Result<std::optional<std::string>> opt_text_at(const Statement& row, int col);
Result<int64_t> int_at(const Statement& row, int col);
// NULL reads as none.
Result<std::optional<int64_t>> opt_int_at(const Statement& row, int col);

}  // namespace vellumio::db
