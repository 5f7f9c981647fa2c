// The local engine as a batch speech-to-text provider ("local_batch", the router's local
// provider), and which local model transcribes a meeting, making sure it is the loaded one.
//
// The provider holds the transcription manager that owns the engine; the model catalogue is
// the one the manager loads from, and the settings are the process-wide record. One call reads
// the whole file into 16 kHz mono samples, has the manager turn them into timed segments and
// returns those on the file's timeline. It keeps no state between calls; several may run at
// once and share the one loaded engine.
//
// A meeting
// needs a model that is downloaded and meeting-capable: the meeting's own override when it is
// still usable, else the configured meeting model, else the general selected model, else the
// best such model of the catalogue.
//
// Reads only the settings and the catalogue; may run on any thread. The catalogue's lock is
// held for each lookup and for the scan, never across a load.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "stt/provider.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::managers {
class ModelManager;
class TranscriptionManager;
struct TimedSegment;
}  // namespace vellumio::managers

namespace vellumio::stt {

inline constexpr std::string_view kModelManagerMissing = "Model manager is not initialised";
inline constexpr std::string_view kNoMeetingModel =
    "No meeting-capable transcription model is downloaded. Download Whisper (or "
    "Canary/SenseVoice) and select it for meetings.";

// True when the catalogue has `model_id` downloaded and meeting-capable; never for "".
bool model_is_usable_for_meetings(const managers::ModelManager& catalogue,
                                  std::string_view model_id);

// The downloaded meeting-capable model with the greatest (recommended, accuracy × 1,000,000 as
// a saturated 32-bit integer); a NaN accuracy loses to any number; on a tie the larger id wins
// (the catalogue is visited in ascending id order and a later equal entry replaces).
std::optional<std::string> pick_best_meeting_model(const managers::ModelManager& catalogue);

// The model id a meeting uses. `catalogue` null: kModelManagerMissing. An override that is not
// usable is warned about and passed over.
Result<std::string> resolve_meeting_model(const settings::AppSettings& settings,
                                          const managers::ModelManager* catalogue,
                                          std::optional<std::string_view> override_model);
// The same with the current settings and the catalogue registered with the application.
Result<std::string> resolve_meeting_model(app::App& app,
                                          std::optional<std::string_view> override_model);

// Resolves the model and loads it unless it is already the loaded one; the id now loaded.
// A resolution error comes back unchanged; a load error as "Failed to load meeting
// transcription model '<id>': <error>".
Result<std::string> ensure_local_model_loaded(const settings::AppSettings& settings,
                                              const managers::ModelManager* catalogue,
                                              managers::TranscriptionManager& manager,
                                              std::optional<std::string_view> override_model);
Result<std::string> ensure_local_model_loaded(app::App& app,
                                              managers::TranscriptionManager& manager,
                                              std::optional<std::string_view> override_model);

// The model a request asks for: `stt_override.model` when the override names this provider
// and a model; an override for another provider, or without a model, is none.
std::optional<std::string> local_model_override(const TranscriptionRequest& request);

// Whether a file is read as WAV: its extension (after the name's last "." unless that is the
// name's first character), ASCII-lower-cased, is exactly "wav".
bool is_wav_path(const std::filesystem::path& path);

// The provider's metadata object: "provider", "selected_model", "normalized_sample_rate",
// "normalized_duration_seconds" (null when not finite) and "segment_count".
nlohmann::json local_batch_metadata(std::string_view model_id, double duration_seconds,
                                    size_t segment_count);

// The initial prompt: the glossary of `bias_terms` when the list is present (even empty,
// "Glossary: ."), none otherwise.
std::optional<std::string> local_batch_prompt(const TranscriptionRequest& request);

// Timed segments as provider segments, in order: empty texts dropped; milliseconds
// round(seconds × 1000) in single precision, saturating, NaN 0; `channel` 0 for a
// microphone-only session, 1 for system audio only, none for dual capture and imports; words
// only when there are some; final.
std::vector<SttSegment> stt_segments_from_timed(std::vector<managers::TimedSegment> timed,
                                                db::CaptureMode capture_mode);

class LocalBatchProvider final : public SttProvider {
 public:
  explicit LocalBatchProvider(std::shared_ptr<managers::TranscriptionManager> manager)
      : manager_(std::move(manager)) {}

  std::string id() const override { return std::string(kLocalProviderId); }
  // True exactly when a meeting model can be chosen for the request; loads nothing.
  bool is_available(const TranscriptionRequest& request) const override;
  // Loads the meeting model when another (or none) is loaded, reads the file, and returns one
  // segment per timed segment with text. Errors: ensure_local_model_loaded's and the WAV
  // reader's unchanged, "Failed to decode audio file '<path>': <cause>", "Local batch
  // transcription failed: <cause>".
  Result<SttTranscript> transcribe(const TranscriptionRequest& request) const override;

  const std::shared_ptr<managers::TranscriptionManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<managers::TranscriptionManager> manager_;
};

}  // namespace vellumio::stt
