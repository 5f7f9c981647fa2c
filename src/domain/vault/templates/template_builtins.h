// The built-in prompt templates and the built-in meeting bundle, and the seeding steps that
// keep them present in a vault's ".templates" folder.
//
// Built-in template files carry is_builtin true and created_at = updated_at =
// kBuiltinTimestamp; an editor that saves a template writes a later updated_at, which is how
// an edited built-in is told apart from one the program may refresh.
//
// Bundle file: ".templates/bundles/<id>.yml", plain YAML (no frontmatter block), keys in the
// order id, name, description, title_template_id, summary_template_id,
// action_items_template_id, is_builtin, sort_order, created_at, updated_at, all always written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/yaml.h"
#include "vault/templates/template_file.h"

namespace vellumio::vault {

inline constexpr std::string_view kBuiltinTimestamp = "2026-01-01T00:00:00Z";
inline constexpr std::string_view kBundlesDirName = "bundles";
inline constexpr std::string_view kBuiltinBundleId = "builtin_default_meeting_bundle";
inline constexpr size_t kBuiltinTemplateCount = 23;

// One row of the static table of built-in templates.
struct BuiltinTemplateRow {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view prompt;
  std::string_view schema_name;
  std::string_view session_kinds;
  std::string_view output_type;
  std::string_view extract_field;  // empty: none
  std::string_view json_schema;    // compact JSON text; empty: none
  int64_t sort_order;
};

// The 23 built-in templates, in table order.
std::span<const BuiltinTemplateRow> builtin_template_specs();

// The ids whose unedited built-in files are brought up to the current texts, in order. Tone,
// theme and action-play templates are not among them.
std::span<const std::string_view> builtin_refresh_ids();

struct BuiltinTemplate {
  TemplateFrontmatter frontmatter;  // with the built-in values
  std::string prompt;               // written as both the system and the default prompt
};

// The built-in record of `id` (exact, case-sensitive), or nothing.
std::optional<BuiltinTemplate> builtin_template_spec(std::string_view id);

// ".templates/<id>.md" under the vault root.
std::filesystem::path template_file_path(const std::filesystem::path& vault_root,
                                         std::string_view id);

struct BundleRecord {
  std::string id;
  std::string name;
  std::string description;
  std::string title_template_id;
  std::string summary_template_id;
  std::string action_items_template_id;
  bool is_builtin = false;
  int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;

  bool operator==(const BundleRecord&) const = default;
};

BundleRecord builtin_bundle();
yaml::Node bundle_to_node(const BundleRecord& bundle);

// ".templates/bundles/<id>.yml" under the vault root; nothing when the id is not a plain file
// name (is_plain_file_name).
std::optional<std::filesystem::path> bundle_file_path(const std::filesystem::path& vault_root,
                                                      std::string_view bundle_id);

// Writes the bundle file through atomic_write. Errors: "bundle id must not be empty" (nothing
// written), "invalid bundle id: <id>" for an id bundle_file_path refuses, "serializing bundle:
// ...", else the atomic writer's error.
Status write_bundle_file(const std::filesystem::path& vault_root, const BundleRecord& bundle);

// Steps of ensure_vault_layout, run on every call in this order. None fails: each problem is
// logged as a warning and the other files are still handled.
//
// Writes every built-in template whose file is missing (anything at the path counts as
// present, even a file that does not parse).
void seed_builtin_templates(const std::filesystem::path& vault_root);
// Rewrites the file of each refresh id that is an unedited built-in (is_builtin true and
// updated_at exactly kBuiltinTimestamp) whose system prompt, name or description differs from
// the current built-in text.
void refresh_builtin_templates(const std::filesystem::path& vault_root);
// Writes the built-in bundle file when nothing is at its path.
void seed_builtin_bundles(const std::filesystem::path& vault_root);

}  // namespace vellumio::vault
