/*
 * Turns a session id into routine firings for both meeting triggers. It picks the enabled routines
 * of the wanted kind, reads the meeting file from the session's folder, derives the user's own
 * domains, and dispatches each routine whose filters match. Loading, filtering and dispatching go
 * through an engine object, either one managed by the application or a local one that forwards to
 * the program's functions. A missing folder or meeting file ends the step early.
 */
#include "routines/meeting_ended.h"

#include <algorithm>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "routines/dispatch.h"
#include "routines/email_domains.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::routines {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::routines::meeting_ended"};

// The program's own engine: the routine files, the filters and the dispatcher.
class ProgramEngine final : public MeetingRoutineEngine {
 public:
  explicit ProgramEngine(const Clock& clock) : clock_(clock) {}
  std::vector<Routine> load_routines(const fs::path& vault_root) override {
    return routines::load_routines(vault_root);
  }
  bool trigger_filters_match(const vault::markdown::Frontmatter& meeting,
                             const EventFilters& filters,
                             const std::vector<std::string>& domains) override {
    return routines::trigger_filters_match(meeting, filters, domains);
  }
  void dispatch_routine(app::App& app, const db::MeetingDatabase& db, const Routine& routine,
                        TriggerKind kind, TriggerContext context,
                        const fs::path& meeting_folder) override {
    routines::dispatch_routine(app, db, routine, kind, std::move(context), meeting_folder, clock_);
  }

 private:
  // Held by reference, and passed on to detached agent runs, so the clock must outlive those runs
  // and not just this engine.
  const Clock& clock_;
};

}  // namespace

std::optional<vault::markdown::Frontmatter> load_ended_meeting(const fs::path& folder) {
  auto file = db::find_meeting_file(folder);
  if (!file) return std::nullopt;
  auto meeting = vault::markdown::read_meeting_file(*file);
  if (!meeting) {
    log::warn(kTarget, "[routines] unreadable meeting record {}: {}", file->string(),
              meeting.error().message());
    return std::nullopt;
  }
  return std::move(meeting->frontmatter);
}

// Only organizers are returned; fire_meeting_routines takes these addresses as the user's own when
// deriving the internal domains.
std::vector<std::string> meeting_attendee_emails(
    const std::vector<vault::markdown::AttendeeRich>& attendees) {
  std::vector<std::string> out;
  for (const auto& a : attendees)
    if (a.is_organizer) out.push_back(a.email);
  return out;
}

std::string meeting_folder_rel_path(const fs::path& vault_root, const fs::path& meeting_folder) {
  // Both paths are normalized as text only, without touching the disk, so symbolic links are not
  // resolved.
  const fs::path folders = (vault_root / "folders").lexically_normal();
  const fs::path folder = meeting_folder.lexically_normal();
  fs::path rel = folder.lexically_relative(folders);
  // Rejects a path with no relative form, one that leaves the folders directory, and that
  // directory itself. With a vault at /v, /v/folders/Work/Standup gives "Work/Standup", while
  // /v/other/Standup falls through and gives "Standup".
  if (!rel.empty() && *rel.begin() != ".." && rel != ".") {
    // A trailing separator leaves an empty last element; the id has none.
    std::string id = rel.generic_string();
    while (id.ends_with('/')) id.pop_back();
    return text::repair_utf8(id);
  }
  // A path ending in a separator has no filename, so the name is taken from its parent path.
  fs::path leaf = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
  return text::repair_utf8(leaf.string());
}

bool trigger_filters_match(const vault::markdown::Frontmatter& meeting, const EventFilters& filters,
                           const std::vector<std::string>& internal_domains) {
  if (filters.external_guests_only) {
    bool external = false;
    for (const auto& attendee : meeting.attendees) {
      const size_t at = attendee.email.rfind('@');
      if (at == std::string::npos) continue;
      const std::string domain = text::ascii_lower(std::string_view(attendee.email).substr(at + 1));
      if (internal_domains.empty() || std::find(internal_domains.begin(), internal_domains.end(),
                                                domain) == internal_domains.end()) {
        external = true;
        break;
      }
    }
    if (!external) return false;
  }
  if (filters.title_matches) {
    const std::string_view pattern = text::trim(*filters.title_matches);
    // A blank pattern would otherwise be searched for as empty text; it is treated as no filter.
    if (!pattern.empty() &&
        text::to_lower_full(meeting.title).find(text::to_lower_full(pattern)) == std::string::npos)
      return false;
  }
  return true;
}

void fire_meeting_routines(app::App& app, const db::MeetingDatabase& db,
                           std::string_view session_id, TriggerKind kind,
                           const StandInAttendeesSource& stand_in, const Clock& clock) {
  auto root = db.user_data_dir();
  if (!root) return;
  const fs::path vault_root = *root / "vault";

  ProgramEngine program(clock);
  // The shared pointer keeps a managed engine alive until the last dispatch. The clock argument
  // reaches only the local engine.
  std::shared_ptr<MeetingRoutineEngine> managed = app.try_get<MeetingRoutineEngine>();
  MeetingRoutineEngine& engine = managed ? *managed : program;
  std::vector<Routine> kept;
  for (Routine& r : engine.load_routines(vault_root)) {
    if (r.frontmatter.enabled && r.frontmatter.trigger.kind == kind) kept.push_back(std::move(r));
  }
  // Leaves before the session is looked up, so a meeting that no routine waits for causes no file
  // read and no warning.
  if (kept.empty()) return;

  auto folder = db::resolve_session_folder(db, session_id);
  if (!folder) return;
  std::optional<vault::markdown::Frontmatter> meeting = load_ended_meeting(*folder);
  if (!meeting) {
    log::warn(kTarget, "[routines] {}: no readable meeting for {}", to_wire(kind), session_id);
    return;
  }

  std::vector<std::string> own_addresses = meeting_attendee_emails(meeting->attendees);
  if (meeting->attendees.empty() && stand_in) {
    if (std::optional<StandInAttendees> people = stand_in(session_id)) {
      meeting->attendees = std::move(people->attendees);
      own_addresses = std::move(people->own_addresses);
    }
  }
  const std::vector<std::string> domains = email_domains(own_addresses);
  // Becomes the meeting part of the webhook dedup key, so a changed format would no longer match
  // keys already stored.
  const std::string meeting_id = meeting_folder_rel_path(vault_root, *folder);
  for (const Routine& routine : kept) {
    if (!engine.trigger_filters_match(*meeting, routine.frontmatter.trigger.filters, domains))
      continue;
    // Built anew for each routine because the dispatch call takes it over by move.
    TriggerContext context;
    context.meeting_id = meeting_id;
    context.event_title = meeting->title;
    for (const auto& a : meeting->attendees) context.attendees.push_back(a.email);
    engine.dispatch_routine(app, db, routine, kind, std::move(context), *folder);
  }
}

void fire_meeting_ended_routines(app::App& app, const db::MeetingDatabase& db,
                                 std::string_view session_id) {
  fire_meeting_routines(app, db, session_id, TriggerKind::MeetingEnded);
}

}  // namespace vellumio::routines
