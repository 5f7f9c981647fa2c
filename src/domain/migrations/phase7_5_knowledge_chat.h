// The folder of the knowledge chat ("<vault>/chats") made sure of ("create chats dir: <cause>"
// when it cannot be made). Writes no message: the count is always 0.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase7_5_knowledge_chat(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
