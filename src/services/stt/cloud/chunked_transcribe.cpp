/*
 * Turns one recording into one transcript, sending it to the speech service whole or in pieces.
 * The audio is prepared first, and the size of the prepared file, not of the original, decides
 * whether it is cut. Pieces are written beside the prepared file, transcribed in order, moved to
 * their place on the recording's time line and merged. A piece that fails is skipped, so the
 * merged run fails as a whole only when no piece succeeds. The pieces are deleted first, the
 * temporary prepared copy last.
 */
#include "stt/cloud/chunked_transcribe.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "stt/cloud/upload_audio.h"
#include "util/log.h"

namespace vellumio::stt {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kMebibyte = 1048576;

// Compares against the maximum minus `b`, because `a + b` would already have wrapped before it
// could be tested. A word time near the top of the range therefore sticks there instead of jumping
// back to the start.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Seconds of audio in the prepared file, for progress; `chunks` × 270 when unknown.
uint32_t total_seconds(const fs::path& wav, size_t chunks) {
  double t = double(chunks) * kMaxChunkSeconds;
  if (Result<audio::WavHeaderInfo> h = audio::read_wav_header(wav); h && h->sample_rate != 0) {
    // The sample count covers all channels, so it is divided by them before the rate: 960000
    // samples of stereo at 16000 Hz are 30 s. A header with 0 channels counts as 1, which avoids a
    // division by zero.
    t = double(h->sample_count()) / double(std::max<uint16_t>(h->channels, 1)) /
        double(h->sample_rate);
  }
  // Clamped before the cast, since converting a double outside the range of uint32 is undefined.
  return uint32_t(std::clamp(std::round(t), 0.0, 4294967295.0));
}

// Seconds of audio in one chunk (samples ÷ rate); 270 when its header cannot be read. The
// last chunk is usually shorter, and a service that answers with text alone spans it over the
// length it was told.
double chunk_seconds(const fs::path& chunk) {
  Result<audio::WavHeaderInfo> h = audio::read_wav_header(chunk);
  if (!h || h->sample_rate == 0) return kMaxChunkSeconds;
  return double(h->sample_count()) / double(std::max<uint16_t>(h->channels, 1)) /
         double(h->sample_rate);
}

// Expects the chunks in the order they were cut, as the index alone gives a chunk its time.
// Deletes them all before returning either a transcript or a failure.
Result<SttTranscript> transcribe_chunks(const SttProvider& provider,
                                        const TranscriptionRequest& prepared,
                                        const std::vector<fs::path>& chunks) {
  const size_t n = chunks.size();
  log::info("Split into {} chunks for session '{}'", n, prepared.session_id);
  const uint32_t total = total_seconds(prepared.audio_path, n);
  const ProgressFn* progress = prepared.progress.get();
  if (progress) (*progress)(0, total);

  std::optional<std::string> provider_id;
  std::vector<SttSegment> merged;
  double done_seconds = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Each chunk but the last is full, so the third one (i = 2) starts at 540000 ms. A failed
    // chunk leaves a gap and does not move the later ones.
    const int64_t offset_ms = int64_t(i) * int64_t(kMaxChunkSeconds) * 1000;
    TranscriptionRequest chunk = prepared;
    chunk.audio_path = chunks[i];
    chunk.duration_seconds = chunk_seconds(chunks[i]);
    // Progress is reported here against the whole recording; a provider reporting on its own chunk
    // would mix two scales. Only the copy is reset, `prepared` keeps the function that `progress`
    // points to.
    chunk.progress.reset();
    log::info("Transcribing chunk {}/{} (offset {}s)", i + 1, n, offset_ms / 1000);
    Result<SttTranscript> r = provider.transcribe(chunk);
    if (r) {
      // Also marks that a chunk succeeded, even one without segments. The last success names the
      // provider.
      provider_id = r->provider;
      for (SttSegment& s : r->segments) {
        s.start_ms += offset_ms;
        s.end_ms += offset_ms;
        if (s.words) {
          for (auto& w : *s.words) {
            w.start_ms = saturating_add(w.start_ms, uint64_t(offset_ms));
            w.end_ms = saturating_add(w.end_ms, uint64_t(offset_ms));
          }
        }
        merged.push_back(std::move(s));
      }
    } else {
      log::error("Chunk {}/{} transcription failed: {}", i + 1, n, r.error().message());
    }
    // Counted for failed chunks too, so that progress still reaches the end.
    done_seconds += *chunk.duration_seconds;
    if (progress) {
      // A chunk with an unreadable header counts as 270 s, which could carry the sum past the
      // total.
      const double done = std::round(done_seconds);
      (*progress)(uint32_t(std::min(done, double(total))), total);
    }
  }
  remove_chunk_files(chunks);
  if (!provider_id) return fail("All {} chunks failed to transcribe", n);

  SttTranscript out;
  out.provider = *provider_id;
  out.segments = std::move(merged);
  nlohmann::json chunked = nlohmann::json::object();
  // Counts the failed chunks as well. Metadata the provider gave for single chunks is not carried
  // over.
  chunked["total_chunks"] = n;
  chunked["max_chunk_seconds"] = kMaxChunkSeconds;
  nlohmann::json metadata = nlohmann::json::object();
  metadata["chunked_transcription"] = std::move(chunked);
  out.provider_metadata = std::make_shared<const nlohmann::json>(std::move(metadata));
  return out;
}

}  // namespace

