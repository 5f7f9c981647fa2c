#include "vault/chat/capture_chat.h"

#include <string>
#include <system_error>

#include "util/atomic.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::vault {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::vault::chat"};

fs::path captures_dir(const fs::path& vault_root) { return vault_root / "chats" / "captures"; }

// The last component's text before its last ".", the whole name when its only "." is its first
// character; "capture" when there is no usable last component.
std::string legacy_stem(std::string_view capture_path) {
  const fs::path p{std::string(capture_path)};
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return "capture";
  std::string stem = name.stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem)) return "capture";
  return stem;
}

}  // namespace

fs::path capture_chat_file(const fs::path& vault_root, std::string_view capture_path) {
  std::string_view rest = capture_path;
  if (rest.size() >= 3 && rest.ends_with(".md")) rest.remove_suffix(3);
  std::string name;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!name.empty()) name += "__";
      name += part;
    }
    start = end + 1;
  }
  return captures_dir(vault_root) / (name + ".jsonl");
}

fs::path capture_chat_path(const fs::path& vault_root, std::string_view capture_path) {
  fs::path current = capture_chat_file(vault_root, capture_path);
  std::error_code ec;
  if (fs::exists(current, ec)) return current;
  fs::path legacy = captures_dir(vault_root) / (legacy_stem(capture_path) + ".jsonl");
  if (legacy == current || !fs::exists(legacy, ec)) return current;

  fs::create_directories(current.parent_path(), ec);  // the rename decides
  if (auto reg = SelfWriteRegistry::installed()) {
    reg->record(legacy);
    reg->record(current);
  }
  fs::rename(legacy, current, ec);
  if (ec) {
    log::warn(kTarget,
              "[vault] could not migrate capture chat {} \u2192 {} ({}); reading legacy in place",
              legacy.string(), current.string(), ec.message());
    return legacy;
  }
  log::info(kTarget, "[vault] migrated capture chat {} \u2192 {}", legacy.string(),
            current.string());
  return current;
}

}  // namespace vellumio::vault
