#include "vault/default_folders.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/atomic.h"
#include "vault/folder_index.h"
#include "vault/frontmatter.h"
#include "vault/init.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
using json::Json;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Replaces the body of `dir`/index.md, keeping its frontmatter block exactly as it stands
// (keys no record names included).
Status write_index_body(const fs::path& dir, std::string_view body) {
  fs::path path = dir / kFolderIndexFile;
  std::string text = VL_TRY_CTX(read_frontmatter_text(path), "reading {}", path.string());
  FrontmatterDoc doc =
      VL_TRY_CTX(parse_frontmatter(text), "parsing frontmatter at {}", path.string());
  doc.body = std::string(body);
  std::string rendered = VL_TRY(render_frontmatter(doc));
  return atomic_write(path, rendered);
}

// Steps 3 and 4 of a seeded folder: the FolderIndex, then the heading as the body.
Status seed_folder_index(const fs::path& dir, std::string_view name, std::string_view icon,
                         IconTint tint, int64_t position) {
  FolderIndex index;
  index.display_name = std::string(name);
  index.icon = IconValue(IconValue::Lucide{std::string(icon), tint});
  index.position = position;
  VL_TRY_CTX(write_folder_index(dir, index), "writing index.md for {}", name);
  VL_TRY_CTX(write_index_body(dir, fmt::format("# {}\n\n", name)), "writing index.md body for {}",
             name);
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

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", json::format_float(v.get<double>()));
    case Json::value_t::string:
      return fmt::format("string \"{}\"", v.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::unexpected<Error> invalid_type(const Json& v, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe(v), expected);
}

constexpr std::string_view kFields[] = {"name", "lucide", "tint", "position"};
constexpr std::string_view kSpecStruct = "struct WorkspaceFolderSpec";

Result<WorkspaceFolderSpec> read_spec_fields(const std::array<const Json*, 4>& f) {
  WorkspaceFolderSpec spec;
  for (int i = 0; i < 2; ++i) {
    if (!f[i]->is_string()) return invalid_type(*f[i], "a string");
  }
  spec.name = f[0]->get<std::string>();
  spec.lucide = f[1]->get<std::string>();
  spec.tint = VL_TRY(icon_tint_from_json(*f[2]));
  const Json& pos = *f[3];
  if (pos.is_number_integer() && !pos.is_number_unsigned()) {
    spec.position = pos.get<int64_t>();
  } else if (pos.is_number_unsigned()) {
    if (pos.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return fail("invalid value: {}, expected i64", describe(pos));
    spec.position = static_cast<int64_t>(pos.get<uint64_t>());
  } else {
    return invalid_type(pos, "i64");
  }
  return spec;
}

Result<WorkspaceFolderSpec> read_spec(const Json& v) {
  std::array<const Json*, 4> f = {};
  if (v.is_object()) {
    for (size_t i = 0; i < 4; ++i) {
      auto it = v.find(std::string(kFields[i]));
      if (it == v.end()) return fail("missing field `{}`", kFields[i]);
      f[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() < 4)
      return fail("invalid length {}, expected {} with 4 elements", v.size(), kSpecStruct);
    if (v.size() > 4) return fail("invalid length {}, expected 4 elements in sequence", v.size());
    for (size_t i = 0; i < 4; ++i) f[i] = &v[i];
  } else {
    return invalid_type(v, kSpecStruct);
  }
  return read_spec_fields(f);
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
      log::warn("[vault] failed to create onboarding folder: {}", made.error().message());
      continue;
    }
    if (*made) ++created;
  }
  return created;
}

std::string pending_workspace_json(const std::vector<WorkspaceFolderSpec>& specs) {
  json::OrderedJson arr = json::OrderedJson::array();
  for (const WorkspaceFolderSpec& s : specs) {
    json::OrderedJson o = json::OrderedJson::object();
    o["name"] = s.name;
    o["lucide"] = s.lucide;
    o["tint"] = std::string(icon_tint_name(s.tint));
    o["position"] = s.position;
    arr.push_back(std::move(o));
  }
  return json::dump(arr, 2);
}

Result<std::vector<WorkspaceFolderSpec>> parse_pending_workspace_json(std::string_view text) {
  Json v = VL_TRY(json::parse(text));
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<WorkspaceFolderSpec> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(VL_TRY(read_spec(item)));
  return out;
}

Status write_pending_workspace_buffer(const fs::path& app_data_dir,
                                      const std::vector<WorkspaceFolderSpec>& specs) {
  if (specs.empty()) {
    clear_pending_workspace_buffer(app_data_dir);
    return {};
  }
  // Outside any vault: nothing for the vault watcher to hear about.
  return atomic_write(app_data_dir / kPendingWorkspaceFile, pending_workspace_json(specs), nullptr);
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
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !text::is_valid_utf8(text)) return;

  auto specs = parse_pending_workspace_json(text);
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
    log::warn("[vault] replay of pending workspace folders failed: {}", created.error().message());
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
      std::ofstream out(welcome, std::ios::binary | std::ios::trunc);
      std::string_view page = welcome_page_text();
      if (out) out.write(page.data(), static_cast<std::streamsize>(page.size()));
      if (out) out.close();
      if (!out) return fail(last_errno_error().context("writing {}", welcome.string()));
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
