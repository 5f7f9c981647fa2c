// Which cloud speech-to-text model the user chose for a provider, for dictation or meetings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"

namespace vellumio::actions {

// The model stored for `provider_id` (exact match) in `dictation_stt_models` when `dictation`
// is set, else in `meeting_stt_models`; none when there is no entry or it is empty. The value
// is returned as stored, spaces included.
inline std::optional<std::string> stt_model_override(const settings::AppSettings& settings,
                                                     bool dictation, std::string_view provider_id) {
  const settings::StringMap& models =
      dictation ? settings.dictation_stt_models : settings.meeting_stt_models;
  auto it = models.find(std::string(provider_id));
  if (it == models.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace vellumio::actions
