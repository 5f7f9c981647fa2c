/*
 * Answers the front-end's support commands, from a record of machine and model facts to the upload
 * of log lines. The diagnostics and the excerpt each pair a function that works on what it is
 * handed with a thin wrapper that finds the real sources. Log lines travel in two steps: the
 * excerpt goes out to the front-end, and the upload takes a list of lines back as its argument. An
 * upload derives an id from the install id, the clock and a process-wide counter, then uses it for
 * both the stored object and the link.
 */
#include "commands/support/support_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/pfr.hpp>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "actions/dictation_stt.h"
#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "commands/onboarding/onboarding.h"
#include "portable/log_dir.h"
#include "settings/app_settings.h"
#include "settings/providers.h"
#include "settings/store.h"
#include "share/registry/share_registry.h"
#include "stt/provider.h"
#include "sync/s3_client/s3_client.h"
#include "telemetry/device_context.h"
#include "telemetry/install_id.h"
#include "telemetry/redact.h"
#include "util/crypto.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands::support {
namespace fs = std::filesystem;
namespace {

// Never reset while the program runs: each upload hashes a value no earlier upload of this
// process hashed.
std::atomic<std::uint64_t> g_upload_counter{0};

// Closes the log's descriptor on every way out of the excerpt.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  ~ReadOnlyFile() {
    // A failed open leaves -1 here, since log_excerpt wraps the descriptor before it checks it.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, by when the number may belong to another
  // file.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void append_le64(std::string& out, std::uint64_t v) {
  // Shifting fixes the byte order whatever the machine's own: 258 (0x0102) appends 02 01 and then
  // six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::int64_t unix_nanos_now() {
  // The system clock counts signed 64-bit nanoseconds here, so every instant it gives fits and
  // none falls outside the hashed range.
  static_assert(std::is_same_v<std::chrono::system_clock::duration, std::chrono::nanoseconds>);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SupportDiagnostics);

// Works from its arguments and reads no stored state itself. The model fields need the provider
// ids as well as the settings' model names, because the provider decides which setting counts.
SupportDiagnostics build_support_diagnostics(const telemetry::DeviceContext& device,
                                             const settings::AppSettings& s, std::string device_id,
                                             bool microphone_permission) {
  SupportDiagnostics d;
  d.app_version = device.app_version;
  d.os_name = device.os_name;
  d.os_version = device.os_version;
  d.os_edition = device.os_edition;
  d.arch = device.arch;
  d.cpu_brand = device.cpu_brand;
  d.total_memory_mb = device.total_memory_mb;
  d.locale = device.locale;
  d.device_id = std::move(device_id);
  d.dictation_stt_provider_id = s.dictation_stt_provider_id;
  d.meeting_stt_provider_id = s.meeting_stt_provider_id;
  // A cloud provider ignores the local model slots, and the local engine ignores the per-provider
  // models (an entry stored under a local id included): either would name a model that is never
  // run to whoever reads this.
  const auto cloud_model = [&](bool dictation,
                               std::string_view provider) -> std::optional<std::string> {
    // Dictation and meetings are both checked against both local ids. An empty result tells the
    // code below to fall back to the local model slot.
    if (provider == actions::kLocalDictationProvider || provider == stt::kLocalProviderId)
      return std::nullopt;
    return actions::cloud_stt_model_for_provider(s, dictation, provider);
  };
  if (auto cloud = cloud_model(true, s.dictation_stt_provider_id))
    d.selected_model = *cloud;
  else
    d.selected_model = s.selected_model;
  if (auto cloud = cloud_model(false, s.meeting_stt_provider_id))
    d.meeting_transcription_model = *cloud;
  else
    d.meeting_transcription_model =
        s.meeting_transcription_model.empty() ? s.selected_model : s.meeting_transcription_model;
  d.selected_microphone = s.selected_microphone;
  d.microphone_permission = microphone_permission;
  d.debug_mode = s.debug_mode;
  return d;
}

SupportDiagnostics support_diagnostics() {
  // Every status other than an explicit denial is reported as permitted.
  const bool microphone_allowed =
      commands::read_microphone_consent() != commands::MeetingPermissionStatus::kDenied;
  return build_support_diagnostics(telemetry::device_context(), settings::get_settings(),
                                   telemetry::load_or_create_install_id(), microphone_allowed);
}

