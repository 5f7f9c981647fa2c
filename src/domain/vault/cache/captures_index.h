// The captures index, "<cache>/captures-index.json": every capture note of the vault with the
// fields a captures list needs, newest first.
//
// File form (pretty JSON, keys in this order, optional keys left out):
//   { "schema_version": 1, "rebuilt_at": "<RFC 3339, +00:00>",
//     "captures": [ { "path", "folder", "title", "source_url"?, "normalized_url"?,
//                     "source_type", "captured_at", "summarized", "read", "author"?,
//                     "duration_secs"?, "original"? } ] }
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"
#include "vault/notes/capture.h"

namespace vellumio::vault::cache {

inline constexpr std::string_view kCapturesIndexFile = "captures-index.json";

struct CaptureEntry {
  // Relative to the vault root with "/" separators ("folders/Research/page.md"); the whole
  // path, converted the same way, for a note outside the vault root.
  std::string path;
  // The folder id between "folders/" and the last "/" of `path`; empty otherwise.
  std::string folder;
  std::string title;
  std::optional<std::string> source_url;
  std::optional<std::string> normalized_url;  // normalize_url of source_url, when it has one
  std::string source_type;
  std::string captured_at;
  bool summarized = false;
  bool read = false;
  std::optional<std::string> author;
  std::optional<uint64_t> duration_secs;
  std::optional<std::string> original;  // the sibling binary file's name (pdf, docx, audio)

  bool operator==(const CaptureEntry&) const = default;
};
VELLUMIO_WIRE_RECORD(CaptureEntry, path, folder, title, source_url, normalized_url, source_type,
                     captured_at, summarized, read, author, duration_secs, original)
// Left out when absent; the index's reader takes a missing or null key as none, and a missing
// `read` as false.
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(CaptureEntry, "source_url", "normalized_url", "author",
                                 "duration_secs", "original")
VELLUMIO_WIRE_DEFAULTED(CaptureEntry, "source_url", "normalized_url", "read", "author",
                        "duration_secs", "original")
VELLUMIO_WIRE_NOTES(CaptureEntry,
                    {"read",
                     " True once the user has opened/read this capture (frontmatter `read_at`)."},
                    {"original",
                     " Sibling binary filename (pdf/docx/audio original), when present."})

struct CapturesIndex {
  uint32_t schema_version = 1;
  std::string rebuilt_at;
  std::vector<CaptureEntry> captures;

  bool operator==(const CapturesIndex&) const = default;
};

// An entry with only `path` and `folder` filled in for the capture note at `note`; the capture
// commands start from it when they build the entry of a single capture.
CaptureEntry capture_entry_path_fields(const std::filesystem::path& vault_root,
                                       const std::filesystem::path& note);

// The entry of the capture note at `note` with frontmatter `fm`.
CaptureEntry capture_entry_from_note(const std::filesystem::path& vault_root,
                                     const std::filesystem::path& note, CaptureFrontmatter fm);

// One entry, and a list of them, as compact JSON in the file form's key order.
std::string capture_entry_json(const CaptureEntry& entry);
std::string capture_entries_json(const std::vector<CaptureEntry>& entries);

// The captures of the vault walk, sorted by `captured_at` descending (byte order, stable).
// A note that does not read is logged ("[captures_index] skip <path>: <error>") and left out.
// Never fails.
CapturesIndex build_captures_index(const std::filesystem::path& vault_root);

// The stored index brought up to date for `files` alone (each written, renamed or removed): each
// file's entry is dropped and, for a capture note the walk lists, read again, and the index is
// written back. With no stored index, or one that does not read, the whole vault is indexed.
Status refresh_captures_index_entries(const std::filesystem::path& cache_root,
                                      const std::filesystem::path& vault_root,
                                      const std::vector<std::filesystem::path>& files);

Result<std::string> serialize_captures_index(const CapturesIndex& index);
// The file's text as an index: one JSON object (nothing but white space after it) with the
// keys of the file form; `schema_version`, `rebuilt_at` and `captures`, and per capture
// `path`, `folder`, `title`, `source_type`, `captured_at` and `summarized` are required, a
// missing one or a value of the wrong type is an error. `schema_version` is not compared.
Result<CapturesIndex> parse_captures_index(std::string_view text);
// "<cache>/captures-index.json": nothing when the file does not exist, else the parsed index or
// the read or parse error.
Result<std::optional<CapturesIndex>> read_captures_index(const std::filesystem::path& cache_root);
// Replaces "<cache>/captures-index.json" through atomic_write.
Status write_captures_index(const std::filesystem::path& cache_root, const CapturesIndex& index);

}  // namespace vellumio::vault::cache
