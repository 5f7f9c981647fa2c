// Every answer the desktop program gives, byte for byte, against the answers kept in
// tests/data/catalogue/wire_answers.txt: a change to any encoder that moves a key, renames one,
// drops a null or writes a number in another form fails here with the command and both lines.
//
// The program runs headless on a small vault made here (and a few rows only its database
// holds); one request goes in at a time, each once
// the one before it has its answer, so that the answers do not depend on the pool's timing. What
// differs between runs and machines is masked before the comparison: the temporary home's path,
// times of the run's own day (a record made or touched now) and generated identifiers; the
// masks keep the text's form (separator, offset spelling), so a change of form still shows.
//
// To take a deliberate change of the wire as the new answers, record them again:
//   VELLUMIO_RECORD_WIRE=1 build/catalogue_tests --gtest_filter='WireAnswers.*'
// and commit the file with the change that moved them. VELLUMIO_WIRE_PROGRAM=<path> runs
// another build of the program in place of this one (to record an older build's answers, or to
// compare one with them).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/events.h"
#include "catalogue/wire_form.h"
#include "db/meeting_database.h"
#include "db/session.h"
#include "db/session_artifacts.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::catalogue {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::write_file;

const fs::path kRecorded =
    fs::path(VELLUMIO_SOURCE_DIR) / "tests" / "data" / "catalogue" / "wire_answers.txt";

