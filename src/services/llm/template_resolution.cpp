/*
 * Reads template files from the user's vault and turns a processing kind into the preset for a
 * model call. No state is kept here between calls: each lookup asks the root resolver again and
 * goes back to the files. Preset resolution and the meeting parts call each other, but a part
 * comes back as a built-in kind or a template id, never as a bundle, so the recursion ends. A
 * missing file passes silently and an unreadable one is logged; only a template asked for by id
 * turns either into an error.
 */
#include "llm/template_resolution.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "settings/app_settings.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/templates/template_file.h"

namespace vellumio::llm {
namespace {

namespace fs = std::filesystem;
using Type = ProcessingKind::Type;

constexpr log::Target kTarget{vault::kTemplateTarget};

// Each rule has to begin with "Write", because append_language_rule replaces exactly that word
// when it joins a rule to a prompt.
constexpr std::string_view kTitleRule =
    "Write the title in the same language as the transcript; never translate.";
constexpr std::string_view kActionItemsRule =
    "Write each item in the same language as the transcript; never translate.";
constexpr std::string_view kSummaryRule =
    "Write in the same language as the transcript; never translate.";

std::optional<std::string_view> language_rule(std::string_view output_type) {
  if (output_type == "title") return kTitleRule;
  if (output_type == "action_items") return kActionItemsRule;
  if (output_type == "summary") return kSummaryRule;
  return std::nullopt;
}

// An unset resolver and a failing one look the same to callers: no folder, so no templates.
std::optional<fs::path> templates_dir(const UserRootResolver& root) {
  if (!root) return std::nullopt;
  auto r = root();
  if (!r) return std::nullopt;
  return *r / "vault" / vault::kTemplatesDirName;
}

// The stored schema as a sorted-key value; a schema that is not JSON is dropped.
std::optional<std::string> sorted_schema(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return json::dump(*parsed);
}

TemplatePreset preset_of(const ProcessingTemplate& t, std::string system_prompt) {
  // A meeting bundle's own action-items template carries no schema name, only its output type.
  return TemplatePreset{std::move(system_prompt), t.schema_name, t.extract_field,
                        sorted_schema(t.json_schema), t.output_type == "action_items"};
}

// "all" counts only as the entire value. In a list such as "meeting, dictation" each piece is
// trimmed before an exact comparison, so spaces do not matter but case does.
bool lists_session_kind(std::string_view kinds, std::string_view wanted) {
  if (kinds == "all") return true;
  size_t pos = 0;
  for (;;) {
    size_t comma = kinds.find(',', pos);
    std::string_view piece =
        kinds.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    if (text::trim(piece) == wanted) return true;
    if (comma == std::string_view::npos) return false;
    pos = comma + 1;
  }
}

}  // namespace

std::optional<ProcessingTemplate> resolve_template(const UserRootResolver& root,
                                                   std::string_view id) {
  if (!is_plain_template_id(id)) return std::nullopt;
  auto dir = templates_dir(root);
  if (!dir) return std::nullopt;
  fs::path path = *dir / (std::string(id) + ".md");
  std::error_code ec;
  if (auto st = fs::status(path, ec); ec || !fs::exists(st)) return std::nullopt;
  auto file = vault::read_template_file(path);
  if (!file) {
    // The outermost context only: the causes may quote the file's content.
    log::warn(kTarget, "[template::resolve_one] {}: reading template {}", id, path.string());
    return std::nullopt;
  }
  return template_from_file(*file);
}

std::vector<ProcessingTemplate> load_vault_templates(const UserRootResolver& root,
                                                     std::optional<std::string_view> session_kind) {
  auto dir = templates_dir(root);
  if (!dir) return {};
  std::error_code ec;
  if (auto st = fs::status(*dir, ec); ec || !fs::exists(st)) return {};
  fs::directory_iterator it(*dir, ec);
  if (ec) return {};
  std::map<std::string, ProcessingTemplate> by_id;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    fs::path path = it->path();
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // The last dot decides, so "a.b.md" passes, while ".md", "a.MD" and a name without a dot are
    // skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") continue;
    auto file = vault::read_template_file(path);
    if (!file) {
      log::warn(kTarget, "[template] skip {}: reading template {}", path.string(), path.string());
      continue;
    }
    ProcessingTemplate t = template_from_file(*file);
    // Filtering before the insert keeps a file for another session kind from displacing a fitting
    // one with the same id. Among fitting duplicates the last one listed wins, and directory order
    // is unspecified.
    if (session_kind && !lists_session_kind(t.session_kinds, *session_kind)) continue;
    std::string key = t.id;
    by_id.insert_or_assign(std::move(key), std::move(t));
  }
  // A failed increment makes the iterator equal to the end, which stops the loop as if the folder
  // were finished. This test returns an empty list then, not a partial one.
  if (ec) return {};
  std::vector<ProcessingTemplate> out;
  out.reserve(by_id.size());
  for (auto& [id, t] : by_id) out.push_back(std::move(t));
  // Stable over the map's id order, so equal sort orders list by id.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.sort_order < b.sort_order; });
  return out;
}

