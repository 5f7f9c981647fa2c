/*
 * Delivers text to the focused application by clipboard and key press, by typing or through an
 * outside program, with an optional submit key afterwards. post_paste hands jobs to one worker
 * thread kept in the app's managed state. paste_transcription calls paste_text, which settles the
 * method, takes the simulator's mutex and then runs paste_by_method, the submit key and the final
 * clipboard copy in that order. An error in one of these steps ends the paste and skips the later
 * ones. Waits go through a Sleeper, so a substitute can stand in for real sleeping.
 */
#include "clipboard/paste.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>
#include <vector>

#include "app_handle/app.h"
#include "settings/store.h"
#include "tray/overlay.h"
#include "tray/tray.h"
#include "util/json.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace vellumio::clipboard {
namespace {

using platform::Key;
using settings::AutoSubmitKey;
using settings::ClipboardHandling;
using settings::PasteMethod;

constexpr log::Target kClipboardLog{"vellumio_app_lib::clipboard"};
constexpr log::Target kActionsLog{"vellumio_app_lib::actions"};
constexpr std::chrono::milliseconds kPasteHold{100};
constexpr std::chrono::milliseconds kSubmitPause{50};

// The names the log shows for each method.
std::string_view method_log_name(PasteMethod m) {
  switch (m) {
    case PasteMethod::kCtrlV:
      return "CtrlV";
    case PasteMethod::kDirect:
      return "Direct";
    case PasteMethod::kNone:
      return "None";
    case PasteMethod::kShiftInsert:
      return "ShiftInsert";
    case PasteMethod::kCtrlShiftV:
      return "CtrlShiftV";
    case PasteMethod::kExternalScript:
      return "ExternalScript";
  }
  return "?";
}

// A clipboard method has to be known both here and in paste_combo. One missing here would reach
// the default branch in paste_by_method, which reports success without pasting; one missing there
// would be sent as Control+V.
bool is_clipboard_method(PasteMethod m) {
  return m == PasteMethod::kCtrlV || m == PasteMethod::kShiftInsert ||
         m == PasteMethod::kCtrlShiftV;
}

struct Combo {
  std::vector<Key> modifiers;
  Key key;
};

Combo paste_combo(PasteMethod m) {
  switch (m) {
    case PasteMethod::kShiftInsert:
      return {{Key::kShift}, Key::kInsert};
    case PasteMethod::kCtrlShiftV:
      return {{Key::kControl, Key::kShift}, Key::kV};
    default:
      return {{Key::kControl}, Key::kV};
  }
}

Combo submit_combo(AutoSubmitKey k) {
  switch (k) {
    case AutoSubmitKey::kCtrlEnter:
      return {{Key::kControl}, Key::kReturn};
    case AutoSubmitKey::kCmdEnter:
      return {{Key::kMeta}, Key::kReturn};
    default:
      return {{}, Key::kReturn};
  }
}

Sleeper sleeper_of(const PasteLayers& layers) {
  if (layers.sleep) return layers.sleep;
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

// The managed simulation state, created (and registered) on demand. When it cannot be created
// the paste fails with the cause ("no X display for keyboard input"), which tells the user more
// than the state's absence.
Result<std::shared_ptr<platform::KeyboardSimulationState>> simulation_state(
    app::App& app, const PasteLayers& layers) {
  if (auto state = app.try_get<platform::KeyboardSimulationState>()) return state;
  if (!layers.make_key_simulator) return fail("Input simulation state is not initialized");
  auto sim = layers.make_key_simulator();
  if (!sim) {
    log::warn(kClipboardLog, "Failed to initialize input simulation on demand: {}",
              sim.error().message());
    return fail(Error(sim.error().message()));
  }
  log::info(kClipboardLog,
            "Input simulation was not initialized at paste time; initializing it now");
  app.manage(std::make_shared<platform::KeyboardSimulationState>(std::move(*sim)));
  // Another thread may have registered one first; either way the managed one is used.
  if (auto state = app.try_get<platform::KeyboardSimulationState>()) return state;
  return fail("Input simulation state is not initialized");
}

// Debug form of an optional exit code: Some(1), or None when a signal ended the program.
std::string exit_code_text(const process::RunResult& r) {
  return r.exit_code ? fmt::format("Some({})", *r.exit_code) : std::string("None");
}

Status run_external_script(const std::string& path, std::string_view text,
                           std::chrono::milliseconds limit) {
  log::info(kClipboardLog, "Pasting via external script: {}", path);
  process::RunOptions o;
  // The program at exactly this path: a bare name is taken in the working folder, never
  // looked up in PATH.
  o.argv = {path.find('/') == std::string::npos ? "./" + path : path, std::string(text)};
  // The text reaches the program as its single argument, so nothing is offered on standard input.
  o.stdin_null = true;
  o.timeout = limit;
  auto r = process::run(o);
  if (!r) {
    std::string cause = r.error().message();
    // The runner's own "starting <program>: " lead is cut off because the message below already
    // names the script.
    const std::string prefix = "starting " + o.argv[0] + ": ";
    if (cause.starts_with(prefix)) cause.erase(0, prefix.size());
    return fail("Failed to execute external script '{}': {}", path, cause);
  }
  // Tested before the exit code, so a program stopped at the limit is reported as a timeout and
  // not as a failed exit. The limit is shown in whole seconds, rounded down: 1,500 ms would read
  // "1 s".
  if (r->timed_out)
    return fail("External script '{}' timed out after {} s", path,
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  // An empty exit_code also compares unequal to 0, so a program ended by a signal counts as failed
  // and is shown as "None".
  if (r->exit_code != 0)
    return fail("External script '{}' failed with exit code {}. stderr: {}, stdout: {}", path,
                exit_code_text(*r), text::repair_utf8(r->stderr_bytes),
                text::repair_utf8(r->stdout_bytes));
  return {};
}

// Step 7 of a paste, by effective method.
Status paste_by_method(PasteMethod method, const std::string& text, const settings::AppSettings& s,
                       platform::KeySimulator& keys, const PasteLayers& layers,
                       const Sleeper& sleep) {
  if (is_clipboard_method(method)) {
    platform::Clipboard& clip = *layers.clipboard;
    // Stays empty when the clipboard gives no text; nothing is put back after the paste then.
    std::optional<std::string> saved;
    if (auto old = clip.read_text()) saved = std::move(*old);
    if (auto w = clip.write_text(text); !w)
      return fail("Failed to write to clipboard: {}", w.error().message());
    // The delay counts twice, once before the key press and again, multiplied, in the restore wait
    // after it: a setting of 150 waits 150 ms here and 600 ms below.
    if (s.paste_delay_ms > 0) sleep(std::chrono::milliseconds(s.paste_delay_ms));
    Combo combo = paste_combo(method);
    VL_TRY(send_key_combo(keys, combo.modifiers, combo.key, kPasteHold, sleep));
    // Under X11 the target asks the clipboard's owner for the text only after it sees the key
    // press. Putting the earlier text back too soon would make it paste that text instead.
    sleep(std::chrono::milliseconds(restore_wait_ms(s.paste_delay_ms)));
    // Put the earlier text back only while the clipboard is still ours: an application that
    // took it during the paste keeps its own content.
    if (saved && clip.owns_clipboard()) (void)clip.write_text(*saved);
    return {};
  }
  switch (method) {
    case PasteMethod::kDirect:
      if (auto t = keys.type_text(text); !t)
        return fail("Failed to send text directly: {}", t.error().message());
      return {};
    case PasteMethod::kNone:
      log::info(kClipboardLog, "PasteMethod::None selected - skipping paste action");
      return {};
    case PasteMethod::kExternalScript: {
      const std::string path = s.external_script_path.value_or("");
      if (path.empty()) return fail("External script path is not configured");
      return run_external_script(path, text, layers.script_time_limit);
    }
    default:
      return {};
  }
}

}  // namespace

std::uint64_t restore_wait_ms(std::uint64_t delay) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Comparing with kMax / 4 before multiplying keeps a huge delay from wrapping round to a short
  // wait. A delay of 60 gives 400, as 240 is below the floor, and 150 gives 600.
  const std::uint64_t four = delay > kMax / 4 ? kMax : delay * 4;
  return std::max<std::uint64_t>(400, four);
}

Status send_key_combo(platform::KeySimulator& keys, std::span<const Key> modifiers, Key key,
                      std::chrono::milliseconds hold, const Sleeper& sleep) {
  std::optional<Error> first;
  // Counts only the presses that succeeded, so that the release loop leaves other keys alone: when
  // Shift fails in Control+Shift, pressed is 1 and only Control is released.
  size_t pressed = 0;
  for (Key m : modifiers) {
    if (auto r = keys.press(m); !r) {
      first = Error(
          fmt::format("Failed to press key {}: {}", platform::key_name(m), r.error().message()));
      break;
    }
    ++pressed;
  }
  if (!first) {
    // A failed click is recorded but does not return, because the modifiers pressed above must
    // still be released or they would stay down for whatever is typed next.
    if (auto r = keys.click(key); !r)
      first = Error(
          fmt::format("Failed to click key {}: {}", platform::key_name(key), r.error().message()));
    if (hold.count() > 0) sleep(hold);
  }
  // i is tested before it is decremented, so index 0 is still handled and the unsigned counter
  // does not wrap inside the loop. A failed release does not stop the remaining ones, and it is
  // reported only if nothing failed earlier.
  for (size_t i = pressed; i-- > 0;) {
    if (auto r = keys.release(modifiers[i]); !r && !first)
      first = Error(fmt::format("Failed to release key {}: {}", platform::key_name(modifiers[i]),
                                r.error().message()));
  }
  if (first) return fail(std::move(*first));
  return {};
}

Status paste_text(std::string_view input, app::App& app) {
  // One snapshot serves the whole paste, so a setting changed during the waits does not mix two
  // configurations.
  const settings::AppSettings s = settings::get_settings();
  auto layers = app.try_get<PasteLayers>();
  if (!layers) return fail("Paste layers are not initialized");
  const Sleeper sleep = sleeper_of(*layers);

  PasteMethod method = s.paste_method;
  // A pid of 0, also used when there is no probe, means the target is unknown and leaves the
  // configured method as it is.
  const std::uint32_t target = layers->foreground ? layers->foreground->foreground_pid() : 0;
  if (target != 0 && target == static_cast<std::uint32_t>(::getpid()) &&
      is_clipboard_method(method)) {
    method = PasteMethod::kDirect;
    log::info(kClipboardLog,
              "[paste] Vellumio is the target window; using {} instead of {} (clipboard paste "
              "is unreliable into our own webview)",
              method_log_name(method), method_log_name(s.paste_method));
  }
  std::string text(input);
  if (s.append_trailing_space) text.push_back(' ');
  log::info(kClipboardLog, "Using paste method: {}, delay: {}ms", method_log_name(method),
            s.paste_delay_ms);

  // Fetched for every method, even those that press no key, because its mutex is what keeps pastes
  // apart. A failure here ends the paste before any text goes out.
  auto state = VL_TRY(simulation_state(app, *layers));
  // Held through all the waits until the function returns, so another paste cannot slip its keys
  // or clipboard writes between these steps. state is declared first and so outlives the lock on
  // its mutex.
  std::lock_guard lock(state->m);
  platform::KeySimulator& keys = *state->simulator;

  VL_TRY(paste_by_method(method, text, s, keys, *layers, sleep));

  // kNone puts nothing into the target, so there is nothing to submit; the clipboard copy below
  // still takes place.
  if (method != PasteMethod::kNone && s.auto_submit) {
    sleep(kSubmitPause);
    Combo combo = submit_combo(s.auto_submit_key);
    VL_TRY(send_key_combo(keys, combo.modifiers, combo.key, std::chrono::milliseconds(0), sleep));
  }
  // Runs after paste_by_method, which may just have put the earlier clipboard text back. This
  // write replaces it, so the pasted text is what stays, with any appended space.
  if (s.clipboard_handling == ClipboardHandling::kCopyToClipboard) {
    if (auto w = layers->clipboard->write_text(text); !w)
      return fail("Failed to copy to clipboard: {}", w.error().message());
  }
  return {};
}

namespace {

// The application's paste thread and its queue (managed state, made by the first post).
class PasteWorker {
 public:
  PasteWorker() : thread_([this](std::stop_token stop) { run(stop); }) {}
  // Asks the thread to stop and wakes it. The jthread member is then destroyed first, being
  // declared last, and joins the thread while the queue and mutex still exist; destruction
  // therefore waits for a job in progress.
  ~PasteWorker() {
    thread_.request_stop();
    cv_.notify_all();
  }
  void post(std::move_only_function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
  }