// The vault the program starts on: two folders, pages in and out of them, one meeting with
// its transcript, action items, speaker map and audio, one person.
void write_vault(const fs::path& vault) {
  write_file(vault / "folders" / "Work" / "plan.md",
             "---\nkind: page\ndisplay_name: The plan\n---\n\nStep one: ship the release.\n");
  write_file(vault / "folders" / "Work" / "Notes" / "ideas.md",
             "---\nkind: page\ndisplay_name: Ideas\n---\n\n- a quieter mode\n- export\n");
  write_file(vault / "folders" / "Work" / "2025-02-10-standup" / "index.md",
             "---\ntitle: Standup\ntype: meeting\nsession_id: s1\ndate: 2025-02-10T09:00:00Z\n"
             "duration: 00:30:00\nstatus: completed\nattendees:\n  - email: ana@example.com\n"
             "    name: Ana\ntags: [release]\nmodified_at: 2025-02-10T10:00:00Z\n"
             "speaker_map:\n  - label: S0\n    name: Ana\n    confidence: high\n    source: llm\n"
             "---\n\n"
             "## Summary\n\nWe planned the release.\n");
  write_file(vault / "folders" / "Work" / "2025-02-10-standup" / "transcript.jsonl",
             "{\"speaker\":\"S0\",\"start_ms\":0,\"end_ms\":2500,\"text\":\"we plan the "
             "release\"}\n{\"speaker\":\"S1\",\"start_ms\":3000,\"end_ms\":5000,\"text\":\"ship "
             "it friday\"}\n");
  write_file(vault / "folders" / "Work" / "2025-02-10-standup" / "action-items.yml",
             "schema_version: 1\nitems:\n- id: a1\n  text: Ship the release\n  assignee: Ana\n"
             "  status: open\n  created_at: 2025-02-10T09:30:00+00:00\n");
  // Media the eviction commands find: no upload confirms it, so it waits unless overridden.
  write_file(vault / "folders" / "Work" / "2025-02-10-standup" / "audio.wav", "RIFF0000WAVE");
  write_file(vault / "notes" / "loose.md",
             "---\nkind: page\ndisplay_name: Loose\n---\n\nA loose page about the release.\n");
  write_file(vault / "people" / "ana.md",
             "---\nkind: person\nslug: ana\nschema_version: 1\nname: Ana\n"
             "emails: [ana@example.com]\ncreated_at: 2025-01-01T00:00:00+00:00\n"
             "updated_at: 2025-01-01T00:00:00+00:00\n---\n");
  write_file(vault / ".routines" / "weekly" / "routine.md",
             "---\nid: weekly\ndisplay_name: Weekly \"notes\"\ntrigger:\n  kind: manual\n---\n\n"
             "Sum up the week.\n");
  // Documents a routine stored with the meeting: one with every key of its frontmatter, one
  // without any.
  write_file(vault / "folders" / "Work" / "2025-02-10-standup" / ".routine-docs" / "prep.md",
             "---\nkind: meeting_doc\ndisplay_name: Prep notes\nroutine: prep\nrun: run4\n"
             "updated_at: 2025-02-10T08:00:00Z\n---\n\nBring the numbers.\n");
  write_file(vault / "folders" / "Work" / "2025-02-10-standup" / ".routine-docs" / "loose.md",
             "Just text.\n");
  // A routine with every key of its definition set, sending to a webhook.
  write_file(vault / ".routines" / "prep" / "routine.md",
             "---\nid: prep\ndisplay_name: Prep\nenabled: false\ntrigger:\n"
             "  kind: event_upcoming\n  lead_minutes: 15\n  filters:\n"
             "    external_guests_only: true\n    requires_conferencing_url: true\n"
             "    title_matches: Review\n    calendars: [work]\n    skip_declined: true\n"
             "  quiet_hours:\n    start: '20:00'\n    end: '07:00'\n  min_gap_minutes: 60\n"
             "action:\n  kind: webhook\n  url: https://example.com/hook\n  secret_ref: prep\n"
             "  include: [summary, action_items]\ntimezone: Europe/Berlin\n"
             "tools: [search_notes]\nsandbox: unrestricted\ntrust: approval\n"
             "autonomous_grants: []\nmodel: tiny\ndelivery:\n  notify: false\n"
             "  save_note_folder: Work\n  quiet_when_empty: false\n  into_meeting: false\n"
             "  meeting_doc: true\non_failure: tell_me\nshortcut: ctrl+alt+p\n---\n\n"
             "Prepare the meeting.\n");
  // A conversation with the agent: a question, an answer with a step of every kind (one
  // without its cached count, a text that needs escaping), and an answer whose steps do not read.
  write_file(vault / "chats" / "knowledge" / "conv1.jsonl",
             "{\"id\":\"m1\",\"role\":\"user\",\"content\":\"What did we \\\"ship\\\"?\","
             "\"created_at\":\"2025-02-10T10:00:00Z\"}\n"
             "{\"id\":\"m2\",\"role\":\"assistant\",\"content\":\"The release.\","
             "\"model\":\"tiny\",\"created_at\":\"2025-02-10T10:00:05Z\",\"steps\":["
             "{\"type\":\"thinking\",\"text\":\"look\\nfirst\"},"
             "{\"type\":\"tool_call\",\"id\":\"c1\",\"name\":\"search_notes\","
             "\"args\":\"{\\\"q\\\":1}\"},"
             "{\"name\":\"search_notes\",\"type\":\"tool_result\",\"id\":\"c1\",\"ok\":true,"
             "\"preview\":\"plan\"},"
             "{\"type\":\"message\",\"text\":\"one moment\"},"
             "{\"type\":\"usage\",\"input_tokens\":10,\"output_tokens\":2},"
             "{\"type\":\"usage\",\"input_tokens\":4294967295,\"output_tokens\":0,"
             "\"cached_tokens\":3},"
             "{\"type\":\"error\",\"message\":\"none left\"},"
             "[\"done\",\"The release.\"]]}\n"
             "{\"id\":\"m3\",\"role\":\"assistant\",\"content\":\"x\","
             "\"created_at\":\"2025-02-10T10:00:09Z\",\"steps\":[{\"type\":\"nope\"}]}\n");
  // Files of a fixed age: times read from the files stay the same from run to run.
  const auto fixed = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{
      std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}.time_since_epoch()});
  for (const auto& entry : fs::recursive_directory_iterator(vault))
    fs::last_write_time(entry.path(), fixed);
}

struct Call {
  std::string cmd;
  json args = json::object();
};

