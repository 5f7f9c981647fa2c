// Processing templates: the vault's template files read as `ProcessingTemplate` records, the
// listing for pickers, and the preset a processing kind resolves to (a vault file wins over the
// built-in preset of the same id).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/presets.h"
#include "llm/processing_kind.h"
#include "util/error.h"
#include "vault/templates/template.h"

namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::llm {

// Resolves the per-user data root whose "vault/.templates" holds the template files; production
// passes portable::user_scope_dir, tests a folder of their own.
using UserRootResolver = std::function<Result<std::filesystem::path>()>;

using vault::is_plain_template_id;
using vault::ProcessingTemplate;
using vault::template_from_file;
using vault::to_json_text;

// The template of `id` from "<root>/vault/.templates/<id>.md"; nothing when the root cannot be
// resolved, the id is not a plain file name, or the file is missing or unreadable (the last
// logged as a warning).
std::optional<ProcessingTemplate> resolve_template(const UserRootResolver& root,
                                                   std::string_view id);

// Every readable "*.md" template, one per frontmatter id (a later file replaces an earlier one),
// kept to those whose `session_kinds` is "all" or names `session_kind` when one is given, sorted
// by `sort_order` and then by id.
std::vector<ProcessingTemplate> load_vault_templates(
    const UserRootResolver& root, std::optional<std::string_view> session_kind = std::nullopt);

// The preset of `kind`: the vault file of a built-in kind's id or else its built-in preset; a
// vault template with the language rule of its output type; the combined meeting pass; or the
// freeform instruction itself. The only error is "Template '<id>' not found".
Result<TemplatePreset> resolve_preset_from_db(const UserRootResolver& root,
                                              const ProcessingKind& kind,
                                              const settings::AppSettings& settings);

// The system prompt of one part of the meeting pass: the part's own kind when `template_id` is
// absent, blank or that kind's built-in id, else the vault template of that id.
Result<std::string> bundle_part_prompt(const UserRootResolver& root,
                                       const settings::AppSettings& settings,
                                       const ProcessingKind& default_kind,
                                       const std::optional<std::string>& template_id);

// The prompt with trailing white space removed, a blank line and the rule with its leading
// "Write" softened to "Unless instructed otherwise above, write"; the rule alone for a blank
// prompt.
std::string append_language_rule(std::string_view prompt, std::string_view rule);

}  // namespace vellumio::llm
