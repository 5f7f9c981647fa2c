/*
 * Keeps a user's onboarding progress as text settings in the meeting database and offers the
 * commands that read and change it. Single marks are written directly, as a timestamp or as the
 * text given. The tour map and the gap list are JSON documents instead: a change reads the
 * document, edits it in memory and writes it back whole under one mutex. Reading these two is
 * lenient, since an unreadable document counts as empty, while a failed write goes back to the
 * caller with a prefix that names the step. The last two functions stand apart and serve the
 * microphone consent and the order of readiness checks.
 */
#include "commands/onboarding/onboarding.h"

#include <algorithm>
#include <array>
#include <boost/pfr.hpp>
#include <mutex>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::commands {

using nlohmann::json;

namespace {

const log::Target kOnboardingLog{"vellumio_app_lib::commands::onboarding"};

// The read-modify-write of the tour map and the gap list: one at a time in the process.
std::mutex g_update_mutex;

std::string now_text(const Clock& clock) {
  return time::format_rfc3339_utc_offset(clock.wall_now());
}

// The JSON library reports bad syntax by throwing; the exception ends here and becomes an error
// result, so the parsers below can pass it on like any other failure.
Result<json> parse_document(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::exception& e) {
    return fail(Error(app::detail::exception_text(e)));
  }
}

