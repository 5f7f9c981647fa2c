// Whole session rows for queries written outside the session store: the stored columns in the
// order the row reader expects, and the readers of a whole row and of single columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/session.h"
#include "util/error.h"

namespace vellumio::db {

// The 35 stored columns of a session, in the order they are inserted and selected. `summary`
// and `summary_model` are legacy columns this store never writes; `notes` has no column.
inline constexpr std::string_view kSessionColumns =
    "id, kind, title, capture_mode, provider_policy, started_at, ended_at, duration_seconds, "
    "status, audio_path, audio_format, sample_rate, channels, file_size_bytes, video_path, "
    "video_format, video_codec, video_width, video_height, video_frame_rate, "
    "video_file_size_bytes, mic_audio_path, system_audio_path, stt_provider, metadata, "
    "file_path, folder_id, content_type, deleted_at, created_at, updated_at, "
    "calendar_event_id, calendar_provider, calendar_link_confidence, media_evicted_at";

// Reads the current row of a statement by column name. Types are checked as stored: a text
// field needs TEXT, an integer INTEGER, a float REAL or INTEGER; a mismatch is "Invalid column
// type <type> at index: <i>, name: <column>".
class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}

  Result<std::string> text(std::string_view name) {
    int i = VL_TRY(index(name));
    if (st_.column_type(i) != ColumnType::kText) return type_error(i, name);
    return st_.column_text(i);
  }
  Result<std::optional<std::string>> opt_text(std::string_view name) {
    int i = VL_TRY(index(name));
    if (st_.is_null(i)) return std::optional<std::string>();
    return std::optional(VL_TRY(text(name)));
  }
  Result<int64_t> integer(std::string_view name) {
    int i = VL_TRY(index(name));
    if (st_.column_type(i) != ColumnType::kInteger) return type_error(i, name);
    return st_.column_int64(i);
  }
  Result<std::optional<int64_t>> opt_integer(std::string_view name) {
    int i = VL_TRY(index(name));
    if (st_.is_null(i)) return std::optional<int64_t>();
    return std::optional(VL_TRY(integer(name)));
  }
  Result<std::optional<double>> opt_real(std::string_view name) {
    int i = VL_TRY(index(name));
    ColumnType t = st_.column_type(i);
    if (t == ColumnType::kNull) return std::optional<double>();
    if (t != ColumnType::kFloat && t != ColumnType::kInteger) return type_error(i, name);
    return std::optional(st_.column_double(i));
  }

 private:
  Result<int> index(std::string_view name) {
    int i = st_.column_index(name);
    if (i < 0) return fail("Invalid column name: {}", name);
    return i;
  }
  std::unexpected<Error> type_error(int i, std::string_view name) {
    return fail("Invalid column type {} at index: {}, name: {}",
                column_type_name(st_.column_type(i)), i, name);
  }

  const Statement& st_;
};

// The session of the current row of a statement that selected kSessionColumns (read by column
// name; types checked as stored).
Result<MeetingSession> read_session(const Statement& st);

}  // namespace vellumio::db
