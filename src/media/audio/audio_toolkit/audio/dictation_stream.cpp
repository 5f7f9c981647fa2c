/*
 * Transcribes live speech piece by piece on the worker's thread. `run_dictation_stream` gathers
 * runs of samples in `pending` and hands them to `emit_dictation_stream` at a pause, at the size
 * limit and once more at the end. Each commit extends the text and sends all of it to the overlay.
 * The loop sees queues and clock only through `DictationStreamInput`, which `ChannelInput`
 * implements over the real ones.
 */
#include "audio/audio_toolkit/audio/dictation_stream.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::audio {

namespace {

std::string join_committed(const std::vector<std::string>& committed) {
  std::string out;
  for (const auto& piece : committed) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

class ChannelInput final : public DictationStreamInput {
 public:
  ChannelInput(Receiver<DictationStreamStop>& stop, Receiver<std::vector<float>>& speech)
      : stop_(stop), speech_(speech) {}

  // Takes the message out of the queue, so one stop is reported once; the loop leaves on the
  // first.
  bool stop_requested() override { return stop_.try_recv().has_value(); }

  Wait wait_for_speech(std::chrono::milliseconds limit) override {
    if (auto samples = speech_.recv_for(limit)) return {Wait::Kind::kSpeech, std::move(*samples)};
    // Nothing came: either the wait ran out or the queue is empty with every sender gone. A
    // last run sent just before its sender went is still read.
    if (speech_.senders_gone()) {
      if (auto samples = speech_.try_recv()) return {Wait::Kind::kSpeech, std::move(*samples)};
      return {Wait::Kind::kClosed, {}};
    }
    return {Wait::Kind::kTimedOut, {}};
  }

  Clock::Monotonic now() override { return SystemClock::instance().monotonic_now(); }

 private:
  // Both receivers are borrowed from `run_dictation_stream_worker`, whose parameters outlive this
  // object.
  Receiver<DictationStreamStop>& stop_;
  Receiver<std::vector<float>>& speech_;
};

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DictationStream);

void emit_dictation_stream(const DictationTranscriber& transcriber, const WindowEmitter& emit,
                           std::vector<float>& pending, DictationStreamText& text) {
  if (pending.empty()) return;
  // Empties `pending` before transcribing, so a failed piece is not tried again and the next one
  // starts fresh.
  std::vector<float> piece = std::exchange(pending, {});
  auto transcribed = transcriber(std::move(piece));
  // The recording still holds this audio; only the streamed text lacks it.
  if (!transcribed) return;
  const std::string_view trimmed = text::trim(*transcribed);
  if (trimmed.empty()) return;
  // `trimmed` is only a view into `transcribed`, so a string of its own is stored.
  text.committed.emplace_back(trimmed);
  text.partial.clear();

  const DictationStream payload{join_committed(text.committed), ""};
  // An empty emitter is skipped, as calling it would throw. The `replace` handler turns invalid
  // UTF-8 in the text into replacement characters, where the default would throw.
  if (emit)
    emit(kRecordingOverlayWindow, kDictationStreamEvent,
         wire::to_ordered_json(payload).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace));
}

std::string dictation_stream_result(const DictationStreamText& text) {
  std::string out = join_committed(text.committed);
  const std::string_view partial = text::trim(text.partial);
  if (!partial.empty()) {
    if (!out.empty()) out += ' ';
    out += partial;
  }
  return out;
}

std::string run_dictation_stream(DictationStreamInput& input,
                                 const DictationTranscriber& transcriber,
                                 const WindowEmitter& emit) {
  DictationStreamText text;
  std::vector<float> pending;
  Clock::Monotonic last_audio = input.now();
  for (;;) {
    // Checked once per turn, so a stop may wait for one speech wait and for a transcription in
    // progress, which runs on this same thread.
    if (input.stop_requested()) break;
    auto wait = input.wait_for_speech(kDictationStreamWait);
    if (wait.kind == DictationStreamInput::Wait::Kind::kClosed) break;
    if (wait.kind == DictationStreamInput::Wait::Kind::kSpeech) {
      pending.insert(pending.end(), wait.samples.begin(), wait.samples.end());
      last_audio = input.now();
      // Tested after the whole run is appended, so a piece can exceed the limit: 191000 pending
      // plus a run of 1600 goes out as 192600 samples.
      if (pending.size() >= kDictationStreamMaxPending)
        emit_dictation_stream(transcriber, emit, pending, text);
    } else if (!pending.empty() && input.now() - last_audio >= kDictationStreamPause) {
      // Reached only when a wait timed out. With waits of 50 ms, a pause of 300 ms is noticed
      // after about six of them.
      emit_dictation_stream(transcriber, emit, pending, text);
    }
  }
  // Both a stop and a closed queue end up here; with nothing pending the call does nothing.
  emit_dictation_stream(transcriber, emit, pending, text);
  return dictation_stream_result(text);
}

std::string run_dictation_stream_worker(WindowEmitter emit, Receiver<DictationStreamStop> stop,
                                        Receiver<std::vector<float>> speech,
                                        DictationTranscriber transcriber) {
  ChannelInput input(stop, speech);
  return run_dictation_stream(input, transcriber, emit);
}

}  // namespace vellumio::audio
