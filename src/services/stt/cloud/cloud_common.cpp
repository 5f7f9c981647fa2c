/*
 * Supplies the steps around one cloud upload: picking key, model and address from the settings,
 * loading the audio, bounding and sending the request, and shaping errors, metadata and times. The
 * length estimated from the audio bytes feeds the time limit of the request. Settings lookups
 * answer with no value when an entry is missing or blank, leaving the caller to decide what that
 * means. The functions share no state, so their order is set only by what one needs from another.
 */
#include "stt/cloud/cloud_common.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace vellumio::stt {

std::optional<std::string> cloud_api_key(const settings::AppSettings& settings,
                                         std::string_view provider_id) {
  auto it = settings.meeting_stt_api_keys.find(std::string(provider_id));
  if (it == settings.meeting_stt_api_keys.end()) return std::nullopt;
  std::string_view key = text::trim(it->second);
  // A key of white space alone counts as missing, so callers have one case to test.
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::string resolve_cloud_model(const TranscriptionRequest& request,
                                const settings::AppSettings& settings, bool for_dictation,
                                std::string_view provider_id, std::string_view default_model) {
  // An override for another provider, or one without a model, is passed over without an error and
  // the settings decide.
  if (request.stt_override && request.stt_override->provider == provider_id &&
      !request.stt_override->model.empty()) {
    return request.stt_override->model;
  }
  if (auto configured = stt_model_override(settings, for_dictation, provider_id)) {
    return *configured;
  }
  return std::string(default_model);
}

std::optional<std::string> configured_base_url(const settings::AppSettings& settings,
                                               std::string_view provider_id) {
  for (const auto& entry : settings.meeting_stt_providers) {
    if (entry.id != provider_id) continue;
    // Trimmed before the slashes go, because a space after the last slash would hide it. A value
    // of slashes alone ends up empty and gives none.
    std::string_view base = text::trim(entry.base_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::nullopt;
    return std::string(base);
  }
  return std::nullopt;
}

// Reads until the end of the file is reported. The size from fstat only reserves memory, so a file
// that has grown since, or whose size is unknown, is still read in full.
Result<std::string> read_meeting_audio(const std::filesystem::path& path) {
  auto failed = [&](int err) {
    return std::unexpected(
        errno_error(err).context("Failed to read meeting audio file '{}'", path.string()));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string bytes;
  // Sized once: a recording's upload is tens of megabytes, grown by doubling it would be
  // copied over and over and held up to twice.
  if (struct stat st{}; ::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any byte arrived; it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::chrono::milliseconds estimated_audio_length(std::string_view audio) {
  using std::chrono::milliseconds;
  constexpr size_t kWavHeader = 44;
  if (audio.size() >= kWavHeader && audio.starts_with("RIFF") && audio.substr(8, 4) == "WAVE") {
    const auto* b = reinterpret_cast<const unsigned char*>(audio.data());
    // The byte rate is stored little-endian at offset 28, and is put together byte by byte so that
    // neither alignment nor the machine's byte order matters.
    const uint32_t byte_rate =
        uint32_t(b[28]) | uint32_t(b[29]) << 8 | uint32_t(b[30]) << 16 | uint32_t(b[31]) << 24;
    // 16 kHz mono 16-bit has a byte rate of 32000, so a file of 320044 bytes gives 10000 ms. A
    // rate of 0 falls through to the estimate below instead of dividing by it.
    if (byte_rate > 0) return milliseconds((audio.size() - kWavHeader) * 1000 / byte_rate);
  }
  constexpr size_t kCompressedBytesPerSecond = 16'000;
  // 160000 bytes count as 10000 ms.
  return milliseconds(audio.size() * 1000 / kCompressedBytesPerSecond);
}

Result<http::Response> send_cloud_request(http::Request request,
                                          std::chrono::milliseconds audio_length,
                                          const http::Timeouts& timeouts) {
  request.timeouts = timeouts;
  // A total limit set by the caller wins; the audio's length fills in only for a missing one.
  if (!request.timeouts.total) request.timeouts.total = http::speech_request_limit(audio_length);
  request.max_answer_bytes = http::kSpeechAnswerLimit;
  request.keep_answer_on_body_error = true;
  auto sent = http::send(request);
  if (!sent) {
    // The message is extended but the code is kept, so a caller can still tell failures apart by
    // it.
    return fail(Error(http::with_transport_advice(sent.error().message(), sent.error()),
                      sent.error().code()));
  }
  return sent;
}

std::string answer_text(const http::Response& response) {
  return http::quoted_error_body(response);
}

// `status` decides whether retry advice is added, while `shown` is just the text printed for it.
Error cloud_status_error(std::string_view service, int status, std::string_view shown,
                         std::string_view body) {
  return Error(http::with_retry_advice(
      fmt::format("{} transcription failed with status {}: {}", service, shown, body), status));
}

nlohmann::json cloud_metadata(std::string_view provider_id, std::string_view model,
                              const TranscriptionRequest& request) {
  nlohmann::json routing = nlohmann::json::object();
  // The key is present even without a preference, as null, so the shape of the metadata stays the
  // same.
  routing["preferred_provider"] =
      request.preferred_provider ? nlohmann::json(*request.preferred_provider) : nullptr;
  nlohmann::json m = nlohmann::json::object();
  m["provider"] = provider_id;
  m["model"] = model;
  m["routing"] = std::move(routing);
  return m;
}

int64_t seconds_to_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  // NaN compares false with both bounds below and would reach the cast, which is undefined for it.
  // As examples of the normal path, 0.0625 s is 62.5 ms and gives 63, and -0.0625 s gives -63.
  if (std::isnan(ms)) return 0;
  // 2^63 is exact as a double; every double at or above it is out of range.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

uint64_t seconds_to_unsigned_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negated comparison because NaN fails `ms > 0` and so lands here too; `ms <= 0`
  // would let it through.
  if (!(ms > 0)) return 0;  // negative, zero and NaN
  // The bound is 2^64, one above the largest uint64 and exact as a double.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

}  // namespace vellumio::stt
