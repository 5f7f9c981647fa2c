// Small builders shared by the speaker-attribution tests: stems written as float WAV files,
// transcript lines and diarized turns.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stt/diarization/records.h"
#include "util/wav.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt::testing {

// Mono 32-bit float at `rate`.
inline void write_float_wav(const std::filesystem::path& p, uint32_t rate,
                            std::span<const float> samples) {
  // ASSERT_ macros return from this helper alone, so after a failure the calling test runs on with
  // a missing or partial file and the failure already recorded.
  auto w = wav::WavWriter::create(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(wav::stem_spec(rate), wav::WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(samples));
  ASSERT_TRUE(w->finish());
}

// The text follows from the id: "a" gives "line a". It is built from s.id because id has been
// moved from by then.
inline vault::markdown::TranscriptSegment text_line(std::string id, int64_t start, int64_t end,
                                                    std::optional<std::string> speaker = {},
                                                    std::optional<int64_t> channel = {}) {
  vault::markdown::TranscriptSegment s;
  s.id = std::move(id);
  s.session_id = "sess";
  s.text = "line " + s.id;
  s.start_time_ms = start;
  s.end_time_ms = end;
  s.speaker = std::move(speaker);
  s.channel = channel;
  return s;
}

// Only the label and the times are set; the other fields keep their defaults.
inline EmbeddedSegment labelled_turn(std::string speaker, uint64_t start, uint64_t end) {
  EmbeddedSegment t;
  t.speaker = std::move(speaker);
  t.start_ms = start;
  t.end_ms = end;
  return t;
}

// A line without a speaker reads as "-", so one comparison of the whole vector also checks which
// lines stayed unlabelled.
inline std::vector<std::string> speakers_of(
    const std::vector<vault::markdown::TranscriptSegment>& t) {
  std::vector<std::string> out;
  for (const auto& s : t) out.push_back(s.speaker.value_or("-"));
  return out;
}

}  // namespace vellumio::stt::testing
