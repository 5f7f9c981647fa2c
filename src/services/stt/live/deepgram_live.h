// Live streaming transcription through Deepgram's WebSocket "listen" endpoint: while a meeting
// records, both audio channels go up as one 16 kHz stereo 16-bit PCM stream (channel 0 the
// microphone, channel 1 the system audio) and every final result that comes back becomes one
// transcript line, speaker "You" or "SPEAKER_1".
//
// This header holds the pieces that do not touch the network: the streaming URL with its bias
// parameters, the upgrade request, the PCM frames and the reading of a result. The worker that
// owns the connection is declared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/meeting_database.h"
#include "stt/live/live_transcriber.h"
#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::stt {

// The streaming endpoint; tests point the worker at a loopback "ws://" address instead.
inline constexpr std::string_view kDeepgramLiveEndpoint = "wss://api.deepgram.com/v1/listen";
// How long the stop waits for the reader after the close message.
inline constexpr std::chrono::seconds kDeepgramReaderWait{15};
// How long opening the connection (TCP, TLS, the upgrade) may take before it counts as failed.
inline constexpr std::chrono::seconds kDeepgramConnectWait{30};
// How long one message may take to go out before the connection counts as lost.
inline constexpr std::chrono::seconds kDeepgramSendWait{30};
// Microphone samples (1 s at 48 kHz) that are sent with a silent system channel when no system
// audio has come: a dead system-audio capture must neither grow memory nor idle the stream.
inline constexpr size_t kMicOnlyFlushSamples = 48'000;
inline constexpr std::string_view kDeepgramCloseStream = R"({"type":"CloseStream"})";

// "<endpoint>?model=<model>&smart_format=true&encoding=linear16&sample_rate=16000&channels=2
// &multichannel=true"; the model goes in unchanged.
std::string deepgram_live_base_url(std::string_view endpoint, std::string_view model);
// The base URL followed by "&<name>=<form-encoded value>" for each of deepgram_bias_params
// (terms, model); the base URL itself when the terms are absent or empty.
std::string deepgram_live_bias_url(std::string_view base_url,
                                   const std::optional<std::vector<std::string>>& bias_terms,
                                   std::string_view model);

// The WebSocket upgrade request for one URL.
struct LiveUpgradeRequest {
  bool tls = false;  // "wss"
  std::string host;
  uint16_t port = 0;
  std::string target;  // path and query
  // In order: Host, Connection, Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key (fresh,
  // random), Authorization ("Token <key>").
  std::vector<std::pair<std::string, std::string>> headers;
};
// Fails for a URL that does not parse or holds a character it cannot carry unescaped (such as
// a space), a scheme other than "ws"/"wss", a URL without a host, and a key that cannot stand
// in a header value. Error texts never show the key.
Result<LiveUpgradeRequest> build_live_request(std::string_view api_key, std::string_view url);

// One binary message: every third sample of each channel (48 kHz in, 16 kHz out), channel 0
// first, each clamped to -1…1, scaled by 32767 and truncated to a little-endian int16 (NaN as
// 0); the shorter channel padded with silence. Empty when both are empty.
std::string interleave_pcm16(std::span<const float> mic, std::span<const float> sys);

// Seconds to signed milliseconds: rounded half away from zero, saturating, NaN as 0.
int64_t live_seconds_to_ms(double seconds);

// The transcript segment of one result message, or none when the message is unreadable, not
// final, or carries no usable transcript. The id is "segment-<session id>-<ns since epoch>".
std::optional<vault::markdown::TranscriptSegment> live_result_segment(std::string_view message,
                                                                      std::string_view session_id,
                                                                      const Clock& clock);

// ---- The worker -----------------------------------------------------------------------------

// Everything the worker thread owns while it runs.
struct DeepgramLiveInputs {
  std::string session_id;
  std::string api_key;
  std::string model;
  std::optional<std::vector<std::string>> bias_terms;  // absent and empty differ (retry)
  Receiver<LiveMessage> messages;
  db::MeetingDatabase database;
  // The front-end's events; null sends nothing.
  std::shared_ptr<EventSink> events;
  std::string endpoint = std::string(kDeepgramLiveEndpoint);
  std::chrono::milliseconds reader_wait = kDeepgramReaderWait;
  std::chrono::milliseconds connect_wait = kDeepgramConnectWait;
  std::chrono::milliseconds send_wait = kDeepgramSendWait;
  const Clock* clock = &SystemClock::instance();
};

// The body of the "deepgram-live-<session id>" thread: connects (one retry without bias terms
// when some were given), streams until Stop and answers it, or answers it with the failure.
// Returns when the session is over; ends without an answer when every sender is gone.
void start_deepgram_live(DeepgramLiveInputs inputs);

}  // namespace vellumio::stt
