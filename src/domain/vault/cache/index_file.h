// What the derived JSON index files of the cache root share: the schema version, the time
// form of `rebuilt_at` and of file times, path keys as text, and the whole-file writer.
//
// Every index file is pretty JSON with two-space indentation and no trailing newline, written
// whole through atomic_write so that a reader sees the old or the new file and the vault
// watcher knows the write as the program's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace vellumio::vault::cache {

inline constexpr uint32_t kIndexSchemaVersion = 1;
inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// RFC 3339 in UTC with the offset written "+00:00" and 0, 3, 6 or 9 fractional digits, as
// few as show every non-zero sub-second digit: "2024-05-01T09:30:00+00:00",
// "2024-05-01T09:30:00.120+00:00".
std::string format_index_time(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point from_timespec(int64_t seconds, int64_t nanos);
// The current time in that form (the `rebuilt_at` of a fresh index).
std::string index_time_now();

// A file's creation and last modification times in that form; nothing when its metadata
// cannot be read. Where the file system keeps no creation time, the modification time
// stands for it.
struct FileTimes {
  std::string created_at;
  std::string updated_at;
};
std::optional<FileTimes> read_file_times(const std::filesystem::path& file);

// True when the metadata of `p` can be read (links followed): it exists and is reachable.
bool metadata_readable(const std::filesystem::path& p);

// A path key as JSON text; fails with kInvalidUtf8Path when it is not valid UTF-8.
Result<std::string> path_json_text(const std::filesystem::path& path);

// The whole file as UTF-8 text; the error is the system's (or "stream did not contain valid
// UTF-8"), without context.
Result<std::string> read_text_file(const std::filesystem::path& file);

// Sets `key` when the optional value is present: index files leave absent keys out rather
// than writing null. (J is the JSON type, kept a parameter so this header needs only the
// forward declarations.)
template <class J, class T>
void put_optional(J& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// The pretty form of an index document.
std::string index_json_text(const json::OrderedJson& doc);

// Replaces `<cache_root>/<file_name>` by `bytes` through atomic_write.
Status write_index_file(const std::filesystem::path& cache_root, std::string_view file_name,
                        std::string_view bytes);

// Reads `<cache_root>/<file_name>` for an index reader: nothing when the file does not exist,
// the text, or the read error. It waits for a rebuild that holds the index (wait_for_index)
// unless `wait` is false: then the file is read as it stands.
Result<std::optional<std::string>> read_index_file(const std::filesystem::path& cache_root,
                                                   std::string_view file_name, bool wait = true);

// ---- Reading index files (keys by name, unknown keys ignored) ------------------------------

// The required text member `key` of a JSON object: "missing field `key`" or "invalid type ...".
Result<std::string> json_text_field(const json::Json& object, std::string_view key);

// The required unsigned member `key`: "missing field `key`" or "invalid type for `key`: ...".
Result<uint64_t> json_u64_field(const json::Json& object, std::string_view key);
// An optional member: absent or null reads as nothing.
const json::Json* optional_member(const json::Json& object, std::string_view key);
// An optional text member: absent or null is nothing, anything but text an error.
Result<std::optional<std::string>> json_optional_text(const json::Json& object,
                                                      std::string_view key);

// The shared top of an index document: an object with `schema_version` (u32), `rebuilt_at`
// (text) and the list key `list_key` of the given JSON type (array or object). `record` names
// the document in the error for a value that is not an object.
struct IndexHeader {
  uint32_t schema_version = 0;
  std::string rebuilt_at;
};
Result<IndexHeader> read_index_header(const json::Json& doc, std::string_view record,
                                      std::string_view list_key, bool list_is_object = false);

}  // namespace vellumio::vault::cache
