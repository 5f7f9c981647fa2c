// Routine definition files: `<vault>/.routines/<id>/routine.md`, a YAML frontmatter block with
// the routine's settings followed by its instructions.
//
// The files are hand-edited and synced, so reading is forgiving where that is harmless (keys
// nobody defines are ignored, most keys have defaults) and strict where a silent error would hurt
// (a misspelt payload part, a repeated key, a value that does not fit). Reading never applies the
// validity rules: a file that breaks them still loads, and its consumers see its values as they
// are. Because of that, whoever sends data to a webhook destination re-checks it with
// `validate_webhook_url` first.
//
// Nothing is cached and nothing here holds state: every caller reads the files again, and any
// thread may call any function at any time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::routines {

// ---- Enumerations, with their wire strings -------------------------------------------------

enum class TriggerKind { Schedule, EventUpcoming, MeetingStarted, MeetingEnded, Manual };
VELLUMIO_WIRE_WORDS(TriggerKind, "schedule", "event_upcoming", "meeting_started", "meeting_ended",
                    "manual")
VELLUMIO_WIRE_NOTES(
    TriggerKind, {"schedule", " A cron, interval or one-shot schedule."},
    {"event_upcoming", " N minutes before a calendar event that matches the filters."},
    {"meeting_started", " Once recording starts, for meetings matching the filters."},
    {"meeting_ended", " Once a recorded meeting finishes, for events matching the filters."},
    {"manual", " Only ever run by hand."})
enum class PayloadPart { Summary, ActionItems, Attendees, Transcript, Notes, Links };
VELLUMIO_WIRE_WORDS(PayloadPart, "summary", "action_items", "attendees", "transcript", "notes",
                    "links")
enum class SandboxMode { Sandboxed, Unrestricted };
VELLUMIO_WIRE_WORDS(SandboxMode, "sandboxed", "unrestricted")
VELLUMIO_WIRE_NOTES(SandboxMode,
                    {"sandboxed",
                     " Vault reads, the web, memory, messaging and appending to managed \"##\" "
                     "sections; no shell and no other writes."},
                    {"unrestricted", " Adds the shell and general vault writes."})
enum class TrustMode { ReadOnly, Approval, Autonomous };
VELLUMIO_WIRE_WORDS(TrustMode, "read_only", "approval", "autonomous")
VELLUMIO_WIRE_NOTES(TrustMode,
                    {"read_only", " Connector write tools are absent from the catalog entirely."},
                    {"approval", " Write tools present; each call parks the run for approval."},
                    {"autonomous",
                     " Write tools execute silently, limited to `autonomous_grants`."})
enum class FailurePolicy { RetryTwiceThenTell, TellMe, StayQuiet };
VELLUMIO_WIRE_WORDS(FailurePolicy, "retry_twice_then_tell", "tell_me", "stay_quiet")
VELLUMIO_WIRE_NOTES(FailurePolicy,
                    {"retry_twice_then_tell",
                     " Two more attempts before the failure is recorded and surfaced."},
                    {"tell_me", " Record and surface it immediately."},
                    {"stay_quiet",
                     " Record it; surface nothing. For routines that legitimately fail often."})

// The wire strings, in variant order ("schedule", "event_upcoming", ...).
std::span<const std::string_view> wire_names(TriggerKind);
std::span<const std::string_view> wire_names(PayloadPart);
std::span<const std::string_view> wire_names(SandboxMode);
std::span<const std::string_view> wire_names(TrustMode);
std::span<const std::string_view> wire_names(FailurePolicy);

template <class E>
std::string_view to_wire(E value) {
  return wire_names(E{})[size_t(value)];
}
// The value whose wire string is `text` exactly, or none.
template <class E>
std::optional<E> from_wire(std::string_view text) {
  auto names = wire_names(E{});
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return E(i);
  }
  return std::nullopt;
}

// ---- The frontmatter record ----------------------------------------------------------------

// Which calendar events or recorded meetings count. Also the calendar auto-record filter.
struct EventFilters {
  bool external_guests_only = false;
  bool requires_conferencing_url = false;
  std::optional<std::string> title_matches;
  std::vector<std::string> calendars;
  bool skip_declined = false;
  bool operator==(const EventFilters&) const = default;
};
VELLUMIO_WIRE_RECORD(EventFilters, external_guests_only, requires_conferencing_url, title_matches,
                     calendars, skip_declined)
