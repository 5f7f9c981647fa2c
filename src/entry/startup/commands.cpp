/*
 * Fills one command registry with the front-end commands of the whole program. A single function
 * hands the same registry to one register function after another, starting with the dispatcher's
 * own commands and ending with support. It has no branches and keeps no state, so what gets
 * registered is decided inside the areas. A new area needs two edits here, its header among the
 * includes and its call in the list; the include alone adds no call.
 */
#include "startup/commands.h"

#include "app/command_registry.h"
#include "commands/agent/agent_commands.h"
#include "commands/audio/audio_commands.h"
#include "commands/auth/auth_commands.h"
#include "commands/autorecord/autorecord_commands.h"
#include "commands/calendar/calendar_commands.h"
#include "commands/capture/capture_commands.h"
#include "commands/chat/chat_model.h"
#include "commands/cli/cli_link.h"
#include "commands/companion/companion_commands.h"
#include "commands/connectors/connection_commands.h"
#include "commands/connectors/detail_commands.h"
#include "commands/connectors/settings_commands.h"
#include "commands/export/export_commands.h"
#include "commands/graph/graph_commands.h"
#include "commands/harness/harness_status.h"
#include "commands/history/history_commands.h"
#include "commands/import/audio_import_commands.h"
#include "commands/mcp/mcp_clients.h"
#include "commands/meeting/consent_notice_commands.h"
#include "commands/meeting/meeting_commands.h"
#include "commands/meeting/recorder_commands.h"
#include "commands/meeting/recording_commands.h"
#include "commands/meeting/session_commands.h"
#include "commands/models/model_commands.h"
#include "commands/models/ollama_pull_commands.h"
#include "commands/note_share/note_share_commands.h"
#include "commands/obsidian/obsidian_plugin.h"
#include "commands/ollama/ollama_commands.h"
#include "commands/onboarding/onboarding.h"
#include "commands/page_assets/page_asset_commands.h"
#include "commands/permissions/permission_commands.h"
#include "commands/processing/processing_commands.h"
#include "commands/proof/proof.h"
#include "commands/quick_ask/quick_ask_commands.h"
#include "commands/readiness/readiness.h"
#include "commands/recording/recording_note.h"
#include "commands/routines/routine_commands.h"
#include "commands/session/session_commands.h"
#include "commands/session/session_search.h"
#include "commands/settings/settings_commands.h"
#include "commands/share/share_commands.h"
#include "commands/support/support_commands.h"
#include "commands/sync/sync_commands.h"
#include "commands/sync_settings/sync_settings_commands.h"
#include "commands/system/system_commands.h"
#include "commands/team_folders/team_folder_commands.h"
#include "commands/team_sync/team_sync_commands.h"
#include "commands/templates/templates.h"
#include "commands/vault/folder_commands.h"
#include "commands/vault/note_commands.h"
#include "commands/vault/page_commands.h"
#include "commands/vault/vault_commands.h"
#include "commands/vault/workspace_commands.h"
#include "commands/webhooks/webhook_commands.h"
#include "commands/window/window_commands.h"
#include "startup/signal_handle/signal_handle.h"

namespace vellumio::startup {

// The caller owns the registry, which must outlive the whole run of calls. No result is looked at,
// so this function cannot report that an area failed; an exception would leave the earlier areas
// registered and the later ones out. Calling it twice on one registry would hand that registry to
// each area twice.
void register_all_commands(app::CommandRegistry& registry) {
  // Declared in this module's own header, hence no `commands::` prefix. That header lists
  // `get_note`, `move_note` and `install_cli` under this call, so look here for them before the
  // note and CLI link calls further down.
  register_dispatcher_commands(registry);
  // From here on `commands::` means vellumio::commands, found by looking outward from
  // vellumio::startup. A namespace called `commands` declared inside startup would hide it and
  // break these lines.
  commands::register_session_search_commands(registry);
  commands::register_processing_commands(registry);
  commands::mcp::register_mcp_commands(registry);
  commands::harness::register_harness_commands(registry);
  commands::obsidian::register_obsidian_commands(registry);
  commands::register_settings_commands(registry);
  commands::register_template_commands(registry);
  commands::chat::register_chat_commands(registry);
  commands::register_audio_commands(registry);
  commands::register_history_commands(registry);
  commands::register_quick_ask_commands(registry);
  commands::register_auth_commands(registry);
  commands::graph::register_graph_commands(registry);
  commands::session::register_session_commands(registry);
  commands::models::register_model_commands(registry);
  // Meetings are spread over several calls: speakers, sessions and recordings under
  // `commands::meeting`, the consent notice and the recorder under namespaces of their own.
  // Dropping one still compiles and only that group's commands go missing, so check them one by
  // one when moving lines.
  commands::meeting::register_meeting_speaker_commands(registry);
  commands::meeting::register_meeting_session_commands(registry);
  commands::recording::register_recording_commands(registry);
  // Not a repeat of the call above: `commands::recording` and `commands::meeting` each have a
  // register function of their own.
  commands::meeting::register_meeting_recording_commands(registry);
  commands::meeting_notice::register_consent_notice_commands(registry);
  commands::meeting_recorder::register_recorder_commands(registry);
  commands::models::register_model_download_commands(registry);
  // The one area that lives under startup instead of `commands`.
  startup::signal_handle::register_signal_handle_commands(registry);
  // This call and the next both carry Ollama in their names but come from different namespaces,
  // and neither replaces the other.
  commands::models::register_ollama_pull_commands(registry);
  commands::ollama::register_ollama_commands(registry);
  commands::connectors::register_connection_commands(registry);
  commands::connectors::register_connector_settings_commands(registry);
  commands::agent::register_agent_commands(registry);
  // `commands::pages` is registered in two places: pages, folders and the workspace here, the
  // vault and notes further down.
  commands::pages::register_page_commands(registry);
  commands::pages::register_folder_commands(registry);
  commands::pages::register_workspace_commands(registry);
  commands::routines::register_routine_commands(registry);
  commands::register_system_commands(registry);
  commands::register_cli_link_commands(registry);
  commands::capture::register_capture_commands(registry);
  commands::webhooks::register_webhook_commands(registry);
  commands::register_window_commands(registry);
  commands::register_onboarding_commands(registry);
  commands::register_permission_commands(registry);
  commands::companion::register_companion_commands(registry);
  commands::calendar::register_calendar_commands(registry);
  commands::autorecord::register_autorecord_commands(registry);
  commands::pages::register_vault_commands(registry);
  commands::pages::register_note_commands(registry);
  // The third connectors call, apart from the two above that cover connections and connector
  // settings.
  commands::connectors::register_connector_detail_commands(registry);
  commands::share::register_share_commands(registry);
  commands::page_assets::register_page_asset_commands(registry);
  commands::sync::register_sync_commands(registry);
  commands::import::register_import_commands(registry);
  commands::note_share::register_note_share_commands(registry);
  commands::register_readiness_commands(registry);
  commands::register_proof_commands(registry);
  commands::team_folders::register_team_folder_commands(registry);
  commands::meeting_export::register_export_commands(registry);
  // Separate from both `commands::sync` above and `commands::sync_settings` below, despite the
  // similar names.
  commands::team_sync::register_team_sync_commands(registry);
  commands::sync_settings::register_sync_settings_commands(registry);
  // No call takes anything from an earlier one except the registry itself, so moving a line can
  // matter only through what the registry already holds at that point.
  commands::support::register_support_commands(registry);
}

}  // namespace vellumio::startup
