#include "vault/folders/default_folders.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/cache/index_file.h"
#include "vault/folders/folder_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/frontmatter.h"
#include "vault/init.h"
#include "vault/json_yaml.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

// Steps 3 and 4 of a seeded folder: the FolderIndex, then the heading as the body.
Status seed_folder_index(const fs::path& dir, std::string_view name, std::string_view icon,
                         IconTint tint, int64_t position) {
  FolderIndex index;
  index.display_name = std::string(name);
  index.icon = IconValue(IconValue::Lucide{std::string(icon), tint});
  index.position = position;
  VL_TRY_CTX(write_folder_index(dir, index), "writing index.md for {}", name);
  VL_TRY_CTX(write_folder_index_body(dir, fmt::format("# {}\n\n", name)),
             "writing index.md body for {}", name);
  return {};
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Code points below 32 and 127 to 159. Ill-formed bytes are not control characters.
bool has_control_char(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 32 || c == 127) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// Not one ordinary path component: a separator of either platform, or a drive prefix ("C:").
bool is_not_single_component(std::string_view s) {
  if (s.find_first_of("/\\") != std::string_view::npos) return true;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return s.size() >= 2 && letter(s[0]) && s[1] == ':';
}

// ---- Buffer JSON ----------------------------------------------------------------------------
// Read through the YAML readers so that the messages are the shared ones.

Result<WorkspaceFolderSpec> read_spec(const yaml::Node& node) {
  WorkspaceFolderSpec spec;
  if (!node.is_sequence()) {
    yaml::MapReader r("WorkspaceFolderSpec");
    r.required("name", spec.name, yaml::read_string)
        .required("lucide", spec.lucide, yaml::read_string)
        .required("tint", spec.tint, read_icon_tint)
        .required("position", spec.position, yaml::read_i64);
    VL_TRY(r.read(node));
    return spec;
  }
  // The four fields in declared order.
  const auto& items = node.items();
  if (items.size() < 4)
    return fail(
        yaml::invalid_length(node, items.size(), "struct WorkspaceFolderSpec with 4 elements"));
  if (items.size() > 4)
    return fail(yaml::invalid_length(node, items.size(), "4 elements in sequence"));
  spec.name = VL_TRY(yaml::read_string(items[0]));
  spec.lucide = VL_TRY(yaml::read_string(items[1]));
  spec.tint = VL_TRY(read_icon_tint(items[2]));
  spec.position = VL_TRY(yaml::read_i64(items[3]));
  return spec;
}

}  // namespace

Result<bool> create_seeded_folder(const fs::path& folders_dir, std::string_view name,
                                  std::string_view icon, IconTint tint, int64_t position) {
  fs::path dir = folders_dir / name;
  if (entry_exists(dir)) return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec).context("creating folder {}", dir.string()));
  VL_TRY(seed_folder_index(dir, name, icon, tint, position));
  return true;
}

std::optional<std::string> onboarding_folder_name_error(std::string_view name) {
  if (name.empty()) return "folder name is empty";
  if (text::char_count(name) > kMaxOnboardingFolderNameChars)
    return fmt::format("folder name is longer than {} characters", kMaxOnboardingFolderNameChars);
  if (name.starts_with('.')) return "folder name may not start with a dot";
  if (has_control_char(name)) return "folder name contains control characters";
  if (is_not_single_component(name)) return "folder name may not contain path separators";
  return std::nullopt;
}

