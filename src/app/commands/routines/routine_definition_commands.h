// The routine list and editor's commands: list, save, delete, enable, duplicate, export and
// import, over the routine files of one vault; and the meeting page's list of routine documents.
//
// Routine files sync, so every refusal comes before the first write: a refused request leaves
// the vault's files as they were. Nothing locks the look-before-write sequences (the fresh id,
// the webhook count, the comparison with the stored routine): of two saves at the same moment
// the later write wins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "routines/definition.h"
#include "util/error.h"

namespace vellumio::app {
class CommandRegistry;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::platform {
class SecretStore;
}

namespace vellumio::commands::routines {

// At most this many webhook routines can be created by a save (a copy or an import may pass
// it): each one posts meeting data outwards, and the list has to stay reviewable.
inline constexpr size_t kWebhookRoutineLimit = 20;

// A save's outcome: the routine as written and whether the save gave it its id.
struct SavedRoutine {
  vellumio::routines::Routine routine;
  bool created = false;
};

// Whether an incoming edit of `stored` must lose its autonomy: it asks for autonomous trust and
// its instructions (trimmed), tools, sandbox, or, when the stored routine was autonomous, its
// grants differ from the stored ones.
bool autonomy_reset_needed(const vellumio::routines::Routine& stored,
                           const vellumio::routines::Routine& incoming);

// The normalisation of a routine that arrives as a copy: a fresh id for its display name,
// disabled, autonomous trust lowered to approval, no grants, no shortcut, and no signing-secret
// reference (a secret is the routine's own and is never shared through a copy).
void adopt_as_copy(const std::filesystem::path& vault_root,
                   vellumio::routines::RoutineFrontmatter& frontmatter);

// A blank id (after trimming) makes the routine new, under a fresh id for its display name;
// any other id is used as sent and must name one folder ("invalid routine id: <id>"). A webhook
// routine that does not load under its id yet is refused once kWebhookRoutineLimit webhook
// routines exist. An edit that changes what an autonomous routine does is saved with approval
// and no grants. Then the validity rules and the write; their message is the error.
Result<SavedRoutine> save_routine(const std::filesystem::path& vault_root,
                                  vellumio::routines::Routine incoming);

// False when `<vault>/.routines/<id>` does not exist; otherwise removes it ("deleting routine
// <path>" on failure, and then nothing else changes), drops the routine's pending deliveries and
// its webhook signing secret from `secrets` (failures logged, never answered), and answers true.
Result<bool> delete_routine(const std::filesystem::path& vault_root, const db::MeetingDatabase& db,
                            platform::SecretStore& secrets, std::string_view id);

// The stored routine with only `enabled` changed, written back.
Result<vellumio::routines::Routine> set_routine_enabled(const std::filesystem::path& vault_root,
                                                        std::string_view id, bool enabled);

// A copy named "<name> copy", adopted (see adopt_as_copy), written under its fresh id.
Result<vellumio::routines::Routine> duplicate_routine(const std::filesystem::path& vault_root,
                                                      std::string_view id);

// The routine file's bytes unchanged. A failed read answers the system's text alone (or the
// text-encoding error); a file that a link leads to outside the vault is refused.
Result<std::string> export_routine(const std::filesystem::path& vault_root, std::string_view id);

// A routine file's text, adopted (see adopt_as_copy; the file's own id is ignored and it is
// stored paused whatever it says) and written. Text that does not parse is "That file is not a
// routine: <the parser's message>".
Result<vellumio::routines::Routine> import_routine(const std::filesystem::path& vault_root,
                                                   std::string_view contents);

// list_routines, save_routine, delete_routine, set_routine_enabled, duplicate_routine,
// export_routine, import_routine and list_meeting_docs (all synchronous).
void register_routine_definition_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::routines