 private:
  void run(std::stop_token stop) {
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(mutex_);
        // This wait gives false only when a stop has been requested and the queue is empty, so the
        // front() below always has a job to take.
        if (!cv_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without mutex_, so post() does not block for the length of a paste and a job may
      // itself post another.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::move_only_function<void()>> jobs_;  // guarded by mutex_
  std::jthread thread_;                               // last: starts once the rest is built
};

}  // namespace

Status post_paste(app::App& app, std::move_only_function<void()> job) {
  auto worker = app.try_get<PasteWorker>();
  if (!worker) {
    // A second registration keeps the first: two first posts share one worker.
    (void)app.manage(std::make_shared<PasteWorker>());
    // Looked up again instead of using the worker just made. When two threads race here, the
    // worker that was not kept is destroyed, which ends its idle thread, and both callers post to
    // the same queue.
    worker = app.try_get<PasteWorker>();
  }
  if (!worker) return fail("the paste thread is not available");
  worker->post(std::move(job));
  return {};
}

void paste_transcription(app::App& app, std::string text, Clock::Monotonic requested,
                         const Clock& clock) {
  if (auto r = paste_text(text, app); r) {
    // Measured from `requested`, not from the start of this call, so time the job spent waiting
    // since then is included.
    auto elapsed = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(
        clock.monotonic_now() - requested);
    log::debug(kActionsLog, "Text pasted successfully in {:.3f}ms", elapsed.count());
  } else {
    log::error(kActionsLog, "Failed to paste transcription: {}", r.error().message());
  }
  // Reached after success and failure alike, so a failed paste does not leave the overlay on the
  // screen.
  tray::hide_recording_overlay(app);
  tray::recompute_state(app);
}

Status emit_quick_ask_transcript(app::App& app, std::string_view text) {
  // Dumping the text as a JSON string adds the quotes and escapes, so quotes or line breaks in it
  // cannot break the payload.
  app.emit_to_json("quick_ask_panel", "quickask://transcript",
                   json::dump(json::Json(std::string(text))));
  return {};
}

}  // namespace vellumio::clipboard
