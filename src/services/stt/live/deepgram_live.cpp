/*
 * Builds what a live Deepgram session sends and reads what comes back, without opening a
 * connection itself. The URL grows in steps: deepgram_live_base_url states the audio format,
 * deepgram_live_bias_url appends the terms, and build_live_request checks the result and splits it
 * into host, port, target and headers. The audio from interleave_pcm16 has to match the format
 * stated in that URL. In the other direction, live_result_segment parses a message, lets
 * read_result check its types and makes a segment from the first alternative that has text.
 */
#include "stt/live/deepgram_live.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "stt/cloud/deepgram.h"
#include "util/crypto.h"
#include "util/http/http.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/url.h"

namespace vellumio::stt {
namespace {

using nlohmann::json;

// NaN is handled first because clamping lets it through and converting it to an integer is
// undefined. Infinities end at full scale. 0.5 gives 16383.5 and so 16383; -1.0 gives -32767, so
// the scale is symmetric.
int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const double clamped = std::clamp(double(sample), -1.0, 1.0) * 32767.0;
  return int16_t(std::clamp(clamped, -32768.0, 32767.0));  // truncates toward zero
}

// Writes the low byte first whatever the host's byte order: -2 is 0xFFFE and goes out as FE FF.
void put_le16(std::string& out, int16_t v) {
  const auto u = uint16_t(v);
  out.push_back(char(u & 0xff));
  out.push_back(char(u >> 8));
}

// A member that is absent or null reads as none.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

struct LiveAlternative {
  std::string transcript;
  std::optional<double> confidence;
};
// The optionals keep absent apart from zero: a first channel index of 0 means the microphone,
// while an absent one is treated as system audio.
struct LiveResult {
  bool is_final = false;
  std::optional<std::vector<LiveAlternative>> alternatives;  // none: no `channel`
  std::optional<double> start, duration;
  std::optional<uint64_t> first_channel_index;  // none: absent or empty
};

// The result as typed, or none when a member has the wrong type.
std::optional<LiveResult> read_result(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  LiveResult r;
  if (auto* v = member(doc, "is_final")) {
    if (!v->is_boolean()) return std::nullopt;
    r.is_final = v->get<bool>();
  }
  // Integers are accepted as well as fractions, so a start of 3 reads as 3.0.
  for (auto [key, slot] : {std::pair{"start", &r.start}, std::pair{"duration", &r.duration}}) {
    if (auto* v = member(doc, key)) {
      if (!v->is_number()) return std::nullopt;
      *slot = v->get<double>();
    }
  }
  if (auto* v = member(doc, "channel_index")) {
    if (!v->is_array()) return std::nullopt;
    // The JSON library stores a parsed integer without a minus sign as unsigned, so -1 and 0.0 are
    // both refused. The whole array is checked although the first element alone is used: [0, 2]
    // yields 0.
    for (const auto& i : *v) {
      if (!i.is_number_unsigned()) return std::nullopt;
    }
    if (!v->empty()) r.first_channel_index = v->front().get<uint64_t>();
  }
  if (auto* v = member(doc, "channel")) {
    if (!v->is_object()) return std::nullopt;
    auto* list = member(*v, "alternatives");
    // A `channel` without an alternatives array invalidates the result, whereas a missing
    // `channel` merely leaves `alternatives` unset. Neither leads to a segment.
    if (!list || !list->is_array()) return std::nullopt;
    r.alternatives.emplace();
    for (const auto& a : *list) {
      // One malformed alternative rejects the whole message, even when an earlier one had usable
      // text.
      if (!a.is_object()) return std::nullopt;
      auto* t = member(a, "transcript");
      if (!t || !t->is_string()) return std::nullopt;
      LiveAlternative alt{t->get<std::string>(), std::nullopt};
      if (auto* c = member(a, "confidence")) {
        if (!c->is_number()) return std::nullopt;
        alt.confidence = c->get<double>();
      }
      r.alternatives->push_back(std::move(alt));
    }
  }
  return r;
}

}  // namespace

std::string deepgram_live_base_url(std::string_view endpoint, std::string_view model) {
  std::string url(endpoint);
  url += "?model=";
  url += model;
  // These values describe the output of interleave_pcm16: 16-bit little-endian samples, 48 kHz
  // reduced to 16 kHz, two channels. Change them together with that function.
  url += "&smart_format=true&encoding=linear16&sample_rate=16000&channels=2&multichannel=true";
  return url;
}

std::string deepgram_live_bias_url(std::string_view base_url,
                                   const std::optional<std::vector<std::string>>& bias_terms,
                                   std::string_view model) {
  std::string url(base_url);
  if (!bias_terms) return url;
  // Each parameter is joined with '&', so the base URL must already have a query. Values are
  // form-encoded, while names go in as they are.
  for (const auto& [name, value] : deepgram_bias_params(*bias_terms, model)) {
    url += '&';
    url += name;
    url += '=';
    url += http::form_urlencode(value);
  }
  return url;
}

