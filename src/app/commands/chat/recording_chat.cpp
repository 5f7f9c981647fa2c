#include "commands/chat/recording_chat.h"

namespace vellumio::commands::chat {

std::string vault_relative_path(const std::filesystem::path& vault_root, std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  auto it = p.begin();
  for (const auto& root_part : vault_root) {
    if (it == p.end() || *it != root_part) return std::string(path);
    ++it;
  }
  std::string rest;
  for (; it != p.end(); ++it) {
    if (!rest.empty()) rest.push_back('/');
    rest += it->string();
  }
  return rest;
}

}  // namespace vellumio::commands::chat
