/*
 * Sends one audio file to Deepgram and turns the JSON answer into transcript segments. transcribe
 * drives the path: it takes key and model from the settings, has build_listen_url put the options
 * into the query, uploads through post_to_deepgram and passes the parsed reply to
 * deepgram_transcript. A refused upload comes back as a DeepgramRejection value rather than an
 * error, which lets transcribe look at the status and decide on a second upload without bias
 * terms. The read_* helpers check the reply field by field, and the first field that does not fit
 * fails the whole reply.
 */
#include "stt/cloud/deepgram.h"

#include <nlohmann/json.hpp>

#include "stt/cloud/cloud_reply.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

constexpr std::string_view kKeytermModelPrefix = "nova-3";

// A number such as 1 gives the single form and [0, 1] the list form. An empty array is accepted as
// an empty list, which utterance_segments has to allow for.
Result<DeepgramChannelRef> read_channel_ref(const reply::Json& v) {
  // Tried in order: one number, then a list of numbers; anything else matches neither.
  if (auto n = reply::as_u32(v)) return DeepgramChannelRef(*n);
  if (v.is_array()) {
    std::vector<uint32_t> list;
    bool all = true;
    for (const auto& item : v) {
      auto n = reply::as_u32(item);
      // One item that is not a u32 discards the whole list; a partly read list would name the
      // wrong channels.
      if (!n) {
        all = false;
        break;
      }
      list.push_back(*n);
    }
    if (all) return DeepgramChannelRef(std::move(list));
  }
  return fail("data did not match any variant of untagged enum DeepgramChannelRef");
}

Result<DeepgramWord> read_word(const reply::Json& j) {
  VL_TRY(reply::expect_struct(j, "DeepgramWord"));
  DeepgramWord w;
  w.word = VL_TRY(reply::req_string(j, "word"));
  w.start = VL_TRY(reply::req_f64(j, "start"));
  w.end = VL_TRY(reply::req_f64(j, "end"));
  // Optional, because utterance_segments falls back to the plain word when there is no punctuated
  // form.
  w.punctuated_word = VL_TRY(reply::opt_string(j, "punctuated_word"));
  return w;
}

Result<DeepgramUtterance> read_utterance(const reply::Json& j) {
  VL_TRY(reply::expect_struct(j, "DeepgramUtterance"));
  DeepgramUtterance u;
  u.transcript = VL_TRY(reply::req_string(j, "transcript"));
  u.start = VL_TRY(reply::req_f64(j, "start"));
  u.end = VL_TRY(reply::req_f64(j, "end"));
  u.confidence = VL_TRY(reply::opt_f64(j, "confidence"));
  u.speaker = VL_TRY(reply::opt_u32(j, "speaker"));
  if (const reply::Json* c = reply::member(j, "channel")) u.channel = VL_TRY(read_channel_ref(*c));
  // An absent list leaves u.words empty, but one malformed word fails the utterance and with it
  // the whole reply.
  if (const reply::Json* words = VL_TRY(reply::opt_array(j, "words"))) {
    for (const auto& w : *words) u.words.push_back(VL_TRY(read_word(w)));
  }
  return u;
}

Result<DeepgramChannel> read_channel(const reply::Json& j) {
  VL_TRY(reply::expect_struct(j, "DeepgramChannel"));
  DeepgramChannel c;
  // The key must be there, yet the array may be empty; channel_segments skips such a channel.
  for (const auto& a : *VL_TRY(reply::req_array(j, "alternatives"))) {
    VL_TRY(reply::expect_struct(a, "DeepgramAlternative"));
    DeepgramAlternative alt;
    alt.transcript = VL_TRY(reply::req_string(a, "transcript"));
    alt.confidence = VL_TRY(reply::opt_f64(a, "confidence"));
    c.alternatives.push_back(std::move(alt));
  }
  return c;
}

