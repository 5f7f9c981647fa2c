// The live summary of a meeting that is still recording: a thread that, every interval, sends
// the transcript segments that arrived since its last update together with its own previous
// summary to the language model, cleans the answer, keeps it as the session's "live_summary"
// artifact and pushes it to the front-end; when it ends it freezes the last summary into
// "live-summary.md" in the meeting folder.
//
// The thread shares nothing with the session but the stop flag and the database (fresh
// connections). It blocks on the model call, so it must not run on a worker of the pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/meeting_database.h"
#include "settings/app_settings.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::llm {

// The fixed system prompt of every live-summary request (live_summary_prompt.cpp).
extern const std::string_view LIVE_SUMMARY_SYSTEM_PROMPT;

inline constexpr std::string_view kLiveSummaryFileName = "live-summary.md";
inline constexpr std::string_view kLiveSummaryUpdatedEvent = "meeting-live-summary-updated";
inline constexpr std::string_view kLiveSummaryErrorEvent = "meeting-live-summary-error";

// The payloads of those two events.
struct LiveSummaryUpdate {
  std::string session_id;
  std::string markdown;
  std::string updated_at;  // RFC 3339 with its offset
};
VELLUMIO_WIRE_RECORD(LiveSummaryUpdate, session_id, markdown, updated_at)
struct LiveSummaryError {
  std::string session_id;
  std::string message;
  bool gave_up = false;  // the failures reached the limit: no more refreshes
};
VELLUMIO_WIRE_RECORD(LiveSummaryError, session_id, message, gave_up)
// The current summary shown in the first request.
inline constexpr std::string_view kLiveSummaryFirstUpdate =
    "(none yet \u2014 this is the first update)";

inline constexpr uint32_t kLiveSummaryRefreshBudget = 10;
inline constexpr uint32_t kLiveSummaryFailureLimit = 5;
// New segments that make an attempt go ahead at once...
inline constexpr size_t kLiveSummaryMinNewSegments = 10;
// ...and how long fewer may wait before they go anyway.
inline constexpr std::chrono::seconds kLiveSummaryMaxPending{300};
// Each line counts its bytes plus one; the oldest lines go first past this.
inline constexpr size_t kLiveSummaryDeltaBudgetBytes = 8000;
// How often the waiting thread looks at the stop flag.
inline constexpr std::chrono::milliseconds kLiveSummaryPoll{500};

// One model call of the loop.
struct LiveSummaryCall {
  std::string session_id;
  std::string user_message;  // "CURRENT SUMMARY:\n...\n\nNEW TRANSCRIPT:\n..."
  settings::AppSettings settings;
  std::optional<std::string> provider_id;  // none: `post_process_provider_id`
  std::optional<std::string> api_key;      // none: the key stored for the provider
};
// The model's output text, or the error text that goes to the log and the error event.
using LiveSummaryModel =
    std::function<std::expected<std::string, std::string>(const LiveSummaryCall&)>;

// What the loop reads and calls; every member is required unless it says otherwise.
struct LiveSummaryServices {
  db::MeetingDatabase database;
  // The current settings, read afresh before each model call.
  std::function<settings::AppSettings()> settings;
  // The meeting-processing credential; none when the provider is unknown or has no key.
  std::function<std::optional<std::string>(const settings::AppSettings&)> api_key;
  LiveSummaryModel model;
  // Sends an event with a JSON object payload; failures are the emitter's to ignore.
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  const Clock* clock = &SystemClock::instance();
  // Waits; empty: the thread sleeps for real.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct LiveSummaryInputs {
  std::string session_id;
  std::filesystem::path meeting_folder;  // holds "transcript.jsonl"; gets "live-summary.md"
  std::chrono::milliseconds interval{std::chrono::minutes(5)};
  std::shared_ptr<const std::atomic<bool>> stop;  // raised when the meeting stops
};

// The thread body. Returns after the freeze, which every way out passes through: the stop
// flag seen while waiting or after an attempt, the tenth successful update, or the fifth
// failure in a row. Never fails.
void live_summary_loop(const LiveSummaryServices& services, const LiveSummaryInputs& inputs);

// The model's answer made fit to store: lead-in lines, surrounding code fences, a repeated copy
// of `previous` and duplicated summaries before the last copy removed, the whole trimmed.
// A change in length is logged as a warning.
std::string sanitize_live_summary(std::string_view output, std::string_view previous);

// The model call through the processing templates: `call.user_message` as the input text and
// LIVE_SUMMARY_SYSTEM_PROMPT as an inline system prompt; the model is the one the processing
// chooses for the provider. Blocks until the reply is in.
std::expected<std::string, std::string> call_live_summary_model(
    const std::function<Result<std::filesystem::path>()>& user_root, const LiveSummaryCall& call);

}  // namespace vellumio::llm