void remove_chunk_files(const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    // The mark is the one split_wav_into_chunks puts in its names; a path without it is left on
    // disk.
    if (p.filename().string().find("_chunk_") == std::string::npos) continue;
    std::error_code ec;
    // A file that is already gone gives false without an error code, so it causes no warning.
    if (!fs::remove(p, ec) && ec) {
      log::warn("Failed to clean up chunk file {}: {}", p.string(), ec.message());
    }
  }
}

Result<std::vector<fs::path>> split_wav_into_chunks(const fs::path& wav) {
  Result<audio::WavSampleReader> reader = audio::WavSampleReader::open(wav);
  if (!reader) return fail("Failed to open WAV for chunking: {}", reader.error().message());
  const audio::WavHeaderInfo h = reader->header();
  // Samples of all channels: 16000 Hz mono gives 4320000. Multiplying by the channels after
  // rounding down keeps a cut between whole frames.
  const uint64_t per_chunk =
      uint64_t(std::floor(double(h.sample_rate) * kMaxChunkSeconds)) * h.channels;
  // A rate of 0 would make chunks of nothing: such a file goes whole.
  if (per_chunk == 0) return std::vector<fs::path>{};
  // Rounded up: 4320000 mono samples at 16000 Hz make one chunk, 4320001 make two. The decision
  // falls before any file is written.
  const uint64_t expected = (h.sample_count() + per_chunk - 1) / per_chunk;
  if (expected < 2) return std::vector<fs::path>{};

  const audio::WavStreamFormat format{h.is_float, h.channels, h.sample_rate, h.bits_per_sample,
                                      uint16_t(h.container_bytes())};
  fs::path dir = wav.parent_path();
  if (dir.empty()) dir = ".";
  const std::string stem = upload_file_stem(wav);

  std::vector<fs::path> chunks;
  std::optional<audio::WavStreamWriter> open;
  uint64_t in_chunk = 0;
  // A lambda, so that each failure inside leads to the one cleanup below.
  Status result = [&]() -> Status {
    uint8_t sample[4];
    for (;;) {
      Result<bool> more = reader->next_raw(sample);
      if (!more) {
        return fail("Failed to read WAV sample during chunking: {}", more.error().message());
      }
      if (!*more) break;
      // Opened at the first sample that needs it, so audio ending exactly on a chunk border leaves
      // no empty file behind.
      if (!open) {
        const std::string base = fmt::format("{}_chunk_{:04}", stem, chunks.size());
        auto created = create_unique_wav(dir, base, format);
        if (!created) {
          return fail("Failed to create chunk file: {}", created.error().message());
        }
        // Listed before a sample is written, so the cleanup also finds a half-written chunk.
        chunks.push_back(created->first);
        open.emplace(std::move(created->second));
        in_chunk = 0;
      }
      if (Status st = open->write_raw(sample); !st) {
        return fail("Failed to write sample to chunk: {}", st.error().message());
      }
      if (++in_chunk == per_chunk) {
        // The writer is released before the status is looked at, so the next sample opens a new
        // chunk and a failure leaves none open.
        Status st = open->finish();
        open.reset();
        if (!st) return fail("Failed to finalize chunk WAV: {}", st.error().message());
      }
    }
    if (open) {
      Status st = open->finish();
      open.reset();
      if (!st) return fail("Failed to finalize final chunk WAV: {}", st.error().message());
    }
    return {};
  }();
  if (!result) {
    // A writer left by a failed read or write goes before its file is deleted.
    open.reset();
    remove_chunk_files(chunks);
    return std::unexpected(std::move(result.error()));
  }
  // The header may announce more samples than the file yields; a single chunk is then dropped and
  // the file goes whole.
  if (chunks.size() < 2) {
    remove_chunk_files(chunks);
    chunks.clear();
  }
  return chunks;
}

Result<SttTranscript> transcribe_chunked_upload(const SttProvider& provider,
                                                const TranscriptionRequest& request) {
  const PreparedUpload prepared = prepare_upload_audio(request.audio_path);
  TranscriptionRequest upload = request;
  upload.audio_path = prepared.path;

  Result<SttTranscript> result = [&]() -> Result<SttTranscript> {
    const std::optional<uint64_t> size = file_size_of(prepared.path);
    // A file whose size cannot be read is sent whole too.
    if (!size || *size <= kUploadChunkThresholdBytes) return provider.transcribe(upload);
    log::info("Audio file is {} MB — splitting into chunks for cloud transcription",
              *size / kMebibyte);
    // A failed split returns from the lambda only, so the temporary copy is still deleted below.
    std::vector<fs::path> chunks = VL_TRY(split_wav_into_chunks(prepared.path));
    if (chunks.size() < 2) return provider.transcribe(upload);
    return transcribe_chunks(provider, upload, chunks);
  }();

  if (prepared.temporary) {
    std::error_code ec;
    fs::remove(prepared.path, ec);
  }
  return result;
}

}  // namespace vellumio::stt
