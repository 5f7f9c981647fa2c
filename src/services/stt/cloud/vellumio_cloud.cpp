/*
 * Sends one recording to a cloud endpoint as JSON and turns the answer into timed segments. A
 * transcribe call reads the token, resolves the model and hands both to post_to_vellumio_cloud,
 * which builds the body, sends it, checks the status and parses the answer. The parsed reply then
 * passes through a chain that prefers word timings, then segment timings, then plain text. A
 * missing or unusable time is read as 0 ms along the way. The provider holds no state of its own
 * between calls beyond its services and the dictation flag.
 */
#include "stt/cloud/vellumio_cloud.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "auth/account.h"
#include "managers/transcription/transcription.h"
#include "settings/providers.h"
#include "stt/cloud/cloud_reply.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

// The three limits are compared with >=, so a pause of exactly 800 ms already splits.
constexpr int64_t kWordGapMs = 800;
constexpr int64_t kMaxSegmentSpanMs = 15000;
constexpr int64_t kSentenceMinSpanMs = 1500;

// This service's times: only a finite, positive number of seconds counts; anything else is 0.
int64_t proxy_ms(std::optional<double> seconds) {
  // NaN needs the isfinite test: every comparison with it is false, so the <= 0 test alone would
  // let it through.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return 0;
  return seconds_to_ms(*seconds);
}

// Gives 0 when a is not after b, so overlapping or out-of-order words never look like a gap or a
// long span.
int64_t non_negative_diff(int64_t a, int64_t b) { return a > b ? a - b : 0; }

// Looks at the last byte only: a word whose full stop is followed by a closing quotation mark does
// not end a sentence.
bool ends_sentence(std::string_view word) {
  return !word.empty() && (word.back() == '.' || word.back() == '!' || word.back() == '?');
}

SttSegment text_segment(std::string text, int64_t start_ms, int64_t end_ms) {
  SttSegment s;
  s.text = std::move(text);
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.is_final = true;
  return s;
}

// One item of the wrong shape fails the whole list, and with it the reply; no partial list comes
// back. Missing times stay unset here and are settled during grouping.
Result<std::vector<ProxyWord>> read_words(const reply::Json& list) {
  std::vector<ProxyWord> out;
  for (const auto& item : list) {
    VL_TRY(reply::expect_struct(item, "ProxyWord"));
    ProxyWord w;
    w.word = VL_TRY(reply::opt_string(item, "word"));
    w.start = VL_TRY(reply::opt_f64(item, "start"));
    w.end = VL_TRY(reply::opt_f64(item, "end"));
    out.push_back(std::move(w));
  }
  return out;
}

