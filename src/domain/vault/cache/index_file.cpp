#include "vault/cache/index_file.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "util/atomic.h"
#include "util/file.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/index_gate.h"

namespace vellumio::vault::cache {
namespace fs = std::filesystem;
using namespace std::chrono;

std::string format_index_time(system_clock::time_point tp) {
  return time::format_rfc3339_utc_offset(tp);
}

system_clock::time_point from_timespec(int64_t seconds, int64_t nanos) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

std::string index_time_now() { return format_index_time(system_clock::now()); }

std::optional<FileTimes> read_file_times(const fs::path& file) {
  struct statx st {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME | STATX_BTIME, &st) != 0) return std::nullopt;
  if (!(st.stx_mask & STATX_MTIME)) return std::nullopt;
  auto updated = from_timespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  auto created = (st.stx_mask & STATX_BTIME)
                     ? from_timespec(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                     : updated;
  return FileTimes{format_index_time(created), format_index_time(updated)};
}

bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

Result<std::string> path_json_text(const fs::path& path) {
  const std::string& text = path.native();
  if (!text::is_valid_utf8(text)) return fail("{}", kInvalidUtf8Path);
  return text;
}

Result<std::string> read_text_file(const fs::path& file) { return read_utf8_file(file); }

std::string index_json_text(const json::OrderedJson& doc) { return json::dump(doc, 2); }

Status write_index_file(const fs::path& cache_root, std::string_view file_name,
                        std::string_view bytes) {
  return atomic_write(cache_root / file_name, bytes);
}

Result<std::optional<std::string>> read_index_file(const fs::path& cache_root,
                                                   std::string_view file_name, bool wait) {
  if (wait) wait_for_index(cache_root, file_name);
  fs::path file = cache_root / file_name;
  if (!metadata_readable(file)) return std::optional<std::string>();
  std::string text = VL_TRY(read_text_file(file));
  return std::optional<std::string>(std::move(text));
}

Result<std::string> json_text_field(const json::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail("missing field `{}`", key);
  if (!it->is_string())
    return fail("invalid type for `{}`: {}, expected a string", key, it->type_name());
  return it->get<std::string>();
}

Result<uint64_t> json_u64_field(const json::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail("missing field `{}`", key);
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return uint64_t(it->get<int64_t>());
  return fail("invalid type for `{}`: {}, expected u64", key, json::dump(*it));
}

// An optional key: absent or null reads as nothing.
const json::Json* optional_member(const json::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Result<std::optional<std::string>> json_optional_text(const json::Json& object,
                                                      std::string_view key) {
  if (optional_member(object, key) == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(VL_TRY(json_text_field(object, key)));
}

Result<IndexHeader> read_index_header(const json::Json& doc, std::string_view record,
                                      std::string_view list_key, bool list_is_object) {
  if (!doc.is_object())
    return fail("invalid type: {}, expected struct {}", doc.type_name(), record);
  IndexHeader header;
  auto version = doc.find("schema_version");
  if (version == doc.end()) return fail("missing field `schema_version`");
  if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX) {
    return fail("invalid type for `schema_version`: {}, expected u32", version->dump());
  }
  header.schema_version = static_cast<uint32_t>(version->get<uint64_t>());
  header.rebuilt_at = VL_TRY(json_text_field(doc, "rebuilt_at"));
  auto list = doc.find(list_key);
  if (list == doc.end()) return fail("missing field `{}`", list_key);
  if (list_is_object ? !list->is_object() : !list->is_array()) {
    return fail("invalid type for `{}`: {}, expected {}", list_key, list->type_name(),
                list_is_object ? "a map" : "a sequence");
  }
  return header;
}

}  // namespace vellumio::vault::cache
