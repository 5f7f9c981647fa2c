/*
 * Turns the vault's meeting files into summaries, and the summaries into the index file and back.
 * Building walks the folders, keeps each directory whose file parses as a meeting, and sorts the
 * result; writing serialises it, replaces the file and then stamps it. Reading first waits for a
 * rebuild in progress, then tries the quick reader, and falls back to the full parse whenever that
 * gives nothing, so errors come from the full path alone.
 */
#include "vault/cache/meetings_index.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "db/session_folders.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/action_items.h"
#include "vault/cache/index_file.h"
#include "vault/cache/index_gate.h"
#include "vault/folders/folder_kind.h"
#include "vault/frontmatter.h"
#include "vault/markdown/frontmatter.h"

namespace vellumio::vault::cache {
namespace fs = std::filesystem;
using json::OrderedJson;
using vault::markdown::Frontmatter;

namespace {

// Folder pages, pages and recording notes share the "index.md" name with meeting files.
bool names_other_document(std::string_view text) {
  // Text that does not parse here counts as no other document, which leaves the verdict, and any
  // warning, to the typed parse in consider.
  auto doc = parse_frontmatter(text);
  if (!doc || !doc->frontmatter.is_mapping()) return false;
  const yaml::Node* kind = doc->get("kind");
  if (kind == nullptr || !kind->is_string()) return false;
  const std::string& word = kind->text();
  return word == "recording" || word == "folder" || word == "page";
}

// A list that cannot be read counts as 0, the same as an empty one, so it never keeps a meeting
// out of the index.
uint64_t action_item_count(const fs::path& dir) {
  auto items = read_action_items(dir);
  return items ? items->items.size() : 0;
}

MeetingSummary summarise(const fs::path& dir, Frontmatter fm) {
  MeetingSummary s;
  s.id = std::move(fm.session_id);
  s.path = dir;
  s.title = std::move(fm.title);
  // The copy must come before the move on the next line; in the other order started_at would take
  // a moved-from string.
  s.started_at = fm.date;
  s.ended_at = std::move(fm.date);
  s.status = fm.status.value_or("");
  s.folder = std::move(fm.folder);
  if (fm.calendar) {
    s.calendar_event_id = std::move(fm.calendar->event_id);
    s.calendar_provider = std::move(fm.calendar->provider);
  }
  // Both lists get one element per attendee, a missing name included, so the same position in each
  // means the same person.
  for (auto& attendee : fm.attendees) {
    s.attendee_emails.push_back(std::move(attendee.email));
    s.attendee_names.push_back(std::move(attendee.name));
  }
  s.attendee_count = fm.attendees.size();
  s.tags = std::move(fm.tags);
  s.action_item_count = action_item_count(dir);
  if (fm.audio) {
    s.audio_path = std::move(fm.audio->primary);
    s.mic_audio_path = std::move(fm.audio->mic);
    s.system_audio_path = std::move(fm.audio->system);
    s.duration_seconds = fm.audio->primary_duration_seconds;
  }
  if (fm.video) s.video_path = std::move(fm.video->primary);
  // Moving the paths out above leaves both optionals engaged, so these tests still tell which
  // media exist. With video and no audio the first test fails, the second holds, and the mode is
  // "video_only".
  if (fm.audio || fm.video) {
    s.recording_mode = !fm.video ? "audio_only" : !fm.audio ? "video_only" : "audio_video";
  }
  s.modified_at = std::move(fm.modified_at);
  return s;
}

// Summarises `dir` when it is a meeting folder.
void consider(const fs::path& dir, std::vector<MeetingSummary>& out) {
  auto file = db::find_meeting_file(dir);
  if (!file) return;
  auto text = read_text_file(*file);
  if (!text) {
    log::warn("[meetings_index] read {}: {}", file->string(), text.error().message());
    return;
  }
  // This has to precede the typed parse: otherwise a folder page or a recording note could be
  // indexed as a meeting or logged as a broken one.
  if (names_other_document(*text)) return;
  auto parsed = parse_frontmatter(*text, Frontmatter::from_node);
  if (!parsed) {
    log::warn("[meetings_index] parse {}: {}", file->string(), parsed.error().message());
    return;
  }
  out.push_back(summarise(dir, std::move(parsed->frontmatter)));
}

// Depth first, every real directory a candidate (those nested in meeting folders included);
// links are not followed and entries that cannot be read are skipped.
void walk(const fs::path& dir, std::vector<MeetingSummary>& out) {
  // The index names a meeting by its path's text: one below a name that is not UTF-8 (a folder
  // unpacked from an old archive) cannot be named there, and failing the whole index for it
  // would leave every other meeting's change unindexed.
  if (!text::is_valid_utf8(dir.native())) return;
  // The starting directory is itself a candidate, and a meeting found here does not stop the
  // descent below it.
  consider(dir, out);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    // symlink_status describes the link and not its target, so a link to a directory is no
    // directory here and a loop of links cannot trap the walk. The separate error code makes a
    // failure cost this entry only.
    if (fs::is_directory(it->symlink_status(type_ec)) && !type_ec) walk(it->path(), out);
  }
}

// Keys come out in the order they are assigned, so these lines fix the order in the file. A path
// that is not UTF-8 is the one failure raised here, and it fails the whole document.
Result<OrderedJson> summary_json(const MeetingSummary& s) {
  OrderedJson j;
  j["id"] = s.id;
  j["path"] = VL_TRY(path_json_text(s.path));
  j["title"] = s.title;
  j["started_at"] = s.started_at;
  j["ended_at"] = s.ended_at;
  j["status"] = s.status;
  put_optional(j, "folder", s.folder);
  put_optional(j, "calendar_event_id", s.calendar_event_id);
  put_optional(j, "calendar_provider", s.calendar_provider);
  j["attendee_emails"] = s.attendee_emails;
  j["attendee_count"] = s.attendee_count;
  j["tags"] = s.tags;
  j["action_item_count"] = s.action_item_count;
  put_optional(j, "audio_path", s.audio_path);
  put_optional(j, "mic_audio_path", s.mic_audio_path);
  put_optional(j, "system_audio_path", s.system_audio_path);
  put_optional(j, "duration_seconds", s.duration_seconds);
  put_optional(j, "video_path", s.video_path);
  put_optional(j, "recording_mode", s.recording_mode);
  if (!s.attendee_names.empty()) {
    OrderedJson names = OrderedJson::array();
    for (const auto& name : s.attendee_names) {
      // A null keeps the place of an attendee without a name: leaving it out would shift later
      // names onto the wrong addresses.
      names.push_back(name ? OrderedJson(*name) : OrderedJson(nullptr));
    }
    j["attendee_names"] = std::move(names);
  }
  if (!s.modified_at.empty()) j["modified_at"] = s.modified_at;
  return j;
}

// ---- Reading the file back (keys by name) ----------------------------------------------

using json::Json;

// An empty array is a valid empty list, but a missing key or a single element that is not text
// fails the whole list.
Result<std::vector<std::string>> json_text_list(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail("missing field `{}`", key);
  if (!it->is_array())
    return fail("invalid type for `{}`: {}, expected a sequence", key, it->type_name());
  std::vector<std::string> out;
  for (const Json& v : *it) {
    if (!v.is_string())
      return fail("invalid type for `{}` element: {}, expected a string", key, v.type_name());
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<MeetingSummary> summary_from_json(const Json& j) {
  if (!j.is_object())
    return fail("invalid type: {}, expected struct MeetingSummary", j.type_name());
  MeetingSummary s;
  s.id = VL_TRY(json_text_field(j, "id"));
  s.path = VL_TRY(json_text_field(j, "path"));
  s.title = VL_TRY(json_text_field(j, "title"));
  s.started_at = VL_TRY(json_text_field(j, "started_at"));
  s.ended_at = VL_TRY(json_text_field(j, "ended_at"));
  s.status = VL_TRY(json_text_field(j, "status"));
  s.folder = VL_TRY(json_optional_text(j, "folder"));
  s.calendar_event_id = VL_TRY(json_optional_text(j, "calendar_event_id"));
  s.calendar_provider = VL_TRY(json_optional_text(j, "calendar_provider"));
  s.attendee_emails = VL_TRY(json_text_list(j, "attendee_emails"));
  // The count is taken as stored and not compared with the length of the lists.
  s.attendee_count = VL_TRY(json_u64_field(j, "attendee_count"));
  s.tags = VL_TRY(json_text_list(j, "tags"));
  s.action_item_count = VL_TRY(json_u64_field(j, "action_item_count"));
  s.audio_path = VL_TRY(json_optional_text(j, "audio_path"));
  s.mic_audio_path = VL_TRY(json_optional_text(j, "mic_audio_path"));
  s.system_audio_path = VL_TRY(json_optional_text(j, "system_audio_path"));
  if (const Json* d = optional_member(j, "duration_seconds")) {
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808 passes the
    // integer test and is caught by the second one, before the conversion could turn it negative.
    // -5 is signed and passes; 3600.0 is a floating-point number and is refused.
    if (!d->is_number_integer() ||
        (d->is_number_unsigned() && d->get<uint64_t>() > uint64_t(INT64_MAX))) {
      return fail("invalid type for `duration_seconds`: {}, expected i64", json::dump(*d));
    }
    s.duration_seconds = d->get<int64_t>();
  }
  s.video_path = VL_TRY(json_optional_text(j, "video_path"));
  s.recording_mode = VL_TRY(json_optional_text(j, "recording_mode"));
  if (const Json* names = optional_member(j, "attendee_names")) {
    if (!names->is_array())
      return fail("invalid type for `attendee_names`: {}, expected a sequence", names->type_name());
    for (const Json& n : *names) {
      if (n.is_null()) {
        s.attendee_names.emplace_back();
      } else if (n.is_string()) {
        s.attendee_names.emplace_back(n.get<std::string>());
      } else {
        return fail("invalid type for `attendee_names` element: {}, expected a string",
                    n.type_name());
      }
    }
  }
  // Unlike the optional keys, this one may be absent but not null: a null is present, so it
  // reaches the text check and fails.
  if (j.contains("modified_at")) s.modified_at = VL_TRY(json_text_field(j, "modified_at"));
  return s;
}

}  // namespace

Result<MeetingsIndex> parse_meetings_index(std::string_view text) {
  Json j = VL_TRY(json::parse(text));
  IndexHeader header = VL_TRY(read_index_header(j, "MeetingsIndex", "meetings"));
  MeetingsIndex index;
  index.schema_version = header.schema_version;
  index.rebuilt_at = std::move(header.rebuilt_at);
  index.vault_root = VL_TRY(json_text_field(j, "vault_root"));
  size_t n = 0;
  // The header check has already established that "meetings" is there and is an array, which this
  // lookup relies on.
  for (const Json& entry : j["meetings"]) {
    // Positions count from zero: a bad third entry is reported under "meetings[2]", and it fails
    // the whole index.
    index.meetings.push_back(VL_TRY(with_prefix(summary_from_json(entry), "meetings[{}]", n)));
    ++n;
  }
  return index;
}

// The quick reader (meetings_index_rows.cpp): the rows (or the whole index), or nothing when
// the full reader must decide.
std::optional<std::vector<MeetingSummary>> quick_meetings_index_rows(
    const fs::path& file, const std::function<bool(const MeetingSummary&)>& wanted,
    size_t max_rows);
std::optional<MeetingsIndex> quick_meetings_index(const fs::path& file);

Result<std::optional<MeetingsIndex>> read_meetings_index(const fs::path& cache_root) {
  // The quick reader first: a vault of ten thousand meetings is a 5 MB file, which it reads in
  // a fifth of the full parse's time (a search's first key waits for it).
  wait_for_index(cache_root, kMeetingsIndexFile);
  const fs::path file = cache_root / kMeetingsIndexFile;
  // Nothing from the quick reader means only that it was not sure, so the file is read again in
  // full below.
  if (metadata_readable(file))
    if (auto index = quick_meetings_index(file))
      return std::optional<MeetingsIndex>(std::move(index));
  // The wait was done at the top, before the file was first looked at, so it is not repeated.
  auto text = VL_TRY(read_index_file(cache_root, kMeetingsIndexFile, /*wait=*/false));
  // A missing file is a success with an empty optional, which callers can tell from a read or
  // parse error.
  if (!text) return std::optional<MeetingsIndex>();
  return std::optional<MeetingsIndex>(VL_TRY(parse_meetings_index(*text)));
}

Result<std::optional<std::vector<MeetingSummary>>> read_meetings_index_rows(
    const fs::path& cache_root, const std::function<bool(const MeetingSummary&)>& wanted,
    size_t max_rows) {
  using Rows = std::optional<std::vector<MeetingSummary>>;
  const fs::path file = cache_root / kMeetingsIndexFile;
  wait_for_index(cache_root, kMeetingsIndexFile);
  if (metadata_readable(file)) {
    // The quick reader may give up after `wanted` has already seen some rows; the loop below then
    // asks about them again.
    if (auto rows = quick_meetings_index_rows(file, wanted, max_rows)) return Rows(std::move(rows));
  }
  // This path parses every meeting, so a broken row fails the call even when it lies beyond the
  // last row returned.
  auto index = VL_TRY(read_meetings_index(cache_root));
  if (!index) return Rows();
  std::vector<MeetingSummary> rows;
  for (MeetingSummary& meeting : index->meetings) {
    // The limit is tested before `wanted` is asked, so a `max_rows` of 0 gives an empty list
    // without calling it.
    if (rows.size() >= max_rows) break;
    if (wanted(meeting)) rows.push_back(std::move(meeting));
  }
  return Rows(std::move(rows));
}

Result<MeetingsIndex> build_meetings_index(const fs::path& vault_root) {
  MeetingsIndex index;
  index.vault_root = vault_root;
  fs::path root = vault_root / "folders";
  // A vault without this folder gives an empty index, not an error.
  if (metadata_readable(root)) walk(root, index.meetings);
  // Dates are compared as text: "2024-05-02" comes before "2024-05-01", and an empty date goes
  // last. Meetings with equal text keep the order of the walk.
  std::stable_sort(
      index.meetings.begin(), index.meetings.end(),
      [](const MeetingSummary& a, const MeetingSummary& b) { return a.started_at > b.started_at; });
  index.rebuilt_at = index_time_now();
  return index;
}

Result<std::string> serialize_meetings_index(const MeetingsIndex& index) {
  // The steps sit in a lambda so that an early return from any VL_TRY still passes through
  // with_context and gets its prefix.
  auto serialize = [&]() -> Result<std::string> {
    OrderedJson meetings = OrderedJson::array();
    for (const MeetingSummary& s : index.meetings) meetings.push_back(VL_TRY(summary_json(s)));
    OrderedJson doc;
    doc["schema_version"] = index.schema_version;
    doc["rebuilt_at"] = index.rebuilt_at;
    doc["vault_root"] = VL_TRY(path_json_text(index.vault_root));
    doc["meetings"] = std::move(meetings);
    return index_json_text(doc);
  };
  return with_context(serialize(), "serializing meetings-index");
}

// The stamp of the index just written (meetings_index_rows.cpp).
void stamp_meetings_index(const fs::path& cache_root, std::string_view bytes);

Status write_meetings_index(const fs::path& cache_root, const MeetingsIndex& index) {
  std::string bytes = VL_TRY(serialize_meetings_index(index));
  VL_TRY(write_index_file(cache_root, kMeetingsIndexFile, bytes));
  // The stamp records the metadata of the file on disk, so the file must be in place first, and
  // these must be the very bytes written, since their size and tail are used. A failed write
  // returns before this point.
  stamp_meetings_index(cache_root, bytes);
  return {};
}

// For example, "/old/home/m1/audio.wav" gives "audio.wav" when the meeting folder holds a file of
// that name.
std::optional<std::string> relative_asset_name(std::string_view stored,
                                               const fs::path& meeting_folder) {
  if (stored.empty()) return std::nullopt;
  // Stored paths may come from either platform: both separators end a component.
  std::string_view rest = stored;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  // In "C:\rec\audio.wav" the last separator is at 6, so the name starts at 7. Text without any
  // separator is taken whole.
  size_t cut = rest.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  // Text made only of separators ends up empty here, and "." or ".." would name a directory
  // instead of a file in the folder.
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) {
    return std::nullopt;
  }
  // A bare name needs no change, so it gives nothing; "audio.wav/" differs from its name and is
  // still shortened.
  if (name == stored) return std::nullopt;
  // Without this check a path to media kept elsewhere would be cut down to a name that leads
  // nowhere.
  if (!metadata_readable(meeting_folder / name)) return std::nullopt;
  return std::string(name);
}

}  // namespace vellumio::vault::cache
