#include "vault/templates/template_builtins.h"

#include <array>

#include "util/atomic.h"
#include "util/log.h"
#include "vault/rel_path.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kRefreshIds = {"builtin_dictation_cleanup",
                                                          "builtin_chat",
                                                          "builtin_email",
                                                          "builtin_docs",
                                                          "builtin_notes",
                                                          "builtin_summary",
                                                          "builtin_title",
                                                          "builtin_action_items",
                                                          "builtin_meeting_transcript",
                                                          "builtin_recording_doc",
                                                          "builtin_capture_summary"};

// Anything at the path, including a link or a file that does not parse.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

BuiltinTemplate from_row(const BuiltinTemplateRow& row) {
  TemplateFrontmatter fm;
  fm.id = row.id;
  fm.schema_version = 1;
  fm.name = row.name;
  fm.description = row.description;
  fm.schema_name = row.schema_name;
  fm.session_kinds = row.session_kinds;
  fm.output_type = row.output_type;
  fm.is_builtin = true;
  fm.sort_order = row.sort_order;
  if (!row.extract_field.empty()) fm.extract_field = std::string(row.extract_field);
  if (!row.json_schema.empty()) fm.json_schema = std::string(row.json_schema);
  fm.created_at = kBuiltinTimestamp;
  fm.updated_at = kBuiltinTimestamp;
  return BuiltinTemplate{std::move(fm), std::string(row.prompt)};
}

Status write_builtin(const fs::path& path, const BuiltinTemplate& t) {
  return write_template_file(path, t.frontmatter, t.prompt, t.prompt);
}

}  // namespace

std::span<const std::string_view> builtin_refresh_ids() { return kRefreshIds; }

std::optional<BuiltinTemplate> builtin_template_spec(std::string_view id) {
  for (const BuiltinTemplateRow& row : builtin_template_specs()) {
    if (row.id == id) return from_row(row);
  }
  return std::nullopt;
}

fs::path template_file_path(const fs::path& vault_root, std::string_view id) {
  return vault_root / kTemplatesDirName / (std::string(id) + ".md");
}

BundleRecord builtin_bundle() {
  return BundleRecord{
      .id = std::string(kBuiltinBundleId),
      .name = "Default meeting",
      .description =
          "Runs the built-in title, summary, and action-items prompts and splices "
          "each result into meeting.md.",
      .title_template_id = "builtin_title",
      .summary_template_id = "builtin_summary",
      .action_items_template_id = "builtin_action_items",
      .is_builtin = true,
      .sort_order = 0,
      .created_at = std::string(kBuiltinTimestamp),
      .updated_at = std::string(kBuiltinTimestamp),
  };
}

yaml::Node bundle_to_node(const BundleRecord& b) {
  yaml::MapWriter w;
  w.text("id", b.id)
      .text("name", b.name)
      .text("description", b.description)
      .text("title_template_id", b.title_template_id)
      .text("summary_template_id", b.summary_template_id)
      .text("action_items_template_id", b.action_items_template_id)
      .boolean("is_builtin", b.is_builtin)
      .integer("sort_order", b.sort_order)
      .text("created_at", b.created_at)
      .text("updated_at", b.updated_at);
  return std::move(w).take();
}

std::optional<fs::path> bundle_file_path(const fs::path& vault_root, std::string_view bundle_id) {
  if (!is_plain_file_name(bundle_id)) return std::nullopt;
  return vault_root / kTemplatesDirName / kBundlesDirName / (std::string(bundle_id) + ".yml");
}

Status write_bundle_file(const fs::path& vault_root, const BundleRecord& bundle) {
  if (bundle.id.empty()) return fail("bundle id must not be empty");
  auto path = bundle_file_path(vault_root, bundle.id);
  if (!path) return fail("invalid bundle id: {}", bundle.id);
  std::string text = VL_TRY_CTX(yaml::emit(bundle_to_node(bundle)), "serializing bundle");
  return atomic_write(*path, text);
}

void seed_builtin_templates(const fs::path& vault_root) {
  fs::path dir = vault_root / kTemplatesDirName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    log::warn("[vault] seed_builtin_templates failed: {}",
              os_error(ec).context("creating templates dir {}", dir.string()).message());
    return;
  }
  size_t written = 0;
  for (const BuiltinTemplateRow& row : builtin_template_specs()) {
    fs::path path = template_file_path(vault_root, row.id);
    if (entry_exists(path)) continue;
    if (auto st = write_builtin(path, from_row(row)); !st) {
      log::warn("[template-builtins] write {} skipped: {}", row.id, st.error().message());
      continue;
    }
    ++written;
  }
  if (written > 0) log::info("[vault] seeded {} builtin template files", written);
}

void refresh_builtin_templates(const fs::path& vault_root) {
  size_t refreshed = 0;
  for (std::string_view id : kRefreshIds) {
    fs::path path = template_file_path(vault_root, id);
    if (!entry_exists(path)) continue;
    auto file = read_template_file(path);
    if (!file) {
      log::warn("[template-builtins] refresh read {} skipped: {}", id, file.error().message());
      continue;
    }
    const TemplateFrontmatter& fm = file->frontmatter;
    if (!fm.is_builtin || fm.updated_at != kBuiltinTimestamp) continue;  // edited by the user
    std::optional<BuiltinTemplate> builtin = builtin_template_spec(id);
    if (!builtin) continue;
    if (file->system_prompt == builtin->prompt &&
        fm.description == builtin->frontmatter.description && fm.name == builtin->frontmatter.name)
      continue;
    if (auto st = write_builtin(path, *builtin); !st) {
      log::warn("[template-builtins] refresh write {} skipped: {}", id, st.error().message());
      continue;
    }
    ++refreshed;
  }
  if (refreshed > 0)
    log::info("[vault] refreshed {} builtin dictation + meeting prompts", refreshed);
}

void seed_builtin_bundles(const fs::path& vault_root) {
  auto path = bundle_file_path(vault_root, kBuiltinBundleId);
  if (!path || entry_exists(*path)) return;
  if (auto st = write_bundle_file(vault_root, builtin_bundle()); !st) {
    log::warn("[vault] seed_builtin_bundles failed: {}", st.error().message());
    return;
  }
  log::info("[vault] seeded {} builtin bundle files", 1);
}

}  // namespace vellumio::vault
