/*
 * Creates one vault folder, leaving the database unread and an existing folder as it is.
 */
#include "migrations/phase7_5_knowledge_chat.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Result<size_t> phase7_5_knowledge_chat(const db::MeetingDatabase&, const ScopeResolver& scope) {
  fs::path chats = VL_TRY(vault_root(scope)) / "chats";
  std::error_code ec;
  fs::create_directories(chats, ec);
  if (ec) return fail(os_error(ec).prefixed("create chats dir"));
  return 0;
}

}  // namespace vellumio::migrations
