// Prompt template files in the vault's ".templates" folder, one file per template, named
// "<id>.md":
//
//   ---
//   id: builtin_title
//   schema_version: 1
//   name: Title
//   description: Generate a short descriptive title
//   schema_name: session_title
//   session_kinds: all
//   output_type: title
//   is_builtin: true            (only when true)
//   sort_order: 1
//   extract_field: ...          (only when present)
//   json_schema: ...            (only when present, the JSON schema as nested YAML)
//   created_at: 2026-01-01T00:00:00Z
//   updated_at: 2026-01-01T00:00:00Z
//   <any further keys the record carries>
//   ---
//
//   # System Prompt
//
//   <system prompt>
//
//   # Default Prompt
//
//   <default prompt>
//
// Each section is written only when its prompt is not empty. The reader splits the body at
// lines beginning with "# " and keeps the two known sections only. So that a prompt may hold
// such a line, the writer puts one more "\" before every prompt line that begins with any
// number of "\" and then "# ", and the reader takes one off such a line again.
//
// The language-model features give these keys their meaning; the vault only stores them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/yaml.h"

namespace vellumio::vault {

inline constexpr std::string_view kTemplatesDirName = ".templates";
inline constexpr std::string_view kSystemPromptHeading = "System Prompt";
inline constexpr std::string_view kDefaultPromptHeading = "Default Prompt";

struct TemplateFrontmatter {
  std::string id;  // also the file stem
  uint32_t schema_version = 1;
  std::string name;
  std::string description;
  std::string schema_name;    // stable name of the template's output, e.g. "session_summary"
  std::string session_kinds;  // comma-separated session kinds, or "all"
  std::string output_type;    // "summary", "title", "action_items", "transcript", ...
  bool is_builtin = false;
  int64_t sort_order = 0;
  std::optional<std::string> extract_field;  // field to take from a structured reply
  // The JSON schema of a structured reply as compact JSON text, keys in their written order.
  // Stored in the file as nested YAML.
  std::optional<std::string> json_schema;
  std::string created_at;  // RFC 3339 UTC
  std::string updated_at;  // RFC 3339 UTC
  // Keys this record does not name, in file order; written after `updated_at`.
  std::vector<std::pair<std::string, yaml::Node>> extra;

  bool operator==(const TemplateFrontmatter&) const = default;
};

struct TemplateFile {
  TemplateFrontmatter frontmatter;
  std::string system_prompt;   // trimmed; empty when the section is missing
  std::string default_prompt;  // trimmed; empty when the section is missing
};

// The record from a loaded frontmatter block. Required keys: id, schema_version, name,
// description, schema_name, session_kinds, output_type, sort_order, created_at, updated_at; a
// repeated key fails; a null means absent; a `json_schema` that cannot be written as JSON is
// left absent.
Result<TemplateFrontmatter> read_template_frontmatter(const yaml::Node& node);
// The record as a mapping in the written key order. Fails only when `json_schema` is not
// valid JSON.
Result<yaml::Node> template_frontmatter_to_node(const TemplateFrontmatter& fm);

// The body of a template file (the two sections, as described above).
std::string template_body(std::string_view system_prompt, std::string_view default_prompt);

// Reads a template file (byte-order marks and CR LF line ends are accepted). Every error comes
// under "reading template <path>": the read itself also under "reading frontmatter file
// <path>", the two delimiter errors of the frontmatter block as they are, YAML and record errors
// under "parsing YAML frontmatter".
Result<TemplateFile> read_template_file(const std::filesystem::path& path);

// Writes a template file through atomic_write (which creates missing parent folders). Errors:
// "serializing YAML frontmatter: ..." when the YAML cannot be produced, else the atomic
// writer's own error.
Status write_template_file(const std::filesystem::path& path, const TemplateFrontmatter& fm,
                           std::string_view system_prompt, std::string_view default_prompt);

}  // namespace vellumio::vault
