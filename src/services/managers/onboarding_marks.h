// What the meeting start asks of onboarding before it records on its own: the onboarding marks
// kept in the meetings database's settings table, and whether the system denies this program
// the microphone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::managers {

// The plain onboarding keys of the meetings database's settings table, one time text (or step
// name) each.
inline constexpr std::string_view kOnboardingCompletedKey = "onboarding.completed_at";
inline constexpr std::string_view kNoticeAcceptedKey = "onboarding.notice_accepted_at";
inline constexpr std::string_view kHomeGuideSeenKey = "onboarding.home_guide_seen_at";
inline constexpr std::string_view kOnboardingStepKey = "onboarding.step";

struct OnboardingMarks {
  std::optional<std::string> completed_at;
  std::optional<std::string> notice_accepted_at;
  std::optional<std::string> home_guide_seen_at;
  std::optional<std::string> step;  // none when absent or empty
};

// "Failed to read onboarding state: …" when any of the four keys cannot be read.
Result<OnboardingMarks> read_onboarding_marks(const db::MeetingDatabase& db);

// Where the system records whether this program may use the microphone: the machine-wide
// value, the user's value and the user's value for programs outside the store, in that order.
enum class ConsentScope { kMachine, kUser, kUserNonPackaged };
using ConsentLookup = std::function<std::optional<std::string>(ConsentScope)>;
// This system keeps no such store: every lookup answers nothing.
ConsentLookup system_consent_lookup();
// True when the first value that reads "deny" (any letter case) is found.
bool microphone_denied(const ConsentLookup& lookup = system_consent_lookup());

}  // namespace vellumio::managers
