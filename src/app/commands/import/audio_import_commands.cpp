/*
 * Registers the import_audio command and gives the audio import service what it needs: decoded
 * options, a clock and a callback that queues the transcript import. The options pass through
 * ArgCodec first; the handler then fills AudioImportDeps, runs run_audio_import and turns the
 * resulting session into raw JSON. A failure in either of these last two steps is returned as the
 * command's error. The callback only queues work, so the answer does not wait for the transcript.
 */
#include "commands/import/audio_import_commands.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/command.h"
#include "app/command_registry.h"
#include "capture/audio_import.h"
#include "commands/import/transcript_import.h"
#include "db/meeting_database.h"
#include "stt/session/session_blocks.h"
#include "util/clock.h"
#include "util/time.h"

namespace vellumio::app {

template <>
struct ArgCodec<capture::ImportAudioOptions> {
  static Result<capture::ImportAudioOptions> decode(const json::Json& v) {
    // The request was read strictly already: a key given twice never reaches this point.
    return capture::import_audio_options_from_json(v, nullptr);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::import {
namespace {

// A wall clock standing still at one millisecond.
class PinnedClock final : public Clock {
 public:
  explicit PinnedClock(int64_t millis) : wall_(time::from_unix_millis(millis)) {}
  // Keeps running while wall_now stands still, so elapsed times measured on this clock still
  // advance.
  Monotonic monotonic_now() const override { return std::chrono::steady_clock::now(); }
  Wall wall_now() const override { return wall_; }

 private:
  Wall wall_;
};

// Test-only: the program tests set VELLUMIO_TEST_IMPORT_CLOCK_MS to pin the time imports read,
// so that two imports meet in one millisecond. No setting changes the clock.
const Clock& import_clock() {
  // Built by the first call and kept until the program ends: the variable is read once, and a
  // later change to it has no effect.
  static const std::optional<PinnedClock> pinned = []() -> std::optional<PinnedClock> {
    const char* value = std::getenv("VELLUMIO_TEST_IMPORT_CLOCK_MS");
    if (!value) return std::nullopt;
    const std::string_view text(value);
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // The whole value must be one positive number: "1500" pins the clock at 1500 ms, while
    // "1500ms", "0" and an empty value leave the system clock in use.
    if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
    return PinnedClock(ms);
  }();
  if (pinned) return *pinned;
  return SystemClock::instance();
}

}  // namespace

void register_import_commands(app::CommandRegistry& registry) {
  using app::Managed;
  registry.add(app::async_command(
      "import_audio", {"meetingDatabase", "sessionTranscriptionService", "options"},
      [](app::App& app, Managed<db::MeetingDatabase> db,
         Managed<stt::SessionTranscriptionService> service,
         capture::ImportAudioOptions options) -> Result<app::RawJson> {
        capture::AudioImportDeps deps;
        deps.clock = &import_clock();
        // The callback holds its own copy of the database handle but takes app by reference, so
        // app must outlive the queued import.
        deps.start_transcript_import = [&app, db = *db](
                                           db::MeetingSession session, std::filesystem::path folder,
                                           std::string transcript_path, bool summarise) {
          return import_transcript_task(app, db, std::move(session), std::move(folder),
                                        std::move(transcript_path), summarise);
        };
        auto session = run_audio_import(app, *db, *service, options, deps);
        if (!session) return fail(std::move(session.error()));
        return app::RawJson{VL_TRY(db::meeting_session_to_json(std::move(*session)))};
      }));
}

}  // namespace vellumio::commands::import
