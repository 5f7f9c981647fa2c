#include "commands/onboarding/onboarding.h"

#include <array>

#include "util/log.h"

namespace vellumio::commands {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::optional<json> read_json_setting(const db::MeetingDatabase& db, std::string_view key) {
  auto raw = db.get_setting(key);
  if (!raw) {
    log::warn("[onboarding] reading {} failed: {}", key, raw.error().message());
    return std::nullopt;
  }
  if (!*raw) return std::nullopt;
  auto parsed = json::parse(**raw, nullptr, false);
  if (parsed.is_discarded()) {
    log::warn("[onboarding] ignoring unreadable {}", key);
    return std::nullopt;
  }
  return parsed;
}

template <class T>
ordered_json opt(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

void to_json(ordered_json& j, const OnboardingState& s) {
  j = ordered_json::object();
  j["completed_at"] = opt(s.completed_at);
  j["notice_accepted_at"] = opt(s.notice_accepted_at);
  j["home_guide_seen_at"] = opt(s.home_guide_seen_at);
  j["tour_progress"] = s.tour_progress ? ordered_json::parse(s.tour_progress->dump()) : nullptr;
  j["step"] = opt(s.step);
  j["gaps"] = s.gaps ? ordered_json::parse(s.gaps->dump()) : nullptr;
}

std::optional<json> read_tour_progress(const db::MeetingDatabase& db) {
  return read_json_setting(db, "onboarding.tour_progress");
}

std::optional<json> read_onboarding_gaps(const db::MeetingDatabase& db) {
  return read_json_setting(db, "onboarding.gaps");
}

Result<OnboardingState> read_onboarding_state(const db::MeetingDatabase& db) {
  auto get = [&](const char* key) -> Result<std::optional<std::string>> {
    auto v = db.get_setting(key);
    if (!v) return fail("Failed to read onboarding state: {}", v.error().message());
    return *v;
  };
  OnboardingState s;
  s.completed_at = VL_TRY(get("onboarding.completed_at"));
  s.notice_accepted_at = VL_TRY(get("onboarding.notice_accepted_at"));
  s.home_guide_seen_at = VL_TRY(get("onboarding.home_guide_seen_at"));
  s.step = VL_TRY(get("onboarding.step"));
  if (s.step && s.step->empty()) s.step.reset();
  s.tour_progress = read_tour_progress(db);
  s.gaps = read_onboarding_gaps(db);
  return s;
}

std::string_view to_word(MeetingPermissionStatus status) {
  switch (status) {
    case MeetingPermissionStatus::kGranted: return "granted";
    case MeetingPermissionStatus::kDenied: return "denied";
    case MeetingPermissionStatus::kNotDetermined: return "not_determined";
    case MeetingPermissionStatus::kUnsupported: return "unsupported";
    case MeetingPermissionStatus::kUnknown: return "unknown";
  }
  return "unknown";
}

ConsentLookup system_consent_lookup() {
  return [](ConsentScope) -> std::optional<std::string> { return std::nullopt; };
}

MeetingPermissionStatus read_microphone_consent(const ConsentLookup& lookup) {
  for (auto scope : {ConsentScope::kMachine, ConsentScope::kUser, ConsentScope::kUserNonPackaged}) {
    auto value = lookup(scope);
    if (!value || value->size() != 4) continue;
    std::string lower;
    for (char c : *value) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "deny") return MeetingPermissionStatus::kDenied;
  }
  return MeetingPermissionStatus::kGranted;
}

bool readiness_check_precedes(const std::optional<std::string>& intent, std::string_view a,
                              std::string_view b) {
  using Ranks = std::array<std::string_view, 3>;
  const Ranks ranks = intent == "training"  ? Ranks{"microphone", "screen_recording", "system_audio"}
                      : intent == "podcast" ? Ranks{"microphone", "system_audio", "diarization"}
                                            : Ranks{"microphone", "system_audio", "transcription_model"};
  auto rank = [&](std::string_view id) {
    for (size_t i = 0; i < ranks.size(); ++i)
      if (ranks[i] == id) return i;
    return ranks.size();
  };
  return rank(a) < rank(b);
}

}  // namespace vellumio::commands
