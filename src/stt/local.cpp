/*
 * Decides which downloaded model transcribes a meeting and has the transcription manager load it.
 * The overloads taking the application fetch the current settings and the registered catalogue,
 * then hand over to the overloads that take both as arguments. Loading starts with resolving,
 * which rests on one usability check and a ranked scan of the catalogue. Nothing is kept here
 * between calls, and failures come back as Result errors.
 */
#include "stt/local.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/app.h"
#include "managers/model.h"
#include "managers/transcription_manager.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

// accuracy × 1,000,000 cut towards zero and saturated at the 32-bit limits; NaN has no key.
std::optional<int32_t> accuracy_key(float accuracy) {
  // NaN fails every ordered comparison, so without this test it would pass both limit checks below
  // and reach the integer cast, where the result is undefined.
  if (std::isnan(accuracy)) return std::nullopt;
  const double scaled = std::trunc(double(accuracy) * 1'000'000.0);
  // Casting a double outside the 32-bit range is undefined, so the limits are tested first. An
  // accuracy of 0.875 gives 875000; 3000 would give 3,000,000,000 and is held at 2147483647, as is
  // positive infinity.
  if (scaled >= double(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (scaled <= double(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return int32_t(scaled);
}

// Whether (recommended, accuracy) `a` ranks at least as high as `b`.
bool ranks_at_least(bool a_rec, std::optional<int32_t> a_acc, bool b_rec,
                    std::optional<int32_t> b_acc) {
  // The recommended flag decides alone when it differs: a recommended model at 0.5 beats an
  // unrecommended one at 0.9. Two missing keys count as equal.
  if (a_rec != b_rec) return a_rec;
  if (!a_acc) return !b_acc;
  if (!b_acc) return true;
  return *a_acc >= *b_acc;
}

}  // namespace

bool model_is_usable_for_meetings(const managers::ModelManager& catalogue,
                                  std::string_view model_id) {
  if (model_id.empty()) return false;
  auto info = catalogue.get_model_info(model_id);
  return info && info->is_downloaded && info->meeting_capable;
}

std::optional<std::string> pick_best_meeting_model(const managers::ModelManager& catalogue) {
  std::optional<std::string> best;
  bool best_rec = false;
  std::optional<int32_t> best_acc;
  catalogue.visit_models([&](const managers::ModelInfo& m) {
    if (!m.is_downloaded || !m.meeting_capable) return;
    const auto acc = accuracy_key(m.accuracy_score);
    // An empty best accepts the first candidate whatever its rank, so best_rec and best_acc are
    // compared only once they describe a real model.
    if (!best || ranks_at_least(m.is_recommended, acc, best_rec, best_acc)) {
      best = m.id;
      best_rec = m.is_recommended;
      best_acc = acc;
    }
  });
  return best;
}

Result<std::string> resolve_meeting_model(const settings::AppSettings& settings,
                                          const managers::ModelManager* catalogue,
                                          std::optional<std::string_view> override_model) {
  if (!catalogue) return fail(Error(std::string(kModelManagerMissing)));
  // No override and a blank one both end up as an empty string, which is never usable and is
  // passed over without the warning.
  const std::string o(override_model ? text::trim(*override_model) : std::string_view());
  const bool o_usable = model_is_usable_for_meetings(*catalogue, o);
  if (!o.empty() && !o_usable) {
    log::warn(
        "[stt] per-meeting model override '{}' is no longer usable (missing, not downloaded, "
        "or not meeting-capable); falling back to the configured model",
        o);
  }
  if (o_usable) return o;

  const std::string& meeting = settings.meeting_transcription_model;
  const std::string& selected = settings.selected_model;
  std::optional<std::string> chosen;
  // A configured meeting model that is not usable leads straight to the catalogue's best; the
  // general selected model is consulted only when no meeting model is set.
  if (!meeting.empty()) {
    chosen = model_is_usable_for_meetings(*catalogue, meeting)
                 ? std::optional(meeting)
                 : pick_best_meeting_model(*catalogue);
  } else {
    chosen = model_is_usable_for_meetings(*catalogue, selected)
                 ? std::optional(selected)
                 : pick_best_meeting_model(*catalogue);
  }
  if (!chosen) return fail(Error(std::string(kNoMeetingModel)));
  return *chosen;
}

Result<std::string> resolve_meeting_model(app::App& app,
                                          std::optional<std::string_view> override_model) {
  const auto settings = settings::get_settings();
  const auto catalogue = app.try_get<managers::ModelManager>();
  // A null catalogue is not checked here, because the overload called turns it into
  // kModelManagerMissing.
  return resolve_meeting_model(settings, catalogue.get(), override_model);
}

Result<std::string> ensure_local_model_loaded(const settings::AppSettings& settings,
                                              const managers::ModelManager* catalogue,
                                              managers::TranscriptionManager& manager,
                                              std::optional<std::string_view> override_model) {
  std::string id = VL_TRY(resolve_meeting_model(settings, catalogue, override_model));
  if (manager.current_model_id() == id) return id;
  if (auto loaded = manager.load_model(id); !loaded) {
    return fail("Failed to load meeting transcription model '{}': {}", id,
                loaded.error().message());
  }
  return id;
}

Result<std::string> ensure_local_model_loaded(app::App& app,
                                              managers::TranscriptionManager& manager,
                                              std::optional<std::string_view> override_model) {
  const auto settings = settings::get_settings();
  const auto catalogue = app.try_get<managers::ModelManager>();
  return ensure_local_model_loaded(settings, catalogue.get(), manager, override_model);
}

}  // namespace vellumio::stt
