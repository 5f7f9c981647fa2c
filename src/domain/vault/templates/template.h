// The processing-template store: the `ProcessingTemplate` record every consumer and the
// front-end sees, its JSON form, and the operations that change the ".templates" folder (save,
// delete, restore a built-in). Reading and listing live with the template processor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::vault {

struct TemplateFile;
struct TemplateFrontmatter;

inline constexpr std::string_view kTemplateTarget = "vellumio_app_lib::vault::template";

struct ProcessingTemplate {
  std::string id;  // the file stem, stored untrimmed
  std::string name;
  std::string description;
  std::string system_prompt;
  std::string default_prompt;
  std::optional<std::string> json_schema;  // compact JSON text, keys in the file's order
  std::string schema_name;
  std::optional<std::string> extract_field;
  std::string session_kinds;  // comma-separated kind words, or "all"
  std::string output_type;
  bool is_builtin = false;
  int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;

  bool operator==(const ProcessingTemplate&) const = default;
};
// The JSON form: one object with all fourteen members in declaration order, an absent schema or
// extract field as null.
VELLUMIO_WIRE_RECORD(ProcessingTemplate, id, name, description, system_prompt, default_prompt,
                     json_schema, schema_name, extract_field, session_kinds, output_type,
                     is_builtin, sort_order, created_at, updated_at)
std::string to_json_text(const ProcessingTemplate& t);

// The record from its JSON form. Every member but `json_schema` and `extract_field` (which may
// be missing or null) is required; `sort_order` must be written as an integer that fits 64 signed
// bits (no fraction, no exponent). Errors read "missing field `<key>`", "invalid type: <value>,
// expected <what>" or "invalid value: <value>, expected i64"; members not named are ignored.
Result<ProcessingTemplate> processing_template_from_json(const nlohmann::json& j);

// The record of a read template file (`schema_version` and other keys dropped).
ProcessingTemplate template_from_file(const TemplateFile& file);

// True when `id` can name a template file directly inside ".templates" (is_plain_file_name).
// Lookups and resets find nothing for any other id.
bool is_plain_template_id(std::string_view id);

// Resolves the per-user data folder that holds "vault"; production passes nothing and gets
// portable::user_scope_dir, tests a folder of their own.
using ScopeResolver = std::function<Result<std::filesystem::path>()>;

// The vault folder of the resolved scope, or "vault_root: Failed to resolve app data dir: <cause>".
Result<std::filesystem::path> resolve_vault_root(const ScopeResolver& scope);

// Writes "<vault>/.templates/<id>.md" from the record, creating the folder and replacing any
// earlier file of the id; the time stamps and `is_builtin` are written as given, `json_schema`
// is read as YAML and written as that structure (dropped when it does not parse or is empty).
// Errors: "template id must not be empty" (blank id), "invalid template id '<id>': not a plain
// file name", "vault_root: ...", "creating templates dir <path>", "serializing YAML
// frontmatter", or the atomic writer's own error.
Status save_template_file(const ScopeResolver& scope, const ProcessingTemplate& t);

// Removes the template file of `id`: false when nothing is at its path, true once removed.
// Errors: "invalid template id '<id>': not a plain file name", "vault_root: ...", "cannot delete
// built-in template '<id>'" (the file reads and is built in; a file that does not read is not
// protected), "removing template <path>".
Result<bool> delete_template_file(const ScopeResolver& scope, std::string_view id);

// Rewrites the file of a built-in template from the built-in table, whatever was there, and
// answers the record written; nothing (and nothing written) for an id that is not built in.
// Errors: "vault_root: ...", "creating templates dir <path>", the writer's error.
Result<std::optional<ProcessingTemplate>> reset_builtin_template_file(const ScopeResolver& scope,
                                                                      std::string_view id);

}  // namespace vellumio::vault
