// The meeting speaker commands: review, expected-speaker count, confirmation, assignment and
// voice enrolment, and the diarization model status and download.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::meeting {

void register_meeting_speaker_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting
