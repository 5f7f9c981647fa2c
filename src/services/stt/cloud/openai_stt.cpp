/*
 * Uploads audio as a multipart form to an OpenAI-style service and makes segments from the JSON
 * answer. OpenAiStyleProvider::transcribe settles key and model and calls post_openai_style, which
 * builds the form, sends it, repeats it without the prompt if need be, and hands the body to the
 * parser and then to transcription_reply_segments. The flavour passed along supplies address,
 * texts and format choices, so this code has no branch on a service's name.
 */
#include "stt/cloud/openai_stt.h"

#include <nlohmann/json.hpp>

#include "managers/transcription/transcription.h"
#include "stt/cloud/cloud_reply.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

// One segment with a missing or mistyped key fails the whole reply; it is not skipped.
Result<std::vector<OpenAiSegment>> read_segments(const reply::Json& list) {
  std::vector<OpenAiSegment> out;
  for (const auto& j : list) {
    VL_TRY(reply::expect_struct(j, "Segment"));
    OpenAiSegment s;
    s.text = VL_TRY(reply::req_string(j, "text"));
    s.start = VL_TRY(reply::req_f64(j, "start"));
    s.end = VL_TRY(reply::req_f64(j, "end"));
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<OpenAiWord>> read_words(const reply::Json& list) {
  std::vector<OpenAiWord> out;
  for (const auto& j : list) {
    VL_TRY(reply::expect_struct(j, "Word"));
    OpenAiWord w;
    w.word = VL_TRY(reply::req_string(j, "word"));
    w.start = VL_TRY(reply::req_f64(j, "start"));
    w.end = VL_TRY(reply::req_f64(j, "end"));
    out.push_back(std::move(w));
  }
  return out;
}

// Leaves the channel unset; transcription_reply_segments sets it only for segments that come from
// the reply's own segments.
SttSegment make_segment(std::string text, int64_t start_ms, int64_t end_ms) {
  SttSegment s;
  s.text = std::move(text);
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.is_final = true;
  return s;
}

}  // namespace

std::string upload_file_name(const std::filesystem::path& audio_path) {
  const std::string name = audio_path.filename().string();
  // A path ending in a separator has an empty last component, and "." or ".." names a directory,
  // so these get the fallback name.
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackUploadName);
  return text::repair_utf8(name);
}

std::vector<http::FormPart> build_transcription_form(
    const OpenAiStyleFlavor& flavor, std::string audio, std::string file_name,
    std::string_view model, const std::optional<std::vector<std::string>>& bias_terms,
    const std::optional<std::string>& language) {
  // With kOpenAiFlavor, "gpt-4o-transcribe" gives "json" and no granularity part, while
  // "whisper-1" gives "verbose_json" with it. With kGroqFlavor the flag is off, so the name does
  // not matter.
  const bool plain_json = flavor.plain_json_for_gpt_models && model.starts_with("gpt-");
  std::vector<http::FormPart> parts;
  // The audio is moved into the part, so a caller that needs the bytes again must pass a copy.
  parts.push_back(http::FormPart::file("file", std::move(file_name),
                                       std::string(kUploadContentType), std::move(audio)));
  parts.push_back(http::FormPart::text("model", std::string(model)));
  parts.push_back(http::FormPart::text("response_format", plain_json ? "json" : "verbose_json"));
  if (flavor.segment_granularity && !plain_json) {
    parts.push_back(http::FormPart::text("timestamp_granularities[]", "segment"));
  }
  if (language) parts.push_back(http::FormPart::text("language", *language));
  // All terms travel in one prompt text, unlike Deepgram's one parameter per term.
  if (bias_terms) {
    parts.push_back(http::FormPart::text("prompt", managers::build_glossary_prompt(*bias_terms)));
  }
  return parts;
}

Result<OpenAiTranscriptionResponse> parse_transcription_response(std::string_view body) {
  reply::Json j = VL_TRY(json::parse(body));
  VL_TRY(reply::expect_struct(j, "TranscriptionResponse"));
  OpenAiTranscriptionResponse r;
  r.text = VL_TRY(reply::opt_string(j, "text"));
  if (const reply::Json* list = VL_TRY(reply::opt_array(j, "segments"))) {
    r.segments = VL_TRY(read_segments(*list));
  }
  if (const reply::Json* list = VL_TRY(reply::opt_array(j, "words"))) {
    r.words = VL_TRY(read_words(*list));
  }
  return r;
}

// Goes from the most detailed source to the least: with segments that are all blank and the words
// "hello" (0.5 to 0.9 s) and "world" (1.0 to 1.5 s), the result is "hello world" from 500 to 1500
// ms.
std::vector<SttSegment> transcription_reply_segments(const OpenAiTranscriptionResponse& reply,
                                                     std::optional<uint32_t> segment_channel) {
  std::vector<SttSegment> out;
  if (reply.segments) {
    for (const auto& seg : *reply.segments) {
      std::string_view t = text::trim(seg.text);
      if (t.empty()) continue;
      SttSegment s = make_segment(std::string(t), seconds_to_ms(seg.start), seconds_to_ms(seg.end));
      s.channel = segment_channel;
      out.push_back(std::move(s));
    }
    // Returns only if a segment had text; otherwise the words and then the text get their turn.
    if (!out.empty()) return out;
  }
  if (reply.words && !reply.words->empty()) {
    std::string joined;
    for (size_t i = 0; i < reply.words->size(); ++i) {
      if (i) joined += ' ';
      joined += (*reply.words)[i].word;
    }
    // The span runs from the first word's start to the last word's end, which relies on the words
    // being listed in time order. The list is not empty here, as front and back require.
    out.push_back(make_segment(std::move(joined), seconds_to_ms(reply.words->front().start),
                               seconds_to_ms(reply.words->back().end)));
    return out;
  }
  if (reply.text) {
    std::string_view t = text::trim(*reply.text);
    // The plain text has no timing, so both times are 0.
    if (!t.empty()) out.push_back(make_segment(std::string(t), 0, 0));
  }
  return out;
}

