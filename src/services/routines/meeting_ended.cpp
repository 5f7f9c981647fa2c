#include "routines/meeting_ended.h"

#include <algorithm>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::routines {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::routines::meeting_ended"};

// The organisers' domains: the text after each address's last "@", ASCII lower-cased, sorted
// by bytes, without duplicates; addresses without "@" are skipped.
std::vector<std::string> internal_domains(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const std::string& address : addresses) {
    size_t at = address.rfind('@');
    if (at == std::string::npos) continue;
    out.push_back(text::ascii_lower(std::string_view(address).substr(at + 1)));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::optional<markdown::Frontmatter> load_ended_meeting(const fs::path& folder) {
  auto file = db::find_meeting_file(folder);
  if (!file) return std::nullopt;
  auto meeting = markdown::read_meeting_file(*file);
  if (!meeting) {
    log::warn(kTarget, "[routines] unreadable meeting record {}: {}", file->string(),
              meeting.error().message());
    return std::nullopt;
  }
  return std::move(meeting->frontmatter);
}

std::vector<std::string> meeting_attendee_emails(
    const std::vector<markdown::AttendeeRich>& attendees) {
  std::vector<std::string> out;
  for (const auto& a : attendees)
    if (a.is_organizer) out.push_back(a.email);
  return out;
}

std::string meeting_folder_rel_path(const fs::path& vault_root, const fs::path& meeting_folder) {
  const fs::path folders = (vault_root / "folders").lexically_normal();
  const fs::path folder = meeting_folder.lexically_normal();
  fs::path rel = folder.lexically_relative(folders);
  if (!rel.empty() && *rel.begin() != ".." && rel != ".") return rel.generic_string();
  fs::path leaf = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
  return leaf.string();
}

void fire_meeting_ended_routines(app::App& app, const db::MeetingDatabase& db,
                                 std::string_view session_id) {
  auto root = db.user_data_dir();
  if (!root) return;
  const fs::path vault_root = *root / "vault";

  auto engine = app.try_get<MeetingRoutineEngine>();
  if (!engine) return;
  std::vector<Routine> kept;
  for (Routine& r : engine->load_routines(vault_root)) {
    if (r.frontmatter.enabled && r.frontmatter.trigger.kind == TriggerKind::MeetingEnded)
      kept.push_back(std::move(r));
  }
  if (kept.empty()) return;

  auto folder = db::resolve_session_folder(db, session_id);
  if (!folder) return;
  std::optional<markdown::Frontmatter> meeting = load_ended_meeting(*folder);
  if (!meeting) {
    log::warn(kTarget, "[routines] meeting_ended: no readable meeting for {}", session_id);
    return;
  }

  const std::vector<std::string> domains =
      internal_domains(meeting_attendee_emails(meeting->attendees));
  const std::string meeting_id = meeting_folder_rel_path(vault_root, *folder);
  for (const Routine& routine : kept) {
    if (!engine->trigger_filters_match(*meeting, routine.frontmatter.trigger.filters, domains))
      continue;
    TriggerContext context;
    context.meeting_id = meeting_id;
    context.event_title = meeting->title;
    for (const auto& a : meeting->attendees) context.attendees.push_back(a.email);
    engine->dispatch_routine(app, db, routine, TriggerKind::MeetingEnded, std::move(context),
                             *folder);
  }
}

}  // namespace vellumio::routines
