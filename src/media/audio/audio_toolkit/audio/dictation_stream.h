// Streaming dictation: while a dictation records with the local engine, the speech the
// recorder forwards live is transcribed in pieces (at pauses, or every 12 s of speech) and the
// text so far goes to the recording overlay as "dictation:stream". At the end the whole text
// is returned, and the dictation may use it instead of transcribing the recording again.
//
// Threads: the worker runs on a thread of its own, started by the dictation action, which
// owns the stop queue's sender and the thread handle and gives the speech queue's sender to
// the recorder (`AudioRecordingManager::set_live_sink`). The recorder never waits for the
// worker: the speech queue is offered to without blocking.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::audio {

inline constexpr std::string_view kDictationStreamEvent = "dictation:stream";
// The only window the event goes to (every web view carrying this label).
inline constexpr std::string_view kRecordingOverlayWindow = "recording_overlay";
// Its payload: the committed text so far; the partial text (empty: the worker commits whole
// pieces only).
struct DictationStream {
  std::string committed;
  std::string partial;
};
VELLUMIO_WIRE_RECORD(DictationStream, committed, partial)

// How long one turn waits for speech; bounds how late a stop is seen while nobody speaks.
inline constexpr std::chrono::milliseconds kDictationStreamWait{50};
// A piece is committed once this much speech is pending (12 s at 16 kHz) ...
inline constexpr size_t kDictationStreamMaxPending = 192000;
// ... or after this long without new speech.
inline constexpr std::chrono::milliseconds kDictationStreamPause{300};

// One piece of speech (16 kHz mono) to text: the transcription manager's
// `transcribe_dictation`, shared with the rest of the program. Called on the worker's thread.
using DictationTranscriber = std::function<Result<std::string>(std::vector<float> samples)>;
// Sends `event` with a JSON payload to the windows labelled `label` only (the program:
// `App::emit_to_json`). Failures are the emitter's own business: the worker ignores them.
using WindowEmitter = std::function<void(std::string_view label, std::string_view event,
                                         std::string_view payload_json)>;

// The one message of the stop queue.
struct DictationStreamStop {};

// What the stream has produced so far.
struct DictationStreamText {
  std::vector<std::string> committed;  // the trimmed text of each piece, in order
  std::string partial;                 // the piece in progress: always empty (no partials)
};

// The commit step. Nothing when `pending` is empty; else `pending` is moved out (left empty)
// and transcribed. A failed transcription drops the piece (nothing emitted, nothing logged); a
// text that trims to nothing adds nothing. Otherwise the trimmed text joins `committed`,
// `partial` is emptied and {"committed": pieces joined by single spaces, "partial": ""} goes to
// the recording overlay.
void emit_dictation_stream(const DictationTranscriber& transcriber, const WindowEmitter& emit,
                           std::vector<float>& pending, DictationStreamText& text);

// The committed pieces joined by single spaces, then the trimmed partial text after one more
// space when there is one.
std::string dictation_stream_result(const DictationStreamText& text);

// The worker's two queues and its sense of time, so that tests can script them in virtual
// time; the program's form (below) reads the real queues and the steady clock.
class DictationStreamInput {
 public:
  struct Wait {
    enum class Kind { kSpeech, kTimedOut, kClosed } kind = Kind::kTimedOut;
    std::vector<float> samples;  // kSpeech only
  };
  virtual ~DictationStreamInput() = default;
  // Looks at the stop queue without waiting. A closed stop queue is not a stop.
  virtual bool stop_requested() = 0;
  // Waits up to `limit` for the next run of speech.
  virtual Wait wait_for_speech(std::chrono::milliseconds limit) = 0;
  virtual Clock::Monotonic now() = 0;
};

// The worker loop over `input`: runs until a stop message or the speech queue's closing, then
// commits what is pending (speech still queued is not read) and returns the final text.
std::string run_dictation_stream(DictationStreamInput& input,
                                 const DictationTranscriber& transcriber,
                                 const WindowEmitter& emit);

// The worker's body over the real queues (the speech queue is bounded, 64 items, made by the
// dictation action). Returns the final text, handed back through the thread's join.
std::string run_dictation_stream_worker(WindowEmitter emit, Receiver<DictationStreamStop> stop,
                                        Receiver<std::vector<float>> speech,
                                        DictationTranscriber transcriber);

}  // namespace vellumio::audio
