// The entries of captured material, dictation history and the people graph; of team-shared
// folders, public share links, export formats and the signed-in account; of the outside
// integrations and the machine's capabilities (command-line link, AI clients, Obsidian vaults,
// microphone permission, audio devices, browsers); and of connected accounts and the calendar
// permission. Each entry names the C++ type that carries the value over the boundary, or is
// declared here when the value is only a text of a command.
#include "actions/action_map.h"
#include "auth/store.h"
#include "capture/page_capture.h"
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/audio/device_commands.h"
#include "commands/calendar/calendar_commands.h"
#include "commands/cli/cli_link.h"
#include "commands/companion/companion_commands.h"
#include "commands/connectors/settings_commands.h"
#include "commands/export/meeting_export.h"
#include "commands/mcp/mcp_clients.h"
#include "commands/obsidian/obsidian_plugin.h"
#include "commands/onboarding/onboarding.h"
#include "connectors/service.h"
#include "graph/people.h"
#include "llm/agent/commitments/commitments.h"
#include "managers/history/history.h"
#include "share/render/share_markdown.h"
#include "sync/team_realm/model.h"
#include "vault/cache/captures_index.h"

namespace vellumio::catalogue {

VELLUMIO_WIRE_NAMED_AS(commands::connectors::DependencyEffect, types::DependencyEffect)
VELLUMIO_WIRE_NAMED_AS(sync::team_realm::FolderPermission, types::FolderPermission)
VELLUMIO_WIRE_NAMED_AS(auth::UserInfo, types::UserInfo)

namespace types {

constinit const NamedType CaptureResult = VELLUMIO_WIRE_ENTRY(
    capture, CaptureResult,
    " What an ingest hands back to the capture dialog: the file's place in the vault, the name "
    "a toast shows for it, and whether extraction came out degraded (a thin page, a video "
    "without captions), so that the interface can say so.");
constinit const NamedType CaptureEntry = VELLUMIO_WIRE_ENTRY(vault::cache, CaptureEntry, "");
constinit const NamedType HistoryEntry = VELLUMIO_WIRE_ENTRY(managers, HistoryEntry, "");
constinit const NamedType CommitmentEntry = VELLUMIO_WIRE_ENTRY(llm::agent, CommitmentEntry, "");
constinit const NamedType PersonListEntry = VELLUMIO_WIRE_ENTRY(graph, PersonListEntry, "");

constinit const NamedType FolderPermission =
    VELLUMIO_WIRE_ENTRY(sync::team_realm, FolderPermission, "");
constinit const NamedType SharedFolder = VELLUMIO_WIRE_ENTRY(sync::team_realm, SharedFolder, "");
constinit const NamedType ShareOptions = VELLUMIO_WIRE_ENTRY(share, ShareOptions, "");
constinit const NamedType ExportFormat = VELLUMIO_WIRE_ENTRY(
    commands::meeting_export, ExportFormat,
    " File format for an exported meeting.\n"
    " There is no PDF: the program reads PDF but has no writer for it, and a format without a "
    "renderer would be offered in the interface only to fail when saving.");
constinit const NamedType UserInfo =
    VELLUMIO_WIRE_ENTRY(auth, UserInfo, " The signed-in user as the front-end is shown it.");
constinit const NamedType AuthSession = VELLUMIO_WIRE_ENTRY(
    auth, AuthSession,
    " The session the front-end passes to the back end once the hosted (Supabase) sign-in has "
    "finished.");

constinit const NamedType CliState = VELLUMIO_WIRE_ENTRY(commands, CliState, "");
constinit const NamedType ClientState = VELLUMIO_WIRE_ENTRY(commands::mcp, ClientState, "");
constinit const NamedType ObsidianVaultState =
    VELLUMIO_WIRE_ENTRY(commands::obsidian, ObsidianVaultState,
                        " One Obsidian vault, and where its copy of the plugin stands.");
constinit const NamedType MeetingPermissionStatus =
    VELLUMIO_WIRE_ENTRY(commands, MeetingPermissionStatus, "");
// The device entry of the device commands, under the name the front-end knows it by.
constinit const NamedType AudioDevice = wire_type<commands::AudioDeviceEntry>(
    "AudioDevice", fnv1a64("vellumio::commands::AudioDeviceEntry"), "");
// The browsers keep their capitalised product names on the wire.
constinit const NamedType Browser = VELLUMIO_WIRE_ENTRY(actions, Browser, "");
constinit const NamedType AutomationStatus = VELLUMIO_WIRE_ENTRY(
    commands::companion, AutomationStatus,
    " Automation permission status\n"
    " Only a stub on this platform: `check_browser_automation` answers \"NotDetermined\" for "
    "every browser.");

constinit const NamedType AppleCalendarStatus =
    VELLUMIO_WIRE_ENTRY(commands::calendar, AppleCalendarStatus, "");
constinit const NamedType ConnectorStatus = VELLUMIO_WIRE_ENTRY(connectors, ConnectorStatus, "");
constinit const NamedType ConnectorLimit = VELLUMIO_WIRE_ENTRY(
    commands::connectors, ConnectorLimit, " A limit and whether it is currently on.");
constinit const NamedType ToolAccess = VELLUMIO_WIRE_ENTRY(
    connectors, ToolAccess, " Whether a tool can change state in the connected account.");
constinit const NamedType DependencyEffect = VELLUMIO_WIRE_ENTRY(
    commands::connectors, DependencyEffect, " How a routine fares if a connector goes away.");
constinit const NamedType Dependant =
    VELLUMIO_WIRE_ENTRY(commands::connectors, Dependant, " A routine that uses a connector.");

}  // namespace types
}  // namespace vellumio::catalogue
