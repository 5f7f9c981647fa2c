// The transcript of a captured audio or video file: the file decoded to 16 kHz mono, handed to
// the speech-to-text router as one batch request through a temporary float WAV, and the
// recognised segments turned into timestamped markdown paragraphs for the note. Captures get
// plain text only: no speakers, no session row, no transcript file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vellumio::stt {
class SttRouter;
}

namespace vellumio::capture {

inline constexpr uint32_t kCaptureSttSampleRate = 16000;
// A paragraph takes every segment that starts at most this long after its first one.
inline constexpr uint64_t kCaptureParagraphSpanMs = 45'000;

// Owns a temporary media file from its creation on: removes it when dropped, whatever way the
// capture ends (a failure to remove is ignored), unless released.
class TempMediaFile {
 public:
  TempMediaFile() = default;
  explicit TempMediaFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempMediaFile(TempMediaFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempMediaFile& operator=(TempMediaFile&& other) noexcept;
  TempMediaFile(const TempMediaFile&) = delete;
  TempMediaFile& operator=(const TempMediaFile&) = delete;
  ~TempMediaFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  void remove();
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Every "-", "_" and "." of `name` replaced by a space.
std::string spaced_name(std::string_view name);
// The display name of a captured media file: the spaced stem of its file name (the name up to
// its last "."; the whole name when its only "." leads), or `file_path` as given when there is
// no stem, it is not UTF-8 or nothing is left.
std::string file_display_name(std::string_view file_path);

struct CaptureSegment {
  std::string text;       // trimmed, never empty
  uint64_t start_ms = 0;  // from the start of the file; a negative start counts as 0
  bool operator==(const CaptureSegment&) const = default;
};

struct CaptureTranscription {
  std::vector<CaptureSegment> segments;  // in the provider's order
  double duration_secs = 0;              // decoded samples / 16,000
};

// The temporary file handed to the router: "vellumio-capture-stt-<uuid>.wav" in `dir`.
std::filesystem::path capture_stt_wav_path(const std::filesystem::path& dir);

// Writes `samples` as a new WAV (1 channel, 16,000 Hz, 32-bit float) at `path`. The file is
// removed again when any step fails. Errors: the WAV writer's.
Status write_capture_stt_wav(const std::filesystem::path& path, std::span<const float> samples);

// The segments a capture keeps from a provider's transcript: blank texts dropped, the rest
// trimmed, negative starts raised to 0, order kept.
struct RawSegment {
  std::string_view text;
  int64_t start_ms = 0;
};
std::vector<CaptureSegment> keep_capture_segments(std::span<const RawSegment> segments);

// Decodes `path` (decode_audio_to_pcm), writes the temporary WAV into the system's temporary
// folder and routes it as session "capture:<capture_id>", kind recorded_import, policy manual,
// the preferred provider and language as given, duration samples / 16,000. The WAV is removed
// before the result is looked at, and on every failure path. Blocking: run it on the pool.
// Errors: the decoder's, the WAV writer's, the router's or provider's, unchanged.
Result<CaptureTranscription> transcribe_capture_audio(const std::filesystem::path& path,
                                                      std::string_view capture_id,
                                                      const std::optional<std::string>& provider,
                                                      const std::optional<std::string>& language,
                                                      const stt::SttRouter& router);

// "mm:ss" below one hour, "hh:mm:ss" from there on, each part at least two digits.
std::string capture_timestamp(uint64_t start_ms);

// Paragraphs of at most 45 s, each "**[<timestamp>]** — <text>\n\n", trailing white space of
// the whole removed. REQUIRES: `segments` not empty (callers write their own text otherwise).
std::string format_capture_transcript(std::span<const CaptureSegment> segments);

}  // namespace vellumio::capture