// The read-only commands first (the vault as made), then changes to folders, pages and the
// session, each followed by the reads that show it, and answers that are refusals. No page
// search or listing of recent pages follows a page change, and no folder listing follows a
// move: the indexes behind them take those changes in the background.
std::vector<Call> calls() {
  const json s1 = {{"sessionId", "s1"}};
  const json missing = {{"sessionId", "nope"}};
  return {
      // Settings and the program's own state.
      {"get_app_settings"},
      {"get_default_settings"},
      {"get_workspace_identity"},
      {"get_onboarding_state"},
      {"get_telemetry_mode"},
      {"get_dictation_routing"},
      {"get_knowledge_capability"},
      {"get_custom_vocabulary"},
      {"get_sync_status"},
      {"get_sync_settings"},
      {"get_auth_session"},
      {"is_authenticated"},
      {"get_supported_session_kinds"},
      {"list_processing_templates", {{"sessionKind", "meeting"}}},
      {"list_meeting_template_bundles"},
      {"list_cover_gallery"},
      {"list_routines"},
      {"routine_run_log_stats", {{"routineId", nullptr}, {"days", nullptr}}},
      {"routine_run_log_stats", {{"routineId", "weekly"}, {"days", nullptr}}},
      {"routine_usage_by_routine", {{"days", nullptr}}},
      {"routine_run_log", {{"routineId", nullptr}, {"days", nullptr}, {"limit", 50}}},
      {"routine_run_history", {{"id", "prep"}, {"limit", 10}}},
      {"routine_run_detail", {{"runId", "run4"}}},
      {"routine_run_detail", {{"runId", "run5"}}},
      {"routine_run_detail", {{"runId", "nope"}}},
      {"routine_pending_approvals"},
      {"preview_routine_trigger",
       {{"frontmatter", {{"id", "x"}, {"display_name", "X"}, {"trigger", {{"kind", "manual"}}}}}}},
      {"preview_routine_trigger",
       {{"frontmatter",
         {{"id", "x"}, {"display_name", "X"}, {"trigger", {{"kind", "schedule"}}}}}}},
      {"webhook_deliveries", {{"routineId", nullptr}, {"limit", 10}}},
      {"webhook_deliveries", {{"routineId", "prep"}, {"limit", 10}}},
      {"webhook_delivery_detail", {{"deliveryId", "del1"}}},
      {"webhook_delivery_detail", {{"deliveryId", "nope"}}},
      {"list_connectors"},
      {"list_calendar_integrations"},
      {"list_upcoming_calendar_events", {{"windowMinutes", 60}}},
      {"list_captures"},
      {"list_agent_conversations"},
      {"get_history_entries"},
      {"get_recent_history_entries", {{"limit", 5}}},
      {"get_consistency_report"},
      {"get_vault_dir_path"},
      // Folders and pages.
      {"list_folders"},
      {"list_notes_in_folder", {{"folderId", "Work"}}},
      {"list_notes_in_folder", {{"folderId", "Work/Notes"}}},
      {"get_note", {{"noteId", "plan"}}},
      {"get_note", {{"noteId", "nothing"}}},
      {"get_folder_md_body", {{"folderId", "Work"}}},
      {"list_recent_notes", {{"limit", 10}}},
      {"get_page_chrome", {{"pageRef", {{"kind", "note"}, {"id", "plan"}}}}},
      {"get_page_chrome", {{"pageRef", {{"kind", "folder"}, {"id", "Work"}}}}},
      {"list_folder_children", {{"parentId", nullptr}}},
      {"list_folder_children", {{"parentId", "Work"}}},
      {"list_folder_children", {{"parentId", "Work/2025-02-10-standup"}}},
      {"list_notes_in_folder", {{"folderId", "Work/2025-02-10-standup"}}},
      {"get_meeting_folders_sessions",
       {{"folderIds", {"Work/2025-02-10-standup", "Work", "Nope", "../out"}}}},
      // Sessions.
      {"list_sessions", {{"kind", nullptr}, {"limit", 10}}},
      {"list_sessions", {{"kind", "meeting"}, {"limit", 10}}},
      {"get_meeting_sessions", {{"limit", 10}}},
      {"get_session", s1},
      {"get_session", missing},
      {"get_session", {{"sessionId", "d1"}}},
      {"list_sessions", {{"kind", "dictation"}, {"limit", 10}}},
      {"get_meeting_session", s1},
      {"get_meeting_transcript_segments", s1},
      {"list_session_action_items", s1},
      {"get_meeting_md_body", s1},
      {"get_folder_sessions", {{"folderId", "Work"}}},
      {"get_session_meeting_folder", s1},
      {"get_meeting_folder_session", {{"folderId", "Work/2025-02-10-standup"}}},
      {"get_speaker_review", s1},
      {"get_meeting_stated_speakers", s1},
      {"get_processing_state", s1},
      {"get_session_artifacts", {{"sessionId", "s1"}, {"kind", "summary"}}},
      {"get_session_artifacts", {{"sessionId", "s1"}, {"kind", nullptr}}},
      {"get_pending_summary_state", s1},
      {"get_raw_summary", s1},
      {"get_summary_variant", s1},
      {"get_session_chat_messages", s1},
      {"get_eviction_preview", {{"sessionId", "s1"}, {"scope", "all"}}},
      {"get_eviction_preview", {{"sessionId", "s1"}, {"scope", "videoOnly"}}},
      {"get_eviction_preview", {{"sessionId", "s1"}, {"scope", "superseded"}}},
      {"get_eviction_preview", {{"sessionId", "s1"}, {"scope", nullptr}}},
      {"get_eviction_preview", {{"sessionId", "s1"}, {"scope", "everything"}}},
      {"list_share_links", s1},
      {"list_meeting_docs", {{"folderId", "Work/2025-02-10-standup"}}},
      // People.
      {"list_people", {{"limit", 10}}},
      {"get_person_profile", {{"slug", "ana"}}},
      {"search_people", {{"query", "ana"}, {"limit", 5}}},
      {"get_open_commitments", {{"personSlug", "ana"}}},
      // Search.
      {"search_notes", {{"query", "release"}, {"limit", 10}}},
      {"search_notes", {{"query", "zzz-nothing"}, {"limit", 10}}},
      {"search_sessions", {{"query", "release"}, {"limit", 10}}},
      {"search_sessions", {{"query", "friday"}, {"limit", 10}}},
      // Folder changes.
      {"create_folder", {{"parentId", nullptr}, {"name", "Projects"}, {"icon", nullptr}}},
      {"create_folder", {{"parentId", "projects"}, {"name", "Launch"}, {"icon", nullptr}}},
      {"create_folder", {{"parentId", "Nope"}, {"name", "Orphan"}, {"icon", nullptr}}},
      {"rename_folder", {{"folderId", "projects/launch"}, {"name", "Go live"}}},
      {"save_folder_md_body", {{"folderId", "projects"}, {"body", "What we build next.\n"}}},
      {"get_folder_md_body", {{"folderId", "projects"}}},
      {"set_folder_icon",
       {{"folderId", "projects"}, {"icon", {{"kind", "emoji"}, {"value", "🚀"}}}}},
      {"set_folder_cover",
       {{"folderId", "projects"}, {"cover", {{"kind", "gallery"}, {"id", "gradient-1"}}}}},
      {"set_cover_position",
       {{"pageRef", {{"kind", "folder"}, {"id", "projects"}}}, {"position", 0.25}}},
      {"list_folders"},
      {"list_folder_children", {{"parentId", nullptr}}},
      {"list_folder_children", {{"parentId", "projects"}}},
      // Page changes.
      {"create_note", {{"folderId", "projects"}, {"title", "Kick-off"}}},
      {"list_notes_in_folder", {{"folderId", "projects"}}},
      {"update_note", {{"noteId", "plan"}, {"markdown", "Step two.\n"}, {"title", "Plan B"}}},
      {"get_note", {{"noteId", "plan"}}},
      {"set_note_icon", {{"noteId", "plan"}, {"icon", {{"kind", "emoji"}, {"value", "📌"}}}}},
      {"set_note_cover",
       {{"noteId", "plan"}, {"cover", {{"kind", "url"}, {"href", "https://example.com/c.png"}}}}},
      {"get_note", {{"noteId", "plan"}}},
      {"move_note", {{"noteId", "plan"}, {"newFolderId", "projects"}}},
      {"move_note", {{"noteId", "plan"}, {"newFolderId", "../out"}}},
      {"delete_note", {{"noteId", "loose"}}},
      {"delete_note", {{"noteId", "loose"}}},
      // Session changes.
      {"update_session_title", {{"sessionId", "s1"}, {"title", "Stand-up, renamed"}}},
      {"update_session_notes", {{"sessionId", "s1"}, {"notes", "Bring the numbers."}}},
      {"update_session_title", {{"sessionId", "nope"}, {"title", "x"}}},
      {"get_session", s1},
      {"list_sessions", {{"kind", nullptr}, {"limit", 10}}},
      {"search_sessions", {{"query", "renamed"}, {"limit", 10}}},
      // Speakers and media.
      {"confirm_speaker", {{"sessionId", "s1"}, {"speakerLabel", "S1"}, {"confirmedName", "Bo"}}},
      {"assign_speaker",
       {{"sessionId", "s1"},
        {"speakerLabel", "S0"},
        {"personSlug", "ana"},
        {"displayName", "Ana"},
        {"enrollVoice", false},
        {"attendeeEmail", nullptr}}},
      {"confirm_speaker", {{"sessionId", "nope"}, {"speakerLabel", "S1"}, {"confirmedName", "Bo"}}},
      {"evict_session_media", {{"sessionId", "s1"}, {"overrideSync", false}, {"scope", "all"}}},
      {"evict_session_media", {{"sessionId", "s1"}, {"overrideSync", true}, {"scope", "all"}}},
      {"get_eviction_preview", {{"sessionId", "s1"}, {"scope", "all"}}},
      // Folder removal.
      {"move_folder", {{"folderId", "projects/go-live"}, {"newParentId", nullptr}}},
      {"delete_folder", {{"folderId", "go-live"}}},
      {"delete_folder", {{"folderId", "go-live"}}},
      {"list_folders"},
      // Connectors and the machine's links, signed out and offline: the settings commands answer
      // from the settings record and the vault's routines, the report from the database.
      {"connector_usage"},
      {"connector_dependants"},
      {"set_connector_limit", {{"toolkit", "gmail"}, {"key", "recent_only"}, {"enabled", false}}},
      {"set_connector_limit", {{"toolkit", "GMAIL"}, {"key", "recent_only"}, {"enabled", true}}},
      {"set_connector_limit", {{"toolkit", "GMAIL"}, {"key", "nothing"}, {"enabled", true}}},
      {"connector_usage_report", {{"days", nullptr}}},
      {"connector_usage_report", {{"days", 30}}},
      {"connector_detail", {{"toolkit", "GMAIL"}}},
      {"connector_detail", {{"toolkit", "NOPE"}}},
      {"cli_status"},
      {"list_mcp_clients"},
      {"list_obsidian_vaults"},
      {"get_sync_conflicts"},
      {"get_team_shared_folders"},
      {"get_team_roster"},
      {"list_note_share_links", {{"noteId", "plan"}}},
      {"last_integration_event"},
      {"handle_integrations_deep_link",
       {{"url", "vellumio://integrations/connected?provider=microsoft"}}},
      {"last_integration_event"},
      // Research across the meetings, after the changes above.
      {"cross_meeting_research", {{"query", "release"}}},
      {"cross_meeting_research", {{"query", "zzz-nothing"}}},
      // Files put into pages: a picture, a video, some other file, a refused name; an icon and a
      // cover picture.
      {"upload_page_asset",
       {{"folderId", "Work"}, {"filename", "Photo 1.png"}, {"bytes", {137, 80, 78, 71}}}},
      {"upload_page_asset", {{"folderId", "Work"}, {"filename", "clip.mp4"}, {"bytes", {0, 1}}}},
      {"upload_page_asset",
       {{"folderId", "Work"}, {"filename", "notes \"q\".txt"}, {"bytes", {104, 105}}}},
      {"upload_page_asset", {{"folderId", "Work"}, {"filename", "..."}, {"bytes", {1}}}},
      {"upload_icon_image", {{"bytes", {137, 80, 78, 71}}, {"ext", "png"}}},
      {"upload_cover_image",
       {{"pageRef", {{"kind", "folder"}, {"id", "Work"}}},
        {"bytes", {137, 80, 78, 71}},
        {"ext", "png"}}},
      {"get_agent_conversation", {{"conversationId", "conv1"}}},
      // The chrome of a page backed by a recorded session, and of a session without one.
      {"get_page_chrome", {{"pageRef", {{"kind", "session"}, {"id", "s1"}}}}},
      {"get_page_chrome", {{"pageRef", {{"kind", "session"}, {"id", "d1"}}}}},
      {"vault_status"},
      // The speaker models, the custom sounds and the speech models.
      {"get_diarization_model_status"},
      {"check_custom_sounds"},
      {"get_available_models"},
      // The people graph's counts, the browser companion's context, the auto-record card none
      // is waiting on, and the pass over a recorded screen this platform does not have.
      {"rebuild_graph_cache"},
      {"companion_context"},
      {"autorecord_pending_card"},
      {"regenerate_screen_context", s1},
      // A shortcut the settings do not know, changed and reset: refused in the answer's form.
      {"change_binding", {{"id", "no_such_binding"}, {"binding", "ctrl+alt+k"}}},
      {"reset_binding", {{"id", "no_such_binding"}}},
      {"change_binding", {{"id", "transcribe"}, {"binding", ""}}},
      {"change_binding", {{"id", "create_note"}, {"binding", "ctrl+alt+j"}}},
      // The permissions as this platform answers them: the system calendar it does not have,
      // the microphone's consent and the audio capture's request.
      {"apple_calendar_status"},
      {"apple_calendar_request_access"},
      {"get_microphone_permission_status"},
      {"request_audio_capture_permission"},
  };
}

