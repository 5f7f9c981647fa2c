// The processing commands over the processing service.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// get_processing_state, get_pending_summary_state and the summary-variant commands.
void register_processing_commands(app::CommandRegistry& registry);
// get_session_artifacts, get_raw_summary, get_summary_variant, apply_raw_summary,
// apply_summary_variant, apply_action_items_variant.
void register_summary_variant_commands(app::CommandRegistry& registry);
// propose_transcript_cleanup, apply_transcript_cleanup, run_session_template.
void register_transcript_cleanup_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
