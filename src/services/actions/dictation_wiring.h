// The dictation pipeline over the program's own services: the recorder, speech-to-text, the
// history and the meetings database, analytics, pasting, the quick-ask panel and the overlay.
#pragma once

#include <memory>

#include "actions/dictation_pipeline.h"

namespace vellumio::app {
class App;
}
namespace vellumio::managers {
class AudioRecordingManager;
class HistoryManager;
class TranscriptionManager;
}  // namespace vellumio::managers

namespace vellumio::actions {

// Held from a dictation's stop until its task has ended: an orderly exit waits, bounded, for a
// dictation being transcribed and for its saves, which the task posts before it ends.
std::shared_ptr<void> hold_exit_for_dictation(app::App& app);

// The hooks for one dictation over `app` and the three managers the binding action handed over
// (any may be null: its steps are then skipped, and a missing transcription manager fails the
// local speech-to-text step).
std::shared_ptr<const DictationPipelineServices> dictation_pipeline_services(
    app::App& app, std::shared_ptr<managers::AudioRecordingManager> recording,
    std::shared_ptr<managers::TranscriptionManager> transcription,
    std::shared_ptr<managers::HistoryManager> history);

}  // namespace vellumio::actions
