// The entries of a routine's definition (the frontmatter of its routine file and the types it
// is built from), of the routines list's view with its derived state, and of a routine run
// with where its output went. Each entry names the C++ type that carries the value; the routine
// and run serialisers are tested against these entries.
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/routines/routine_view.h"
#include "routines/definition.h"
#include "routines/webhook/queue.h"

namespace vellumio::catalogue {

// The definition's enumerations and records, for the fields that carry them.
VELLUMIO_WIRE_NAMED_AS(routines::TriggerKind, types::TriggerKind)
VELLUMIO_WIRE_NAMED_AS(routines::PayloadPart, types::PayloadPart)
VELLUMIO_WIRE_NAMED_AS(routines::SandboxMode, types::SandboxMode)
VELLUMIO_WIRE_NAMED_AS(routines::TrustMode, types::TrustMode)
VELLUMIO_WIRE_NAMED_AS(routines::FailurePolicy, types::FailurePolicy)
VELLUMIO_WIRE_NAMED_AS(routines::EventFilters, types::EventFilters)
VELLUMIO_WIRE_NAMED_AS(routines::QuietHours, types::QuietHours)
VELLUMIO_WIRE_NAMED_AS(routines::Trigger, types::Trigger)
VELLUMIO_WIRE_NAMED_AS(routines::WebhookAction, types::WebhookAction)
VELLUMIO_WIRE_NAMED_AS(routines::Action, types::Action)
VELLUMIO_WIRE_NAMED_AS(routines::Delivery, types::Delivery)

namespace {

constexpr TypeExpr kRunState = reference(types::RunState);
constexpr TypeExpr kDeliveredTo = reference(types::DeliveredTo);
constexpr TypeExpr kOptDeliveredTo = optional(kDeliveredTo);
constexpr TypeExpr kRoutineFrontmatter = reference(types::RoutineFrontmatter);
constexpr TypeExpr kRoutineRun = reference(types::RoutineRun);
constexpr TypeExpr kOptRoutineRun = optional(kRoutineRun);
constexpr TypeExpr kRunStats = reference(types::RunStats);
constexpr TypeExpr kBlockedReason = reference(types::BlockedReason);
constexpr TypeExpr kOptBlockedReason = optional(kBlockedReason);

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

constinit const NamedType TriggerKind = VELLUMIO_WIRE_ENTRY(
    routines, TriggerKind,
    " What starts a routine.\n"
    " \"manual\" is the default as the only kind that cannot fire by itself, the same reasoning "
    "that makes \"sandboxed\" and \"read_only\" the defaults.");
constinit const NamedType PayloadPart = VELLUMIO_WIRE_ENTRY(
    routines, PayloadPart,
    " Which part of a meeting a webhook payload carries.\n"
    " A closed set rather than free-form text: the values are checkboxes in the editor and keys "
    "of a documented payload, so a typo in a hand-edited routine file fails to parse instead of "
    "silently dropping a part.");
constinit const NamedType SandboxMode =
    VELLUMIO_WIRE_ENTRY(routines, SandboxMode, " What the routine may do to the user's machine.");
constinit const NamedType TrustMode = VELLUMIO_WIRE_ENTRY(
    routines, TrustMode,
    " What the routine may do to the user's connected accounts.\n"
    " Independent of `SandboxMode`: answering mail while never touching the disk is a normal "
    "wish, and a single combined scale could not express it.");
constinit const NamedType FailurePolicy =
    VELLUMIO_WIRE_ENTRY(routines, FailurePolicy, " What happens when a run fails.");
constinit const NamedType EventFilters = VELLUMIO_WIRE_ENTRY(
    routines, EventFilters,
    " Which upcoming events a routine cares about.\n"
    " The same filters decide which meetings get a vault stub made in advance: no routine "
    "match, no stub.");
constinit const NamedType QuietHours = VELLUMIO_WIRE_ENTRY(
    routines, QuietHours,
    " A nightly window in which a routine must not fire, in the routine's own timezone.\n"
    " Wrapping past midnight (20:00 to 07:00) is the usual case, so the window is defined by "
    "containment, not by ordering.");
constinit const NamedType Trigger = VELLUMIO_WIRE_ENTRY(routines, Trigger, "");
constinit const NamedType WebhookAction =
    VELLUMIO_WIRE_ENTRY(routines, WebhookAction, " An HTTP destination and what to send it.");
constinit const NamedType Action = VELLUMIO_WIRE_ENTRY(
    routines, Action,
    " What a routine does when its trigger fires.\n"
    " \"agent\" is the default, and a routine file without any action (every file written "
    "before webhooks existed) reads as an agent routine, with no migration and no schema "
    "version change.");
constinit const NamedType Delivery =
    VELLUMIO_WIRE_ENTRY(routines, Delivery, " Where a run's output goes.");
constinit const NamedType RoutineFrontmatter =
    VELLUMIO_WIRE_ENTRY(routines, RoutineFrontmatter, "");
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