VELLUMIO_WIRE_NOTES(EventFilters,
                    {"external_guests_only", " Any attendee outside the user's own email domain."},
                    {"skip_declined",
                     " Leave out events the user has declined; off by default, since declining a "
                     "meeting and still wanting its preparation is an ordinary wish."})
VELLUMIO_WIRE_DEFAULTED(EventFilters, "external_guests_only", "requires_conferencing_url",
                        "title_matches", "calendars", "skip_declined")

// A nightly window, "HH:MM" texts as written, read in the routine's zone.
struct QuietHours {
  std::string start;
  std::string end;
  bool operator==(const QuietHours&) const = default;
};
VELLUMIO_WIRE_RECORD(QuietHours, start, end)
VELLUMIO_WIRE_NOTES(QuietHours, {"start", " `HH:MM`, 24-hour."})

struct Trigger {
  TriggerKind kind = TriggerKind::Manual;
  std::optional<uint32_t> lead_minutes;
  EventFilters filters;
  std::optional<QuietHours> quiet_hours;
  std::optional<uint32_t> min_gap_minutes;
  bool operator==(const Trigger&) const = default;
};
VELLUMIO_WIRE_RECORD(Trigger, kind, lead_minutes, filters, quiet_hours, min_gap_minutes)
VELLUMIO_WIRE_NOTES(Trigger, {"lead_minutes", " Minutes before the event, for `event_upcoming`."},
                    {"quiet_hours", " Never fire inside this nightly window."},
                    {"min_gap_minutes",
                     " Floor on the gap between two firings, whatever the trigger says."})
VELLUMIO_WIRE_DEFAULTED(Trigger, "lead_minutes", "filters", "quiet_hours", "min_gap_minutes")

struct AgentAction {
  bool operator==(const AgentAction&) const = default;
};
VELLUMIO_WIRE_RECORD(AgentAction)

struct WebhookAction {
  std::string url;
  // A handle to the signing secret in the credential store (webhook/sign.h), never the secret
  // itself: this file syncs.
  std::optional<std::string> secret_ref;
  std::vector<PayloadPart> include;
  bool operator==(const WebhookAction&) const = default;
};
VELLUMIO_WIRE_RECORD(WebhookAction, url, secret_ref, include)
VELLUMIO_WIRE_NOTES(WebhookAction,
                    {"secret_ref",
                     " A handle to the signing secret, which lives in the operating system's "
                     "credential store, never the secret itself, because the routine file syncs "
                     "to object storage."},
                    {"include",
                     " An empty list is legitimate: the envelope alone is a usable ping."})
VELLUMIO_WIRE_DEFAULTED(WebhookAction, "secret_ref", "include")

// Written as a mapping whose `kind` names the variant; an absent `action` is an agent run.
using Action = std::variant<AgentAction, WebhookAction>;
VELLUMIO_WIRE_TAGGED(Action, "kind", "agent", "webhook")

struct Delivery {
  bool notify = true;
  std::optional<std::string> save_note_folder;
  bool quiet_when_empty = true;
  bool into_meeting = true;
  bool meeting_doc = false;
  bool operator==(const Delivery&) const = default;
};
VELLUMIO_WIRE_RECORD(Delivery, notify, save_note_folder, quiet_when_empty, into_meeting,
                     meeting_doc)
VELLUMIO_WIRE_NOTES(
    Delivery, {"notify", " Surface the result in the app when the run finishes."},
    {"save_note_folder",
     " Vault folder id under which each run is saved as a note; null saves nothing."},
    {"quiet_when_empty",
     " Skip both the notification and the note when the run had nothing worth saying."},
    {"into_meeting",
     " Write the answer into the meeting the run fired for (its Prep section before the "
     "meeting, its Follow-up section after) instead of a loose note.\n"
     " It applies only to a run that has a meeting, so scheduled and manual routines ignore it; "
     "on by default, also when an older file lacks it."},
    {"meeting_doc",
     " With `into_meeting`, keep the answer as a document of its own in the meeting instead of "
     "a section, for output too long to sit in the notes."})
VELLUMIO_WIRE_DEFAULTED(Delivery, "notify", "save_note_folder", "quiet_when_empty", "into_meeting",
                        "meeting_doc")