Result<std::vector<std::string>> log_excerpt(const fs::path& file) {
  // Read-only and without locks: the logger keeps its own descriptor and goes on appending.
  ReadOnlyFile f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd() < 0) return fail(last_errno_error().prefixed("Failed to open log file"));
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0)
    return fail(last_errno_error().prefixed("Failed to stat log file"));
  // A size that is not positive counts as 0, so the cast to unsigned cannot turn a negative one
  // into a huge length.
  const std::uint64_t length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A file of 300,000 bytes is read from offset 37,856, one of 1,000 bytes from 0. At exactly
  // 262,144 bytes the start is 0 too, so no line is cut and the first one is kept below.
  const std::uint64_t start = length >= kLogExcerptBytes ? length - kLogExcerptBytes : 0;
  if (::lseek(f.fd(), static_cast<off_t>(start), SEEK_SET) < 0)
    return fail(last_errno_error().prefixed("Failed to seek log file"));

  // The window alone, even when the logger has written more since the length was read: the
  // excerpt costs the same however large the file has grown.
  std::string bytes;
  bytes.resize(static_cast<size_t>(kLogExcerptBytes));
  size_t filled = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // the file ends. A read interrupted by a signal is tried again.
  while (filled < bytes.size()) {
    const ssize_t n = ::read(f.fd(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_errno_error().prefixed("Failed to read log file"));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  // Without this cut, the unfilled zero bytes of a short file would be decoded as log text.
  bytes.resize(filled);

  // The window may begin or end inside a multi-byte character, so the text is repaired before it
  // is split. The views in `lines` point into this string, which must stay alive and unchanged
  // until they are copied out.
  const std::string decoded = text::repair_utf8(bytes);
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // "a\r\n\nb" gives "a", "" and "b": blank lines are kept, but a line feed at the very end adds
  // no empty line after it.
  while (pos < decoded.size()) {
    size_t end = decoded.find('\n', pos);
    const bool ended = end != std::string::npos;
    if (!ended) end = decoded.size();
    std::string_view line(decoded.data() + pos, end - pos);
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = ended ? end + 1 : end;
  }
  // The window began inside a line whose start lies before it.
  if (length > kLogExcerptBytes && !lines.empty()) lines.erase(lines.begin());
  const size_t first = lines.size() > kLogExcerptLines ? lines.size() - kLogExcerptLines : 0;
  std::vector<std::string> out;
  out.reserve(lines.size() - first);
  for (size_t i = first; i < lines.size(); ++i) out.push_back(telemetry::redact_str(lines[i]));
  return out;
}

Result<std::vector<std::string>> support_log_excerpt() {
  auto dir = portable::resolve_log_dir();
  if (!dir) return fail(std::move(dir.error()).prefixed("Failed to resolve log directory"));
  return log_excerpt(*dir / "vellumio.log");
}

std::string support_upload_id(std::string_view install_id, std::int64_t unix_nanos,
                              std::uint64_t counter) {
  std::string input(install_id);
  // Both numbers have a fixed width, so for one install id a different time or counter always
  // gives different input to the hash. The 12 digits kept carry 48 bits of it.
  append_le64(input, static_cast<std::uint64_t>(unix_nanos));
  append_le64(input, counter);
  return crypto::sha256_hex(input).substr(0, 12);
}

std::string support_log_body(const std::vector<std::string>& lines) {
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Testing the index and not whether the body is empty keeps a leading blank line: "" and "a"
    // give "\na".
    if (i > 0) body.push_back('\n');
    body += lines[i];
  }
  return body;
}

std::string support_log_link(std::string_view api_base, std::string_view id) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  return std::string(api_base) + "/support-log/" + std::string(id);
}

Result<std::string> support_upload_log(app::App& app, const std::vector<std::string>& lines) {
  // Checked first, so an empty request uses up no counter value and creates no install id.
  if (lines.empty()) return fail("No log lines to upload");
  // The atomic step hands simultaneous uploads different values. A value is spent even when the
  // upload fails later.
  const std::uint64_t counter = g_upload_counter.fetch_add(1);
  const std::string id =
      support_upload_id(telemetry::load_or_create_install_id(), unix_nanos_now(), counter);
  const std::string body = support_log_body(lines);
  auto client = vellumio::share::share_s3_client(app);
  if (!client) return fail(std::move(client.error()));
  // The object's name and the returned link must carry the same id. The link is built after the
  // store succeeds, so a failed upload yields none.
  auto stored = (*client)->put_object("support-logs/" + id + ".log", body, kSupportLogContentType);
  if (!stored) return fail(std::move(stored.error()).prefixed("Failed to upload log"));
  return support_log_link(settings::api_base_url(), id);
}

void register_support_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("support_diagnostics", {}, []() -> Result<SupportDiagnostics> {
    return support_diagnostics();
  }));
  registry.add(app::sync_command("support_log_excerpt", {}, support_log_excerpt));
  // Registered as async, unlike its neighbours, because it waits for a storage request.
  registry.add(
      app::async_command("support_upload_log", {"lines"},
                         [](app::App& app, std::vector<std::string> lines) -> Result<std::string> {
                           return support_upload_log(app, lines);
                         }));
  registry.add(app::sync_command(
      "open_docs_window", {"url"},
      [](app::App& app, std::string url) -> Status { return open_docs_window(app.shell(), url); }));
}

}  // namespace vellumio::commands::support
