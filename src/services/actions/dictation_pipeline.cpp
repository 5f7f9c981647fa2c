/*
 * Carries one dictation from the end of its recording to delivery at the cursor or in the
 * quick-ask panel. run() does this on one thread in fixed order: samples, speech-to-text, script
 * conversion, an action or a template rewrite, saves, delivery. The transcript stays as recognised
 * while a second text, the working one, takes each change, and the saves compare the two. The
 * services are optional callbacks, tested before use, so a missing one skips its step or gives a
 * default. Two guards report to the coordinator and the panel when the pipeline is destroyed,
 * whichever way run() ended.
 */
#include "actions/dictation_pipeline.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "actions/dictation_stt.h"
#include "actions/routing/polish.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/worker_pool.h"

namespace vellumio::actions {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::actions"};
constexpr log::Target kAdapterTarget{"vellumio_app_lib::llm::dictation_adapter"};

int64_t elapsed_ms(Clock::Monotonic from, Clock::Monotonic to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

int64_t dictation_audio_secs(uint64_t sample_count) {
  // Adding half a second of samples before the division rounds to the nearest second: 1.4 seconds
  // of audio gives 1, and 1.5 gives 2.
  return static_cast<int64_t>((sample_count + kDictationSampleRate / 2) / kDictationSampleRate);
}

std::string_view dictation_length_bucket(std::string_view text) {
  size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as one
  // character. Forty characters are still "xs", forty-one are "s".
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;  // lead bytes only
  if (chars <= 40) return "xs";
  if (chars <= 160) return "s";
  if (chars <= 600) return "m";
  if (chars <= 2000) return "l";
  return "xl";
}

int64_t dictation_duration_secs(int64_t now_ms, int64_t started_at_ms) {
  // An unset start, or a wall clock that was set back during the dictation, gives 0 rather than a
  // huge or negative length. Part seconds are cut off: 2999 ms is 2.
  if (started_at_ms <= 0 || now_ms <= started_at_ms) return 0;
  return (now_ms - started_at_ms) / 1000;
}

DictationPipeline::CoordinatorGuard::~CoordinatorGuard() {
  if (release) release();
}

DictationPipeline::QuickAskGuard::~QuickAskGuard() {
  // Still armed means that run() never reached delivery, so the panel gets an empty transcript
  // instead of waiting for one.
  if (armed && services && services->quick_ask_transcript) services->quick_ask_transcript("");
}

// `services` is copied, not moved, because the quick-ask guard needs it as well. The guard reads
// input_.quick_ask from the member, as the parameter has been moved from by then.
DictationPipeline::DictationPipeline(DictationPipelineInput input,
                                     std::shared_ptr<const DictationPipelineServices> services,
                                     ReleaseCoordinator release)
    : input_(std::move(input)),
      services_(services),
      coordinator_guard_{std::move(release)},
      quick_ask_guard_{services, input_.quick_ask} {}

// The source's release callback and armed flag are cleared by hand, so destroying the moved-from
// pipeline reports nothing and each report is made once. The source loses its services too and
// must not be run.
DictationPipeline::DictationPipeline(DictationPipeline&& o) noexcept
    : input_(std::move(o.input_)),
      services_(std::move(o.services_)),
      coordinator_guard_{std::exchange(o.coordinator_guard_.release, nullptr)},
      quick_ask_guard_{std::move(o.quick_ask_guard_.services),
                       std::exchange(o.quick_ask_guard_.armed, false)} {}

DictationPipeline::~DictationPipeline() = default;

void DictationPipeline::end_quietly() const {
  if (services_->hide_overlay) services_->hide_overlay();
  if (services_->recompute_state) services_->recompute_state();
}

void DictationPipeline::track_dictation_completed(uint64_t sample_count, int64_t latency_ms,
                                                  bool success, bool empty) const {
  // Settings are read only once it is known that somebody takes the event.
  if (!services_->track) return;
  const settings::AppSettings settings =
      services_->settings ? services_->settings() : settings::AppSettings{};
  services_->track("dictation_completed", {{"success", success},
                                           {"empty", empty},
                                           {"audio_secs", dictation_audio_secs(sample_count)},
                                           {"latency_ms", latency_ms},
                                           {"model", dictation_stt_model(settings)}});
}

void DictationPipeline::run() {
  const DictationPipelineServices& s = *services_;
  const Clock& clock = s.clock ? *s.clock : SystemClock::instance();
  auto read_settings = [&] { return s.settings ? s.settings() : settings::AppSettings{}; };
  const std::string_view sink = input_.quick_ask ? "quick_ask" : "cursor";

  // 1-4: the recorder's samples.
  log::debug(kTarget, "Starting async transcription task for binding: {}", input_.binding_id);
  const auto t0 = clock.monotonic_now();
  std::optional<std::vector<float>> samples =
      s.stop_recording ? s.stop_recording(input_.binding_id) : std::nullopt;
  // Comes before the check for samples, so the input volume is restored even when the recorder
  // returned nothing.
  if (s.restore_input_volume) s.restore_input_volume();
  if (!samples) {
    log::debug(kTarget, "No samples retrieved from recording stop");
    end_quietly();
    return;
  }
  // Taken now because the samples are later moved into the transcription job, while the analytics
  // still need their number.
  const uint64_t sample_count = samples->size();
  log::debug(kTarget, "Recording stopped and samples retrieved in {}, sample count: {}",
             time::format_elapsed(clock.monotonic_now() - t0), sample_count);
  // A dictation that ended before any speech was kept has nothing to hear: no empty recording
  // is saved and nothing is sent to be transcribed.
  if (samples->empty()) {
    log::info(kTarget, "Dictation ended before any speech was kept; nothing to transcribe");
    if (s.remove_sample_tap) s.remove_sample_tap();
    end_quietly();
    return;
  }
  // Latency is counted from here: it covers finishing the preview and batch transcription, but not
  // stopping the recorder.
  const auto t1 = clock.monotonic_now();
  // The one copy: the samples themselves go to speech-to-text, this one to the history.
  std::vector<float> samples_copy = *samples;

  // 5: the streaming preview's text, when it has one.
  if (s.remove_sample_tap) s.remove_sample_tap();
  std::optional<std::string> transcript_or;
  if (s.finish_streaming_preview) {
    // Finishing waits for the preview's worker to transcribe its last audio: a blocking job,
    // run on the pool like the batch step.
    std::optional<std::string> streamed;
    if (s.pool) {
      try {
        // get() blocks until the job is done, so capturing `s` by reference is sound.
        streamed = s.pool->submit([&s] { return s.finish_streaming_preview(); }).get();
      } catch (...) {
        streamed = std::nullopt;  // a worker that failed leaves batch transcription to run
      }
    } else {
      streamed = s.finish_streaming_preview();
    }
    // A preview of nothing but white space counts as none, and the batch step gets its chance with
    // the full audio.
    if (streamed && !blank(*streamed)) {
      log::debug(kTarget, "Using streamed dictation text ({} chars)", streamed->size());
      transcript_or = std::move(*streamed);
    }
  }

  // 6-7: batch speech-to-text, and its failure path.
  if (!transcript_or) {
    const settings::AppSettings stt_settings = read_settings();
    // This error stands when there is no transcribe service, so that case takes the same failure
    // path as a failed request.
    Result<std::string> text = fail("Transcription is not available");
    if (s.transcribe) {
      // The job owns the samples, which spares a second copy of the audio. It is mutable because
      // it moves them on, and so it can run only once.
      auto job = [&s, stt_settings, moved = std::move(*samples)]() mutable {
        return s.transcribe(stt_settings, std::move(moved));
      };
      if (s.pool) {
        try {
          // An exception thrown in the worker comes out of get() here and is turned into an
          // ordinary error result.
          text = s.pool->submit(std::move(job)).get();
        } catch (const std::exception& e) {
          text = fail("Transcription task panicked: {}", e.what());
        } catch (...) {
          text = fail("Transcription task panicked: unknown failure");
        }
      } else {
        text = job();
      }
    }
    const int64_t latency_ms = elapsed_ms(t1, clock.monotonic_now());
    if (!text) {
      const std::string message = text.error().message();
      log::error(kTarget, "Transcription failed: {}", message);
      track_dictation_completed(sample_count, latency_ms, false, true);
      if (s.track) {
        s.track("dictation_failed", {{"provider", read_settings().dictation_stt_provider_id},
                                     {"stage", "transcribe"},
                                     {"sink", sink}});
      }
      if (s.emit_transcription_error) s.emit_transcription_error(message);
      // The original samples went into the job, so the copy is what lets the audio of a failed
      // dictation be kept.
      if (s.save_failed_audio) s.save_failed_audio(std::move(samples_copy), message);
      end_quietly();
      return;
    }
    transcript_or = std::move(*text);
  }
  const std::string transcript = std::move(*transcript_or);

  // 8-9: success; a zero-length transcript ends here (one of white space goes on).
  log::debug(kTarget, "Transcription completed in {}: '{}'",
             time::format_elapsed(clock.monotonic_now() - t1), transcript);
  // A transcript of white space is reported as empty here, yet it passes the zero-length test
  // below and goes on to delivery.
  track_dictation_completed(sample_count, elapsed_ms(t1, clock.monotonic_now()), true,
                            blank(transcript));
  if (transcript.empty()) {
    end_quietly();
    return;
  }

  // 10-11: the settings for every later step, and the route.
  const settings::AppSettings settings = read_settings();
  const DictationRoute route =
      s.route ? s.route(settings, input_.focused_app_id, input_.focused_domain) : DictationRoute{};
  log_route(route, input_.focused_app_id, input_.focused_domain);

  // 12: Chinese script.
  std::string working_text = transcript;
  if (s.convert_script) {
    working_text = s.convert_script(std::move(working_text), settings.selected_language);
  }
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;

  // 13: action mode, decided on the transcript as recognised.
  std::optional<ActionCommand> command;
  if (input_.action_dictation) {
    // On the action binding neither the action-mode setting nor the wake words are consulted; they
    // matter only for ordinary dictations.
    command = action_command_from_binding(transcript);
  } else if (settings.action_mode_enabled && s.detect_action) {
    command = s.detect_action(transcript, settings.action_mode_wake_words);
  }
  bool action_ran = false;
  if (command && s.run_action) {
    ActionOutcome outcome = s.run_action(settings, *command, route);
    // Any outcome but kNotRun rules out the template rewrite below. Only success replaces the
    // text; an action that ran without succeeding leaves the working text to be delivered.
    if (outcome.kind != ActionOutcome::Kind::kNotRun) action_ran = true;
    if (outcome.kind == ActionOutcome::Kind::kSucceeded) working_text = std::move(outcome.text);
  }

  // 14-15: the template rewrite, streamed when asked.
  bool rewritten = false;
  if (!action_ran && input_.post_process && route.template_id && !blank(*route.template_id)) {
    if (s.emit_route_applied) {
      // The event only informs, so a failure to emit it is logged and the rewrite goes ahead.
      if (auto r = s.emit_route_applied(route); !r) {
        log::warn(kTarget, "Failed to emit dictation://route-applied: {}", r.error());
      }
    }
    std::optional<std::string> rewrite;
    bool fall_back = true;
    if (settings.dictation_polish_streaming && settings.dictation_streaming_enabled &&
        s.polish_stream) {
      if (s.set_overlay_expanded) s.set_overlay_expanded(true);
      const std::string raw = working_text;
      std::mutex accumulated_m;
      std::string accumulated;  // guarded by accumulated_m
      // The lock is held through the event as well, so previews go out in order, each with the
      // whole text so far: chunks "Hel" and "lo" send "Hel", then "Hello". The callback refers to
      // locals of this block and must not be called after polish_stream has returned.
      PolishChunk on_chunk = [&](std::string_view chunk) {
        std::lock_guard l(accumulated_m);
        accumulated.append(chunk);
        if (s.polish_event) s.polish_event(raw, accumulated, false);
      };
      auto streamed = s.polish_stream(settings, working_text, route, on_chunk);
      if (streamed) {
        // The final text is the stream's own result, not the sum of its chunks, and the closing
        // event shows the same cleaned text that will be delivered.
        std::string cleaned = strip_zero_width(*streamed);
        if (s.polish_event) s.polish_event(raw, cleaned, true);
        rewrite = std::move(cleaned);
        fall_back = false;
      } else {
        log::error(kAdapterTarget, "Streaming dictation template failed (template={}): {}",
                   *route.template_id, streamed.error());
      }
    }
    // Reached when streaming is off and also when it failed, so a broken stream costs a second
    // attempt, not the rewrite.
    if (fall_back) {
      if (s.show_overlay) s.show_overlay("processing");
      if (s.rewrite) rewrite = s.rewrite(settings, working_text, route);
    }
    // Without a rewrite the working text stays as it was. An empty rewrite is still a rewrite and
    // replaces it.
    if (rewrite) {
      working_text = std::move(*rewrite);
      post_processed_text = working_text;
      post_process_prompt = route.template_id;
      rewritten = true;
    }
  }

  // 16: a delivered text that differs from the transcript is its post-processed form.
  if (!rewritten && working_text != transcript) post_processed_text = working_text;

  // 17: the end-of-pipeline analytics.
  if (s.track) {
    const int64_t now_ms = time::to_unix_millis(clock.wall_now());
    // Has the name of the event sent after speech-to-text but other keys. The length bucket
    // measures the transcript, not the delivered text.
    s.track("dictation_completed",
            {{"provider", settings.dictation_stt_provider_id},
             {"post_processed", post_processed_text.has_value()},
             {"action_mode", action_ran},
             {"sink", sink},
             {"duration_secs", dictation_duration_secs(now_ms, input_.started_at_ms)},
             {"length_bucket", dictation_length_bucket(transcript)}});
  }

  // 18-19: the saves, not awaited.
  std::optional<managers::DictationSessionInput> session;
  // A session is built only when there is a service to save it, which is why the call in the
  // branch below needs no test of its own.
  if (input_.started_at_ms > 0 && s.save_session) {
    session = managers::DictationSessionInput{transcript, dictation_stt_model(settings),
                                              post_processed_text, input_.started_at_ms};
  }
  if (s.save_history) {
    // With a history service the session travels along in the same call; it is saved separately
    // only when there is none.
    s.save_history(std::move(samples_copy), transcript, post_processed_text, post_process_prompt,
                   std::move(session));
  } else if (session) {
    s.save_session(std::move(*session));
  }

  // 20: delivery.
  if (!input_.quick_ask) {
    Status queued = s.schedule_paste ? s.schedule_paste(std::move(working_text))
                                     : Status(fail("no main thread"));
    if (!queued) {
      log::error(kTarget, "Failed to run paste on main thread: {}", queued.error());
      end_quietly();
    }
    // A queued paste returns without end_quietly, so the overlay is not hidden here; only a paste
    // that could not be queued cleans up at once.
    return;
  }
  // Disarmed before the text is handed over; otherwise the guard's destructor would follow the
  // real transcript with an empty one.
  quick_ask_guard_.armed = false;
  if (s.quick_ask_transcript) s.quick_ask_transcript(working_text);
  end_quietly();
}

}  // namespace vellumio::actions