// `text` with what differs between runs masked: the home's path, times of `today` (an RFC 3339
// date), ages in days and generated identifiers.
std::string masked(std::string text, const std::string& home, const std::string& today) {
  for (size_t at; (at = text.find(home)) != std::string::npos;)
    text.replace(at, home.size(), "<home>");
  static const std::regex time_re(
      R"((\d{4}-\d{2}-\d{2})[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})?)");
  static const std::regex uuid_re(
      R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), time_re);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out.append(text, last, size_t(m.position()) - last);
    std::string stamp = m.str();
    if (m[1].str() == today) {
      // The fraction's length follows the value (trailing zero groups are dropped).
      if (m[2].matched)
        stamp.replace(size_t(m.position(2) - m.position()), size_t(m.length(2)), ".<fraction>");
      for (char& c : stamp)
        if (c >= '0' && c <= '9') c = '0';
    }
    out += stamp;
    last = size_t(m.position() + m.length());
  }
  out.append(text, last);
  // A stale commitment's age counts days up to the run's own day.
  static const std::regex age_re(R"("age_days":\d+)");
  out = std::regex_replace(out, age_re, R"("age_days":0)");
  return std::regex_replace(out, uuid_re, "00000000-0000-0000-0000-000000000000");
}

// The day of the run in UTC, and the day before (a run that passes midnight).
std::vector<std::string> run_days() {
  const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::vector<std::string> out;
  for (auto day : {now, now - std::chrono::days{1}}) {
    const std::chrono::year_month_day ymd{day};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    out.emplace_back(buf);
  }
  return out;
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Rows only the database holds, once a first start has made it from the vault: a dictation
// with every optional value given (numbers of each form) and a stored model output.
void write_rows(const fs::path& scope) {
  db::MeetingDatabase db([scope]() -> Result<fs::path> { return scope; });
  db::MeetingSession d;
  d.id = "d1";
  d.kind = db::SessionKind::kDictation;
  d.title = "A \"quoted\" dictation \u00e9";
  d.capture_mode = db::CaptureMode::kMicrophone;
  d.provider_policy = db::ProviderPolicy::kPreferLocal;
  d.started_at = "2025-03-01T08:00:00Z";
  d.ended_at = "2025-03-01T08:00:12.5Z";
  d.duration_seconds = 12.5;
  d.status = "completed";
  d.audio_path = "dictations/d1.wav";
  d.sample_rate = 16000;
  d.channels = 1;
  d.file_size_bytes = 400044;
  d.video_path = "dictations/d1.mp4";
  d.video_format = "mp4";
  d.video_codec = "h264";
  d.video_width = 1280;
  d.video_height = 720;
  d.video_frame_rate = 29.97;
  d.video_file_size_bytes = 9007199254740993;
  d.mic_audio_path = "dictations/d1-mic.wav";
  d.system_audio_path = "dictations/d1-sys.wav";
  d.stt_provider = "local";
  d.metadata = "{\"words\":3}";
  d.content_type = "dictation";
  d.created_at = "2025-03-01T08:00:00Z";
  d.updated_at = "2025-03-01T08:00:13Z";
  d.calendar_event_id = "ev1";
  d.calendar_provider = "google";
  d.calendar_link_confidence = 1.0;
  d.media_evicted_at = "2025-04-01T00:00:00Z";
  ASSERT_TRUE(db.insert_session(d));
  db::SessionArtifact a{"art1",
                        "s1",
                        "summary",
                        "We ship.",
                        "tiny",
                        std::nullopt,
                        "p1",
                        "2025-02-10T09:31:00Z",
                        "2025-02-10T09:32:00Z"};
  ASSERT_TRUE(db::insert_session_artifact(db, a));
  // Finished runs of the routine in the vault and of one whose file is gone, with and without
  // token counts; together their input tokens pass 32 bits.
  auto conn = db.get_connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO routine_runs (id, routine_id, queued_at, finished_at, state, trigger_kind, "
      "input_tokens, output_tokens, cached_tokens, tool_calls, writes) VALUES "
      "('run1', 'weekly', 1000, 1010, 'succeeded', 'manual', 3000000000, 20, 7, 3, 1),"
      "('run2', 'weekly', 2000, 2010, 'failed', 'manual', NULL, NULL, NULL, 0, 0),"
      "('run3', 'gone', 3000, 3010, 'succeeded', 'manual', 2000000000, 5, 0, 1, 0)"));
  // Runs of the webhook routine with every column set: one delivered into a meeting with its
  // trace, one failed (which blocks the routine), one waiting for an approval; and deliveries.
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO routine_runs (id, routine_id, queued_at, started_at, finished_at, state, "
      "trigger_kind, trigger_context, agent_chat_id, pending_approval, had_write_decision, "
      "error, answer, input_tokens, output_tokens, cached_tokens, tool_calls, writes, model, "
      "delivered_to, steps) VALUES "
      "('run4', 'prep', 4000, 4001, 4010, 'succeeded', 'event_upcoming', "
      "'{\"meeting_id\":\"Work/2025-02-10-standup\",\"event_title\":\"Review\","
      "\"event_starts_at_ms\":5000000,\"attendees\":[\"ana@example.com\"]}', 'chat4', NULL, 1, "
      "NULL, 'All set.', 120, 30, 100, 2, 1, 'tiny', "
      "'{\"kind\":\"meeting_section\",\"meeting_id\":\"Work/2025-02-10-standup\","
      "\"section\":\"Prep\"}', "
      "'[{\"at\":4002,\"ms\":12,\"tokens_in\":60,\"tokens_out\":10,\"access\":\"read\","
      "\"step\":{\"type\":\"tool_call\",\"id\":\"c1\",\"name\":\"search_notes\","
      "\"args\":\"{}\"}},{\"at\":null,\"ms\":null,\"tokens_in\":null,\"tokens_out\":null,"
      "\"access\":null,\"step\":{\"type\":\"done\",\"text\":\"All set.\"}}]'),"
      "('run5', 'prep', 5000, 5001, 5010, 'failed', 'event_upcoming', NULL, NULL, NULL, 0, "
      "'The model gave up.', NULL, NULL, NULL, NULL, 0, 0, NULL, "
      "'{\"kind\":\"note\",\"note_id\":\"n1\",\"folder_id\":\"Work\",\"title\":\"Prep\"}', "
      "NULL),"
      "('run6', 'prep', 6000, 6001, NULL, 'waiting_for_user', 'manual', NULL, 'chat6', "
      "'{\"tool\":\"send_mail\"}', 0, NULL, NULL, 7, 1, 0, 1, 0, 'tiny', "
      "'{\"kind\":\"meeting_doc\",\"meeting_id\":\"Work/2025-02-10-standup\","
      "\"file\":\"prep.md\",\"title\":\"Prep\"}', NULL)"));
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO routine_deliveries (id, routine_id, event, dedup_key, url, payload, state, "
      "attempt, next_attempt_at, last_status, last_error, response_snippet, created_at, "
      "delivered_at) VALUES "
      "('del1', 'prep', 'meeting.ended', 'k1', 'https://example.com/hook', '{\"id\":\"del1\"}', "
      "'delivered', 1, 7000, 200, NULL, 'ok', 7000, 7001),"
      "('del2', 'prep', 'meeting.ended', NULL, 'https://example.com/hook', '{}', 'failed', 6, "
      "8000, 500, 'HTTP 500', NULL, 8000, NULL),"
      "('del3', 'weekly', 'routine.run', NULL, 'https://example.com/other', '{}', 'pending', 0, "
      "9000, NULL, NULL, NULL, 9000, NULL)"));
}