Result<DeepgramResponse> read_response(std::string_view body) {
  reply::Json j = VL_TRY(json::parse(body));
  VL_TRY(reply::expect_struct(j, "DeepgramResponse"));
  DeepgramResponse r;
  if (const reply::Json* m = reply::member(j, "metadata")) {
    // Copied out of j, because j is destroyed when this function returns while the metadata lives
    // on in the response.
    r.metadata = std::make_shared<const nlohmann::json>(*m);
  }
  if (const reply::Json* res = reply::member(j, "results")) {
    VL_TRY(reply::expect_struct(*res, "DeepgramResults"));
    DeepgramResults results;
    if (const reply::Json* list = VL_TRY(reply::opt_array(*res, "channels"))) {
      // The emplace comes before the loop so that an empty array in the reply is kept as an empty
      // list, distinct from a missing key.
      results.channels.emplace();
      for (const auto& c : *list) results.channels->push_back(VL_TRY(read_channel(c)));
    }
    if (const reply::Json* list = VL_TRY(reply::opt_array(*res, "utterances"))) {
      results.utterances.emplace();
      for (const auto& u : *list) results.utterances->push_back(VL_TRY(read_utterance(u)));
    }
    r.results = std::move(results);
  }
  return r;
}

// Keeps the parse error readable when the body is large. The limit counts characters, while the
// total counts the bytes of the untrimmed body: 1000 ASCII characters between two newlines give
// the first 400 and "(1002 bytes total)".
std::string body_preview(std::string_view body) {
  std::string_view trimmed = text::trim(body);
  if (text::char_count(trimmed) <= kDeepgramPreviewChars) return std::string(trimmed);
  return fmt::format("{}\u2026 ({} bytes total)",
                     text::truncate_chars(trimmed, kDeepgramPreviewChars), body.size());
}

Error status_error(const DeepgramRejection& r) {
  return cloud_status_error("Deepgram", r.status, http::status_text(r.status), r.body);
}

}  // namespace

std::optional<std::string> deepgram_api_key(const settings::AppSettings& settings) {
  return cloud_api_key(settings, kDeepgramProviderId);
}

std::vector<std::pair<std::string, std::string>> deepgram_bias_params(
    const std::vector<std::string>& terms, std::string_view model) {
  // The prefix test also takes in longer names: "nova-3-general" gets "keyterm", "nova-2" gets
  // "keywords".
  const std::string name = model.starts_with(kKeytermModelPrefix) ? "keyterm" : "keywords";
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(terms.size());
  // The parameter name repeats for each term, so the result is a list of pairs; a map would keep
  // just one term.
  for (const auto& t : terms) pairs.emplace_back(name, t);
  return pairs;
}

std::string build_listen_url(const settings::AppSettings& settings, std::string_view model,
                             bool diarize, const std::optional<std::vector<std::string>>& bias,
                             const std::optional<std::string>& language) {
  // The default stands until the configured address has passed the check, so a bad setting costs a
  // warning and not the transcription.
  std::string url = std::string(DEFAULT_DEEPGRAM_BASE_URL) + "/listen";
  if (auto base = configured_base_url(settings, kDeepgramProviderId)) {
    std::string candidate = *base + "/listen";
    // The check runs on the address with "/listen" appended, the form in which it will be
    // requested.
    if (auto ok = http::check_absolute_url(candidate); ok) {
      url = std::move(candidate);
    } else {
      log::warn(
          "[deepgram] configured base_url '{}' is not a valid URL ({}); falling back to "
          "default",
          *base, ok.error().message());
    }
  }

  std::vector<std::pair<std::string, std::string>> query = {{"model", std::string(model)},
                                                            {"smart_format", "true"},
                                                            {"punctuate", "true"},
                                                            {"utterances", "true"}};
  if (diarize) query.emplace_back("diarize", "true");
  // Exactly one of the two is sent: a given language, or the request to detect it.
  if (language) {
    query.emplace_back("language", *language);
  } else {
    query.emplace_back("detect_language", "true");
  }
  // An empty list adds no pairs, so the URL is then the same as without bias.
  if (bias) {
    for (auto& p : deepgram_bias_params(*bias, model)) query.push_back(std::move(p));
  }
  // A base that already carries a query keeps it; the pairs follow it.
  const size_t q = url.find('?');
  const char sep = q == std::string::npos ? '?' : (q + 1 == url.size() ? '\0' : '&');
  if (sep) url += sep;
  // Model, language and terms are encoded here, so callers pass them raw; a term holding "&" or a
  // space stays one value.
  url += http::form_urlencode(query);
  return url;
}

