// Cloud uploads kept within what the services accept: the audio is prepared (converted to a
// small 16 kHz mono 16-bit WAV when needed) and, when still larger than 20 MiB, cut into
// chunks of 270 s that are transcribed one after another and merged on one time line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "stt/provider.h"

namespace vellumio::stt {

inline constexpr uint64_t kUploadChunkThresholdBytes =
    20971520;  // a file of exactly this goes whole
inline constexpr double kMaxChunkSeconds = 270.0;

// Runs `provider` on the prepared audio of `request`, whole or chunk by chunk. The request is
// not changed; the provider receives copies. Every file this call writes (the converted copy,
// the chunks) is deleted before it returns, and no other file is. Blocks the calling thread.
Result<SttTranscript> transcribe_chunked_upload(const SttProvider& provider,
                                                const TranscriptionRequest& request);

// Cuts `wav` into files of 270 s "<stem>_chunk_0000.wav", ... beside it, each in the source's
// own format. Returns no file when fewer than two chunks would result (the file goes whole).
// On failure the chunks already written are deleted.
Result<std::vector<std::filesystem::path>> split_wav_into_chunks(const std::filesystem::path& wav);

// Deletes the listed files whose name contains "_chunk_"; a failure is logged and the next
// file handled.
void remove_chunk_files(const std::vector<std::filesystem::path>& paths);

}  // namespace vellumio::stt
