#include "vault/cache/captures_index.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/cache/index_file.h"
#include "vault/cache/url.h"
#include "vault/folders/folder_kind.h"
#include "vault/notes/capture.h"
#include "vault/walk.h"

namespace vellumio::vault::cache {
namespace fs = std::filesystem;
using json::OrderedJson;

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CaptureEntry);

CaptureEntry capture_entry_path_fields(const fs::path& vault_root, const fs::path& note) {
  CaptureEntry entry;
  auto rel = strip_path_prefix(note, vault_root);
  entry.path = lossy_path_text(rel ? *rel : note);
  std::replace(entry.path.begin(), entry.path.end(), '\\', '/');
  constexpr std::string_view kPrefix = "folders/";
  std::string_view p = entry.path;
  if (p.size() > 7 && p.starts_with(kPrefix)) {
    std::string_view rest = p.substr(kPrefix.size());
    size_t slash = rest.rfind('/');
    if (slash != std::string_view::npos) entry.folder = std::string(rest.substr(0, slash));
  }
  return entry;
}

CaptureEntry capture_entry_from_note(const fs::path& vault_root, const fs::path& note,
                                     CaptureFrontmatter fm) {
  CaptureEntry entry = capture_entry_path_fields(vault_root, note);
  entry.title = std::move(fm.display_name);
  if (fm.source_url) entry.normalized_url = normalize_url(*fm.source_url);
  entry.source_url = std::move(fm.source_url);
  entry.source_type = std::move(fm.source_type);
  entry.captured_at = std::move(fm.captured_at);
  entry.summarized = fm.summarized_at.has_value();
  entry.read = fm.read_at.has_value();
  entry.author = std::move(fm.author);
  entry.duration_secs = fm.duration_secs;
  entry.original = std::move(fm.original);
  return entry;
}

namespace {

// The entry of one walked capture note, or nothing for another kind of document or a note that
// does not read.
std::optional<CaptureEntry> capture_entry_of(const fs::path& vault_root, const VaultDocument& doc) {
  if (doc.kind != DocKind::Capture) return std::nullopt;
  auto note = read_capture_frontmatter(doc.path);
  if (!note) {
    log::warn("[captures_index] skip {}: {}", doc.path.string(), note.error().message());
    return std::nullopt;
  }
  return capture_entry_from_note(vault_root, doc.path, std::move(note->frontmatter));
}

void sort_newest_first(std::vector<CaptureEntry>& captures) {
  std::stable_sort(
      captures.begin(), captures.end(),
      [](const CaptureEntry& a, const CaptureEntry& b) { return a.captured_at > b.captured_at; });
}

}  // namespace

CapturesIndex build_captures_index(const fs::path& vault_root) {
  CapturesIndex index;
  for (const VaultDocument& doc : walk_vault_documents(vault_root)) {
    if (auto entry = capture_entry_of(vault_root, doc)) index.captures.push_back(std::move(*entry));
  }
  sort_newest_first(index.captures);
  index.rebuilt_at = index_time_now();
  return index;
}

Status refresh_captures_index_entries(const fs::path& cache_root, const fs::path& vault_root,
                                      const std::vector<fs::path>& files) {
  // Two patches at once would each write the index read before the other's.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto stored = read_captures_index(cache_root);
  if (!stored || !*stored) {
    if (!stored)
      log::warn("[captures_index] unreadable, rebuilding: {}", stored.error().full_message());
    return write_captures_index(cache_root, build_captures_index(vault_root));
  }
  CapturesIndex index = std::move(**stored);
  for (const fs::path& file : files) {
    const std::string key =
        capture_entry_path_fields(vault_root.lexically_normal(), file.lexically_normal()).path;
    std::erase_if(index.captures, [&](const CaptureEntry& e) { return e.path == key; });
    auto doc = walked_document(vault_root, file);
    if (!doc) continue;
    if (auto entry = capture_entry_of(vault_root, *doc))
      index.captures.push_back(std::move(*entry));
  }
  sort_newest_first(index.captures);
  return write_captures_index(cache_root, index);
}

namespace {

Result<bool> json_bool_field(const json::Json& object, std::string_view key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail("missing field `{}`", key);
    return false;
  }
  if (!it->is_boolean())
    return fail("invalid type for `{}`: {}, expected a boolean", key, it->type_name());
  return it->get<bool>();
}

Result<CaptureEntry> entry_from_json(const json::Json& j) {
  if (!j.is_object()) return fail("invalid type: {}, expected struct CaptureEntry", j.type_name());
  CaptureEntry e;
  e.path = VL_TRY(json_text_field(j, "path"));
  e.folder = VL_TRY(json_text_field(j, "folder"));
  e.title = VL_TRY(json_text_field(j, "title"));
  e.source_url = VL_TRY(json_optional_text(j, "source_url"));
  e.normalized_url = VL_TRY(json_optional_text(j, "normalized_url"));
  e.source_type = VL_TRY(json_text_field(j, "source_type"));
  e.captured_at = VL_TRY(json_text_field(j, "captured_at"));
  e.summarized = VL_TRY(json_bool_field(j, "summarized", true));
  e.read = VL_TRY(json_bool_field(j, "read", false));
  e.author = VL_TRY(json_optional_text(j, "author"));
  if (optional_member(j, "duration_secs"))
    e.duration_secs = VL_TRY(json_u64_field(j, "duration_secs"));
  e.original = VL_TRY(json_optional_text(j, "original"));
  return e;
}

}  // namespace

Result<CapturesIndex> parse_captures_index(std::string_view text) {
  json::Json j = VL_TRY(json::parse(text));
  IndexHeader header = VL_TRY(read_index_header(j, "CapturesIndex", "captures"));
  CapturesIndex index;
  index.schema_version = header.schema_version;
  index.rebuilt_at = std::move(header.rebuilt_at);
  size_t n = 0;
  for (const json::Json& entry : j["captures"]) {
    index.captures.push_back(VL_TRY(with_prefix(entry_from_json(entry), "captures[{}]", n)));
    ++n;
  }
  return index;
}

Result<std::optional<CapturesIndex>> read_captures_index(const fs::path& cache_root) {
  auto text = VL_TRY(read_index_file(cache_root, kCapturesIndexFile));
  if (!text) return std::optional<CapturesIndex>();
  return std::optional<CapturesIndex>(VL_TRY(parse_captures_index(*text)));
}

namespace {

OrderedJson entry_json(const CaptureEntry& c) { return wire::to_ordered_json(c); }

}  // namespace

std::string capture_entry_json(const CaptureEntry& entry) { return json::dump(entry_json(entry)); }

std::string capture_entries_json(const std::vector<CaptureEntry>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const CaptureEntry& c : entries) list.push_back(entry_json(c));
  return json::dump(list);
}

Result<std::string> serialize_captures_index(const CapturesIndex& index) {
  OrderedJson captures = OrderedJson::array();
  for (const CaptureEntry& c : index.captures) captures.push_back(entry_json(c));
  OrderedJson doc;
  doc["schema_version"] = index.schema_version;
  doc["rebuilt_at"] = index.rebuilt_at;
  doc["captures"] = std::move(captures);
  return index_json_text(doc);
}

Status write_captures_index(const fs::path& cache_root, const CapturesIndex& index) {
  std::string bytes = VL_TRY_CTX(serialize_captures_index(index), "serialize captures-index");
  return write_index_file(cache_root, kCapturesIndexFile, bytes);
}

}  // namespace vellumio::vault::cache
