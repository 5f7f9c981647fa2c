#include "vault/media/eviction.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "db/session_folders.h"
#include "sync/sync_queue.h"
#include "util/json.h"
#include "util/log.h"
#include "util/time.h"
#include "util/wav.h"
#include "util/wire_json.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

// Extensions of media files, compared without regard to ASCII case.
constexpr std::array<std::string_view, 4> kMediaExtensions{"wav", "mp4", "mov", "m4a"};
constexpr std::array<std::string_view, 2> kVideoExtensions{"mp4", "mov"};

constexpr std::string_view kStemsDir = "stems";

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The extension without its dot; empty when the name has none (".wav" alone has none).
std::string extension_of(const fs::path& name) {
  std::string ext = name.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

template <size_t N>
bool has_extension_in(const fs::path& name, const std::array<std::string_view, N>& exts) {
  std::string ext = extension_of(name);
  if (ext.empty()) return false;
  for (std::string_view e : exts) {
    if (equals_ascii_ci(ext, e)) return true;
  }
  return false;
}

// Whether a file's name marks it as this session's media. An empty session id never matches
// by prefix: it would otherwise claim every name that begins with "-" or ".".
bool is_session_media_name(std::string_view name, std::string_view session_id) {
  if (name == "video.mp4" || name == "audio.wav" || name.ends_with(".remux.mp4")) return true;
  if (session_id.empty() || !name.starts_with(session_id)) return false;
  if (name.size() == session_id.size()) return false;
  char next = name[session_id.size()];
  return next == '-' || next == '.';
}

bool scope_selects(MediaScope scope, const fs::path& file, const MediaPathSet& referenced) {
  switch (scope) {
    case MediaScope::kAll:
      return true;
    case MediaScope::kVideoOnly:
      return has_extension_in(file.filename(), kVideoExtensions);
    case MediaScope::kSuperseded:
      return !referenced.empty() && !referenced.contains(file);
  }
  return false;
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink;
}

// Lists `dir`, calling `visit` with each entry; `what` names the folder in errors.
template <class Visit>
Status list_dir(const fs::path& dir, std::string_view what, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) visit(*it);
  if (ec) return fail(os_error(ec).context("reading {} dir {}", what, dir.string()));
  return {};
}

std::string report_entry(const fs::path& file, const fs::path& session_dir) {
  fs::path rel = file.lexically_relative(session_dir);
  if (rel.empty() || *rel.begin() == "..") return file.string();
  return rel.generic_string();
}

uint64_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

// The stored path with "\" read as a separator, as paths written on other systems have it.
fs::path stored_media_path(std::string_view stored) {
  std::string s(stored);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return fs::path(s);
}

Status mark_evicted(const EvictionContext& ctx) {
  const Clock& clock = ctx.clock ? *ctx.clock : SystemClock::instance();
  const std::string now = time::format_rfc3339_utc(clock.wall_now());
  if (ctx.kind == db::SessionKind::kRecording) {
    return modify_recording_index(ctx.session_dir / kRecordingNoteFile, [&](RecordingNote& note) {
      note.frontmatter.media_evicted_at = now;
      return Status{};
    });
  }
  if (ctx.db == nullptr) return fail("no meetings database to mark session {}", ctx.session_id);
  {
    db::Connection conn = VL_TRY(ctx.db->get_connection());
    VL_TRY(conn.execute(
        "UPDATE sessions SET media_evicted_at = ?1, updated_at = datetime('now') WHERE id = ?2",
        now, ctx.session_id));
  }
  return vault::markdown::rerender_meeting_file(*ctx.db, ctx.session_id);
}

}  // namespace

std::string_view display_name(MediaScope scope) {
  switch (scope) {
    case MediaScope::kAll:
      return "All";
    case MediaScope::kVideoOnly:
      return "VideoOnly";
    case MediaScope::kSuperseded:
      return "Superseded";
  }
  return "All";
}

Result<MediaScope> media_scope_from_json(const nlohmann::json& value) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return fail("invalid type: expected a string or a one-key object naming the media scope");
  }
  if (auto scope = wire::from_word<MediaScope>(name)) return *scope;
  return fail("unknown variant `{}`, expected one of `all`, `videoOnly`, `superseded`", name);
}

std::string evict_report_json(const EvictReport& report) {
  nlohmann::ordered_json j = report;
  return json::dump(j);
}

Result<std::vector<fs::path>> list_media_candidates(const fs::path& session_dir,
                                                    std::string_view session_id, MediaScope scope,
                                                    const MediaPathSet& referenced) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (fs::is_directory(session_dir, ec)) {
    VL_TRY(list_dir(session_dir, "session", [&](const fs::directory_entry& entry) {
      std::error_code e;
      if (entry.is_directory(e)) return;
      const fs::path& file = entry.path();
      std::string name = file.filename().string();
      if (has_extension_in(file.filename(), kMediaExtensions) &&
          is_session_media_name(name, session_id) && scope_selects(scope, file, referenced)) {
        out.push_back(file);
      }
    }));
  }

  const fs::path stems = session_dir / kStemsDir;
  if (fs::symlink_status(stems, ec).type() == fs::file_type::directory) {
    VL_TRY(list_dir(stems, "stems", [&](const fs::directory_entry& entry) {
      std::error_code e;
      auto type = entry.symlink_status(e).type();
      if (e || type == fs::file_type::directory || type == fs::file_type::symlink) return;
      const fs::path& file = entry.path();
      // Stems are written by the program itself, always with a lower-case extension.
      if (file.filename().string().ends_with(".wav") && scope_selects(scope, file, referenced)) {
        out.push_back(file);
      }
    }));
  }
  return out;
}

namespace {

Result<sync::SyncQueueState> read_queue(const fs::path& cache_root) {
  auto queue = sync::read_sync_queue(cache_root / sync::kSyncQueueFile);
  if (!queue) {
    log::warn("[vault::eviction] failed to read sync queue state: {}", queue.error().message());
    return fail(std::move(queue.error()));
  }
  return std::move(queue->ops);
}

bool is_confirmed_upload(const sync::SyncEvent& ev) {
  return ev.type == "upload" && ev.status == sync::SyncEventStatus::kDone && ev.remote_etag &&
         ev.path;
}

}  // namespace

MediaPathSet confirmed_upload_paths(const fs::path& cache_root) {
  auto queue = read_queue(cache_root);
  if (!queue) return {};
  MediaPathSet out;
  for (const auto& [op_id, ev] : *queue) {
    if (is_confirmed_upload(ev)) out.insert(*ev.path);
  }
  return out;
}

bool UploadGate::lets_go(const fs::path& file) const {
  if (confirmed.contains(file)) return true;
  if (sync_enabled || queue_unreadable) return false;
  return !pending.contains(file) && !failed.contains(file);
}

std::string UploadGate::hold_reason(const fs::path& file) const {
  if (pending.contains(file)) return "waits for its upload to finish";
  if (failed.contains(file)) return "waits for its failed upload to be retried";
  if (queue_unreadable) return "waits for an upload: the sync queue could not be read";
  return "waits for an upload: sync has not uploaded it yet";
}

UploadGate read_upload_gate(const fs::path& cache_root, bool sync_enabled) {
  UploadGate gate;
  gate.sync_enabled = sync_enabled;
  auto queue = read_queue(cache_root);
  if (!queue) {
    gate.queue_unreadable = true;
    return gate;
  }
  for (const auto& [op_id, ev] : *queue) {
    if (is_confirmed_upload(ev)) gate.confirmed.insert(*ev.path);
  }
  // An op still under way, or failed, holds its file unless another op confirmed it.
  for (const auto& [op_id, ev] : *queue) {
    if (ev.type != "upload" || !ev.path || gate.confirmed.contains(*ev.path)) continue;
    if (ev.status == sync::SyncEventStatus::kError) {
      gate.failed.insert(*ev.path);
    } else if (ev.status != sync::SyncEventStatus::kDone) {
      gate.pending.insert(*ev.path);
    }
  }
  return gate;
}

Result<fs::path> resolve_session_media_path(const db::MeetingDatabase& db,
                                            std::string_view session_id,
                                            std::string_view stored_path) {
  if (stored_path.find_first_of("/\\") != std::string_view::npos) {
    fs::path root = VL_TRY(db.user_data_dir());
    // An absolute stored path replaces the root when joined.
    return root / stored_media_path(stored_path);
  }
  fs::path folder = VL_TRY(db::resolve_session_folder(db, session_id));
  return folder / fs::path(std::string(stored_path));
}

MediaPathSet referenced_media_paths(const db::MeetingDatabase& db,
                                    const db::MeetingSession& session) {
  MediaPathSet out;
  for (const auto* stored :
       {&session.audio_path, &session.mic_audio_path, &session.system_audio_path}) {
    if (!*stored) continue;
    if (auto p = resolve_session_media_path(db, session.id, **stored)) out.insert(*p);
  }
  // The cleaned microphone stem is as current as the captured one it was made from.
  if (session.mic_audio_path) {
    if (auto p = resolve_session_media_path(db, session.id, *session.mic_audio_path))
      out.insert(wav::cleaned_mic_stem_path(*p));
  }
  return out;
}

namespace {

void hold(EvictReport& report, const UploadGate& gate, const fs::path& file,
          const fs::path& session_dir) {
  report.sync_blocked.push_back(report_entry(file, session_dir));
  report.sync_blocked_reasons.entries.emplace_back(report.sync_blocked.back(),
                                                   gate.hold_reason(file));
}

// The candidates of a session folder that is not itself a link: a linked folder could lead the
// deletion anywhere. `refusal` opens the error.
Result<std::vector<fs::path>> unlinked_candidates(std::string_view refusal,
                                                  const fs::path& session_dir,
                                                  std::string_view session_id, MediaScope scope,
                                                  const MediaPathSet& referenced) {
  if (is_link(session_dir)) {
    return fail("{}: session dir {} is a symlink", refusal, session_dir.string());
  }
  return list_media_candidates(session_dir, session_id, scope, referenced);
}

}  // namespace

Result<EvictReport> eviction_candidates(const fs::path& session_dir, std::string_view session_id,
                                        const UploadGate& gate, MediaScope scope,
                                        const MediaPathSet& referenced) {
  EvictReport report;
  for (const fs::path& file :
       VL_TRY(unlinked_candidates("refusing to enumerate eviction candidates", session_dir,
                                  session_id, scope, referenced))) {
    if (gate.lets_go(file)) {
      report.files.push_back(report_entry(file, session_dir));
      report.total_bytes += size_or_zero(file);
    } else {
      hold(report, gate, file, session_dir);
    }
  }
  return report;
}

Result<EvictReport> evict_session_media_files(const fs::path& session_dir,
                                              std::string_view session_id, const UploadGate& gate,
                                              bool override_sync, MediaScope scope,
                                              const MediaPathSet& referenced,
                                              const EvictionContext& context) {
  EvictReport report;
  for (const fs::path& file : VL_TRY(unlinked_candidates(
           "refusing to evict session media", session_dir, session_id, scope, referenced))) {
    if (!override_sync && !gate.lets_go(file)) {
      hold(report, gate, file, session_dir);
      continue;
    }
    uint64_t size = size_or_zero(file);
    std::error_code ec;
    if (!fs::remove(file, ec)) {
      if (!ec) continue;  // already gone: another writer removed it first
      return fail(os_error(ec).context("deleting {}", file.string()));
    }
    report.files.push_back(report_entry(file, session_dir));
    report.total_bytes += size;
  }
  if (scope == MediaScope::kAll && !report.files.empty()) VL_TRY(mark_evicted(context));
  return report;
}

}  // namespace vellumio::vault