// The program started once on the vault (which makes its database), the database's own rows
// added, then the whole conversation of calls() and `more` after it, one request at a time.
void converse(HeadlessProgram& program, HeadlessRun& run, const std::vector<Call>& more = {}) {
  write_vault(program.scope() / "vault");
  ASSERT_EQ(program.run("").status, 0);
  write_rows(program.scope());
  std::vector<Call> table = calls();
  table.insert(table.end(), more.begin(), more.end());
  std::vector<HeadlessProgram::Step> steps;
  for (size_t i = 0; i < table.size(); ++i)
    steps.push_back({vellumio::testing::request(int(i), table[i].cmd, table[i].args),
                     vellumio::testing::answered(int(i))});
  run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;
}

TEST(WireAnswers, EveryAnswerIsTheRecordedOne) {
  const char* other = std::getenv("VELLUMIO_WIRE_PROGRAM");
  HeadlessProgram program(other && *other ? fs::path(other) : fs::path(VELLUMIO_BIN));
  HeadlessRun run;
  ASSERT_NO_FATAL_FAILURE(converse(program, run));
  const std::vector<Call> table = calls();

  const std::string home = program.home().string();
  const auto days = run_days();
  std::vector<std::string> answers;
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string head = "{\"id\":" + std::to_string(i) + ",";
    std::string found = "(no answer)";
    for (const auto& raw : run.raw_lines)
      if (raw.starts_with(head)) {
        found = raw;
        break;
      }
    for (const auto& day : days) found = masked(found, home, day);
    answers.push_back(json{{"cmd", table[i].cmd}, {"args", table[i].args}}.dump());
    answers.push_back(found);
  }

  if (const char* record = std::getenv("VELLUMIO_RECORD_WIRE"); record && *record == '1') {
    std::ofstream out(kRecorded, std::ios::trunc);
    for (const auto& line : answers) out << line << '\n';
    ASSERT_TRUE(out.good()) << kRecorded;
    GTEST_SKIP() << "recorded " << table.size() << " answers into " << kRecorded;
  }

  const std::vector<std::string> recorded = read_lines(kRecorded);
  ASSERT_FALSE(recorded.empty()) << kRecorded << " is missing: record it (see the file's head)";
  size_t differences = 0;
  for (size_t i = 0; i < std::max(recorded.size(), answers.size()); i += 2) {
    const std::string want_call = i < recorded.size() ? recorded[i] : "(none)";
    const std::string got_call = i < answers.size() ? answers[i] : "(none)";
    const std::string want = i + 1 < recorded.size() ? recorded[i + 1] : "(none)";
    const std::string got = i + 1 < answers.size() ? answers[i + 1] : "(none)";
    if (want_call == got_call && want == got) continue;
    ++differences;
    ADD_FAILURE() << "request " << got_call << " (recorded: " << want_call
                  << ")\n  recorded: " << want << "\n  now:      " << got;
  }
  std::cout << "[wire] " << table.size() << " commands, " << answers.size() / 2 << " answers, "
            << differences << " differences\n";
}