Result<DeepgramResponse> parse_deepgram_response(std::string_view body) {
  auto r = read_response(body);
  // Covers both invalid JSON and valid JSON of the wrong shape; the preview shows what came
  // instead.
  if (!r) {
    return fail("Deepgram returned a response we could not parse ({}). Body started: {}",
                r.error().message(), body_preview(body));
  }
  return r;
}

// Transport, body and parse failures are errors and leave transcribe through VL_TRY, so they do
// not lead to its second upload. A non-2xx status is a normal outcome here.
Result<DeepgramOutcome> post_to_deepgram(const std::string& url, const std::string& audio,
                                         std::string_view api_key, const http::Timeouts& timeouts) {
  http::Request req = http::Request::post(url, audio, kDeepgramAudioContentType);
  req.headers.insert(req.headers.begin(), {"Authorization", "Token " + std::string(api_key)});
  http::Response answer =
      VL_TRY(send_cloud_request(std::move(req), estimated_audio_length(audio), timeouts));
  // The status is judged before body_error, so a refusal whose body could not be read still
  // reaches the caller with its status.
  if (!answer.ok()) return DeepgramOutcome(DeepgramRejection{answer.status, answer_text(answer)});
  if (answer.body_error) {
    return fail(std::move(*answer.body_error).context("Failed to read Deepgram response body"));
  }
  return DeepgramOutcome(VL_TRY(parse_deepgram_response(answer.text())));
}

std::vector<SttSegment> utterance_segments(const std::vector<DeepgramUtterance>& utterances) {
  std::vector<SttSegment> out;
  for (const auto& u : utterances) {
    std::string_view text = text::trim(u.transcript);
    // Blank utterances are dropped; when all are blank the result is empty and deepgram_transcript
    // turns to the channels.
    if (text.empty()) continue;
    SttSegment s;
    s.text = std::string(text);
    // Deepgram's speaker 0 becomes "participant_1". Widening to 64 bits before adding 1 keeps the
    // highest u32 from wrapping round to 0.
    if (u.speaker) s.speaker = fmt::format("participant_{}", uint64_t(*u.speaker) + 1);
    s.start_ms = seconds_to_ms(u.start);
    s.end_ms = seconds_to_ms(u.end);
    s.confidence = u.confidence;
    // Channel 1 holds unless the utterance names another; an empty channel list leaves it at 1 as
    // well. Of several channels the first is taken.
    s.channel = 1;
    if (u.channel) {
      if (const auto* n = std::get_if<uint32_t>(&*u.channel)) {
        s.channel = *n;
      } else if (const auto& list = std::get<std::vector<uint32_t>>(*u.channel); !list.empty()) {
        s.channel = list.front();
      }
    }
    // Without word timings s.words is left as it was constructed, not set to an empty list.
    if (!u.words.empty()) {
      std::vector<vault::markdown::WordTiming> words;
      words.reserve(u.words.size());
      for (const auto& w : u.words) {
        words.push_back({w.punctuated_word.value_or(w.word), seconds_to_unsigned_ms(w.start),
                         seconds_to_unsigned_ms(w.end)});
      }
      s.words = std::move(words);
    }
    s.is_final = true;
    out.push_back(std::move(s));
  }
  return out;
}

// Fallback for replies without usable utterances. A channel's text has no times of its own, so
// start, end and words are not set here.
std::vector<SttSegment> channel_segments(const std::vector<DeepgramChannel>& channels) {
  std::vector<SttSegment> out;
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].alternatives.empty()) continue;
    const DeepgramAlternative& alt = channels[i].alternatives.front();
    std::string_view text = text::trim(alt.transcript);
    if (text.empty()) continue;
    SttSegment s;
    s.text = std::string(text);
    s.confidence = alt.confidence;
    // The index in the reply, counted from 0, also when earlier channels were skipped: if channel
    // 0 is blank, the text of the second one still gets 1.
    s.channel = static_cast<uint32_t>(i);
    s.is_final = true;
    out.push_back(std::move(s));
  }
  return out;
}

