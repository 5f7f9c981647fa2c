/*
 * Cuts a long buffer into consecutive chunks, preferring to cut at a pause. vad_chunk_audio flags
 * each whole frame as speech or not, chunk_by_speech_frames walks the buffer with those flags, and
 * make_chunk copies each piece and notes where speech lies in it. The chunks neither overlap nor
 * leave gaps, so their samples in order give the input back.
 */
#include "managers/transcription/vad_chunker.h"

#include <algorithm>
#include <optional>

#include "platform/resource_dir.h"
#include "speech/vad.h"

namespace vellumio::managers {

namespace {

constexpr float kSampleRate = 16000.0f;
// Must match kVadFrameSamples at kSampleRate, 0.03 × 16000 = 480 samples, or the speech times
// drift from the audio.
constexpr float kFrameSeconds = 0.03f;

VadChunk make_chunk(std::span<const float> samples, size_t start, size_t end,
                    const std::vector<bool>& speech) {
  VadChunk chunk;
  chunk.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(start),
                       samples.begin() + static_cast<std::ptrdiff_t>(end));
  const float duration = static_cast<float>(end - start) / kSampleRate;
  const size_t first = start / kVadFrameSamples;
  const size_t last = std::min(speech.size(), (end + kVadFrameSamples - 1) / kVadFrameSamples);
  std::optional<size_t> first_speech;
  size_t last_speech = 0;
  for (size_t f = first; f < last; ++f) {
    if (!speech[f]) continue;
    if (!first_speech) first_speech = f;
    last_speech = f;
  }
  if (!first_speech) {
    chunk.speech_end = duration;
    return chunk;
  }
  chunk.has_speech = true;
  // Times count from the chunk's own start: with first at 100 and speech in frames 103 to 109,
  // they are 3 × 0.03 = 0.09 s and 10 × 0.03 = 0.30 s.
  chunk.speech_start = std::max(0.0f, static_cast<float>(*first_speech - first) * kFrameSeconds);
  chunk.speech_end =
      std::min(duration, static_cast<float>(last_speech + 1 - first) * kFrameSeconds);
  return chunk;
}

}  // namespace

std::vector<bool> classify_speech_frames(std::span<const float> samples,
                                         speech::VoiceActivityDetector& detector) {
  std::vector<bool> speech(samples.size() / kVadFrameSamples);
  for (size_t f = 0; f < speech.size(); ++f) {
    auto voiced = detector.is_voice(samples.subspan(f * kVadFrameSamples, kVadFrameSamples));
    // A frame the detector cannot judge is kept as speech: a cut there could split a word.
    speech[f] = !voiced || *voiced;
  }
  return speech;
}

std::vector<VadChunk> chunk_by_speech_frames(std::span<const float> samples,
                                             const std::vector<bool>& speech) {
  std::vector<VadChunk> chunks;
  size_t start = 0;
  while (true) {
    // An empty buffer also ends here, giving one empty chunk.
    if (samples.size() - start <= kVadChunkSamples) {
      chunks.push_back(make_chunk(samples, start, samples.size(), speech));
      break;
    }
    size_t end = start + kVadChunkSamples;
    const size_t search_from = (start + kVadChunkSamples - kVadCutSearchSamples) / kVadFrameSamples;
    // Looks backwards for the latest silent frame and cuts at its start. With 100-sample frames,
    // 1,000-sample chunks and a 300-sample search from 0, frames 9, 8 and 7 are tried, and silence
    // in 8 cuts at 800. Without silence the full length stands.
    for (size_t f = (start + kVadChunkSamples) / kVadFrameSamples; f-- > search_from;) {
      if (f < speech.size() && !speech[f]) {
        end = f * kVadFrameSamples;
        break;
      }
    }
    chunks.push_back(make_chunk(samples, start, end, speech));
    start = end;
  }
  return chunks;
}

Result<std::vector<VadChunk>> vad_chunk_audio(std::span<const float> samples) {
  auto model = platform::resource_path("models/silero_vad_v4.onnx");
  if (!model) return fail("Failed to resolve VAD model path: {}", model.error().message());
  auto detector = speech::SileroVad::create(*model, kVadThreshold);
  if (!detector) return fail("Failed to create Silero VAD: {}", detector.error().message());
  return chunk_by_speech_frames(samples, classify_speech_frames(samples, **detector));
}

}  // namespace vellumio::managers
