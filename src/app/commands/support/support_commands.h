// Help and support: a short record of machine and speech-to-text facts that can go with a support
// message unasked (metadata only, never log or vault content), the redacted tail of the log for
// the user to review, the upload of exactly the lines the user reviewed, and the documentation
// site in a window of the program's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
class Shell;
}  // namespace vellumio::app

namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::telemetry {
struct DeviceContext;
}

namespace vellumio::commands::support {

struct SupportDiagnostics {
  std::string app_version;
  std::string os_name;
  std::string os_version;
  std::optional<std::string> os_edition;
  std::string arch;
  std::string cpu_brand;
  std::uint64_t total_memory_mb = 0;
  std::optional<std::string> locale;
  std::string device_id;  // the install id shared with telemetry, never the account
  std::string dictation_stt_provider_id;
  std::string meeting_stt_provider_id;
  std::string selected_model;               // what dictation will actually run
  std::string meeting_transcription_model;  // what meetings will actually run
  std::optional<std::string> selected_microphone;
  bool microphone_permission = true;
  bool debug_mode = false;
  bool operator==(const SupportDiagnostics&) const = default;
};
// The sixteen members in the order above; absent texts as null.
VELLUMIO_WIRE_RECORD(SupportDiagnostics, app_version, os_name, os_version, os_edition, arch,
                     cpu_brand, total_memory_mb, locale, device_id, dictation_stt_provider_id,
                     meeting_stt_provider_id, selected_model, meeting_transcription_model,
                     selected_microphone, microphone_permission, debug_mode)
VELLUMIO_WIRE_NOTES(
    SupportDiagnostics,
    {"device_id", " Anonymous per-install id, shared with telemetry. Not tied to the user."},
    {"selected_model",
     " The model dictation will **actually** run, resolved against the active provider — not the "
     "raw `selected_model` setting. See below."},
    {"meeting_transcription_model",
     " The model meetings will **actually** run, resolved against the active provider.\n"
     " Both model fields were once reported straight from the settings fields `selected_model` and "
     "`meeting_transcription_model`, which are the local engine's model slots, while a cloud "
     "provider picks its model from the settings map `meeting_stt_models` by provider; reports of "
     "users of the managed cloud provider therefore named a local model next to a cloud provider "
     "that never loaded it, and support diagnosed the wrong engine.\n"
     " The one routine which answers which model transcribed a recording asks, in its own "
     "documentation, to be used wherever the program displays that."})

// The record from its sources. A cloud provider reports the model it will run (its override in
// the dictation or meeting models when not empty, else its default); a local provider reports
// the settings' own model slot (for meetings `meeting_transcription_model`, or `selected_model`
// when that is empty).
SupportDiagnostics build_support_diagnostics(const telemetry::DeviceContext& device,
                                             const settings::AppSettings& settings,
                                             std::string device_id, bool microphone_permission);
// From this process's device context, the stored settings, the install id and the system's
// microphone consent. Reads only; never fails.
SupportDiagnostics support_diagnostics();

// The excerpt reads at most this tail of the log and returns at most this many lines.
inline constexpr std::uint64_t kLogExcerptBytes = 262'144;
inline constexpr std::size_t kLogExcerptLines = 100;

// The last lines of the log file `file`, oldest first, each through redact_str: only the tail
// window is read (a seek, then at most kLogExcerptBytes), decoded as UTF-8 with ill-formed
// bytes as U+FFFD and split at line feeds (a carriage return before one removed). When the file
// is longer than the window its first, cut line is dropped. The file is opened read-only while
// the logger goes on writing it, and never changed. Errors: "Failed to open log file: …",
// "Failed to stat log file: …", "Failed to seek log file: …", "Failed to read log file: …".
Result<std::vector<std::string>> log_excerpt(const std::filesystem::path& file);
// The excerpt of "vellumio.log" in the program's log folder; "Failed to resolve log directory:
// …" when that folder cannot be determined.
Result<std::vector<std::string>> support_log_excerpt();

// The 12 lower-case hexadecimal digits that name an uploaded log: the start of the SHA-256 of
// the install id, then `unix_nanos` and `counter` as 8 little-endian bytes each.
std::string support_upload_id(std::string_view install_id, std::int64_t unix_nanos,
                              std::uint64_t counter);
// The lines joined by "\n", none after the last.
std::string support_log_body(const std::vector<std::string>& lines);
// `api_base` without its trailing "/"s, then "/support-log/" and the id.
std::string support_log_link(std::string_view api_base, std::string_view id);
inline constexpr std::string_view kSupportLogContentType = "text/plain; charset=utf-8";

// Stores `lines` as "support-logs/<id>.log" in the account's share bucket and returns the link.
// The lines are sent as given: the log is not read again, so what leaves is what the user saw.
// Every non-empty call takes the next value of the process-wide upload counter, so two uploads
// in the same nanosecond still get different ids. Errors: "No log lines to upload" (nothing is
// asked of the cloud), share_s3_client's texts unchanged, "Failed to upload log: …".
Result<std::string> support_upload_log(app::App& app, const std::vector<std::string>& lines);

// The documentation site's base address, an https address ending in "/", fixed at build time.
std::string_view docs_base_url();

// Shows `url` in the window labelled "docs": refused ("Refusing to open a non-docs URL") unless
// it begins with docs_base_url() byte for byte; an open docs window is shown and focused and
// keeps its page; otherwise the address must parse as an absolute URL ("Invalid docs URL: …")
// and a window "Vellumio Docs" of 1040 × 760 (at least 480 × 400) is built on it ("Failed to
// open docs window: …" with the shell's text).
Status open_docs_window(app::Shell& shell, std::string_view url);

void register_support_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::support
