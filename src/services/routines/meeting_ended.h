// The routines that wait for the end of a meeting: once automatic processing has finished a
// meeting (summary, title, action items, related meetings, speaker prompt), every enabled
// routine triggered by `meeting_ended` whose event filters accept the meeting is handed to the
// routine dispatcher, with the meeting's identity, title and attendees as its context. Also the
// meeting-side helpers that the start of a meeting and the calendar share.
//
// The step never fails towards its caller and reports nothing to the front-end; it logs under
// "vellumio_app_lib::routines::meeting_ended" with the tag "[routines]".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routines/claim.h"
#include "routines/definition.h"
#include "util/clock.h"
#include "vault/markdown/frontmatter.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::routines {

// The routines engine as this trigger uses it: the routines of a vault, the meeting filter and
// the dispatcher (which handles and logs its own failures). The trigger finds it as managed
// state of the application; while none is managed the program's own functions serve.
class MeetingRoutineEngine {
 public:
  virtual ~MeetingRoutineEngine() = default;
  virtual std::vector<Routine> load_routines(const std::filesystem::path& vault_root) = 0;
  virtual bool trigger_filters_match(const vault::markdown::Frontmatter& meeting,
                                     const EventFilters& filters,
                                     const std::vector<std::string>& domains) = 0;
  virtual void dispatch_routine(app::App& app, const db::MeetingDatabase& db,
                                const Routine& routine, TriggerKind kind, TriggerContext context,
                                const std::filesystem::path& meeting_folder) = 0;
};

// The meeting file's frontmatter in `folder` ("index.md", else "meeting.md"); none without a
// meeting file (no log) or when it cannot be read (warning "[routines] unreadable meeting
// record <path>: <error>").
std::optional<vault::markdown::Frontmatter> load_ended_meeting(const std::filesystem::path& folder);

// The `email` of every attendee marked as organizer, in order.
std::vector<std::string> meeting_attendee_emails(
    const std::vector<vault::markdown::AttendeeRich>& attendees);

// The meeting folder relative to "<vault>/folders" ("/"-separated, characters that are not
// valid UTF-8 replaced); its last component when it is not below that folder; "" when it has
// none.
std::string meeting_folder_rel_path(const std::filesystem::path& vault_root,
                                    const std::filesystem::path& meeting_folder);

// Whether a meeting passes a trigger's filters; only `external_guests_only` and
// `title_matches` apply to meetings. External guests: some attendee's address has an "@" and,
// when `internal_domains` is not empty, a domain (after the last "@", ASCII lower-cased) outside
// them; a meeting without attendees never passes. Title: the trimmed pattern, when not blank,
// must occur in the title, both fully Unicode lower-cased.
bool trigger_filters_match(const vault::markdown::Frontmatter& meeting, const EventFilters& filters,
                           const std::vector<std::string>& internal_domains);

// Fires the session's meeting-ended routines, in the order the engine lists them, each with a
// context of its own.
void fire_meeting_ended_routines(app::App& app, const db::MeetingDatabase& db,
                                 std::string_view session_id);

// The people a meeting trigger fires with, when the meeting file lists nobody: the attendees
// that stand in for the empty list, and the addresses whose domains count as internal.
struct StandInAttendees {
  std::vector<vault::markdown::AttendeeRich> attendees;
  std::vector<std::string> own_addresses;
};
using StandInAttendeesSource =
    std::function<std::optional<StandInAttendees>(std::string_view session_id)>;

// The steps both meeting triggers share: the enabled routines of `kind`, the meeting file of
// the session's folder (warning "[routines] <kind text>: no readable meeting for <id>" when
// there is none), the internal domains, the filters, one dispatch each. `stand_in`, when given,
// is asked only when the meeting file lists no attendees.
void fire_meeting_routines(app::App& app, const db::MeetingDatabase& db,
                           std::string_view session_id, TriggerKind kind,
                           const StandInAttendeesSource& stand_in = {},
                           const Clock& clock = SystemClock::instance());

}  // namespace vellumio::routines
