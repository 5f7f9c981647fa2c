#include "vault/templates/template.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <system_error>

#include "portable/portable.h"
#include "util/json_fields.h"
#include "util/outside_text.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "util/yaml.h"
#include "vault/json_yaml.h"
#include "vault/rel_path.h"
#include "vault/templates/template_builtins.h"
#include "vault/templates/template_file.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The schema text read as YAML (JSON is YAML) and kept as compact JSON in its key order; nothing
// for text that does not parse, an empty text or a null.
std::optional<std::string> schema_for_file(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto node = yaml::load_value(*text);
  if (!node) return std::nullopt;
  auto value = yaml_to_json(*node);
  if (!value || value->is_null()) return std::nullopt;
  return json::dump(*value);
}

TemplateFrontmatter frontmatter_of(const ProcessingTemplate& t) {
  TemplateFrontmatter fm;
  fm.id = t.id;
  fm.schema_version = 1;
  fm.name = t.name;
  fm.description = t.description;
  fm.schema_name = t.schema_name;
  fm.session_kinds = t.session_kinds;
  fm.output_type = t.output_type;
  fm.is_builtin = t.is_builtin;
  fm.sort_order = t.sort_order;
  fm.extract_field = t.extract_field;
  fm.json_schema = schema_for_file(t.json_schema);
  fm.created_at = t.created_at;
  fm.updated_at = t.updated_at;
  return fm;
}

Status check_plain_id(std::string_view id) {
  if (!is_plain_template_id(id)) return fail("invalid template id '{}': not a plain file name", id);
  return {};
}

// The vault root, once its ".templates" folder exists.
Result<fs::path> ensure_templates_dir(const ScopeResolver& scope) {
  fs::path vault = VL_TRY(resolve_vault_root(scope));
  fs::path dir = vault / kTemplatesDirName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec).context("creating templates dir {}", dir.string()));
  return vault;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ProcessingTemplate);

std::string to_json_text(const ProcessingTemplate& t) { return wire::dump(t); }

Result<ProcessingTemplate> processing_template_from_json(const Json& j) {
  if (!j.is_object()) return fail(json::invalid_type(j, "struct ProcessingTemplate"));
  ProcessingTemplate t;
  using json::read_field;
  VL_TRY(read_field(j, "id", t.id));
  VL_TRY(read_field(j, "name", t.name));
  VL_TRY(read_field(j, "description", t.description));
  VL_TRY(read_field(j, "system_prompt", t.system_prompt));
  VL_TRY(read_field(j, "default_prompt", t.default_prompt));
  VL_TRY(read_field(j, "json_schema", t.json_schema));
  VL_TRY(read_field(j, "schema_name", t.schema_name));
  VL_TRY(read_field(j, "extract_field", t.extract_field));
  VL_TRY(read_field(j, "session_kinds", t.session_kinds));
  VL_TRY(read_field(j, "output_type", t.output_type));
  VL_TRY(read_field(j, "is_builtin", t.is_builtin));
  VL_TRY(read_field(j, "sort_order", t.sort_order));
  VL_TRY(read_field(j, "created_at", t.created_at));
  VL_TRY(read_field(j, "updated_at", t.updated_at));
  return t;
}

ProcessingTemplate template_from_file(const TemplateFile& file) {
  const auto& fm = file.frontmatter;
  return ProcessingTemplate{
      fm.id,          fm.name,        fm.description,   file.system_prompt, file.default_prompt,
      fm.json_schema, fm.schema_name, fm.extract_field, fm.session_kinds,   fm.output_type,
      fm.is_builtin,  fm.sort_order,  fm.created_at,    fm.updated_at};
}

// A control character (a line feed splitting the index and log lines, a NUL cutting the file
// name short) makes no file name a user could have meant either.
bool is_plain_template_id(std::string_view id) {
  return is_plain_file_name(id) && !text::first_control_char(id);
}

Result<fs::path> resolve_vault_root(const ScopeResolver& scope) {
  auto dir = scope ? scope() : portable::user_scope_dir();
  if (!dir) {
    return fail(std::move(dir.error()).prefixed(portable::kAppDataError).prefixed("vault_root"));
  }
  return *dir / "vault";
}

Status save_template_file(const ScopeResolver& scope, const ProcessingTemplate& t) {
  if (text::trim(t.id).empty()) return fail("template id must not be empty");
  VL_TRY(check_plain_id(t.id));
  fs::path vault = VL_TRY(ensure_templates_dir(scope));
  return write_template_file(template_file_path(vault, t.id), frontmatter_of(t), t.system_prompt,
                             t.default_prompt);
}

Result<bool> delete_template_file(const ScopeResolver& scope, std::string_view id) {
  VL_TRY(check_plain_id(id));
  fs::path path = template_file_path(VL_TRY(resolve_vault_root(scope)), id);
  std::error_code ec;
  if (auto st = fs::symlink_status(path, ec); ec || !fs::exists(st)) return false;
  if (auto file = read_template_file(path); file && file->frontmatter.is_builtin)
    return fail("cannot delete built-in template '{}'", id);
  bool removed = fs::remove(path, ec);
  if (ec) return fail(os_error(ec).context("removing template {}", path.string()));
  return removed;
}

Result<std::optional<ProcessingTemplate>> reset_builtin_template_file(const ScopeResolver& scope,
                                                                      std::string_view id) {
  auto spec = builtin_template_spec(id);
  if (!spec) return std::optional<ProcessingTemplate>();
  fs::path vault = VL_TRY(ensure_templates_dir(scope));
  VL_TRY(write_template_file(template_file_path(vault, id), spec->frontmatter, spec->prompt,
                             spec->prompt));
  TemplateFile written{spec->frontmatter, spec->prompt, spec->prompt};
  return std::optional(template_from_file(written));
}

}  // namespace vellumio::vault