// Fields in their fixed order, which is also the written order.
struct RoutineFrontmatter {
  std::string id;
  std::string display_name;
  bool enabled = true;
  Trigger trigger;
  Action action;
  std::optional<std::string> schedule;
  std::string timezone = "UTC";
  std::vector<std::string> tools;
  SandboxMode sandbox = SandboxMode::Sandboxed;
  TrustMode trust = TrustMode::ReadOnly;
  std::vector<std::string> autonomous_grants;
  std::optional<std::string> model;
  Delivery delivery;
  FailurePolicy on_failure = FailurePolicy::RetryTwiceThenTell;
  std::optional<std::string> shortcut;
  bool operator==(const RoutineFrontmatter&) const = default;

  const WebhookAction* webhook() const { return std::get_if<WebhookAction>(&action); }
};
VELLUMIO_WIRE_RECORD(RoutineFrontmatter, id, display_name, enabled, trigger, action, schedule,
                     timezone, tools, sandbox, trust, autonomous_grants, model, delivery,
                     on_failure, shortcut)
VELLUMIO_WIRE_NOTES(
    RoutineFrontmatter, {"action", " What happens when the trigger fires. Absent means `Agent`."},
    {"schedule",
     " The cron, interval or one-shot schedule text, for the trigger kind \"schedule\"."},
    {"tools", " Slugs of the tools the routine may use, vault and connector tools alike."},
    {"autonomous_grants",
     " Connector tools an unlocked autonomy grant covers; empty unless `trust` is "
     "\"autonomous\"."},
    {"model", " Model override; null takes the user's default agent model."},
    {"shortcut", " Global shortcut that runs this routine by hand, for `Manual`."})
VELLUMIO_WIRE_DEFAULTED(RoutineFrontmatter, "enabled", "action", "schedule", "timezone", "tools",
                        "sandbox", "trust", "autonomous_grants", "model", "delivery", "on_failure",
                        "shortcut")

struct Routine {
  RoutineFrontmatter frontmatter;
  std::string instructions;  // the body as split, LF line ends
  bool operator==(const Routine&) const = default;
};

// ---- Reading -------------------------------------------------------------------------------

// `<vault_root>/.routines/<id>/routine.md`, the id joined unchanged.
std::filesystem::path routine_md_path(const std::filesystem::path& vault_root, std::string_view id);

// Splits the text at its frontmatter block (split errors returned unchanged) and reads the YAML
// as a RoutineFrontmatter; YAML and record errors come under "parsing YAML frontmatter".
Result<Routine> parse_routine_md(std::string_view text);

// Reads `routine_md_path(vault_root, id)`. Errors: "reading routine {path}" over a read failure
// (missing, unreadable, not UTF-8, or a file that a link leads to outside the vault), "parsing
// routine {path}" over a parse failure. The routine's id is the one its file declares.
Result<Routine> load_routine(const std::filesystem::path& vault_root, std::string_view id);

// Every routine of `<vault_root>/.routines/*/routine.md`, sorted by display name bytes (stable).
// Never fails: a missing folder gives none; entries that are not readable folders with UTF-8
// names are skipped silently; a routine that cannot be loaded is skipped with the warning
// "[routines] skipping unreadable routine {name}: {outermost message}".
std::vector<Routine> load_routines(const std::filesystem::path& vault_root);

// ---- Times of day --------------------------------------------------------------------------

// "HH:MM" (24-hour, blanks around and inside allowed, "+" allowed before each number) as
// minutes after midnight, 0 to 1439; none for anything else ("24:00", "1200", "12:00:00").
std::optional<unsigned> parse_hhmm(std::string_view text);

// Whether `minute_of_day` (0-1439, in the routine's zone) lies in the window: start <= m < end,
// or across midnight m >= start || m < end when start > end; empty when start == end or when
// either end does not read.
bool quiet_hours_contain(const QuietHours& window, unsigned minute_of_day);

// ---- Writing -------------------------------------------------------------------------------

// The file's text: every key in table order with null for unset values, "---" lines around the
// YAML (trailing white space removed), then the instructions after one blank line (none when
// they are empty or already begin with a line feed). Errors come under "serializing YAML
// frontmatter".
Result<std::string> routine_md_text(const RoutineFrontmatter& frontmatter,
                                    std::string_view instructions);

// The validity rules a routine must meet to be written, in their order; the first broken rule's
// message is the error.
Status validate_routine(const RoutineFrontmatter& frontmatter, std::string_view instructions);

// The destination rule of a webhook action: an https URL, or http to a loopback host only.
// Errors: "destination is not a URL: {parser's message}", "destination has no host",
// "destination must use https (http is allowed only on localhost)",
// "destination must be an http(s) URL, got {scheme}".
Status validate_webhook_url(std::string_view url);

}  // namespace vellumio::routines
