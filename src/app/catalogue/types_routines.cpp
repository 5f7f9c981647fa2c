// The entries of a routine's definition (the frontmatter of its routine file and the types it
// is built from), of the routines list's view with its derived state, and of a routine run
// with where its output went. Each entry names the C++ type that carries the value; the routine
// and run serialisers are tested against these entries.
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/routines/routine_view.h"
#include "routines/webhook/queue.h"

namespace vellumio::catalogue {
namespace {

constexpr TypeExpr kEventFilters = reference(types::EventFilters);
constexpr TypeExpr kTriggerKind = reference(types::TriggerKind);
constexpr TypeExpr kQuietHours = reference(types::QuietHours);
constexpr TypeExpr kOptQuietHours = optional(kQuietHours);
constexpr TypeExpr kPayloadPart = reference(types::PayloadPart);
constexpr TypeExpr kListPayloadPart = list(kPayloadPart);
constexpr TypeExpr kWebhookAction = reference(types::WebhookAction);
constexpr TypeExpr kTrigger = reference(types::Trigger);
constexpr TypeExpr kAction = reference(types::Action);
constexpr TypeExpr kSandboxMode = reference(types::SandboxMode);
constexpr TypeExpr kTrustMode = reference(types::TrustMode);
constexpr TypeExpr kDelivery = reference(types::Delivery);
constexpr TypeExpr kFailurePolicy = reference(types::FailurePolicy);
constexpr TypeExpr kRunState = reference(types::RunState);
constexpr TypeExpr kDeliveredTo = reference(types::DeliveredTo);
constexpr TypeExpr kOptDeliveredTo = optional(kDeliveredTo);
constexpr TypeExpr kRoutineFrontmatter = reference(types::RoutineFrontmatter);
constexpr TypeExpr kRoutineRun = reference(types::RoutineRun);
constexpr TypeExpr kOptRoutineRun = optional(kRoutineRun);
constexpr TypeExpr kRunStats = reference(types::RunStats);
constexpr TypeExpr kBlockedReason = reference(types::BlockedReason);
constexpr TypeExpr kOptBlockedReason = optional(kBlockedReason);

// ---- The definition ------------------------------------------------------------------------

constexpr VariantDescription kTriggerKindVariants[] = {
    {"schedule", " A cron, interval or one-shot schedule."},
    {"event_upcoming", " N minutes before a calendar event that matches the filters."},
    {"meeting_started", " Once recording starts, for meetings matching the filters."},
    {"meeting_ended", " Once a recorded meeting finishes, for events matching the filters."},
    {"manual", " Only ever run by hand."},
};

constexpr FieldDescription kEventFiltersFields[] = {
    {"external_guests_only", kBoolean, true, false,
     " Any attendee outside the user's own email domain."},
    {"requires_conferencing_url", kBoolean, true},
    {"title_matches", kOptText, true},
    {"calendars", kListText, true},
    {"skip_declined", kBoolean, true, false,
     " Leave out events the user has declined; off by default, since declining a meeting and "
     "still wanting its preparation is an ordinary wish."},
};

constexpr FieldDescription kQuietHoursFields[] = {
    {"start", kText, false, false, " `HH:MM`, 24-hour."},
    {"end", kText},
};

constexpr FieldDescription kTriggerFields[] = {
    {"kind", kTriggerKind},
    {"lead_minutes", kOptUint32, true, false, " Minutes before the event, for `event_upcoming`."},
    {"filters", kEventFilters, true},
    {"quiet_hours", kOptQuietHours, true, false, " Never fire inside this nightly window."},
    {"min_gap_minutes", kOptUint32, true, false,
     " Floor on the gap between two firings, whatever the trigger says."},
};

constexpr VariantDescription kPayloadPartVariants[] = {
    {"summary", ""},    {"action_items", ""}, {"attendees", ""},
    {"transcript", ""}, {"notes", ""},        {"links", ""},
};

constexpr FieldDescription kWebhookActionFields[] = {
    {"url", kText},
    {"secret_ref", kOptText, true, false,
     " A handle into the meetings database's `settings` table (the key \"webhook_secret/\" and "
     "the handle), never the secret itself, because the routine file syncs to object storage."},
    {"include", kListPayloadPart, true, false,
     " An empty list is legitimate: the envelope alone is a usable ping."},
};

// The webhook variant's one unnamed field is the webhook record: on the wire its fields stand
// beside "kind".
constexpr FieldDescription kWebhookPayload[] = {unnamed_field(kWebhookAction)};
constexpr VariantDescription kActionVariants[] = {
    {"agent", ""},
    {"webhook", "", std::nullopt, false, kWebhookPayload},
};

constexpr VariantDescription kSandboxModeVariants[] = {
    {"sandboxed",
     " Vault reads, the web, memory, messaging and appending to managed \"##\" sections; no "
     "shell and no other writes."},
    {"unrestricted", " Adds the shell and general vault writes."},
};

constexpr VariantDescription kTrustModeVariants[] = {
    {"read_only", " Connector write tools are absent from the catalog entirely."},
    {"approval", " Write tools present; each call parks the run for approval."},
    {"autonomous", " Write tools execute silently, limited to `autonomous_grants`."},
};

constexpr FieldDescription kDeliveryFields[] = {
    {"notify", kBoolean, true, false, " Surface the result in the app when the run finishes."},
    {"save_note_folder", kOptText, true, false,
     " Vault folder id under which each run is saved as a note; null saves nothing."},
    {"quiet_when_empty", kBoolean, true, false,
     " Skip both the notification and the note when the run had nothing worth saying."},
    {"into_meeting", kBoolean, true, false,
     " Write the answer into the meeting the run fired for (its Prep section before the "
     "meeting, its Follow-up section after) instead of a loose note.\n"
     " It applies only to a run that has a meeting, so scheduled and manual routines ignore it; "
     "on by default, also when an older file lacks it."},
    {"meeting_doc", kBoolean, true, false,
     " With `into_meeting`, keep the answer as a document of its own in the meeting instead of "
     "a section, for output too long to sit in the notes."},
};

constexpr VariantDescription kFailurePolicyVariants[] = {
    {"retry_twice_then_tell", " Two more attempts before the failure is recorded and surfaced."},
    {"tell_me", " Record and surface it immediately."},
    {"stay_quiet", " Record it; surface nothing. For routines that legitimately fail often."},
};

constexpr FieldDescription kRoutineFrontmatterFields[] = {
    {"id", kText},
    {"display_name", kText},
    {"enabled", kBoolean, true},
    {"trigger", kTrigger},
    {"action", kAction, true, false, " What happens when the trigger fires. Absent means `Agent`."},
    {"schedule", kOptText, true, false,
     " The cron, interval or one-shot schedule text, for the trigger kind \"schedule\"."},
    {"timezone", kText, true},
    {"tools", kListText, true, false,
     " Slugs of the tools the routine may use, vault and connector tools alike."},
    {"sandbox", kSandboxMode, true},
    {"trust", kTrustMode, true},
    {"autonomous_grants", kListText, true, false,
     " Connector tools an unlocked autonomy grant covers; empty unless `trust` is "
     "\"autonomous\"."},
    {"model", kOptText, true, false, " Model override; null takes the user's default agent model."},
    {"delivery", kDelivery, true},
    {"on_failure", kFailurePolicy, true},
    {"shortcut", kOptText, true, false,
     " Global shortcut that runs this routine by hand, for `Manual`."},
};

// ---- Views and runs ------------------------------------------------------------------------

constexpr VariantDescription kRunStateVariants[] = {
    {"queued", ""},    {"running", ""}, {"waiting_for_user", ""},
    {"succeeded", ""}, {"failed", ""},  {"cancelled", ""},
};

constexpr FieldDescription kDeliveredNoteFields[] = {
    {"note_id", kText}, {"folder_id", kText}, {"title", kText}};
constexpr FieldDescription kDeliveredSectionFields[] = {{"meeting_id", kText}, {"section", kText}};
constexpr FieldDescription kDeliveredDocFields[] = {
    {"meeting_id", kText}, {"file", kText}, {"title", kText}};
constexpr VariantDescription kDeliveredToVariants[] = {
    {"note", " Saved as a note in a folder. `note_id` is the note's file stem.", std::nullopt,
     false, kDeliveredNoteFields},
    {"meeting_section", " Written into a managed section of a meeting's notes.", std::nullopt,
     false, kDeliveredSectionFields},
    {"meeting_doc", " Stored as a document with a meeting.", std::nullopt, false,
     kDeliveredDocFields},
};

constexpr FieldDescription kRoutineRunFields[] = {
    {"id", kText},
    {"routine_id", kText},
    {"state", kRunState},
    {"trigger_kind", kText},
    {"trigger_context", kOptText},
    {"agent_chat_id", kOptText},
    {"pending_approval", kOptText},
    {"had_write_decision", kBoolean},
    {"queued_at", kInt64},
    {"started_at", kOptInt64},
    {"finished_at", kOptInt64},
    {"error", kOptText},
    {"answer", kOptText, false, false,
     " The run's final text; null for a run that never got that far."},
    {"input_tokens", kOptUint32, false, false,
     " Tokens the provider billed; null when the provider reported none, which is not zero and "
     "must not be shown as \"free\"."},
    {"output_tokens", kOptUint32},
    {"cached_tokens", kOptUint32, false, false,
     " Of `input_tokens`, how many the prompt cache served: a part of them, not an addition."},
    {"tool_calls", kUint32},
    {"writes", kUint32, false, false,
     " How many of those tool calls could change something: the number that makes an "
     "unattended run reviewable, since a run with no writes is one a reader can skip."},
    {"model", kOptText, false, false,
     " The model that actually ran it, kept per run because the routine's model setting can "
     "change later."},
    {"delivered_to", kOptDeliveredTo, false, false,
     " Where the output was put, so that the log can link to it; null for a run only shown as a "
     "notification or delivered nowhere."},
};

constexpr FieldDescription kRoutineViewFields[] = {
    {"frontmatter", kRoutineFrontmatter},
    {"instructions", kText},
    {"earned_autonomy_runs", kUint32, false, false,
     " Completed approval runs that reached a write decision."},
    {"autonomy_unlocked", kBoolean},
    {"last_run", kOptRoutineRun},
    {"next_run_at", kOptInt64, false, false,
     " Next firing as a Unix timestamp.\n"
     " Null for triggers without a clock: event, meeting-ended and manual routines fire \"when "
     "it happens\"."},
    {"run_stats", kRunStats},
    {"required_toolkits", kListText, false, false,
     " Toolkits this routine's tools require, connected or not."},
    {"blocked_reason", kOptBlockedReason},
};

}  // namespace

namespace types {

#define VELLUMIO_ROUTINES_ID(name) fnv1a64("vellumio::routines::" #name)

constinit const NamedType TriggerKind = enumeration_type(
    "TriggerKind", VELLUMIO_ROUTINES_ID(TriggerKind),
    " What starts a routine.\n"
    " \"manual\" is the default as the only kind that cannot fire by itself, the same reasoning "
    "that makes \"sandboxed\" and \"read_only\" the defaults.",
    "src/services/routines/definition.h:30:1", kTriggerKindVariants);
constinit const NamedType PayloadPart = enumeration_type(
    "PayloadPart", VELLUMIO_ROUTINES_ID(PayloadPart),
    " Which part of a meeting a webhook payload carries.\n"
    " A closed set rather than free-form text: the values are checkboxes in the editor and keys "
    "of a documented payload, so a typo in a hand-edited routine file fails to parse instead of "
    "silently dropping a part.",
    "src/services/routines/definition.h:31:1", kPayloadPartVariants);
constinit const NamedType SandboxMode =
    enumeration_type("SandboxMode", VELLUMIO_ROUTINES_ID(SandboxMode),
                     " What the routine may do to the user's machine.",
                     "src/services/routines/definition.h:32:1", kSandboxModeVariants);
constinit const NamedType TrustMode = enumeration_type(
    "TrustMode", VELLUMIO_ROUTINES_ID(TrustMode),
    " What the routine may do to the user's connected accounts.\n"
    " Independent of `SandboxMode`: answering mail while never touching the disk is a normal "
    "wish, and a single combined scale could not express it.",
    "src/services/routines/definition.h:33:1", kTrustModeVariants);
constinit const NamedType FailurePolicy = enumeration_type(
    "FailurePolicy", VELLUMIO_ROUTINES_ID(FailurePolicy), " What happens when a run fails.",
    "src/services/routines/definition.h:34:1", kFailurePolicyVariants);
constinit const NamedType EventFilters = record_type(
    "EventFilters", VELLUMIO_ROUTINES_ID(EventFilters),
    " Which upcoming events a routine cares about.\n"
    " The same filters decide which meetings get a vault stub made in advance: no routine "
    "match, no stub.",
    "src/services/routines/definition.h:60:1", kEventFiltersFields);
constinit const NamedType QuietHours = record_type(
    "QuietHours", VELLUMIO_ROUTINES_ID(QuietHours),
    " A nightly window in which a routine must not fire, in the routine's own timezone.\n"
    " Wrapping past midnight (20:00 to 07:00) is the usual case, so the window is defined by "
    "containment, not by ordering.",
    "src/services/routines/definition.h:70:1", kQuietHoursFields);
constinit const NamedType Trigger =
    record_type("Trigger", VELLUMIO_ROUTINES_ID(Trigger), "",
                "src/services/routines/definition.h:76:1", kTriggerFields);
constinit const NamedType WebhookAction =
    record_type("WebhookAction", VELLUMIO_ROUTINES_ID(WebhookAction),
                " An HTTP destination and what to send it.",
                "src/services/routines/definition.h:89:1", kWebhookActionFields);
constinit const NamedType Action = enumeration_type(
    "Action", VELLUMIO_ROUTINES_ID(Action),
    " What a routine does when its trigger fires.\n"
    " \"agent\" is the default, and a routine file without any action (every file written "
    "before webhooks existed) reads as an agent routine, with no migration and no schema "
    "version change.",
    "src/services/routines/definition.h:99:1", kActionVariants, Representation::Internal, "kind");
constinit const NamedType Delivery =
    record_type("Delivery", VELLUMIO_ROUTINES_ID(Delivery), " Where a run's output goes.",
                "src/services/routines/definition.h:101:1", kDeliveryFields);
constinit const NamedType RoutineFrontmatter =
    record_type("RoutineFrontmatter", VELLUMIO_ROUTINES_ID(RoutineFrontmatter), "",
                "src/services/routines/definition.h:111:1", kRoutineFrontmatterFields);
constinit const NamedType RunState =
    enumeration_type("RunState", VELLUMIO_ROUTINES_ID(RunState), "",
                     "src/services/routines/claim.h:54:1", kRunStateVariants);
constinit const NamedType DeliveredTo = enumeration_type(
    "DeliveredTo", VELLUMIO_ROUTINES_ID(DeliveredTo), " Where a run's output was put.",
    "src/services/routines/claim.h:91:1", kDeliveredToVariants, Representation::Internal, "kind");
constinit const NamedType RoutineRun =
    record_type("RoutineRun", VELLUMIO_ROUTINES_ID(RoutineRun), "",
                "src/services/routines/claim.h:130:1", kRoutineRunFields);
constinit const NamedType WebhookDeliveryState =
    VELLUMIO_WIRE_ENTRY(routines::webhook, WebhookDeliveryState, "");

#undef VELLUMIO_ROUTINES_ID

constinit const NamedType RunStats = VELLUMIO_WIRE_ENTRY(
    commands::routines, RunStats, " Headline numbers for a routine's run history.");
constinit const NamedType BlockedReason = VELLUMIO_WIRE_ENTRY(
    commands::routines, BlockedReason,
    " Why a routine cannot run at the moment.\n"
    " Worked out on every read instead of stored, since a stored flag would go stale as soon as "
    "the user reconnected the account.");
constinit const NamedType RoutineView =
    record_type("RoutineView", fnv1a64("vellumio::commands::routines::RoutineView"),
                " A routine plus the derived state the UI needs but the file does not store.",
                "src/app/commands/routines/routine_view.h:46:1", kRoutineViewFields);

}  // namespace types
}  // namespace vellumio::catalogue