SttTranscript deepgram_transcript(const DeepgramResponse& reply, std::string_view model,
                                  const TranscriptionRequest& request) {
  SttTranscript t;
  t.provider = std::string(kDeepgramProviderId);
  if (reply.results) {
    if (reply.results->utterances) t.segments = utterance_segments(*reply.results->utterances);
    // Tests the segments made and not the presence of utterances, so a reply with only blank
    // utterances still yields its channel text.
    if (t.segments.empty() && reply.results->channels) {
      t.segments = channel_segments(*reply.results->channels);
    }
  }
  nlohmann::json m = cloud_metadata(kDeepgramProviderId, model, request);
  // The key is written in either case, with null when the reply had no metadata.
  m["response_metadata"] = reply.metadata ? *reply.metadata : nlohmann::json(nullptr);
  t.provider_metadata = std::make_shared<const nlohmann::json>(std::move(m));
  return t;
}

DeepgramProvider::DeepgramProvider(CloudServices services, bool for_dictation)
    : services_(std::move(services)), for_dictation_(for_dictation) {}

std::string DeepgramProvider::id() const { return std::string(kDeepgramProviderId); }

// Depends on the key alone. Settings are fetched at each call, so a key entered later counts
// without a new provider.
bool DeepgramProvider::is_available(const TranscriptionRequest&) const {
  return deepgram_api_key(services_.settings()).has_value();
}

std::optional<std::string> DeepgramProvider::unavailable_reason(
    const TranscriptionRequest& request) const {
  if (is_available(request)) return std::nullopt;
  return std::string(kDeepgramNoKeyMessage);
}

Result<SttTranscript> DeepgramProvider::transcribe(const TranscriptionRequest& request) const {
  const settings::AppSettings settings = services_.settings();
  std::optional<std::string> key = deepgram_api_key(settings);
  // Checked before the audio is read, so a missing key costs neither file access nor an upload.
  if (!key) return fail(Error(std::string(kDeepgramNoKeyMessage)));
  const std::string model = resolve_cloud_model(request, settings, for_dictation_,
                                                kDeepgramProviderId, kDeepgramDefaultModel);
  const std::string audio = VL_TRY(read_meeting_audio(request.audio_path));
  const std::string url =
      build_listen_url(settings, model, request.diarize, request.bias_terms, request.language);

  DeepgramOutcome outcome = VL_TRY(post_to_deepgram(url, audio, *key, services_.timeouts));
  if (auto* rejected = std::get_if<DeepgramRejection>(&outcome)) {
    // Comes before the bias check: a second upload would carry the same key, so a refused key is
    // reported at once.
    if (http::refuses_credentials(rejected->status)) {
      return fail(http::key_refused_error("Deepgram", rejected->status, kSpeechKeySettingsPlace,
                                          rejected->body));
    }
    // Only these can mean that the service did not take the bias parameters.
    if (!(request.bias_terms && rejects_parameters(rejected->status))) {
      return fail(status_error(*rejected));
    }
    log::warn("[deepgram] rejected bias params ({}); retrying without bias",
              http::status_text(rejected->status));
    const std::string plain = build_listen_url(services_.settings(), model, request.diarize,
                                               std::nullopt, request.language);
    // The assignment replaces the value that rejected points into, so rejected must not be used
    // from here on. The same audio and key go out again, which is why both are kept until now.
    outcome = VL_TRY(post_to_deepgram(plain, audio, *key, services_.timeouts));
    if (auto* again = std::get_if<DeepgramRejection>(&outcome)) {
      if (http::refuses_credentials(again->status)) {
        return fail(http::key_refused_error("Deepgram", again->status, kSpeechKeySettingsPlace,
                                            again->body));
      }
      return fail(status_error(*again));
    }
  }
  // Each rejection has returned above, so the variant holds a DeepgramResponse and std::get cannot
  // throw.
  return deepgram_transcript(std::get<DeepgramResponse>(outcome), model, request);
}

}  // namespace vellumio::stt