Result<SttTranscript> post_openai_style(const OpenAiStyleFlavor& flavor,
                                        const settings::AppSettings& settings,
                                        const TranscriptionRequest& request, std::string_view model,
                                        std::string_view api_key, const http::Timeouts& timeouts) {
  std::string audio = VL_TRY(read_meeting_audio(request.audio_path));
  const std::string file_name = upload_file_name(request.audio_path);
  // Must be worked out before the audio is moved into an attempt; both attempts use this value.
  const std::chrono::milliseconds audio_length = estimated_audio_length(audio);
  const std::string address = configured_base_url(settings, flavor.provider_id)
                                  .value_or(std::string(flavor.default_base_url)) +
                              std::string(kTranscriptionsPath);

  // Takes the bytes by value because the form consumes them; address, file name and language stay
  // the same for both attempts.
  auto attempt = [&](std::string bytes, const std::optional<std::vector<std::string>>& bias) {
    http::Request req = http::Request::post_form(
        address, build_transcription_form(flavor, std::move(bytes), file_name, model, bias,
                                          request.language));
    req.headers.push_back({"Authorization", "Bearer " + std::string(api_key)});
    return send_cloud_request(std::move(req), audio_length, timeouts);
  };

  // The first attempt sends a copy only when a retry without the prompt may need the bytes.
  http::Response answer =
      VL_TRY(attempt(request.bias_terms ? audio : std::move(audio), request.bias_terms));
  if (request.bias_terms && rejects_parameters(answer.status)) {
    log::warn("[{}] rejected bias params ({}); retrying without bias", flavor.provider_id,
              http::status_text(answer.status));
    // The bytes are still here because the first attempt took a copy whenever bias terms were
    // given. The new answer replaces the first, so the checks below judge only the last one.
    answer = VL_TRY(attempt(std::move(audio), std::nullopt));
  }
  // Comes before the general status check, so that a refused key gets the message that points to
  // the key setting.
  if (http::refuses_credentials(answer.status)) {
    return fail(http::key_refused_error(flavor.service, answer.status, kSpeechKeySettingsPlace,
                                        answer_text(answer)));
  }
  if (!answer.ok()) {
    return fail(cloud_status_error(flavor.service, answer.status, http::status_text(answer.status),
                                   answer_text(answer)));
  }
  // Looked at only after a 2xx status; for other answers the status error matters more than an
  // unreadable body.
  if (answer.body_error) return fail(std::move(*answer.body_error));
  OpenAiTranscriptionResponse reply = VL_TRY(parse_transcription_response(answer.body));

  SttTranscript t;
  t.provider = std::string(flavor.provider_id);
  t.segments = transcription_reply_segments(reply, flavor.segment_channel);
  t.provider_metadata =
      std::make_shared<const nlohmann::json>(cloud_metadata(flavor.provider_id, model, request));
  return t;
}

// Uses the default timeouts, whereas the provider passes those of its services.
Result<SttTranscript> post_to_openai(const settings::AppSettings& settings,
                                     const TranscriptionRequest& request, std::string_view model,
                                     std::string_view api_key) {
  return post_openai_style(kOpenAiFlavor, settings, request, model, api_key);
}

// flavor_ is a reference, so the flavour must outlive the provider; kOpenAiFlavor and kGroqFlavor
// do, being namespace-scope constants.
OpenAiStyleProvider::OpenAiStyleProvider(const OpenAiStyleFlavor& flavor, CloudServices services,
                                         bool for_dictation)
    : flavor_(flavor), services_(std::move(services)), for_dictation_(for_dictation) {}

std::string OpenAiStyleProvider::id() const { return std::string(flavor_.provider_id); }

bool OpenAiStyleProvider::is_available(const TranscriptionRequest&) const {
  return cloud_api_key(services_.settings(), flavor_.provider_id).has_value();
}

std::optional<std::string> OpenAiStyleProvider::unavailable_reason(
    const TranscriptionRequest& request) const {
  if (is_available(request)) return std::nullopt;
  return std::string(flavor_.no_key_message);
}

Result<SttTranscript> OpenAiStyleProvider::transcribe(const TranscriptionRequest& request) const {
  // One copy of the settings serves key, model and address, so a change made during the call
  // cannot mix old and new values.
  const settings::AppSettings settings = services_.settings();
  std::optional<std::string> key = cloud_api_key(settings, flavor_.provider_id);
  if (!key) return fail(Error(std::string(flavor_.no_key_message)));
  const std::string model = resolve_cloud_model(request, settings, for_dictation_,
                                                flavor_.provider_id, flavor_.default_model);
  return post_openai_style(flavor_, settings, request, model, *key, services_.timeouts);
}

}  // namespace vellumio::stt
