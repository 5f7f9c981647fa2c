/*
 * Answers the commands behind a page's icon, cover and cover position, and those that link meeting
 * folders to session rows. The setters funnel into change_note, which passes on a callback that
 * edits the note's frontmatter, or into change_folder, which passes on a ChromeUpdate with one
 * field filled in. The lookups ask the database and prefix its errors. The lookup of a meeting
 * folder's session can also write: when the row is missing it tries to rebuild it from the meeting
 * file, and the batch command goes through the same helper for each folder.
 */
#include "commands/vault/page_commands.h"

#include "commands/vault/chrome_args.h"
#include "commands/vault/shown_error.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "migrations/sessions_from_vault.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/folders/folder_ops.h"
#include "vault/notes/note_chrome.h"
#include "vault/notes/page_chrome.h"

namespace vellumio::commands::pages {

using app::Managed;

namespace {

// The session of a meeting folder. A folder whose meeting file names a session the database
// does not hold (a vault copied or restored without its database) gets its row from that file
// now, as a damaged database's rows are rebuilt, and the page opens; said once, in the log.
Result<std::optional<std::string>> folder_session_or_rebuilt(const db::MeetingDatabase& db,
                                                             std::string_view folder_id) {
  auto found = with_prefix(db::meeting_folder_session(db, folder_id), "DB");
  // The result has two layers: the outer one tells whether the query worked, the inner one whether
  // a session was found. A failed query and a hit both end here; only a successful query without a
  // session goes on to the rebuild.
  if (!found || *found) return found;
  auto root = db.user_data_dir();
  // From here on found is a success holding nothing. Returning it whenever a step cannot continue
  // makes a folder without a directory or meeting file read as "no session" and not as an error.
  if (!root) return found;
  auto dir = db::folder_dir_for_id(*root, folder_id);
  if (!dir) return found;
  auto file = db::find_meeting_file(*dir);
  if (!file) return found;
  auto rebuilt = migrations::rebuild_session_from_meeting_file(*root, db, *file);
  if (!rebuilt) {
    log::warn("[pages] meeting folder {} has no row and none could be built: {}", folder_id,
              rebuilt.error().message());
    // A failed rebuild is logged but not passed on, so the page still gets the answer "no
    // session".
    return found;
  }
  if (*rebuilt)
    log::warn("[pages] meeting folder {} had no database row; built it from its meeting file",
              folder_id);
  // The lookup runs again whether or not a row was built, so the answer comes from the database
  // and not from the rebuild's own result.
  return with_prefix(db::meeting_folder_session(db, folder_id), "DB");
}

// Turns an absent value into an explicit clear: a null icon gives FieldEdit::clear(), which
// removes the icon. That differs from a field of the update that is never assigned, such as the
// cover while set_folder_icon runs.
template <class T>
vault::FieldEdit<T> edit_of(std::optional<T> value) {
  return value ? vault::FieldEdit<T>::set(std::move(*value)) : vault::FieldEdit<T>::clear();
}

// Resolving the directory and changing the note share one lambda, so a failure of either carries
// the same prefix. The callbacks passed in capture their handler's locals by reference, so change
// must not be kept beyond this call.
Status change_note(const db::MeetingDatabase& db, std::string_view prefix, std::string_view id,
                   const std::function<void(vault::NoteFrontmatter&)>& change) {
  return shown(prefix, [&]() -> Status {
    auto scope = VL_TRY(db.user_data_dir());
    return vault::change_note_chrome(scope, id, change);
  }());
}

// The folder counterpart of change_note: it takes the edit as data instead of a callback, with the
// same single prefix for both steps.
Status change_folder(const db::MeetingDatabase& db, std::string_view prefix, std::string_view id,
                     const vault::ChromeUpdate& update) {
  return shown(prefix, [&]() -> Status {
    auto scope = VL_TRY(db.user_data_dir());
    return vault::apply_folder_chrome(scope, id, update);
  }());
}

void register_chrome_setters(app::CommandRegistry& registry) {
  registry.add(app::sync_command("set_note_icon", {"meetingDatabase", "noteId", "icon"},
                                 [](Managed<db::MeetingDatabase> db, std::string note_id,
                                    std::optional<vault::IconValue> icon) -> Status {
                                   return change_note(*db, "Failed to set note icon", note_id,
                                                      [&](vault::NoteFrontmatter& fm) {
                                                        // A null icon empties the optional and so removes
                                                        // the icon. The value is moved out of the handler's
                                                        // argument, so the callback relies on being run no
                                                        // more than once.
                                                        fm.icon = std::move(icon);
                                                      });
                                 }));

  registry.add(app::sync_command("set_note_cover", {"meetingDatabase", "noteId", "cover"},
                                 [](Managed<db::MeetingDatabase> db, std::string note_id,
                                    std::optional<vault::CoverValue> cover) -> Status {
                                   return change_note(*db, "Failed to set note cover", note_id,
                                                      [&](vault::NoteFrontmatter& fm) {
                                                        fm.cover = std::move(cover);
                                                      });
                                 }));

  registry.add(app::sync_command("set_folder_icon", {"meetingDatabase", "folderId", "icon"},
                                 [](Managed<db::MeetingDatabase> db, std::string folder_id,
                                    std::optional<vault::IconValue> icon) -> Status {
                                   vault::ChromeUpdate update;
                                   // Only icon is assigned; the cover and its position keep their
                                   // defaults in the update.
                                   update.icon = edit_of(std::move(icon));
                                   return change_folder(*db, "Failed to set folder icon", folder_id,
                                                        update);
                                 }));

  registry.add(app::sync_command("set_folder_cover", {"meetingDatabase", "folderId", "cover"},
                                 [](Managed<db::MeetingDatabase> db, std::string folder_id,
                                    std::optional<vault::CoverValue> cover) -> Status {
                                   vault::ChromeUpdate update;
                                   update.cover = edit_of(std::move(cover));
                                   return change_folder(*db, "Failed to set folder cover",
                                                        folder_id, update);
                                 }));

  registry.add(app::sync_command(
      "set_cover_position", {"meetingDatabase", "pageRef", "position"},
      [](Managed<db::MeetingDatabase> db, vault::PageRef ref, double position) -> Status {
        // Clamped once ahead of the switch so that notes and folders store the same range: 1.4
        // becomes 1 for either.
        const double clamped = vault::clamp_cover_position(position);
        switch (ref.kind) {
          case vault::PageRef::Kind::Note:
            return change_note(*db, "Failed to set note cover position", ref.id,
                               [&](vault::NoteFrontmatter& fm) { fm.cover_position = clamped; });
          // The braces give update a scope of its own; without them the jump to the Session label
          // would cross its initialization, which C++ rejects.
          case vault::PageRef::Kind::Folder: {
            vault::ChromeUpdate update;
            update.cover_position = clamped;
            return change_folder(*db, "Failed to set folder cover position", ref.id, update);
          }
          // Breaks out to the refusal below. With no default label, compilers that check switches
          // can point out a newly added kind.
          case vault::PageRef::Kind::Session:
            break;
        }
        // A meeting's cover is positioned through its folder reference.
        return fail("cover position cannot be set on a session directly");
      }));
}

}  // namespace

void register_page_commands(app::CommandRegistry& registry) {
  register_chrome_setters(registry);

  registry.add(app::sync_command(
      "get_page_chrome", {"meetingDatabase", "pageRef"},
      [](Managed<db::MeetingDatabase> db, vault::PageRef ref) -> Result<vault::PageChrome> {
        return with_prefix(vault::page_chrome(*db, ref), "Failed to resolve page chrome");
      }));

  registry.add(
      app::sync_command("get_folder_sessions", {"meetingDatabase", "folderId"},
                        [](Managed<db::MeetingDatabase> db,
                           std::string folder_id) -> Result<std::vector<db::FolderSessionEntry>> {
                          return with_prefix(db::folder_sessions(*db, folder_id), "DB error");
                        }));

  registry.add(app::sync_command("get_meeting_folder_session", {"meetingDatabase", "folderId"},
                                 [](Managed<db::MeetingDatabase> db,
                                    std::string folder_id) -> Result<std::optional<std::string>> {
                                   // Because of the helper, this read may add a session row.
                                   return folder_session_or_rebuilt(*db, folder_id);
                                 }));

  // The folder page's meetings in one request rather than two per meeting: for each folder,
  // what get_meeting_folder_session and then the first row of get_folder_sessions give, or
  // null when the folder has no session or a lookup fails.
  registry.add(
      app::sync_command("get_meeting_folders_sessions", {"meetingDatabase", "folderIds"},
                        [](Managed<db::MeetingDatabase> db,
                           std::vector<std::string> folder_ids) -> Result<nlohmann::ordered_json> {
                          // Gets exactly one entry per requested id, in the order asked and with
                          // repeats kept, so the caller can match by position: for two folders of
                          // which the second has no session, the answer is [row, null].
                          nlohmann::ordered_json out = nlohmann::ordered_json::array();
                          for (const std::string& id : folder_ids) {
                            nlohmann::ordered_json first = nullptr;
                            auto named = folder_session_or_rebuilt(*db, id);
                            // Tests the query first and then the optional inside it. This lookup
                            // has to precede folder_sessions, since it may build the very row that
                            // call is to read.
                            if (named && *named) {
                              auto sessions = db::folder_sessions(*db, id);
                              // A failed or empty listing leaves first null, so one folder's
                              // trouble does not fail the whole batch.
                              if (sessions && !sessions->empty()) first = sessions->front();
                            }
                            out.push_back(std::move(first));
                          }
                          return out;
                        }));

  registry.add(app::sync_command("get_session_meeting_folder", {"meetingDatabase", "sessionId"},
                                 [](Managed<db::MeetingDatabase> db,
                                    std::string session_id) -> Result<std::optional<std::string>> {
                                   // No rebuild is tried here: that starts from a folder's meeting
                                   // file, while this command has only a session id.
                                   return with_prefix(db::session_meeting_folder(*db, session_id),
                                                      "DB");
                                 }));
}

}  // namespace vellumio::commands::pages