Result<std::string> text_of(const json& v) {
  if (!v.is_string()) return fail(vellumio::json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The value under `key` parsed with `parse`; empty (with a warning) when it cannot be read or
// parsed, and when absent.
template <class T>
T read_parsed(const db::MeetingDatabase& db, std::string_view key, std::string_view what,
              Result<T> (*parse)(std::string_view)) {
  // The result has two layers: the outer one says whether the database could be read, the inner
  // one whether the key has a value. Both must be tested before the text is used.
  auto raw = db.get_setting(key);
  if (!raw) {
    log::warn(kOnboardingLog, "Failed to read {}: {}", what, raw.error().message());
    return T{};
  }
  // An absent key is the normal state before the first write, so it gives the empty value without
  // a warning.
  if (!*raw) return T{};
  auto parsed = parse(**raw);
  if (!parsed) {
    log::warn(kOnboardingLog, "Discarding unparseable {}: {}", what, parsed.error().message());
    return T{};
  }
  return std::move(*parsed);
}

// Stores `value` under `key`; the error is `prefix` and the database's text.
Status store(const db::MeetingDatabase& db, std::string_view key, std::string_view value,
             std::string_view prefix) {
  auto s = db.set_setting(key, value);
  if (!s) return fail(std::move(s.error()).prefixed(prefix));
  return {};
}

// Returns the very text that was stored, so the caller can show the time without reading the
// setting again. The clock is read once; a second reading could differ from the stored one.
Result<std::string> store_now(const db::MeetingDatabase& db, std::string_view key,
                              std::string_view prefix, const Clock& clock) {
  std::string now = now_text(clock);
  VL_TRY(store(db, key, now, prefix));
  return now;
}

template <class T>
Result<std::string> encode(const T& value, std::string_view prefix) {
  // dump() throws when a string is not valid UTF-8, and chapter and step names come from the
  // caller. The error is returned before anything is written, so the stored document stays as it
  // was.
  try {
    return json(value).dump();
  } catch (const std::exception& e) {
    return fail(Error(app::detail::exception_text(e)).prefixed(prefix));
  }
}

// Takes the list by value and hands it back once it is stored, so the caller gets exactly what the
// database now holds.
Result<OnboardingGaps> write_gaps(const db::MeetingDatabase& db, OnboardingGaps gaps) {
  const std::string text = VL_TRY(encode(gaps, "Failed to encode onboarding gaps"));
  VL_TRY(store(db, kOnboardingGapsKey, text, "Failed to persist onboarding gaps"));
  return gaps;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(OnboardingState);

Result<TourProgress> parse_tour_progress(std::string_view text) {
  const json doc = VL_TRY(parse_document(text));
  if (!doc.is_object()) return fail(vellumio::json::invalid_type(doc, "a map"));
  TourProgress out;
  // One value that is not a text fails the whole document. For example, {"a":"x","b":3} gives an
  // error and not a map with "a" alone; read_tour_progress then answers with an empty map.
  for (const auto& [chapter, at] : doc.items()) out[chapter] = VL_TRY(text_of(at));
  return out;
}

Result<OnboardingGaps> parse_onboarding_gaps(std::string_view text) {
  const json doc = VL_TRY(parse_document(text));
  if (!doc.is_array()) return fail(vellumio::json::invalid_type(doc, "a sequence"));
  OnboardingGaps out;
  for (const json& step : doc) out.push_back(VL_TRY(text_of(step)));
  return out;
}

TourProgress read_tour_progress(const db::MeetingDatabase& db) {
  return read_parsed<TourProgress>(db, kTourProgressKey, "tour progress", parse_tour_progress);
}

OnboardingGaps read_onboarding_gaps(const db::MeetingDatabase& db) {
  return read_parsed<OnboardingGaps>(db, kOnboardingGapsKey, "onboarding gaps",
                                     parse_onboarding_gaps);
}

Result<OnboardingState> read_onboarding_state(const db::MeetingDatabase& db) {
  // A failure to read the marks fails the whole call, unlike the tour map and the gap list below,
  // which fall back to empty.
  managers::OnboardingMarks marks = VL_TRY(managers::read_onboarding_marks(db));
  OnboardingState s;
  s.completed_at = std::move(marks.completed_at);
  s.notice_accepted_at = std::move(marks.notice_accepted_at);
  s.home_guide_seen_at = std::move(marks.home_guide_seen_at);
  s.step = std::move(marks.step);
  s.tour_progress = read_tour_progress(db);
  s.gaps = read_onboarding_gaps(db);
  return s;
}

Result<std::string> mark_home_guide_seen(const db::MeetingDatabase& db, const Clock& clock) {
  return store_now(db, kHomeGuideSeenKey, "Failed to persist home guide state", clock);
}

Result<std::string> mark_notice_accepted(const db::MeetingDatabase& db, const Clock& clock) {
  return store_now(db, kNoticeAcceptedKey, "Failed to persist notice acceptance", clock);
}

Result<std::string> mark_onboarding_completed(app::App& app, const db::MeetingDatabase& db,
                                              const Clock& clock) {
  // The completion time goes first: if it cannot be stored, the function returns here, the step
  // setting stays untouched and no event is sent. The write of the step after it has its result
  // dropped, so a failure there neither fails the command nor holds back the event.
  std::string now = VL_TRY(
      store_now(db, kOnboardingCompletedKey, "Failed to persist onboarding completion", clock));
  (void)db.set_setting(kOnboardingStepKey, "");
  app.emit("onboarding-completed", json());
  return now;
}

Result<TourProgress> mark_tour_chapter_seen(const db::MeetingDatabase& db,
                                            const std::string& chapter, const Clock& clock) {
  // Held from the read to the write. Without it two calls could start from the same old map, and
  // the later write would drop the chapter added by the other.
  std::lock_guard lock(g_update_mutex);
  TourProgress tour = read_tour_progress(db);
  // A chapter seen before gets the new time in place of the old one.
  tour[chapter] = now_text(clock);
  const std::string text = VL_TRY(encode(tour, "Failed to encode tour progress"));
  VL_TRY(store(db, kTourProgressKey, text, "Failed to persist tour progress"));
  return tour;
}

Status reset_tour_progress(const db::MeetingDatabase& db) {
  // The reset reads nothing but still takes the lock; otherwise a mark already under way could
  // write its older map back after the reset.
  std::lock_guard lock(g_update_mutex);
  return store(db, kTourProgressKey, "{}", "Failed to reset tour progress");
}

Status set_onboarding_step(const db::MeetingDatabase& db, std::string_view step) {
  return store(db, kOnboardingStepKey, step, "Failed to persist onboarding step");
}

Result<OnboardingGaps> record_onboarding_gap(const db::MeetingDatabase& db,
                                             const std::string& step) {
  std::lock_guard lock(g_update_mutex);
  OnboardingGaps gaps = read_onboarding_gaps(db);
  // A step is listed once, in the order of first recording. A repeated step changes nothing in the
  // list, which is still written again.
  if (std::find(gaps.begin(), gaps.end(), step) == gaps.end()) gaps.push_back(step);
  return write_gaps(db, std::move(gaps));
}

Result<OnboardingGaps> clear_onboarding_gap(const db::MeetingDatabase& db,
                                            const std::string& step) {
  std::lock_guard lock(g_update_mutex);
  OnboardingGaps gaps = read_onboarding_gaps(db);
  // Clearing a step that is not listed is no error, and removing the last one stores an empty
  // array, which reads back as an empty list.
  std::erase(gaps, step);
  return write_gaps(db, std::move(gaps));
}

Status set_onboarding_intent(const db::MeetingDatabase& db, std::string_view intent) {
  return store(db, kOnboardingIntentKey, intent, "Failed to persist onboarding intent");
}

void register_onboarding_commands(app::CommandRegistry& registry) {
  using Db = app::Managed<db::MeetingDatabase>;
  // The handlers capture this reference and run after the function has returned, so it must refer
  // to an object that outlives them, not to a local clock.
  const Clock& clock = SystemClock::instance();
  registry.add(app::sync_command("get_onboarding_state", {"meetingDatabase"},
                                 [](Db db) { return read_onboarding_state(*db); }));
  registry.add(app::sync_command("mark_home_guide_seen", {"meetingDatabase"},
                                 [&clock](Db db) { return mark_home_guide_seen(*db, clock); }));
  registry.add(app::sync_command("mark_notice_accepted", {"meetingDatabase"},
                                 [&clock](Db db) { return mark_notice_accepted(*db, clock); }));
  // The App parameter has no entry in the name list; the names stand for the parameters after it,
  // in order.
  registry.add(app::sync_command(
      "mark_onboarding_completed", {"meetingDatabase"},
      [&clock](app::App& app, Db db) { return mark_onboarding_completed(app, *db, clock); }));
  registry.add(app::sync_command("mark_tour_chapter_seen", {"meetingDatabase", "chapter"},
                                 [&clock](Db db, std::string chapter) {
                                   return mark_tour_chapter_seen(*db, chapter, clock);
                                 }));
  registry.add(app::sync_command("reset_tour_progress", {"meetingDatabase"},
                                 [](Db db) { return reset_tour_progress(*db); }));
  registry.add(
      app::sync_command("set_onboarding_step", {"meetingDatabase", "step"},
                        [](Db db, std::string step) { return set_onboarding_step(*db, step); }));
  registry.add(
      app::sync_command("record_onboarding_gap", {"meetingDatabase", "step"},
                        [](Db db, std::string step) { return record_onboarding_gap(*db, step); }));
  registry.add(
      app::sync_command("clear_onboarding_gap", {"meetingDatabase", "step"},
                        [](Db db, std::string step) { return clear_onboarding_gap(*db, step); }));
  registry.add(app::sync_command(
      "set_onboarding_intent", {"meetingDatabase", "intent"},
      [](Db db, std::string intent) { return set_onboarding_intent(*db, intent); }));
}

// There are only two answers: whatever microphone_denied does not report as denied counts as
// granted.
MeetingPermissionStatus read_microphone_consent(const ConsentLookup& lookup) {
  return managers::microphone_denied(lookup) ? MeetingPermissionStatus::kDenied
                                             : MeetingPermissionStatus::kGranted;
}

bool readiness_check_precedes(const std::optional<std::string>& intent, std::string_view a,
                              std::string_view b) {
  using Ranks = std::array<std::string_view, 3>;
  // An absent intent equals neither text, so it takes the last list, as does an unknown one.
  const Ranks ranks = intent == "training" ? Ranks{"microphone", "screen_recording", "system_audio"}
                      : intent == "podcast"
                          ? Ranks{"microphone", "system_audio", "diarization"}
                          : Ranks{"microphone", "system_audio", "transcription_model"};
  // The rank is the place in the list, and an id outside it gets 3, after the listed ones. With
  // "podcast", "system_audio" (1) precedes "diarization" (2), which precedes "transcription_model"
  // (3).
  auto rank = [&](std::string_view id) {
    for (size_t i = 0; i < ranks.size(); ++i)
      if (ranks[i] == id) return i;
    return ranks.size();
  };
  // The comparison must stay strict to serve as a sort order: two unlisted ids both rank 3, so
  // neither precedes the other, and a stable sort keeps them as they came.
  return rank(a) < rank(b);
}

}  // namespace vellumio::commands
