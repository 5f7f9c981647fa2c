/*
 * Turns an audio file on disk into a session. The first half reads the options and works out
 * extension, duration, kind, start time and participants; run_audio_import puts these together.
 * Its order matters: the folder must exist before the copy, the copy before the row that names it,
 * and the row before the meeting file and the transcription that work from it. A failed copy or
 * insert removes the folder again, while problems after the insert do not fail the import. Imports
 * running at once share two things, the last issued id and the lock around folder creation.
 */
#include "capture/audio_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/pfr.hpp>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "audio/wav_stream.h"
#include "db/session_folders.h"
#include "mcp_core/people.h"
#include "settings/app_settings.h"
#include "stt/diarization/diarization_dispatch.h"
#include "stt/session/session_blocks.h"
#include "telemetry/analytics.h"
#include "util/file.h"
#include "util/file_ops.h"
#include "util/json_fields.h"
#include "util/json_repeats.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/folders/folders.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::capture {
namespace vj = vellumio::json;

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ImportAudioOptions);

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

constexpr log::Target kLog{"vellumio_app_lib::commands::import"};

constexpr std::string_view kAnalyticsEvent = "audio_imported";
constexpr double kVoiceMemoMaxSecs = 120.0;

// The keys in their declared order, from the record's member list.
constexpr auto kOptionFields = [] {
  std::array<std::string_view, wire::member_count<ImportAudioOptions>> out{};
  size_t n = 0;
  boost::mp11::mp_for_each<wire::members_of<ImportAudioOptions>>(
      [&](auto member) { out[n++] = member.name; });
  return out;
}();
// The switch in read_option_field goes by these positions. Only the count and the two ends are
// checked here, so moving a member in the middle also means moving its case label.
static_assert(kOptionFields.size() == 9 && kOptionFields[0] == "file_path" &&
              kOptionFields[8] == "participant_slugs");

constexpr std::array<std::string_view, 4> kSidecarStartKeys = {"recorded_at", "started_at",
                                                               "start_time", "date"};

Status read_text(const vj::Json& v, std::string& out) {
  // Nothing is converted: a number or a boolean is a type error, not its text.
  if (!v.is_string()) return fail(vj::invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Status read_option_field(ImportAudioOptions& o, size_t index, const vj::Json& v) {
  // Null leaves the member unset, just as an absent key does. `file_path` does not go through
  // here, so null is a type error for it.
  auto optional_text = [&](std::optional<std::string>& out) -> Status {
    if (v.is_null()) return {};
    std::string text;
    VL_TRY(read_text(v, text));
    out = std::move(text);
    return {};
  };
  switch (index) {
    case 0:
      return read_text(v, o.file_path);
    case 1:
      return optional_text(o.content_type);
    case 2:
      return optional_text(o.title);
    case 3:
      return optional_text(o.destination_folder_id);
    case 4:
      return optional_text(o.summary_template_id);
    case 5:
      return optional_text(o.processing_mode);
    case 6:
      return optional_text(o.stt_provider);
    case 7:
      return optional_text(o.transcript_path);
    default: {
      if (v.is_null()) return {};
      if (!v.is_array()) return fail(vj::invalid_type(v, "a sequence"));
      // Collected apart and assigned only when complete: a single item that is not a string fails
      // the read, and the options do not keep half a list.
      std::vector<std::string> slugs;
      for (const vj::Json& item : v) {
        std::string slug;
        VL_TRY(read_text(item, slug));
        slugs.push_back(std::move(slug));
      }
      o.participant_slugs = std::move(slugs);
      return {};
    }
  }
}

// Trimmed, and none when blank.
std::optional<std::string> effective(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// 1990-01-01T00:00:00Z, the earliest recording start taken from a file or sidecar.
constexpr int64_t kEarliestStartUnix = 631152000;

bool usable_start(const time::Instant& candidate, const time::Instant& import_time) {
  // Both bounds are inclusive. A file time of 1970-01-01 fails, as does one later than the import.
  return candidate <= import_time && candidate.seconds >= kEarliestStartUnix;
}

time::Instant to_instant(TimePoint tp) {
  const auto since = tp.time_since_epoch();
  // Rounding down, not toward zero, keeps the nanoseconds from going negative before 1970: half a
  // second before the epoch is -1 s and 500,000,000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  return {secs.count(),
          int32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())};
}

TimePoint to_time_point(const time::Instant& instant) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(instant.seconds) + std::chrono::nanoseconds(instant.nanos)));
}

TimePoint from_statx(const struct statx_timestamp& t) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// "import-2024-05-01-1430": the folder name of an import without a title.
std::string untitled_import_name(TimePoint start) {
  // The RFC 3339 text's date and minute, in UTC.
  const std::string text = time::format_rfc3339_utc(start);  // 2024-05-01T14:30:05Z
  // The hour stands at position 11 and the minute at 14; taking them apart leaves out the ':' at
  // 13.
  return "import-" + text.substr(0, 10) + "-" + text.substr(11, 2) + text.substr(14, 2);
}

int64_t duration_attribute(std::optional<double> duration) {
  // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer would
  // be undefined. Fractions are cut off below: 61.9 becomes 61.
  if (!duration || !(*duration > 0)) return 0;
  // 2^63, the first double past the range.
  if (*duration >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return int64_t(std::trunc(*duration));
}

void track(app::App& app, json attributes) {
  telemetry::track_app_event(app, kAnalyticsEvent, std::move(attributes));
}

void remove_folder(const FileOps& ops, const fs::path& dir) {
  // The import failed already; a folder that will not go away is not a second error.
  (void)ops.remove_all(dir);
}

}  // namespace

// Accepts a record in two shapes, an object by key or an array by position. The first bad field
// ends the read with its error.
Result<ImportAudioOptions> import_audio_options_from_json(const vj::Json& value,
                                                          const vj::RepeatedKeys* repeats) {
  ImportAudioOptions o;
  if (value.is_array()) {
    // By position nothing may be left out: an array needs all nine elements, with null for the
    // optional ones not given.
    if (value.size() != kOptionFields.size()) {
      return fail("invalid length {}, expected struct ImportAudioOptions with 9 elements",
                  value.size());
    }
    for (size_t i = 0; i < kOptionFields.size(); ++i) VL_TRY(read_option_field(o, i, value[i]));
    return o;
  }
  if (!value.is_object()) return fail(vj::invalid_type(value, "struct ImportAudioOptions"));
  if (repeats) {
    // A parsed object holds one value per key, so a repetition shows only in `repeats`. Without
    // that table the check is skipped.
    for (std::string_view key : kOptionFields)
      if (repeats->contains(value, key)) return fail("duplicate field `{}`", key);
  }
  for (size_t i = 0; i < kOptionFields.size(); ++i) {
    auto it = value.find(kOptionFields[i]);
    // Only `file_path` is required. The loop looks up known names and does not visit others, so
    // unknown keys are ignored.
    if (it == value.end()) {
      if (i == 0) return fail("missing field `file_path`");
      continue;
    }
    VL_TRY(read_option_field(o, i, *it));
  }
  return o;
}

Result<ImportAudioOptions> read_import_audio_options(std::string_view text) {
  vj::RepeatedKeys repeats;
  const vj::Json value = VL_TRY(vj::parse_noting_repeats(text, repeats));
  return import_audio_options_from_json(value, &repeats);
}

// "take.final.WAV" gives "wav". A name without a dot, with its only dot in front (".wav") or with
// nothing after the dot gives "", as does an extension that is not valid UTF-8;
// is_supported_audio_format turns all of these down.
std::string audio_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return {};
  return text::to_lower_full(ext);
}

// Compares exactly, so `ext` must already be in lower case and without its dot, as audio_extension
// returns it.
bool is_supported_audio_format(std::string_view ext) {
  return ext == "wav" || ext == "m4a" || ext == "mp3" || ext == "mp4" || ext == "ogg";
}

// Cuts at the same dot as audio_extension, so "take.final.wav" gives "take.final". Where that
// finds no extension because of a missing or leading dot, the whole name is returned.
std::string file_stem_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<double> probe_wav_duration(const fs::path& path) {
  auto header = audio::read_wav_header(path);
  if (!header) {
    log::warn(kLog, "[import] Failed to probe WAV duration for {}: {}", path.string(),
              header.error());
    return std::nullopt;
  }
  // Both values are divisors below; a header with either at zero gives no duration.
  if (header->channels == 0 || header->sample_rate == 0) return std::nullopt;
  // The sample count covers all channels together: 960,000 samples in 2 channels are 480,000
  // frames, which at 48,000 Hz last 10 seconds.
  const uint64_t frames = header->sample_count() / header->channels;
  return double(frames) / double(header->sample_rate);
}

db::SessionKind import_kind(const std::optional<std::string>& content_type,
                            std::optional<double> duration_secs) {
  // An explicit type wins over the length; any other text counts as not given. After that a file
  // of exactly 120 s is still a voice memo, while one of unknown length is a meeting.
  if (content_type == "voice_memo") return db::SessionKind::kVoiceMemo;
  if (content_type == "meeting") return db::SessionKind::kMeeting;
  return duration_secs && *duration_secs <= kVoiceMemoMaxSecs ? db::SessionKind::kVoiceMemo
                                                              : db::SessionKind::kMeeting;
}

int64_t issue_import_millis(int64_t now_millis) {
  // Process-wide: the id is the sessions table's key, so no two imports may share it.
  static std::atomic<int64_t> last_issued{std::numeric_limits<int64_t>::min()};
  int64_t last = last_issued.load();
  int64_t next = 0;
  // Three calls with the time 1000 get 1000, 1001 and 1002, and a clock set back still yields
  // rising ids. When another thread gets in between, the failed exchange reloads `last` and the
  // value is worked out anew.
  do {
    next = now_millis > last ? now_millis : last + 1;
  } while (!last_issued.compare_exchange_weak(last, next));
  return next;
}

std::optional<AudioFileTimes> read_audio_file_times(const fs::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &stx) != 0) return std::nullopt;
  AudioFileTimes times;
  // The mask tells which times the file system really supplied. A creation time is not available
  // on all of them, and taking the unfilled field would give a false time.
  if (stx.stx_mask & STATX_MTIME) times.modified = from_statx(stx.stx_mtime);
  if (stx.stx_mask & STATX_BTIME) times.created = from_statx(stx.stx_btime);
  return times;
}

TimePoint choose_recording_start(const vj::Json* sidecar,
                                 const std::optional<AudioFileTimes>& file_times,
                                 TimePoint import_time) {
  const time::Instant now = to_instant(import_time);
  if (sidecar && sidecar->is_object()) {
    // The keys are tried in their declared order. A value that is not a string is passed over, so
    // a numeric "recorded_at" still lets a textual "date" decide.
    for (std::string_view key : kSidecarStartKeys) {
      auto it = sidecar->find(key);
      if (it == sidecar->end() || !it->is_string()) continue;
      // The first string decides: one that does not serve leaves the sidecar out.
      auto parsed = time::parse_rfc3339_instant(text::trim(it->get_ref<const std::string&>()));
      if (parsed && usable_start(*parsed, now)) return to_time_point(*parsed);
      break;
    }
  }
  if (file_times) {
    // The modification time goes first: a file copied with its times preserved keeps the old
    // modification time but gets a new creation time.
    for (const auto& candidate : {file_times->modified, file_times->created}) {
      if (candidate && usable_start(to_instant(*candidate), now)) return *candidate;
    }
  }
  return import_time;
}

// "take.final.wav" looks for "take.final.json" in the same folder. The extension plays no part, so
// "take.wav" and "take.mp3" share one sidecar.
fs::path sidecar_path(const fs::path& audio) {
  return audio.parent_path() / (file_stem_of(audio) + ".json");
}

