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

// Writes the note through write_frontmatter_file (atomic; the body as given).
Status write_capture_note(const std::filesystem::path& note, const CaptureFrontmatter& fm,
                          std::string_view body);

}  // namespace vellumio::vault
