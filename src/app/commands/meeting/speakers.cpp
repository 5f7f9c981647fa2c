#include "commands/meeting/speakers.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "db/session_folders.h"
#include "db/session_updates.h"
#include "stt/speakers/expected_speakers.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/transcript.h"

namespace vellumio::commands::meeting {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::meeting"};

// The stored metadata as an object; anything missing, unreadable or not an object starts
// afresh.
json metadata_object(const std::optional<std::string>& stored) {
  if (!stored) return json::object();
  auto parsed = json::parse(*stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return json::object();
  return parsed;
}

}  // namespace

Status set_meeting_expected_speakers(const db::MeetingDatabase& db, std::string_view session_id,
                                     std::optional<uint32_t> count) {
  auto session = db.get_session(session_id);
  if (!session) return fail("Failed to load session '{}': {}", session_id, session.error());
  if (!*session) return fail("Session '{}' not found", session_id);
  auto written = db::modify_session_metadata(
      db, session_id, [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        json obj = metadata_object(stored);
        if (count && *count > 0) {
          obj[std::string(kExpectedSpeakersKey)] = *count;
          obj[std::string(kExpectedSpeakersSourceKey)] = "user";
          obj[std::string(kExpectedSpeakersCountsSelfKey)] = true;
        } else {
          auto source = obj.find(kExpectedSpeakersSourceKey);
          // A count the user did not state is not the user's to clear here.
          if (source != obj.end() && source->is_string() && source->get<std::string>() == "user") {
            obj.erase(std::string(kExpectedSpeakersKey));
            obj.erase(std::string(kExpectedSpeakersSourceKey));
            obj.erase(std::string(kExpectedSpeakersCountsSelfKey));
          }
        }
        return vellumio::json::dump(obj);
      });
  if (!written) {
    return fail("Failed to update session '{}' metadata: {}", session_id, written.error());
  }
  return {};
}

Result<std::optional<uint64_t>> get_meeting_stated_speakers(const db::MeetingDatabase& db,
                                                            std::string_view session_id) {
  auto session = db.get_session(session_id);
  if (!session) return fail("Failed to load session '{}': {}", session_id, session.error());
  if (!*session) return fail("Session '{}' not found", session_id);
  const auto& metadata = (*session)->metadata;
  if (!metadata) return std::optional<uint64_t>();
  // Only a count the user stated is the user's: the resolver answers those as exact counts.
  auto expected = stt::resolve_expected_speakers(*metadata, {}, std::nullopt);
  if (!expected || expected->kind != stt::ExpectedSpeakers::Kind::Exactly) {
    return std::optional<uint64_t>();
  }
  return std::optional<uint64_t>(expected->count);
}

Status set_session_metadata_flag(const db::MeetingDatabase& db, std::string_view session_id,
                                 std::string_view key, bool value) {
  auto session = db.get_session(session_id);
  if (!session) return fail("Failed to fetch session: {}", session.error());
  if (!*session) return fail("Meeting session '{}' not found", session_id);
  if (auto written = db::set_session_metadata_key(db, session_id, key, value); !written) {
    return fail("Failed to persist '{}': {}", key, written.error());
  }
  return {};
}

std::string relabel_transcript_body(
    std::string_view text, const std::vector<vault::markdown::SpeakerAttribution>& speaker_map) {
  std::map<std::string, std::string, std::less<>> names;
  for (const auto& entry : speaker_map) {
    if (entry.confidence == vault::markdown::SpeakerConfidence::High && entry.name) {
      names[entry.label] = *entry.name;
    }
  }
  if (names.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  bool first = true;
  size_t start = 0;
  // Every line ended by "\n", then the last one when something follows the final "\n".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    start = ended ? end + 1 : end;

    if (!first) out += '\n';
    first = false;
    size_t close =
        line.size() >= 2 && line.starts_with("**") ? line.find("**", 2) : std::string_view::npos;
    auto name =
        close == std::string_view::npos ? names.end() : names.find(line.substr(2, close - 2));
    if (name == names.end()) {
      out += line;
      continue;
    }
    out += "**";
    out += name->second;
    out += "**";
    out += line.substr(close + 2);
  }
  return out;
}

namespace {

// Renames `label` to `new_name` on every line of `folder`/`file_name` and rewrites the file
// when any changed; the count of lines changed.
Result<size_t> relabel_segments_file(const fs::path& folder, std::string_view file_name,
                                     std::string_view label, std::string_view new_name) {
  auto segments = VL_TRY(vault::markdown::transcript::read_transcript_segments(folder, file_name));
  size_t changed = 0;
  for (auto& segment : segments) {
    if (segment.speaker && *segment.speaker == label) {
      segment.speaker = std::string(new_name);
      ++changed;
    }
  }
  if (changed > 0) {
    VL_TRY(vault::markdown::transcript::write_transcript_file(folder, file_name, segments));
  }
  return changed;
}

}  // namespace

Result<size_t> relabel_transcript_segments(const fs::path& folder, std::string_view label,
                                           std::string_view new_name) {
  size_t changed =
      VL_TRY(relabel_segments_file(folder, vault::markdown::kTranscriptFileName, label, new_name));
  // A cleaned-up transcript is the one the meeting shows while it exists: the speaker named
  // must be named there too, or its lines keep the old label on the page.
  std::error_code ec;
  if (fs::exists(folder / vault::markdown::kCleanedTranscriptFileName, ec)) {
    changed += VL_TRY(relabel_segments_file(folder, vault::markdown::kCleanedTranscriptFileName,
                                            label, new_name));
  }
  return changed;
}

Result<std::vector<vault::markdown::SpeakerAttribution>> relabel_speaker(
    const db::MeetingDatabase& db, std::string_view session_id, std::string_view label,
    std::string_view new_name) {
  auto path = db::meeting_file_path(db, session_id);
  if (!path) return fail("Failed to resolve meeting file: {}", path.error());
  std::error_code ec;
  if (!fs::exists(fs::status(*path, ec))) {
    return fail("Meeting .md file not found at {}", path->string());
  }

  // Held through the transcript file's rewrite below as well: two speakers named at once (the
  // review's rows run side by side) each read, change and replace the whole file, and without
  // the lock one of them would put back the other's speaker under its old label.
  std::optional<vault::markdown::FileLock::Guard> lock(
      vault::markdown::FileLock::acquire(std::string(session_id)));
  {
    auto updated = vault::markdown::update_meeting_frontmatter(
        *path,
        [&](vault::markdown::Frontmatter& fm) {
          for (auto& entry : fm.speaker_map) {
            if (entry.label != label) continue;
            entry.name = std::string(new_name);
            entry.confidence = vault::markdown::SpeakerConfidence::High;
            entry.source = vault::markdown::AttributionSource::Manual;
          }
        },
        [](std::string_view transcript, const vault::markdown::Frontmatter& fm) {
          return relabel_transcript_body(transcript, fm.speaker_map);
        });
    if (!updated) return fail("Failed to update .md file: {}", updated.error());
  }

  // The meeting file is written; what follows never undoes it.
  const fs::path root = VL_TRY(db.user_data_dir());
  auto folder = db::session_folder_dir(db, root, session_id);
  if (!folder) {
    log::warn(kTarget, "[confirm-speaker] meeting folder lookup failed: {}", folder.error());
  } else if (!*folder) {
    log::warn(kTarget,
              "[confirm-speaker] no meeting folder for session '{}'; transcript not relabelled",
              session_id);
  } else if (auto count = relabel_transcript_segments(**folder, label, new_name); !count) {
    log::warn(kTarget, "[confirm-speaker] transcript relabel failed: {}", count.error());
  } else {
    log::info(kTarget, "[confirm-speaker] relabelled {} transcript segment(s) '{}' -> '{}'", *count,
              label, new_name);
  }
  lock.reset();

  auto reread = vault::markdown::read_meeting_file(*path);
  if (!reread) return fail("Failed to re-read .md file: {}", reread.error());
  return std::move(reread->frontmatter.speaker_map);
}

nlohmann::ordered_json speaker_map_json(
    const std::vector<vault::markdown::SpeakerAttribution>& map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& entry : map) out.push_back(entry);
  return out;
}

}  // namespace vellumio::commands::meeting
