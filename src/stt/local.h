// The local engine as a batch speech-to-text provider ("local_batch", the router's local
// provider), and which local model transcribes a meeting, making sure it is the loaded one.
//
// The provider holds the transcription manager that owns the engine. Reading the file and
// running the engine come with the local engines and the model catalogue, in this class; until
// then the catalogue has no model, so the provider is never available and a direct call
// answers the catalogue's own refusal.
//
// A meeting
// needs a model that is downloaded and meeting-capable: the meeting's own override when it is
// still usable, else the configured meeting model, else the general selected model, else the
// best such model of the catalogue.
//
// Reads only the settings and the catalogue; may run on any thread. The catalogue's lock is
// held for each lookup and for the scan, never across a load.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "stt/provider.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::managers {
class ModelManager;
class TranscriptionManager;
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

class LocalBatchProvider final : public SttProvider {
 public:
  explicit LocalBatchProvider(std::shared_ptr<managers::TranscriptionManager> manager)
      : manager_(std::move(manager)) {}

  std::string id() const override { return std::string(kLocalProviderId); }
  // True exactly when a meeting model can be chosen; none can while the catalogue is empty.
  bool is_available(const TranscriptionRequest&) const override { return false; }
  Result<SttTranscript> transcribe(const TranscriptionRequest&) const override {
    return fail(Error(std::string(kNoMeetingModel)));
  }

  const std::shared_ptr<managers::TranscriptionManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<managers::TranscriptionManager> manager_;
};

}  // namespace vellumio::stt