// Every event the program sent while it answered (start-up, the watcher, the changes of the
// conversation above and a few requests that announce what they did) is one the catalogue knows,
// and its payload has the form the catalogue gives the pages for it.
TEST(WireAnswers, EveryEventSentIsOneTheCatalogueTypes) {
  HeadlessProgram program(VELLUMIO_BIN);
  HeadlessRun run;
  // Then requests whose answers differ between runs or machines but whose events do not.
  const std::vector<Call> more = {
      {"set_recorder_expanded"},
      {"set_recorder_collapsed"},
      {"quick_ask_open", {{"kind", "note"}, {"id", "plan"}}},
      {"toggle_quick_ask"},
      {"hide_quick_ask"},
  };
  ASSERT_NO_FATAL_FAILURE(converse(program, run, more));

  std::map<std::string, size_t> seen;
  for (const auto& raw : run.raw_lines) {
    if (!raw.starts_with("{\"event\":")) continue;
    auto line = vellumio::json::parse_ordered(raw);
    ASSERT_TRUE(line && line->contains("payload")) << raw;
    const std::string name = (*line)["event"].get<std::string>();
    ++seen[name];
    const EventRow* row = nullptr;
    for (const auto& e : event_rows())
      if (e.name == name) row = &e;
    if (!row) {
      ADD_FAILURE() << "event " << name << " is not in the catalogue: " << raw;
      continue;
    }
    EXPECT_EQ(wire_form_mismatch(row->payload, (*line)["payload"]), "") << raw;
  }
  EXPECT_FALSE(seen.empty()) << "the conversation sent no event";
  for (const auto& [name, count] : seen)
    std::cout << "[wire] event " << name << " x" << count << "\n";
}

}  // namespace
}  // namespace vellumio::catalogue
