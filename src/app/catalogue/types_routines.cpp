// The entries of a routine's definition (the frontmatter of its routine file and the types it
// is built from), of the routines list's view with its derived state, and of a routine run
// with where its output went. Each entry names the C++ type that carries the value; the routine
// and run serialisers are tested against these entries.
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/routines/routine_view.h"
#include "routines/claim.h"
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
VELLUMIO_WIRE_NAMED_AS(routines::RoutineFrontmatter, types::RoutineFrontmatter)
// The runs' and views' enumerations and records.
VELLUMIO_WIRE_NAMED_AS(routines::RunState, types::RunState)
VELLUMIO_WIRE_NAMED_AS(routines::DeliveredTo, types::DeliveredTo)
VELLUMIO_WIRE_NAMED_AS(routines::RoutineRun, types::RoutineRun)
VELLUMIO_WIRE_NAMED_AS(commands::routines::RunStats, types::RunStats)
VELLUMIO_WIRE_NAMED_AS(commands::routines::BlockedReason, types::BlockedReason)

namespace {}  // namespace

namespace types {

#define VELLUMIO_ROUTINES_ID(name) fnv1a64("vellumio::routines::" #name)

// The default decides what happens to a trigger that names no kind: it waits for the user. Making
// a scheduled or event kind the default would let an incomplete routine start on its own.
constinit const NamedType TriggerKind = VELLUMIO_WIRE_ENTRY(
    routines, TriggerKind,
    " What starts a routine.\n"
    " \"manual\" is the default as the only kind that cannot fire by itself, the same reasoning "
    "that makes \"sandboxed\" and \"read_only\" the defaults.");
// A new part has to be added in three places that must agree: this set, the editor's checkboxes
// and the documented payload keys. Renaming a value makes routine files that use the old word fail
// to parse.
constinit const NamedType PayloadPart = VELLUMIO_WIRE_ENTRY(
    routines, PayloadPart,
    " Which part of a meeting a webhook payload carries.\n"
    " A closed set rather than free-form text: the values are checkboxes in the editor and keys "
    "of a documented payload, so a typo in a hand-edited routine file fails to parse instead of "
    "silently dropping a part.");
constinit const NamedType SandboxMode =
    VELLUMIO_WIRE_ENTRY(routines, SandboxMode, " What the routine may do to the user's machine.");
// Check this and SandboxMode separately: permission to touch the machine says nothing about the
// accounts, and the reverse, so neither may be derived from the other.
constinit const NamedType TrustMode = VELLUMIO_WIRE_ENTRY(
    routines, TrustMode,
    " What the routine may do to the user's connected accounts.\n"
    " Independent of `SandboxMode`: answering mail while never touching the disk is a normal "
    "wish, and a single combined scale could not express it.");
constinit const NamedType FailurePolicy =
    VELLUMIO_WIRE_ENTRY(routines, FailurePolicy, " What happens when a run fails.");
// Widening a filter has a second effect besides more runs: more meetings match, so more stubs are
// written to the vault ahead of time.
constinit const NamedType EventFilters = VELLUMIO_WIRE_ENTRY(
    routines, EventFilters,
    " Which upcoming events a routine cares about.\n"
    " The same filters decide which meetings get a vault stub made in advance: no routine "
    "match, no stub.");
// With 20:00 to 07:00 the start is later than the end, so a test for start before time before end
// would match nothing. Containment treats the window as two pieces: 23:00 is inside because it is
// after 20:00, 03:00 because it is before 07:00, and 12:00 is outside both.
constinit const NamedType QuietHours = VELLUMIO_WIRE_ENTRY(
    routines, QuietHours,
    " A nightly window in which a routine must not fire, in the routine's own timezone.\n"
    " Wrapping past midnight (20:00 to 07:00) is the usual case, so the window is defined by "
    "containment, not by ordering.");
constinit const NamedType Trigger = VELLUMIO_WIRE_ENTRY(routines, Trigger, "");
constinit const NamedType WebhookAction =
    VELLUMIO_WIRE_ENTRY(routines, WebhookAction, " An HTTP destination and what to send it.");
// Older files rely on this default without stating it, so changing it would silently change what
// those routines do.
constinit const NamedType Action = VELLUMIO_WIRE_ENTRY(
    routines, Action,
    " What a routine does when its trigger fires.\n"
    " \"agent\" is the default, and a routine file without any action (every file written "
    "before webhooks existed) reads as an agent routine, with no migration and no schema "
    "version change.");
// Delivery is the setting in the routine's definition; DeliveredTo below records where the output
// of a run went. Editing the setting later does not describe past runs.
constinit const NamedType Delivery =
    VELLUMIO_WIRE_ENTRY(routines, Delivery, " Where a run's output goes.");
constinit const NamedType RoutineFrontmatter =
    VELLUMIO_WIRE_ENTRY(routines, RoutineFrontmatter, "");
constinit const NamedType RunState = VELLUMIO_WIRE_ENTRY(routines, RunState, "");
constinit const NamedType DeliveredTo =
    VELLUMIO_WIRE_ENTRY(routines, DeliveredTo, " Where a run's output was put.");
constinit const NamedType RoutineRun = VELLUMIO_WIRE_ENTRY(routines, RoutineRun, "");
// The C++ type lives in the nested webhook namespace, but the entry joins the others in types. The
// mapping in types_own.cpp points to this entry, so a rename has to be made in both files.
constinit const NamedType WebhookDeliveryState =
    VELLUMIO_WIRE_ENTRY(routines::webhook, WebhookDeliveryState, "");

#undef VELLUMIO_ROUTINES_ID

constinit const NamedType RunStats = VELLUMIO_WIRE_ENTRY(
    commands::routines, RunStats, " Headline numbers for a routine's run history.");
// Once the account is reconnected, the next read gives no such reason, with no flag to clear. Code
// that holds on to an earlier value would keep the routine looking blocked.
constinit const NamedType BlockedReason = VELLUMIO_WIRE_ENTRY(
    commands::routines, BlockedReason,
    " Why a routine cannot run at the moment.\n"
    " Worked out on every read instead of stored, since a stored flag would go stale as soon as "
    "the user reconnected the account.");
// The derived part is for display and must not be written back with the definition, or the routine
// file would hold state that goes out of date.
constinit const NamedType RoutineView = VELLUMIO_WIRE_ENTRY(
    commands::routines, RoutineView,
    " A routine plus the derived state the UI needs but the file does not store.");

}  // namespace types
}  // namespace vellumio::catalogue
