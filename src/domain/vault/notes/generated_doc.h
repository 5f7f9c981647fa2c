// Documents that routines deliver into a meeting: "<meeting folder>/.routine-docs/<slug>.md",
// one per routine, replaced by each later run. The frontmatter says who wrote it and when:
//   ---
//   kind: meeting_doc
//   display_name: Weekly brief
//   routine: <routine id>
//   run: <run id>
//   updated_at: 2025-01-01T00:00:00Z
//   ---
//
//   <document text>
// every key optional, written in this order when present.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"
#include "util/yaml.h"
#include "vault/frontmatter.h"

namespace vellumio::vault {

inline constexpr std::string_view kRoutineDocsDir = ".routine-docs";
inline constexpr std::string_view kMeetingDocKind = "meeting_doc";

struct DocFrontmatter {
  std::optional<std::string> kind;          // "meeting_doc"
  std::optional<std::string> display_name;  // the document's title
  std::optional<std::string> routine;       // id of the routine that wrote it
  std::optional<std::string> run;           // id of the run that wrote it
  std::optional<std::string> updated_at;    // RFC 3339 UTC to the second, "Z" suffix

  bool operator==(const DocFrontmatter&) const = default;
};

// One generated document as the front-end lists it. JSON keys in this order; absent optional
// values are null.
struct MeetingDoc {
  std::string file;   // file name on disk, extension included
  std::string title;  // display_name unless blank, else the file name without ".md"
  std::optional<std::string> routine_id;
  std::optional<std::string> run_id;
  std::optional<std::string> updated_at;
  std::string body;  // trimmed of Unicode white space

  bool operator==(const MeetingDoc&) const = default;
};
VELLUMIO_WIRE_RECORD(MeetingDoc, file, title, routine_id, run_id, updated_at, body)
VELLUMIO_WIRE_NOTES(
    MeetingDoc, {"file", " File name inside `.routine-docs/`, e.g. `meeting-prep.md`."},
    {"title", " The routine's name when it wrote this — the tab label."},
    {"routine_id", " The routine that owns it; re-running that routine replaces it."},
    {"run_id", " The run that last wrote it, so the page can link to it."},
    {"updated_at", " ISO 8601 UTC."}, {"body", " Markdown body, frontmatter stripped."})

// Errors: "duplicate field `k`", "invalid type: ..., expected struct DocFrontmatter".
Result<DocFrontmatter> read_doc_frontmatter(const yaml::Node& node);
yaml::Node doc_frontmatter_to_node(const DocFrontmatter& fm);

// Describes a document from its file name and text. Never fails: a document whose
// frontmatter cannot be read is described with no frontmatter and its whole text as body.
MeetingDoc parse_meeting_doc(std::string_view file_name, std::string_view text);

// The document's text, and that text stored through atomic_write.
Result<std::string> render_generated_doc(const DocFrontmatter& fm, std::string_view body);
Status write_generated_doc(const std::filesystem::path& path, const DocFrontmatter& fm,
                           std::string_view body);

}  // namespace vellumio::vault
