#include "startup/temp_sweep.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/file.h"
#include "util/log.h"

namespace vellumio::startup {
namespace fs = std::filesystem;
namespace {

bool has_temp_prefix(const std::string& name) {
  for (std::string_view prefix : kTempFilePrefixes)
    if (std::string_view(name).starts_with(prefix)) return true;
  return false;
}

// Whether a temporary file's name carries the id of a running process: an upload copy
// "vellumio-upload-<stem>-<pid>.wav", with "-<n>" before the extension when the name was taken
// and "_chunk_<n>" for its pieces, or a voice-activity chunk "vellumio-vad-chunk-<ns>-<pid>.wav".
// Such a file belongs to another instance at work (between its writing and its upload it is
// held open by nobody), whatever its age.
bool names_a_running_process(const std::string& name) {
  std::string_view rest(name);
  const auto prefix = std::find_if(kTempFilePrefixes.begin(), kTempFilePrefixes.end(),
                                   [&](std::string_view p) { return rest.starts_with(p); });
  if (prefix == kTempFilePrefixes.end()) return false;
  rest.remove_prefix(prefix->size());
  if (auto dot = rest.rfind('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  if (auto chunk = rest.find("_chunk_"); chunk != std::string_view::npos)
    rest = rest.substr(0, chunk);
  for (int field = 0; field < 2 && !rest.empty(); ++field) {
    const size_t dash = rest.rfind('-');
    const std::string_view token = dash == std::string_view::npos ? rest : rest.substr(dash + 1);
    const bool digits =
        !token.empty() && token.size() <= 10 &&
        std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::error_code ec;
    if (digits && token != "0" && fs::exists(fs::path("/proc") / std::string(token), ec))
      return true;
    if (dash == std::string_view::npos) break;
    rest = rest.substr(0, dash);
  }
  return false;
}

// Every file whose name `ours` accepts that some process this user can see holds open, read
// from each process's descriptor links.
std::set<fs::path> files_held_open(bool (*ours)(const std::string& name)) {
  std::set<fs::path> held;
  std::error_code ec;
  for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string pid = proc->path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(proc->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      fs::path target = fs::read_symlink(fd->path(), link_ec);
      if (!link_ec && ours(target.filename().string())) held.insert(target);
    }
  }
  return held;
}

bool is_program_temporary(const std::string& name) { return is_program_temporary_name(name); }

// The distinct folders of the live sessions, resolved below the folder tree.
std::vector<fs::path> session_folders(const db::MeetingDatabase& db) {
  std::vector<fs::path> out;
  auto listed = [&]() -> Status {
    const fs::path root = VL_TRY(db.user_data_dir());
    db::Connection conn = VL_TRY(db.get_connection());
    db::Statement st =
        VL_TRY(conn.prepare("SELECT DISTINCT folder_id FROM sessions WHERE deleted_at IS NULL "
                            "AND folder_id IS NOT NULL AND folder_id != ''"));
    while (VL_TRY(st.step())) {
      // An id that cannot be resolved (or leads out of the tree) is passed over.
      if (auto dir = db::folder_dir_for_id(root, st.column_text(0))) out.push_back(*dir);
    }
    return {};
  }();
  if (!listed) {
    log::warn("[startup] cannot list the meeting folders to sweep: {}", listed.error().message());
  }
  return out;
}

// Adds to `out` the regular files directly in `dir` whose name `accept` takes and that were
// last written before `started`. A link is never followed: what it names is not a temporary of
// ours.
void add_stale_files(const fs::path& dir, bool (*accept)(const std::string&),
                     fs::file_time_type started, std::vector<fs::path>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!accept(it->path().filename().string())) continue;
    std::error_code st_ec;
    if (!fs::is_regular_file(it->symlink_status(st_ec)) || st_ec) continue;
    const auto changed = fs::last_write_time(it->path(), st_ec);
    if (st_ec || changed >= started) continue;
    out.push_back(it->path());
  }
}

}  // namespace

size_t sweep_meeting_folder_temporaries(const db::MeetingDatabase& db, fs::file_time_type started) {
  std::vector<fs::path> candidates;
  for (const fs::path& dir : session_folders(db))
    add_stale_files(dir, is_program_temporary, started, candidates);
  if (candidates.empty()) return 0;
  const std::set<fs::path> held = files_held_open(is_program_temporary);
  size_t removed = 0;
  for (const fs::path& file : candidates) {
    if (held.contains(file)) continue;
    std::error_code rm_ec;
    if (fs::remove(file, rm_ec)) {
      ++removed;
      log::info("[startup] removed {}, a temporary file an interrupted step left", file.string());
    } else if (rm_ec) {
      log::warn("[startup] cannot remove the stale temporary file {}: {}", file.string(),
                rm_ec.message());
    }
  }
  return removed;
}

size_t sweep_stale_temp_files(const fs::path& dir, fs::file_time_type started) {
  std::vector<fs::path> candidates;
  add_stale_files(dir, has_temp_prefix, started, candidates);
  if (candidates.empty()) return 0;
  const std::set<fs::path> held = files_held_open(has_temp_prefix);
  size_t removed = 0;
  for (const fs::path& file : candidates) {
    std::error_code canon_ec;
    const fs::path real = fs::canonical(file, canon_ec);
    if (held.contains(file) || (!canon_ec && held.contains(real))) continue;
    if (names_a_running_process(file.filename().string())) continue;
    std::error_code rm_ec;
    if (fs::remove(file, rm_ec)) {
      ++removed;
    } else if (rm_ec) {
      log::warn("[startup] cannot remove the stale temporary file {}: {}", file.string(),
                rm_ec.message());
    }
  }
  if (removed > 0) {
    log::info("[startup] removed {} temporary file(s) left by an earlier run in {}", removed,
              dir.string());
  }
  return removed;
}

}  // namespace vellumio::startup