// Dropping five characters removes "Write" and keeps the space after it, so the summary rule
// continues as "write in the same language as the transcript; never translate."
std::string append_language_rule(std::string_view prompt, std::string_view rule) {
  std::string_view head = text::trim_end(prompt);
  if (head.empty()) return std::string(rule);
  std::string softened = rule.starts_with("Write") ? "Unless instructed otherwise above, write" +
                                                         std::string(rule.substr(5))
                                                   : std::string(rule);
  return std::string(head) + "\n\n" + softened;
}

Result<TemplatePreset> resolve_preset_from_db(const UserRootResolver& root,
                                              const ProcessingKind& kind,
                                              const settings::AppSettings& settings) {
  switch (kind.type) {
    case Type::template_id: {
      auto t = resolve_template(root, kind.id);
      if (!t) return fail("Template '{}' not found", kind.id);
      // Only templates chosen by id get a rule. A vault file that replaces a built-in kind goes
      // through the default case and keeps its prompt as written.
      auto rule = language_rule(t->output_type);
      return preset_of(*t, rule ? append_language_rule(t->system_prompt, *rule) : t->system_prompt);
    }
    case Type::meeting_bundle: {
      // The first part whose template is not found fails the whole bundle.
      std::string title = VL_TRY(bundle_part_prompt(root, settings, ProcessingKind::of(Type::title),
                                                    settings.default_meeting_title_template_id));
      std::string summary =
          VL_TRY(bundle_part_prompt(root, settings, ProcessingKind::of(Type::summary),
                                    settings.default_meeting_summary_template_id));
      std::string items =
          VL_TRY(bundle_part_prompt(root, settings, ProcessingKind::of(Type::action_items),
                                    settings.default_meeting_action_items_template_id));
      return meeting_bundle_preset(text::trim(title), text::trim(summary), text::trim(items));
    }
    case Type::freeform_instruction:
      return builtin_system_prompt(kind);
    default: {
      // A kind without its own case lands here and must have a built-in id, since the optional is
      // dereferenced without a test.
      auto id = builtin_template_id(kind);
      if (auto t = resolve_template(root, *id)) return preset_of(*t, t->system_prompt);
      return builtin_system_prompt(kind);
    }
  }
}

Result<std::string> bundle_part_prompt(const UserRootResolver& root,
                                       const settings::AppSettings& settings,
                                       const ProcessingKind& default_kind,
                                       const std::optional<std::string>& template_id) {
  ProcessingKind kind = default_kind;
  std::string_view id = template_id ? text::trim(*template_id) : std::string_view();
  // The built-in id keeps the default kind, which still has a built-in prompt when the vault holds
  // no such file. Passed on as a template id, it would fail with "not found" in that case.
  if (!id.empty() && id != builtin_template_id(default_kind))
    kind = ProcessingKind::templated(std::string(id));
  TemplatePreset p = VL_TRY(resolve_preset_from_db(root, kind, settings));
  return std::move(p.system_prompt);
}

}  // namespace vellumio::llm
