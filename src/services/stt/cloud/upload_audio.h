// Audio made ready for a cloud upload: any supported WAV read as 16 kHz mono samples, and a
// recording converted to a small 16 kHz mono 16-bit WAV in a temporary file when it is not
// that already.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/wav_stream.h"
#include "util/error.h"

namespace vellumio::stt {

struct WavSamples16k {
  std::vector<float> samples;  // mono, 16,000 Hz
  double duration_seconds = 0.0;
  uint32_t sample_rate = 16000;
};

// Every sample of a WAV file (integer PCM of 1 to 32 bits or 32-bit float, any channel count)
// as 16 kHz mono floats: channels averaged frame by frame, then resampled. A file whose header
// announces an empty data chunk while more bytes follow (a recording cut short by a crash)
// has its header repaired first; no other file is written to. Errors name the path.
Result<WavSamples16k> read_wav_samples(const std::filesystem::path& path);

// read_wav_samples without holding the file: the same samples handed to `sink` in blocks as
// they are made, the file read piece by piece. Returns how many were handed over; the errors
// are read_wav_samples', raised before any sample when the header is at fault and otherwise
// when reading fails (after the samples made so far).
Result<uint64_t> stream_wav_samples(const std::filesystem::path& path,
                                    const std::function<void(std::span<const float>)>& sink);

// What is uploaded: the source itself, or a converted temporary file the caller deletes.
struct PreparedUpload {
  std::filesystem::path path;
  bool temporary = false;
};

// The source when it is already at most 16 kHz, mono, integer PCM of at most 16 bits;
// otherwise a 16 kHz mono 16-bit copy "vellumio-upload-<stem>-<pid>.wav" in the temporary
// folder. A conversion that fails logs a warning, leaves nothing behind and sends the source.
PreparedUpload prepare_upload_audio(const std::filesystem::path& source);

// prepare_upload_audio of a file begun before it is asked for, on a thread of its own. While
// the handle lives, prepare_upload_audio of the same path takes that result (waiting for it
// when it is not done yet) instead of converting the file again, once: only when the file is
// still the one that was read (same device, inode, size and modification time before and
// after the conversion), otherwise it converts afresh. The answer is the same either way;
// only the time it is made changes. The handle's end waits for the conversion and removes a
// converted file nobody took. Not copyable; a default handle holds nothing.
class UploadAhead {
 public:
  UploadAhead() = default;
  static UploadAhead start(const std::filesystem::path& source);
  UploadAhead(UploadAhead&&) noexcept = default;
  UploadAhead& operator=(UploadAhead&&) noexcept;
  ~UploadAhead();

  struct State;

 private:
  void release();
  std::shared_ptr<State> state_;
};

// The file's size, none when it cannot be read.
std::optional<uint64_t> file_size_of(const std::filesystem::path& path);

// The name stem used for temporary files: the file name without its last extension (a name
// whose only "." leads stays whole), "audio" when there is none.
std::string upload_file_stem(const std::filesystem::path& path);

// Creates "<dir>/<base>.wav", or "<base>-1.wav", "<base>-2.wav", ... when a name is taken,
// exclusively and readable only by the user, so two runs never share a file and a planted
// link is never written through.
Result<std::pair<std::filesystem::path, audio::WavStreamWriter>> create_unique_wav(
    const std::filesystem::path& dir, std::string_view base, const audio::WavStreamFormat& format);

}  // namespace vellumio::stt
