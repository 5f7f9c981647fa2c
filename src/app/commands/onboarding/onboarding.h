// What a new user still has to do before meetings can be recorded: the onboarding progress
// kept in the meetings database's settings table, whether the system denies the microphone,
// and the order in which readiness checks are shown.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/meeting_database.h"
#include "util/error.h"

namespace vellumio::commands {

struct OnboardingState {
  std::optional<std::string> completed_at;
  std::optional<std::string> notice_accepted_at;
  std::optional<std::string> home_guide_seen_at;
  std::optional<nlohmann::json> tour_progress;
  std::optional<std::string> step;
  std::optional<nlohmann::json> gaps;
};
void to_json(nlohmann::ordered_json& j, const OnboardingState& s);

// The stored tour progress and onboarding gaps: JSON values kept under their settings keys. A
// value that cannot be read or parsed is logged and treated as absent; these never fail.
std::optional<nlohmann::json> read_tour_progress(const db::MeetingDatabase& db);
std::optional<nlohmann::json> read_onboarding_gaps(const db::MeetingDatabase& db);

// "Failed to read onboarding state: …" when any of the four keys cannot be read.
Result<OnboardingState> read_onboarding_state(const db::MeetingDatabase& db);

enum class MeetingPermissionStatus { kGranted, kDenied, kNotDetermined, kUnsupported, kUnknown };
std::string_view to_word(MeetingPermissionStatus status);

// Where the system records whether this program may use the microphone: the machine-wide
// value, the user's value and the user's value for programs outside the store, in that order.
enum class ConsentScope { kMachine, kUser, kUserNonPackaged };
using ConsentLookup = std::function<std::optional<std::string>(ConsentScope)>;
// This system keeps no such store: every lookup answers nothing.
ConsentLookup system_consent_lookup();
// Denied when the first value that reads "deny" (any letter case) is found; granted otherwise.
MeetingPermissionStatus read_microphone_consent(const ConsentLookup& lookup = system_consent_lookup());

// Ordering predicate for a stable sort of readiness check ids by the user's intent.
bool readiness_check_precedes(const std::optional<std::string>& intent, std::string_view a,
                              std::string_view b);

}  // namespace vellumio::commands