Result<LiveUpgradeRequest> build_live_request(std::string_view api_key, std::string_view url) {
  // Runs before the URL is taken apart, so a character that would need escaping, for example a
  // space in the model name, fails here instead of ending up in the request target.
  VL_TRY(http::check_absolute_url(url));
  auto parsed = vault::cache::parse_url(url);
  if (!parsed) return fail("invalid URL: cannot parse");
  if (parsed->scheme != "ws" && parsed->scheme != "wss")
    return fail("unsupported URL scheme '{}'", parsed->scheme);
  if (!parsed->host || parsed->host->empty()) return fail("URL has no host");
  if (!http::is_valid_header_value(api_key))
    return fail("the API key cannot be carried in a header value");

  LiveUpgradeRequest request;
  request.tls = parsed->scheme == "wss";
  request.host = *parsed->host;
  request.port = parsed->port.value_or(request.tls ? 443 : 80);
  // A request target cannot be empty, so a URL without a path asks for "/".
  request.target = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) request.target += "?" + *parsed->query;

  std::string host_header = request.host;
  // The Host header names a port when the parsed URL has one; the defaults 443 and 80 are left
  // out.
  if (parsed->port) host_header += ":" + std::to_string(*parsed->port);
  // The WebSocket protocol wants a fresh 16-byte nonce per connection, so a request should not be
  // reused for a second attempt.
  const auto key_bytes = crypto::random_bytes(16);
  request.headers = {
      {"Host", std::move(host_header)},
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key",
       crypto::base64_encode(
           std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size()))},
      {"Authorization", "Token " + std::string(api_key)},
  };
  return request;
}

std::string interleave_pcm16(std::span<const float> mic, std::span<const float> sys) {
  const size_t n = std::max(mic.size(), sys.size());
  std::string out;
  // Four bytes per output frame, with the frame count rounded up: 7 input samples use indices 0, 3
  // and 6, which makes 3 frames and 12 bytes.
  out.reserve((n + 2) / 3 * 4);
  for (size_t j = 0; j < n; j += 3) {
    put_le16(out, j < mic.size() ? to_pcm16(mic[j]) : 0);
    put_le16(out, j < sys.size() ? to_pcm16(sys[j]) : 0);
  }
  return out;
}

int64_t live_seconds_to_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  // As a double this constant is 2^63, one more than the largest int64_t. Hence >= is needed: a
  // value equal to it would overflow the cast below, which is undefined.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(ms);
}

std::optional<vault::markdown::TranscriptSegment> live_result_segment(std::string_view message,
                                                                      std::string_view session_id,
                                                                      const Clock& clock) {
  // parse() refuses anything but white space after the document.
  const json doc = json::parse(message, nullptr, false);
  // Parsing runs with exceptions turned off, so malformed JSON shows up as a discarded value.
  if (doc.is_discarded()) return std::nullopt;
  auto result = read_result(doc);
  if (!result || !result->is_final || !result->alternatives) return std::nullopt;

  const LiveAlternative* chosen = nullptr;
  std::string text;
  for (const auto& alt : *result->alternatives) {
    // `text` is overwritten on each pass and the loop stops at the first non-empty one, so
    // afterwards it belongs to `chosen`, which points into `result`.
    text = std::string(text::trim(alt.transcript));
    if (!text.empty()) {
      chosen = &alt;
      break;
    }
  }
  if (!chosen) return std::nullopt;

  const bool mic = result->first_channel_index == 0u;
  vault::markdown::TranscriptSegment segment;
  // Read once, so the id and created_at describe the same instant.
  const auto now = clock.wall_now();
  segment.id =
      "segment-" + std::string(session_id) + "-" +
      std::to_string(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  segment.session_id = std::string(session_id);
  segment.speaker = mic ? "You" : "SPEAKER_1";
  segment.text = std::move(text);
  const double start = result->start.value_or(0.0);
  segment.start_time_ms = result->start ? live_seconds_to_ms(start) : 0;
  // Adds in seconds and rounds once: start 1.0004 and duration 0.0004 end at 1001 ms, whereas
  // rounding each part first would give 1000. Without a start, a duration of 2.5 ends at 2500;
  // without a duration the segment has zero length.
  segment.end_time_ms =
      result->duration ? live_seconds_to_ms(start + *result->duration) : segment.start_time_ms;
  segment.confidence = chosen->confidence;
  segment.channel = mic ? 0 : 1;
  segment.is_final = true;
  segment.created_at = time::format_rfc3339_utc_millis(now);
  return segment;
}

}  // namespace vellumio::stt