Result<size_t> create_onboarding_folders(const fs::path& vault_root,
                                         const std::vector<WorkspaceFolderSpec>& specs) {
  fs::path folders = vault_root / "folders";
  std::error_code ec;
  fs::create_directories(folders, ec);
  if (ec) return fail(os_error(ec).context("creating {}", folders.string()));
  size_t created = 0;
  for (const WorkspaceFolderSpec& spec : specs) {
    std::string_view name = text::trim(spec.name);
    if (equals_ascii_ci(name, "inbox")) continue;  // every vault has one already
    if (auto reason = onboarding_folder_name_error(name)) {
      log::warn("[vault] skipping onboarding folder: {}", *reason);
      continue;
    }
    std::string_view icon = text::trim(spec.lucide);
    if (icon.empty()) icon = "folder";
    auto made = create_seeded_folder(folders, name, icon, spec.tint, spec.position);
    if (!made) {
      // These two warnings print the causes too: the folder's own step alone says too little.
      log::warn("[vault] failed to create onboarding folder: {}", made.error().full_message());
      continue;
    }
    if (*made) ++created;
  }
  return created;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(WorkspaceFolderSpec);

std::string pending_workspace_json(const std::vector<WorkspaceFolderSpec>& specs) {
  const json::OrderedJson list = specs;
  return json::dump(list, 2);
}

Result<WorkspaceFolderSpec> workspace_folder_spec_from_json(const nlohmann::json& value) {
  yaml::JsonMessages json_words;
  return read_spec(json_to_yaml(value));
}

Result<std::vector<WorkspaceFolderSpec>> parse_pending_workspace_json(std::string_view text) {
  yaml::Node node = json_to_yaml(VL_TRY(json::parse(text)));
  if (!node.is_sequence()) return fail(yaml::invalid_type(node, "a sequence"));
  return yaml::read_list(node, read_spec);
}

Status write_pending_workspace_buffer(const fs::path& app_data_dir,
                                      const std::vector<WorkspaceFolderSpec>& specs) {
  if (specs.empty()) {
    clear_pending_workspace_buffer(app_data_dir);
    return {};
  }
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) return fail(os_error(ec).context("creating {}", app_data_dir.string()));
  // Outside any vault: nothing for the vault watcher to hear about.
  const fs::path path = app_data_dir / kPendingWorkspaceFile;
  return with_context(atomic_write(path, pending_workspace_json(specs), nullptr), "writing {}",
                      path.string());
}

void clear_pending_workspace_buffer(const fs::path& app_data_dir) {
  std::error_code ec;
  bool removed = fs::remove(app_data_dir / kPendingWorkspaceFile, ec);
  if (ec) {
    log::warn("[vault] failed to clear pending-workspace buffer: {}", os_error(ec).message());
  } else if (removed) {
    log::info("[vault] cleared pending-workspace buffer");
  }
}

void replay_pending_workspace_folders(const fs::path& app_data_dir, const fs::path& vault_root,
                                      bool anonymous) {
  fs::path path = app_data_dir / kPendingWorkspaceFile;
  auto text = cache::read_text_file(path);
  if (!text) return;  // no buffer (or none that can be read): nothing to replay

  auto specs = parse_pending_workspace_json(*text);
  if (!specs) {
    log::warn("[vault] discarding corrupt pending-workspace buffer: {}", specs.error().message());
    return;
  }
  if (specs->empty()) return;
  if (anonymous) {
    log::info("[vault] pending workspace folders held until sign-in");
    return;
  }
  auto created = create_onboarding_folders(vault_root, *specs);
  if (!created) {
    log::warn("[vault] replay of pending workspace folders failed: {}",
              created.error().full_message());
    return;
  }
  clear_pending_workspace_buffer(app_data_dir);
  log::info("[vault] replayed pending workspace folders: {} created", *created);
}

void seed_default_folders(const fs::path& vault_root) {
  fs::path folders = vault_root / "folders";
  fs::path inbox = folders / kInboxFolderName;
  auto run = [&]() -> Result<size_t> {
    constexpr std::string_view kIcon = "inbox";
    constexpr IconTint kTint = IconTint::Blue;
    size_t count = VL_TRY(create_seeded_folder(folders, kInboxFolderName, kIcon, kTint, 0)) ? 1 : 0;
    // The layout step has made the Inbox directory before this runs, so the call above finds
    // it present; give it its index.md all the same when it has none.
    std::error_code ec;
    if (count == 0 && fs::is_directory(inbox, ec) && !entry_exists(inbox / kFolderIndexFile)) {
      VL_TRY(seed_folder_index(inbox, kInboxFolderName, kIcon, kTint, 0));
      ++count;
    }
    fs::path welcome = inbox / kWelcomePageName;
    if (!entry_exists(welcome)) {
      fs::create_directories(inbox, ec);
      if (ec) return fail(os_error(ec).context("creating {}", inbox.string()));
      VL_TRY_CTX(write_plain_file(welcome, welcome_page_text()), "writing {}", welcome.string());
      ++count;
    }
    return count;
  };
  auto count = run();
  if (!count) {
    log::warn("[vault] seed_default_folders failed: {}", count.error().message());
    return;
  }
  if (*count > 0) log::info("[vault] seeded {} default folder items", *count);
}

}  // namespace vellumio::vault
