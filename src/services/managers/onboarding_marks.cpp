#include "managers/onboarding_marks.h"

#include <cctype>

#include "db/meeting_database.h"

namespace vellumio::managers {

Result<OnboardingMarks> read_onboarding_marks(const db::MeetingDatabase& db) {
  auto get = [&](std::string_view key) -> Result<std::optional<std::string>> {
    auto v = db.get_setting(key);
    if (!v) return fail(std::move(v.error()).prefixed("Failed to read onboarding state"));
    return *v;
  };
  OnboardingMarks marks;
  marks.completed_at = VL_TRY(get(kOnboardingCompletedKey));
  marks.notice_accepted_at = VL_TRY(get(kNoticeAcceptedKey));
  marks.home_guide_seen_at = VL_TRY(get(kHomeGuideSeenKey));
  marks.step = VL_TRY(get(kOnboardingStepKey));
  if (marks.step && marks.step->empty()) marks.step.reset();
  return marks;
}

ConsentLookup system_consent_lookup() {
  return [](ConsentScope) -> std::optional<std::string> { return std::nullopt; };
}

bool microphone_denied(const ConsentLookup& lookup) {
  for (auto scope : {ConsentScope::kMachine, ConsentScope::kUser, ConsentScope::kUserNonPackaged}) {
    auto value = lookup(scope);
    if (!value || value->size() != 4) continue;
    std::string lower;
    for (char c : *value) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "deny") return true;
  }
  return false;
}

}  // namespace vellumio::managers