Result<std::vector<ProxySegment>> read_segments(const reply::Json& list) {
  std::vector<ProxySegment> out;
  for (const auto& item : list) {
    VL_TRY(reply::expect_struct(item, "ProxySegment"));
    ProxySegment s;
    s.text = VL_TRY(reply::opt_string(item, "text"));
    s.start = VL_TRY(reply::opt_f64(item, "start"));
    s.end = VL_TRY(reply::opt_f64(item, "end"));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

Result<ProxyTranscriptionResponse> parse_proxy_response(std::string_view body) {
  reply::Json j = VL_TRY(json::parse(body));
  VL_TRY(reply::expect_struct(j, "ProxyTranscriptionResponse"));
  ProxyTranscriptionResponse r;
  r.result = VL_TRY(reply::opt_string(j, "result"));
  r.text = VL_TRY(reply::opt_string(j, "text"));
  // An absent list leaves the field unset, which proxy_reply_segments treats the same as an empty
  // one.
  if (const reply::Json* list = VL_TRY(reply::opt_array(j, "segments"))) {
    r.segments = VL_TRY(read_segments(*list));
  }
  if (const reply::Json* list = VL_TRY(reply::opt_array(j, "words"))) {
    r.words = VL_TRY(read_words(*list));
  }
  return r;
}

std::vector<SttSegment> group_words_into_segments(const std::vector<ProxyWord>& words) {
  std::vector<SttSegment> out;
  std::vector<vault::markdown::WordTiming> group;
  int64_t group_start = 0, group_end = 0;
  // Unset only until the first usable word, so that word can never count as following a gap.
  std::optional<int64_t> previous_end;

  auto close = [&] {
    if (group.empty()) return;
    std::string text;
    for (const auto& w : group) {
      if (!text.empty()) text += ' ';
      text += w.text;
    }
    SttSegment s = text_segment(std::move(text), group_start, group_end);
    s.words = std::move(group);
    out.push_back(std::move(s));
    // A moved-from vector has unspecified contents, so it is cleared before it takes the next
    // group's words.
    group.clear();
  };

  for (const auto& w : words) {
    if (!w.word) continue;
    std::string_view word = text::trim(*w.word);
    if (word.empty()) continue;
    const int64_t s = proxy_ms(w.start);
    // A word without an end is taken to end where it starts.
    const int64_t e = w.end ? proxy_ms(w.end) : s;
    const bool gap = previous_end && non_negative_diff(s, *previous_end) >= kWordGapMs;
    // Measures the group as it would be with this word added: from a start at 0, a word ending at
    // 15,000 ms opens a new segment, while one ending at 14,999 ms stays.
    const bool span = !group.empty() && non_negative_diff(e, group_start) >= kMaxSegmentSpanMs;
    // Short sentences share a segment: after "Hi." from 0 to 400 ms, a word at 700 ms stays in the
    // group, since 700 is below 1,500 and the pause is only 300.
    const bool sentence = !group.empty() && ends_sentence(group.back().text) &&
                          non_negative_diff(s, group_start) >= kSentenceMinSpanMs;
    if (gap || span || sentence) close();
    const int64_t stored_end = std::max(s, e);
    if (group.empty()) {
      group_start = s;
      group_end = stored_end;
    }
    // The maximum matters when words overlap, as an earlier word may end after a later one.
    group_end = std::max(group_end, stored_end);
    group.push_back({std::string(word), uint64_t(s), uint64_t(stored_end)});
    previous_end = stored_end;
  }
  close();
  return out;
}

std::vector<SttSegment> proxy_reply_segments(const ProxyTranscriptionResponse& reply,
                                             std::optional<double> duration_seconds) {
  // Words that are all blank give no groups, and the reply then falls through to its segments and
  // after them to its text.
  if (reply.words && !reply.words->empty()) {
    auto grouped = group_words_into_segments(*reply.words);
    if (!grouped.empty()) return grouped;
  }
  if (reply.segments && !reply.segments->empty()) {
    std::vector<SttSegment> out;
    for (const auto& seg : *reply.segments) {
      if (!seg.text) continue;
      std::string_view t = text::trim(*seg.text);
      if (t.empty()) continue;
      const int64_t start = proxy_ms(seg.start);
      // A missing end reads as 0 and is lifted to the start, so no segment runs backwards.
      const int64_t end = std::max(proxy_ms(seg.end), start);
      out.push_back(text_segment(std::string(t), start, end));
    }
    if (!out.empty()) return out;
  }
  // `result` wins over `text`, even when it is blank.
  const std::optional<std::string>& chosen = reply.result ? reply.result : reply.text;
  // With a blank `result` and a `text` of "hello" the reply gives no segments at all.
  if (chosen) {
    std::string_view t = text::trim(*chosen);
    if (!t.empty()) return {text_segment(std::string(t), 0, proxy_ms(duration_seconds))};
  }
  return {};
}

VellumioCloudProvider::VellumioCloudProvider(CloudServices services, bool for_dictation)
    : services_(std::move(services)), for_dictation_(for_dictation) {}

std::string VellumioCloudProvider::id() const { return std::string(kVellumioCloudProviderId); }

// No account callback, no account, a failed token request and an empty token all end as none; the
// reason is dropped, and transcribe reports each of them as not signed in.
std::optional<std::string> VellumioCloudProvider::access_token() const {
  if (!services_.auth) return std::nullopt;
  std::shared_ptr<auth::Account> auth = services_.auth();
  if (!auth) return std::nullopt;
  Result<std::string> token = auth->access_token();
  if (!token || token->empty()) return std::nullopt;
  return std::move(*token);
}

bool VellumioCloudProvider::is_available(const TranscriptionRequest&) const {
  return access_token().has_value();
}

Result<SttTranscript> VellumioCloudProvider::transcribe(const TranscriptionRequest& request) const {
  std::optional<std::string> token = access_token();
  if (!token) return fail(Error(std::string(kNotSignedInMessage)));
  const std::string model =
      resolve_cloud_model(request, services_.settings(), for_dictation_, kVellumioCloudProviderId,
                          kVellumioCloudDefaultModel);
  return post_to_vellumio_cloud(request, model, *token);
}

Result<SttTranscript> VellumioCloudProvider::post_to_vellumio_cloud(
    const TranscriptionRequest& request, std::string_view model,
    std::string_view access_token) const {
  // Read whole into memory; a failure here returns before anything is sent.
  const std::string audio = VL_TRY(read_meeting_audio(request.audio_path));

  std::optional<std::string> prompt;
  if (request.bias_terms) {
    std::string p = managers::build_glossary_prompt(*request.bias_terms);
    std::string_view trimmed = text::trim(p);
    // The view points into the local string p, so the text is copied before p goes out of scope. A
    // blank prompt leaves the key out of the body.
    if (!trimmed.empty()) prompt = std::string(trimmed);
  }

  // Keys in ascending byte order, no white space between tokens.
  nlohmann::json body = nlohmann::json::object();
  if (request.duration_seconds) {
    body["duration_seconds"] = std::isfinite(*request.duration_seconds)
                                   ? nlohmann::json(*request.duration_seconds)
                                   : nlohmann::json(nullptr);
  }
  // Base64 writes 4 characters for every 3 bytes, so 3 MB of audio adds about 4 MB to the body.
  body["input_audio"] = {{"data", crypto::base64_encode(audio)},
                         {"format", std::string(kVellumioCloudAudioFormat)}};
  if (request.language) body["language"] = *request.language;
  body["model"] = model;
  if (prompt) body["prompt"] = *prompt;
  body["service"] = std::string(kVellumioCloudService);
  body["session_id"] = request.session_id;

  const settings::AppSettings settings = services_.settings();
  const std::string endpoint =
      configured_base_url(settings, kVellumioCloudProviderId)
          .value_or(settings::api_base_url() + std::string(settings::kCloudProxyPath));

  http::Request req = http::Request::post_json(endpoint, json::dump(body));
  req.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  // The device id goes along only when there is a current user. The account is checked again
  // because this public method takes its token from the caller.
  if (services_.auth) {
    std::shared_ptr<auth::Account> auth = services_.auth();
    if (auth && auth->current_user()) {
      req.headers.push_back({std::string(kDeviceIdHeader), auth->get_or_create_device_id()});
    }
  }

  // The length estimate is made from the raw audio bytes, not from the larger encoded body.
  http::Response answer =
      VL_TRY(send_cloud_request(std::move(req), estimated_audio_length(audio), services_.timeouts));
  // The status is judged before body_error, so a refused request is reported by its status even
  // when its body did not arrive whole.
  if (!answer.ok()) {
    if (answer.status == 401) return fail(Error(std::string(kSessionExpiredMessage)));
    return fail(cloud_status_error("Vellumio Cloud", answer.status, std::to_string(answer.status),
                                   answer_text(answer)));
  }
  if (answer.body_error) return fail(std::move(*answer.body_error));
  ProxyTranscriptionResponse reply = VL_TRY(parse_proxy_response(answer.body));

  SttTranscript t;
  t.provider = std::string(kVellumioCloudProviderId);
  t.segments = proxy_reply_segments(reply, request.duration_seconds);
  t.provider_metadata = std::make_shared<const nlohmann::json>(
      cloud_metadata(kVellumioCloudProviderId, model, request));
  return t;
}

}  // namespace vellumio::stt
