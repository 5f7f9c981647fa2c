#include "autorecord/card.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace vellumio::autorecord {
namespace {

constexpr std::array<std::pair<MeetingPlatform, std::string_view>, 7> kPlatformWords = {{
    {MeetingPlatform::GoogleMeet, "GoogleMeet"},
    {MeetingPlatform::Zoom, "Zoom"},
    {MeetingPlatform::Teams, "Teams"},
    {MeetingPlatform::Webex, "Webex"},
    {MeetingPlatform::Whereby, "Whereby"},
    {MeetingPlatform::Jitsi, "Jitsi"},
    {MeetingPlatform::Other, "Other"},
}};

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view to_word(CardMode mode) {
  return mode == CardMode::kRecording ? "recording" : "prompt";
}

std::string_view to_word(MeetingPlatform platform) {
  for (const auto& [p, word] : kPlatformWords)
    if (p == platform) return word;
  return "Other";
}

std::optional<MeetingPlatform> platform_from_word(std::string_view word) {
  for (const auto& [p, w] : kPlatformWords)
    if (w == word) return p;
  return std::nullopt;
}

nlohmann::ordered_json card_to_json(const CardPayload& card) {
  nlohmann::ordered_json j;
  j["token"] = card.token;
  j["mode"] = to_word(card.mode);
  j["platform"] = card.platform ? nlohmann::ordered_json(to_word(*card.platform))
                                : nlohmann::ordered_json(nullptr);
  j["heading"] = card.heading;
  j["title"] = card.title;
  j["folder"] = card.folder;
  j["event_id"] = optional_text(card.event_id);
  j["provider_event_id"] = optional_text(card.provider_event_id);
  j["source"] = optional_text(card.source);
  return j;
}

}  // namespace vellumio::autorecord
