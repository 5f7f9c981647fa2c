// What a new user still has to do before meetings can be recorded: the onboarding progress
// kept in the meetings database's settings table, whether the system denies the microphone,
// and the order in which readiness checks are shown.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "managers/onboarding_marks.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands {

// The onboarding keys of the meetings database's settings table; the first four are the marks.
using managers::kHomeGuideSeenKey;
using managers::kNoticeAcceptedKey;
using managers::kOnboardingCompletedKey;
using managers::kOnboardingStepKey;
inline constexpr std::string_view kTourProgressKey = "onboarding.tour_progress";
inline constexpr std::string_view kOnboardingGapsKey = "onboarding.gaps";
inline constexpr std::string_view kOnboardingIntentKey = "onboarding.intent";

// Finished tour chapters: chapter id → the time text it was last marked.
using TourProgress = std::map<std::string, std::string>;
// Skipped steps, in the order first skipped, each once.
using OnboardingGaps = std::vector<std::string>;

struct OnboardingState {
  std::optional<std::string> completed_at;
  std::optional<std::string> notice_accepted_at;
  std::optional<std::string> home_guide_seen_at;
  TourProgress tour_progress;
  std::optional<std::string> step;  // none when absent or empty
  OnboardingGaps gaps;
};
VELLUMIO_WIRE_RECORD(OnboardingState, completed_at, notice_accepted_at, home_guide_seen_at,
                     tour_progress, step, gaps)
VELLUMIO_WIRE_NOTES(OnboardingState, {"step", " Resume point. `None` once onboarding completes."},
                    {"gaps", " Steps the user skipped, in the order they were skipped."})

// The stored values' grammars: one JSON document, an object of texts or an array of texts. The
// error is the parser's or the type mismatch's text.
Result<TourProgress> parse_tour_progress(std::string_view text);
Result<OnboardingGaps> parse_onboarding_gaps(std::string_view text);

// The stored tour progress and onboarding gaps. Never fail: a value that cannot be read
// ("Failed to read tour progress: …") or parsed ("Discarding unparseable tour progress: …", and
// the same for "onboarding gaps") is logged at warn level and read as empty.
TourProgress read_tour_progress(const db::MeetingDatabase& db);
OnboardingGaps read_onboarding_gaps(const db::MeetingDatabase& db);

// "Failed to read onboarding state: …" when any of the four plain keys cannot be read.
Result<OnboardingState> read_onboarding_state(const db::MeetingDatabase& db);

// The commands' bodies; `clock` gives the time texts (UTC, "+00:00", fraction only when not
// zero, in 3, 6 or 9 digits). Tour and gap updates are serialised process-wide, so two calls at
// once never lose one's change.
Result<std::string> mark_home_guide_seen(const db::MeetingDatabase& db, const Clock& clock);
Result<std::string> mark_notice_accepted(const db::MeetingDatabase& db, const Clock& clock);
// Stores the time, clears the resume step (its failure ignored) and emits
// "onboarding-completed" (null) to every window; no event when the time cannot be stored.
Result<std::string> mark_onboarding_completed(app::App& app, const db::MeetingDatabase& db,
                                              const Clock& clock);
Result<TourProgress> mark_tour_chapter_seen(const db::MeetingDatabase& db,
                                            const std::string& chapter, const Clock& clock);
Status reset_tour_progress(const db::MeetingDatabase& db);
Status set_onboarding_step(const db::MeetingDatabase& db, std::string_view step);
Result<OnboardingGaps> record_onboarding_gap(const db::MeetingDatabase& db,
                                             const std::string& step);
Result<OnboardingGaps> clear_onboarding_gap(const db::MeetingDatabase& db, const std::string& step);
Status set_onboarding_intent(const db::MeetingDatabase& db, std::string_view intent);

// The ten onboarding commands.
void register_onboarding_commands(app::CommandRegistry& registry);

enum class MeetingPermissionStatus { kGranted, kDenied, kNotDetermined, kUnsupported, kUnknown };
VELLUMIO_WIRE_WORDS(MeetingPermissionStatus, "granted", "denied", "not_determined", "unsupported",
                    "unknown")
constexpr std::string_view to_word(MeetingPermissionStatus status) { return wire::word_of(status); }

// The system's microphone consent store, which the meeting start reads too.
using managers::ConsentLookup;
using managers::ConsentScope;
using managers::system_consent_lookup;
// Denied when the first value that reads "deny" (any letter case) is found; granted otherwise.
MeetingPermissionStatus read_microphone_consent(
    const ConsentLookup& lookup = system_consent_lookup());

// Ordering predicate for a stable sort of readiness check ids by the user's intent.
bool readiness_check_precedes(const std::optional<std::string>& intent, std::string_view a,
                              std::string_view b);

}  // namespace vellumio::commands