std::optional<vj::Json> read_sidecar(const fs::path& audio) {
  const fs::path path = sidecar_path(audio);
  // Having no sidecar is the normal case and is not logged; only one that exists but cannot be
  // read or parsed leaves a warning.
  if (struct stat st{}; ::stat(path.c_str(), &st) != 0) return std::nullopt;
  Result<std::string> text = read_utf8_file(path);
  if (!text) {
    log::warn(kLog, "[import] Failed to read sidecar JSON {}: {}", path.string(), text.error());
    return std::nullopt;
  }
  // A key given twice keeps its last value, as a hand-written sidecar means.
  vj::RepeatedKeys repeats;
  Result<vj::Json> parsed = vj::parse_noting_repeats(*text, repeats);
  if (!parsed) {
    log::warn(kLog, "[import] Failed to parse sidecar JSON {}: {}", path.string(), parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::set<std::string> self_person_slugs(const fs::path& vault,
                                        const std::optional<std::string>& account_email,
                                        std::string_view user_name) {
  std::set<std::string> slugs;
  const std::string email =
      account_email ? text::to_lower_full(text::trim(*account_email)) : std::string();
  const std::string name = text::to_lower_full(text::trim(user_name));
  // With neither address nor name no page could match, so the people pages are not read at all.
  if (email.empty() && name.empty()) return slugs;
  auto pages = mcp_core::person::load_all_from_disk(vault);
  if (!pages) return slugs;
  for (const vault::PersonFrontmatter& page : *pages) {
    // The tests for empty text matter: a page with a blank address or name would otherwise pass
    // for the user whenever that value is unknown. Several pages can match, and each one's slug is
    // returned.
    const bool by_email =
        !email.empty() && std::any_of(page.emails.begin(), page.emails.end(), [&](auto& e) {
          return text::to_lower_full(text::trim(e)) == email;
        });
    const bool by_name = !name.empty() && text::to_lower_full(text::trim(page.name)) == name;
    if (by_email || by_name) slugs.insert(page.slug);
  }
  return slugs;
}

size_t count_expected_participants(const std::vector<std::string>& participants,
                                   const std::set<std::string>& self) {
  // A set, so a person listed twice counts once: "ana", "bo", "bo" with "ana" as the user gives 1.
  // The views point into `participants`, which outlives them.
  std::set<std::string_view> others;
  for (const std::string& p : participants)
    if (!self.contains(p)) others.insert(p);
  return others.size();
}

void emit_import_session_lifecycle(app::App& app, const db::MeetingSession& session,
                                   db::SessionRuntimeState runtime_state, std::string_view status) {
  db::SessionLifecyclePayload payload;
  payload.session_id = session.id;
  payload.kind = session.kind;
  payload.capture_mode = session.capture_mode;
  payload.runtime_state = runtime_state;
  payload.status = std::string(status);
  payload.started_at = session.started_at;
  payload.ended_at = session.ended_at;
  app::AppEventSink sink(app);
  (void)db::emit_session_lifecycle(sink, payload);
}

Result<db::MeetingSession> run_audio_import(app::App& app, const db::MeetingDatabase& db,
                                            const stt::SessionTranscriptionService& service,
                                            const ImportAudioOptions& options,
                                            const AudioImportDeps& deps) {
  const FileOps& ops = deps.file_ops ? *deps.file_ops : real_file_ops();
  // Sent before any check, so it also counts imports that fail. The second event, at the end,
  // carries the details and is sent only for those that succeed.
  track(app, json::object());

  const fs::path source(options.file_path);
  if (struct stat st{}; ::stat(source.c_str(), &st) != 0) {
    return fail("File not found: {}", options.file_path);
  }
  const std::string ext = audio_extension(source);
  if (!is_supported_audio_format(ext)) {
    return fail("Unsupported audio format '.{}'. Supported: {}", ext, kSupportedAudioFormats);
  }

  // Only WAV files are probed. For the other formats, and for a WAV whose header cannot be read,
  // the duration stays unknown and the import goes on.
  const std::optional<double> duration =
      ext == "wav" ? probe_wav_duration(source) : std::optional<double>();
  const db::SessionKind kind = import_kind(options.content_type, duration);

  // The clock is read once for the id, the import stamp and the limit on the start time. The id
  // may still run ahead of it when several imports fall into one millisecond.
  const TimePoint import_time = deps.clock->wall_now();
  const int64_t id_millis = issue_import_millis(time::to_unix_millis(import_time));
  const std::string session_id = fmt::format("import-{}", id_millis);
  const std::string imported_at = time::format_rfc3339_utc_millis(import_time);

  // Looked for beside the source file, since the sidecar is not copied along with the audio.
  const std::optional<vj::Json> sidecar = read_sidecar(source);
  const TimePoint start = choose_recording_start(sidecar ? &*sidecar : nullptr,
                                                 read_audio_file_times(source), import_time);
  const std::string started_at = time::format_rfc3339_utc_millis(start);

  std::optional<std::string> title = effective(options.title);
  if (!title) {
    const std::string stem = file_stem_of(source);
    // A file name that is not valid UTF-8 leaves the session without a title, and the folder then
    // takes the "import-" name with date and minute.
    if (text::is_valid_utf8(stem)) title = stem;
  }
  const std::string folder_name = title ? *title : untitled_import_name(start);

  const std::string parent = effective(options.destination_folder_id).value_or("");
  // The folder's name is made unique by looking at its siblings before the directory exists:
  // two imports of one name at once would otherwise both take it and share one meeting folder.
  static std::mutex folder_creation;
  std::unique_lock creating(folder_creation);
  // The lambda takes the early return of VL_TRY, so that a failure can be given its own message
  // below.
  Result<vault::Folder> folder = [&]() -> Result<vault::Folder> {
    const fs::path root = VL_TRY(db.user_data_dir());
    return vault::create_meeting_folder(root, parent, folder_name, *deps.clock);
  }();
  if (!folder) return fail("Failed to create vault folder for import: {}", folder.error());

  Result<fs::path> folder_dir = [&]() -> Result<fs::path> {
    const fs::path root = VL_TRY(db.user_data_dir());
    return db::folder_dir_for_id(root, folder->id);
  }();
  if (!folder_dir) {
    return fail("Failed to resolve imported meeting folder path: {}", folder_dir.error());
  }
  {
    std::error_code ec;
    fs::create_directories(*folder_dir, ec);
    if (ec) return fail("Failed to create imported meeting directory: {}", ec.message());
  }
  // Released before the copy, so a large file does not hold up other imports. The early returns
  // above release the lock through its destructor.
  creating.unlock();

  // Named after the session id and not the source, so a name such as "import-1714573805000.m4a"
  // does not depend on what the user called the file.
  const fs::path copy = *folder_dir / fmt::format("{}.{}", session_id, ext);
  if (auto copied = ops.copy_file(source, copy); !copied) {
    remove_folder(ops, *folder_dir);
    return fail("Failed to copy audio file: {}", copied.error());
  }
  std::optional<int64_t> size;
  {
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(copy, ec);
    // An unreadable size is left unset and does not fail the import.
    if (!ec) size = int64_t(bytes);
  }

  const settings::AppSettings settings = service.current_settings();
  // Blank text counts as not given here and for the mode below, so it falls back to the settings
  // or to the default.
  const std::string stt_provider =
      effective(options.stt_provider).value_or(settings.meeting_stt_provider_id);
  const std::string processing_mode =
      effective(options.processing_mode).value_or("transcribe_summarize");
  const std::optional<std::string> summary_template_id = effective(options.summary_template_id);
  const bool byo_transcript = effective(options.transcript_path).has_value();

  std::vector<std::string> participants;
  if (options.participant_slugs) {
    for (const std::string& slug : *options.participant_slugs) {
      const std::string_view trimmed = text::trim(slug);
      if (!trimmed.empty()) participants.emplace_back(trimmed);
    }
  }
  std::set<std::string> self;
  if (auto root = db.user_data_dir()) {
    self = self_person_slugs(*root / "vault", stt::current_user_identity(app), settings.user_name);
  }
  const size_t others = count_expected_participants(participants, self);

  // nlohmann::json keeps its keys in byte order at every level, as the metadata is stored.
  json metadata = json::object();
  metadata["import"] = {
      {"source_path", options.file_path},
      {"imported_at", imported_at},
      {"recorded_at", started_at},
      {"processing_mode", processing_mode},
      {"summary_template_id", summary_template_id ? json(*summary_template_id) : json(nullptr)},
      {"byo_transcript", byo_transcript},
      {"participants", participants},
  };
  // The added one is the user: two others make three expected speakers. When nobody but the user
  // is listed, no count is written. A count written here also stops
  // set_expected_speakers_from_calendar from setting its own.
  if (others >= 1) {
    metadata["expected_speakers"] = others + 1;
    metadata["expected_speakers_source"] = "user";
    metadata["expected_speakers_counts_self"] = true;
  }
  if (sidecar) metadata["sidecar"] = *sidecar;

  db::MeetingSession session;
  session.id = session_id;
  session.kind = kind;
  session.title = title;
  session.capture_mode = db::CaptureMode::kImportedAudio;
  session.provider_policy = db::ProviderPolicy::kManual;
  session.started_at = started_at;
  // Start and end are equal because the length is kept in `duration_seconds`, which may be
  // unknown. To match_calendar_event this is an empty span, which matches nothing.
  session.ended_at = started_at;
  session.duration_seconds = duration;
  session.status = "processing";
  // The row points to the copy in the vault; the place the file came from is kept only in the
  // metadata, as "source_path".
  session.audio_path = copy.string();
  session.audio_format = ext;
  session.file_size_bytes = size;
  session.stt_provider = stt_provider;
  session.metadata = vj::dump(metadata);
  session.folder_id = folder->id;
  session.content_type = std::string(db::to_word(kind));
  session.created_at = imported_at;
  session.updated_at = imported_at;

  if (auto inserted = db.insert_session(session); !inserted) {
    // Takes the copied audio away with the folder; the source file is untouched, so the import can
    // be tried again.
    remove_folder(ops, *folder_dir);
    return fail("Failed to insert session: {}", inserted.error());
  }

  // The meeting file is written on this worker and waited for: queueing it on the pool the
  // command itself runs on could leave no worker to write it.
  if (byo_transcript) {
    // A supplied transcript is tested before the mode, so "store_only" does not keep it from being
    // imported. A missing template id differs from "none" and leaves the summary on.
    const bool summarise = processing_mode != "transcribe_only" && summary_template_id != "none";
    emit_import_session_lifecycle(app, session, db::SessionRuntimeState::kFinalizing, "processing");
    // The callback may be empty; testing it first avoids the exception that calling an empty
    // std::function throws.
    const bool started =
        deps.start_transcript_import &&
        deps.start_transcript_import(session, *folder_dir, *options.transcript_path, summarise);
    if (!started) {
      log::error(kLog, "[import] Could not start the transcript import for '{}'", session.id);
    }
  } else if (processing_mode == "store_only") {
    // The file is written first, then the row is set to completed, then the event goes out, so a
    // listener that reads the session on the event comes after both. A failed write is only
    // logged.
    if (auto file = vault::markdown::write_meeting_file(db, session.id, {}); !file) {
      log::warn(kLog, "[import] store_only import: failed to write initial meeting.md for '{}': {}",
                session.id, file.error());
    }
    (void)db::update_session_status(db, session.id, "completed", std::nullopt, std::nullopt);
    emit_import_session_lifecycle(app, session, db::SessionRuntimeState::kInactive, "completed");
  } else {
    if (auto file = vault::markdown::write_meeting_file(db, session.id, {}); !file) {
      log::warn(kLog, "[import] import: failed to write initial meeting marker for '{}': {}",
                session.id, file.error());
    }
    // Sent before the transcription is handed over, so this "processing" notice precedes any the
    // transcription itself gives. Every mode other than "store_only" ends up in this branch.
    emit_import_session_lifecycle(app, session, db::SessionRuntimeState::kFinalizing, "processing");
    service.complete_session_transcription(session, std::nullopt);
  }

  // Carries only format, whole seconds and kind, not the path or title. An unknown duration is
  // reported as 0.
  track(app, {{"format", ext},
              {"duration_secs", duration_attribute(duration)},
              {"kind", kind == db::SessionKind::kVoiceMemo ? "voice_memo" : "meeting"}});
  return session;
}

}  // namespace vellumio::capture
