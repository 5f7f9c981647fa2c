/*
 * Turns a media file into timestamped text. The file is decoded to samples, the samples go into a
 * temporary WAV that the speech-to-text router reads, and the answer's segments are cleaned before
 * they are returned. Formatting them into paragraphs is a separate step on that cleaned list. The
 * temporary WAV has one owner at a time, which deletes it unless it is released.
 */
#include "capture/media.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "audio/audio_decode.h"
#include "capture/document/document.h"
#include "db/session.h"
#include "stt/provider.h"
#include "stt/router.h"
#include "util/crypto.h"
#include "util/text.h"
#include "util/wav.h"

namespace vellumio::capture {

namespace fs = std::filesystem;

TempMediaFile& TempMediaFile::operator=(TempMediaFile&& other) noexcept {
  if (this != &other) {
    // The file already held is deleted first, since overwriting its path would leave it without an
    // owner. Emptying the other object's path then keeps two destructors from deleting the same
    // file.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempMediaFile::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);  // a file that cannot be removed is left; nothing else to do
  // Cleared even when the removal failed, so a later call, the destructor's included, does
  // nothing.
  path_.clear();
}

std::string spaced_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '-' || c == '_' || c == '.') c = ' ';
  return out;
}

std::string file_display_name(std::string_view file_path) {
  std::optional<std::string> stem = stem_as_written(fs::path(file_path));
  if (!stem || !text::is_valid_utf8(*stem)) return std::string(file_path);
  // Dots inside the stem become spaces too: "talk.v2_final.mp3" gives "talk v2 final".
  std::string spaced = spaced_name(*stem);
  return spaced.empty() ? std::string(file_path) : spaced;
}

fs::path capture_stt_wav_path(const fs::path& dir) {
  return dir / fmt::format("vellumio-capture-stt-{}.wav", crypto::uuid_v4());
}

Status write_capture_stt_wav(const fs::path& path, std::span<const float> samples) {
  // The name is taken exclusively: when that fails, the file there is not ours to remove.
  auto writer = VL_TRY(wav::WavWriter::create_new(path));
  TempMediaFile guard(path);
  VL_TRY(writer.begin(wav::WavSpec{1, kCaptureSttSampleRate, 32, wav::SampleEncoding::kFloat},
                      wav::WavHeader::kPlain));
  VL_TRY(writer.write_f32(samples));
  VL_TRY(writer.finish());
  // Every step succeeded, so the file passes to the caller, who must delete it.
  guard.release();
  return {};
}

std::vector<CaptureSegment> keep_capture_segments(std::span<const RawSegment> segments) {
  std::vector<CaptureSegment> kept;
  for (const RawSegment& s : segments) {
    std::string_view text = text::trim(s.text);
    if (text.empty()) continue;
    // The sign is tested before the cast, because -1 as an unsigned number would become an
    // enormous start time.
    kept.push_back({std::string(text), s.start_ms < 0 ? 0 : static_cast<uint64_t>(s.start_ms)});
  }
  return kept;
}

Result<CaptureTranscription> transcribe_capture_audio(const fs::path& path,
                                                      std::string_view capture_id,
                                                      const std::optional<std::string>& provider,
                                                      const std::optional<std::string>& language,
                                                      const stt::SttRouter& router) {
  std::vector<float> samples = VL_TRY(audio::decode_audio_to_pcm(path));
  // The signal is mono, so one sample is one moment: 48,000 samples make 3.0 seconds.
  const double duration = static_cast<double>(samples.size()) / kCaptureSttSampleRate;

  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail(Error(ec.message(), ec));
  const fs::path wav = capture_stt_wav_path(tmp);
  VL_TRY(write_capture_stt_wav(wav, samples));
  TempMediaFile guard(wav);
  samples = {};  // the provider reads the file; the signal need not stay in memory meanwhile

  stt::TranscriptionRequest request;
  request.audio_path = wav;
  request.session_id = fmt::format("capture:{}", capture_id);
  request.session_kind = db::SessionKind::kRecordedImport;
  request.capture_mode = db::CaptureMode::kImportedAudio;
  request.provider_policy = db::ProviderPolicy::kManual;
  request.preferred_provider = provider;
  request.language = language;
  request.duration_seconds = duration;
  auto transcript = router.route(request);
  guard.remove();
  if (!transcript) return fail(std::move(transcript.error()));

  // These entries only view the transcript's texts, so the transcript has to stay alive until
  // keep_capture_segments has copied them.
  std::vector<RawSegment> raw;
  raw.reserve(transcript->segments.size());
  for (const auto& s : transcript->segments) raw.push_back({s.text, s.start_ms});
  return CaptureTranscription{keep_capture_segments(raw), duration};
}

std::string capture_timestamp(uint64_t start_ms) {
  const uint64_t secs = start_ms / 1000;
  // Fractions of a second are cut, not rounded: 3,599,999 ms gives "59:59" and 3,600,000 ms gives
  // "01:00:00".
  if (start_ms < 3'600'000) return fmt::format("{:02}:{:02}", start_ms / 60'000, secs % 60);
  return fmt::format("{:02}:{:02}:{:02}", start_ms / 3'600'000, (secs % 3600) / 60, secs % 60);
}

std::string format_capture_transcript(std::span<const CaptureSegment> segments) {
  std::string out;
  if (segments.empty()) return out;
  auto write = [&out](uint64_t start, std::string_view text) {
    out += fmt::format("**[{}]** \u2014 {}\n\n", capture_timestamp(start), text::trim(text));
  };
  uint64_t start = segments.front().start_ms;
  std::string paragraph = segments.front().text;
  for (const CaptureSegment& s : segments.subspan(1)) {
    // Starts are unsigned: a segment before the paragraph's first counts as 0 ms after it.
    const uint64_t after = s.start_ms > start ? s.start_ms - start : 0;
    // The span runs from the paragraph's first segment, not from the previous one. Starts of 0,
    // 30,000, 45,000 and 46,000 ms give one paragraph of three segments and a second one stamped
    // "00:46".
    if (after <= kCaptureParagraphSpanMs) {
      paragraph += ' ';
      paragraph += s.text;
    } else {
      write(start, paragraph);
      start = s.start_ms;
      paragraph = s.text;
    }
  }
  // The loop writes a paragraph only when the next one begins, so the last is still pending here.
  write(start, paragraph);
  out.resize(text::trim_end(out).size());
  return out;
}

}  // namespace vellumio::capture
