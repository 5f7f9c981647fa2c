// The JSON document a webhook routine sends its receiver, one per firing.
//
// Layout (every object's keys in ascending byte order, compact, UTF-8):
//   {"data":{...},"event":"routine.run","id":"<delivery id>",
//    "routine":{"id":"<routine id>","name":"<display name>"},"timestamp":"YYYY-MM-DDTHH:MM:SSZ"}
// `data` is {} without a meeting folder; with one it holds `meeting` and one key per part the
// routine's `include` names: action_items, attendees, links, notes, summary, transcript.
//
// The bytes are built once, stored with the delivery and re-sent unchanged on every attempt; the
// receiver checks the signature over exactly these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routines/definition.h"
#include "util/error.h"
#include "util/time.h"

namespace vellumio::vault::markdown {
struct AudioAssets;
}

namespace vellumio::routines::webhook {

// Serialised transcript segments (each counted with one byte more) allowed in a payload.
inline constexpr size_t kTranscriptBudgetBytes = 262'144;
// Above this size the transcript is dropped from the payload.
inline constexpr size_t kPayloadCapBytes = 1'048'576;

// "meeting.started", "meeting.ended", or "routine.run" for the other kinds. Also the delivery
// row's `event` and the X-Vellumio-Event header.
std::string_view webhook_event_name(TriggerKind kind);

struct PayloadInput {
  std::string routine_id;
  std::string routine_name;
  std::string delivery_id;
  std::vector<PayloadPart> include;
  std::optional<std::filesystem::path> meeting_folder;
  time::TimePoint fired_at;
  TriggerKind trigger_kind = TriggerKind::Manual;
};

class WebhookPayload {
 public:
  WebhookPayload(std::shared_ptr<const nlohmann::json> value, std::string bytes)
      : value_(std::move(value)), bytes_(std::move(bytes)) {}
  // The document; callers that read it include <nlohmann/json.hpp>.
  const nlohmann::json& value() const { return *value_; }
  // Exactly what is sent and signed.
  const std::string& bytes() const { return bytes_; }

 private:
  std::shared_ptr<const nlohmann::json> value_;
  std::string bytes_;
};

// Builds the payload, reading the meeting's files (nothing is written). Errors:
//   "reading meeting record at {dir}" over "no meeting markdown file in {dir}" or the meeting
//     file reader's error;
//   "reading transcript at {dir}" over the transcript reader's error;
//   "serializing transcript segment", "serializing webhook payload".
// Unreadable action items leave `action_items` empty with a warning; a payload still over
// kPayloadCapBytes once the transcript is dropped is returned with a warning.
Result<WebhookPayload> build_webhook_payload(const PayloadInput& input);

// "no meeting markdown file in {dir}".
Error no_meeting_markdown_error(const std::filesystem::path& meeting_folder);

// Whole seconds of a meeting's `duration` text: "h:m:s"-style pieces joined by ":", else
// whitespace-separated tokens ending in "h", "m" or "s" ("1h 5m"); anything else, a negative
// total or an overflow falls back to the audio record's `primary_duration_seconds` when that
// is present and not negative; otherwise none.
std::optional<int64_t> meeting_duration_seconds(std::string_view duration,
                                                const vault::markdown::AudioAssets* audio);

// "file://" and the absolute path's segments, each percent-encoded with the URL standard's
// path-segment set; none for a relative path.
std::optional<std::string> file_url(const std::filesystem::path& path);

}  // namespace vellumio::routines::webhook
