#include "vault/notes/page_chrome.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "db/session_row.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/folders/folders.h"
#include "vault/frontmatter.h"
#include "vault/notes/mod.h"
#include "vault/notes/notes.h"

namespace vellumio::vault {
namespace {

constexpr std::string_view kSessionRowSql =
    "SELECT kind, duration_seconds, video_path, audio_path, folder_id FROM sessions "
    "WHERE id = ?1";

struct SessionRow {
  SessionPreview preview;
  std::optional<std::string> folder_id;
};

Result<std::optional<SessionRow>> read_session_row(const db::MeetingDatabase& db,
                                                   std::string_view id) {
  db::Connection conn = VL_TRY(db.get_connection());
  db::Statement st = VL_TRY(conn.prepare(kSessionRowSql));
  VL_TRY(st.bind(1, id));
  if (!VL_TRY(st.step())) return std::optional<SessionRow>();
  db::RowReader r(st);
  SessionRow row;
  row.preview.session_id = std::string(id);
  row.preview.kind = VL_TRY(r.text("kind"));
  row.preview.duration_seconds = VL_TRY(r.opt_real("duration_seconds"));
  row.preview.video_path = VL_TRY(r.opt_text("video_path"));
  row.preview.audio_path = VL_TRY(r.opt_text("audio_path"));
  // A folder id stored as something other than text names no folder.
  row.folder_id = r.opt_text("folder_id").value_or(std::nullopt);
  return std::optional(std::move(row));
}

// The meeting file's chrome, each value on its own: a value that does not read is dropped,
// never an error, so that one bad key does not blank the others.
void read_meeting_chrome(const std::filesystem::path& file, PageChrome& out) {
  out.cover_position = kDefaultCoverPosition;
  auto doc = read_frontmatter_file(file);
  if (!doc) {
    log::warn("page chrome: {}: {}", file.string(), doc.error().full_message());
    return;
  }
  if (const yaml::Node* icon = doc->get("icon"); icon && !icon->is_null()) {
    if (auto v = read_icon_lenient(*icon)) out.icon = std::move(*v);
  }
  if (const yaml::Node* cover = doc->get("cover"); cover && !cover->is_null()) {
    if (auto v = read_cover(*cover)) out.cover = std::move(*v);
  }
  if (const yaml::Node* position = doc->get("cover_position"); position && !position->is_null()) {
    if (auto v = read_cover_position(*position)) out.cover_position = *v;
  }
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionPreview);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(PageChrome);

Result<PageChrome> page_chrome(const db::MeetingDatabase& db, const PageRef& ref) {
  switch (ref.kind) {
    // The pages take a note's and a folder's chrome from their own records (get_note,
    // list_folders); this command answers them as its contract has it: a note reference is
    // refused, a folder reference gets the empty chrome without reading anything.
    case PageRef::Kind::Note:
      return fail("note '{}' not found", ref.id);
    case PageRef::Kind::Folder: {
      if (ref.id.empty() || ref.id.starts_with("folder_"))
        return fail("folder '{}' not found", ref.id);
      PageChrome empty;
      empty.cover_position = 0.0;
      return empty;
    }
    case PageRef::Kind::Session:
      break;
  }
  auto no_note = [&] { return fail("session '{}' has no paired canonical note", ref.id); };
  auto row = VL_TRY(read_session_row(db, ref.id));
  if (!row || !row->folder_id) return no_note();
  auto root = VL_TRY(db.user_data_dir());
  auto folder = VL_TRY(db::folder_dir_for_id(root, *row->folder_id));
  auto file = db::find_meeting_file(folder);
  if (!file) return no_note();
  PageChrome chrome;
  read_meeting_chrome(*file, chrome);
  chrome.session = std::move(row->preview);
  return chrome;
}

}  // namespace vellumio::vault
