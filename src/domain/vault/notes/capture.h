// Capture notes: markdown notes under "<vault>/folders" holding something brought in from
// outside (a web page, captions, a document, a media transcript, a highlight). The
// frontmatter block is a CaptureFrontmatter:
//
//   kind: capture              defaults to "capture" when missing; never checked
//   display_name: ...          required
//   source_url: ...            optional
//   source_type: web           required; any text ("web", "youtube", "pdf", "podcast", ...)
//   captured_at: ...           required, RFC 3339 UTC, whole seconds, "Z"
//   author: ...                optional
//   duration_secs: 93          optional, whole seconds, u64
//   original: ...              optional: file name of the kept original beside the note
//   summarized_at: ...         optional
//   read_at: ...               optional; present exactly when the capture has been read
//
// Keys the record does not know are dropped on read, so the next write loses them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/yaml.h"
#include "vault/frontmatter.h"

namespace vellumio::vault {

// The vault folder that holds every capture note, at any depth.
inline constexpr std::string_view kCaptureTreeFolder = "folders";

struct CaptureFrontmatter {
  std::string kind = "capture";
  std::string display_name;
  std::optional<std::string> source_url;
  std::string source_type;
  std::string captured_at;
  std::optional<std::string> author;
  std::optional<uint64_t> duration_secs;
  std::optional<std::string> original;
  std::optional<std::string> summarized_at;
  std::optional<std::string> read_at;

  bool is_read() const { return read_at.has_value(); }

  // Required keys are checked in the order display_name, source_type, captured_at.
  static Result<CaptureFrontmatter> from_yaml(const yaml::Node& node);
  yaml::Node to_yaml() const;

  bool operator==(const CaptureFrontmatter&) const = default;
};

using CaptureNote = ParsedFrontmatter<CaptureFrontmatter>;

// Checks a capture note's rel_path and gives it back relative to the vault root, segments
// joined by "/"; callers join it to the vault root. Capture commands write where this points,
// so it admits only a markdown file (".md") inside the vault's "folders" tree: never the
// guides, person pages, the hidden ".vellumio" folder or anything outside the vault.
//   - "" or a ".." segment (either separator): "invalid capture rel_path '<rel_path>'";
//   - a rooted path (leading "/" or "\", drive or share prefix) must begin with the vault
//     root's components, else "capture path is outside the vault: '<rel_path>'"; the rest is
//     the relative path ("invalid ..." when nothing remains);
//   - empty and "." segments are dropped; a path that is then not "folders/.../<name>.md", or
//     whose existing folders or file resolve through links to a place outside
//     "<vault>/folders": "capture path is not a markdown note under the vault folders:
//     '<rel_path>'".
// Error texts quote rel_path as given. Reads link targets; writes nothing.
Result<std::string> resolve_capture_path(const std::filesystem::path& vault_root,
                                         std::string_view rel_path);

// read_frontmatter_file for a capture note (errors as that function gives them).
Result<CaptureNote> read_capture_frontmatter(const std::filesystem::path& note,
                                             const Containment* within = nullptr);

// Writes the note atomically (temporary sibling and rename), replacing any file at `note`:
// "---\n", the frontmatter's YAML without trailing white space, "\n---\n", "\n" unless the body
// is empty or begins with "\n", then the body. Errors: "serializing YAML frontmatter" over the
// writer's error, or the atomic write's error.
Status write_capture_file(const std::filesystem::path& note, const CaptureNote& capture);

// The captured-text section of a new note: "## Transcript" for the source types "media",
// "youtube" and "podcast" (byte for byte), "## Content" for every other.
std::string_view capture_content_heading(std::string_view source_type);

// Creates a new capture note in the folder `folder_id` (a path below "<vault>/folders",
// segments joined by "/") and gives its rel_path, "folders/<folder_id>/<file name>".
//   - the folder id is refused with "invalid capture folder '<folder_id>'" when it is empty,
//     rooted (leading "/" or "\", or a drive) or has a ".." segment at either separator;
//     nothing is created then;
//   - the folder is created with its parents;
//   - the file name is "<date>_<slug>.md": the first 10 bytes of captured_at ("undated" when
//     shorter or cut inside a character) and slugify(display_name), made unique in the folder;
//     the name is reserved by creating the file exclusively, so two captures at once never
//     share it, and then filled through the atomic write (the reservation is removed when
//     that fails);
//   - the body is "<heading>\n\n<text trimmed>\n\n## Notes\n".
// The frontmatter is written as given. File-system errors come back without context.
Result<std::string> write_capture_note(const std::filesystem::path& vault_root,
                                       std::string_view folder_id, const CaptureFrontmatter& fm,
                                       std::string_view text);

// Every change to an existing capture note: holds the note's lock (vault::markdown::FileLock keyed
// by the note's canonical path) from the read to the rename, reads the note, lets `change` edit it
// and writes it back with write_capture_file. An error from `change` leaves the file untouched
// and is returned; read errors are read_capture_frontmatter's.
Status update_capture_note(const std::filesystem::path& note,
                           const std::function<Status(CaptureNote&)>& change);

// Keeps the original file of a capture beside its note: copies `source` to the note's path
// with its extension replaced by `extension` (given without the dot), through a temporary
// sibling and a rename so that a failed copy leaves no half file under that name, then sets
// the note's `original` to the copy's file name (update_capture_note). rel_path is checked
// with resolve_capture_path. When the copy fails the note is unchanged; when the note cannot
// be read back the copy stays.
Status attach_capture_original(const std::filesystem::path& vault_root, std::string_view rel_path,
                               const std::filesystem::path& source, std::string_view extension);

}  // namespace vellumio::vault
