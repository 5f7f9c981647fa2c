// Where a succeeded run's answer lands: a managed section of the meeting the run fired for
// (headed by the routine's name, identified by a marker comment), a document of its own in the
// meeting's ".routine-docs" folder, or a note in a folder the routine names; nowhere when the
// answer says nothing new. Also the writer behind the agent's write_meeting_section tool.
//
// Meeting files are rewritten whole while other writers are active (post-processing, the
// front-end's editor, other routines), so every read-change-write here holds the meeting-file
// lock (vault::markdown::FileLock, keyed as the meeting-file writers key it: by the session id in
// the file's frontmatter) from the read to the rename. A routine never creates a meeting file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routines/claim.h"
#include "routines/definition.h"
#include "routines/trace.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio {
class EventSink;
}

namespace vellumio::routines {

inline constexpr std::string_view kMeetingSectionWrittenEvent =
    "routines://meeting-section-written";
inline constexpr std::string_view kMeetingDocWrittenEvent = "routines://meeting-doc-written";
inline constexpr std::string_view kRunResultEvent = "routines://result";

// The payload of kRunResultEvent: a routine's answer, for the notification.
struct RoutineRunResult {
  std::string run_id;
  std::string routine_id;
  std::string routine_name;
  std::string answer;
};
VELLUMIO_WIRE_RECORD(RoutineRunResult, run_id, routine_id, routine_name, answer)

// The payload of kMeetingDocWrittenEvent, and of kMeetingSectionWrittenEvent when a routine's
// delivery (rather than the agent's section tool) wrote the section.
struct RoutineMeetingRef {
  std::string meeting_id;
};
VELLUMIO_WIRE_RECORD(RoutineMeetingRef, meeting_id)
// The payload of kMeetingSectionWrittenEvent: the meeting, and the section's heading when the
// agent's section tool wrote it.
struct RoutineMeetingSectionWritten {
  std::string meeting_id;
  std::optional<std::string> section;
};
VELLUMIO_WIRE_RECORD(RoutineMeetingSectionWritten, meeting_id, section)
VELLUMIO_WIRE_NOTES(RoutineMeetingSectionWritten,
                    {"section",
                     " The section's heading; left out when a routine's delivery wrote it."})
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(RoutineMeetingSectionWritten, "section")
inline constexpr std::string_view kRoutineMarkerPrefix = "<!-- vellumio:routine";

// The heading of a routine's managed section: the display name's words (split on Unicode white
// space) joined by one space, leading "#" removed, trimmed; "Routine" when nothing is left. A
// name equal (ASCII case aside) to a section of the meeting file's own layout gets
// " (routine)" appended: "Summary" -> "Summary (routine)".
std::string routine_heading(std::string_view display_name);

// An answer that says nothing: blank, or, lower-cased with trailing "." and "!" removed, one of
// "nothing", "no updates", "no changes", "nothing new", "nothing to report",
// "nothing new to report", "nothing meaningful happened".
bool is_quiet_answer(std::string_view answer);

// The section the agent wrote itself during the run: the trimmed `section` argument of the last
// successful write_meeting_section call (its tool_result ok), found from the end of the trace.
std::optional<std::string> agent_written_section(const std::vector<RunStep>& steps);

// The note a run delivers when it has no meeting to write into.
struct RunNote {
  std::string title;  // "<display name>: <title part>"
  std::string body;
  bool operator==(const RunNote&) const = default;
};
// Title part: the event title (trimmed) when not blank; else the answer's own "# " title line
// (trailing "#" removed, trimmed) when not blank and at most 80 characters; else the local date
// "%a %-d %b" of `now`. A usable title line is taken out of the body whichever title wins.
RunNote run_note(std::string_view display_name, std::optional<std::string_view> event_title,
                 std::string_view answer, Clock::Wall now);

// Writes (or replaces, found by its marker) the routine's managed section in the meeting file
// of `meeting_folder`: above "## Notes" when there is one, else at the end of the notes part.
// Errors: "refusing to write an empty section", "no meeting markdown file in <folder> — a
// routine cannot create one", context "read meeting markdown at <path>", the write's.
Status write_routine_section(const std::filesystem::path& meeting_folder,
                             std::string_view routine_id, std::string_view heading,
                             std::string_view run_id, std::string_view answer, Clock::Wall now);

// Writes "<meeting folder>/.routine-docs/<slug of the routine id>.md" and returns the target
// as recorded (`meeting_doc` with the file name and the document's title).
Result<DeliveredTo::MeetingDoc> write_routine_doc(const std::filesystem::path& meeting_folder,
                                                  std::string_view meeting_id,
                                                  const RoutineFrontmatter& routine,
                                                  std::string_view run_id, std::string_view answer,
                                                  Clock::Wall now);

// The meeting folder of `meeting_id` below the vault's folders directory of `user_root`,
// refusing ids that would leave it (absolute, "..": "invalid folder_id: <id>").
Result<std::filesystem::path> meeting_folder_for_id(const std::filesystem::path& user_root,
                                                    std::string_view meeting_id);

// The agent tool's writer: one of the sections "Prep", "Follow-up", "Research" (the name is
// matched trimmed and ASCII case aside), replaced where it stands or inserted before its anchor
// (Prep: Summary, Chapters, Action Items, Notes; Follow-up: Research, Notes; Research: Notes),
// else appended. Errors: "`<name>` is not a writable section (allowed: Prep, Follow-up,
// Research)", "refusing to write an empty <Name> section", and those of the meeting file read.
Status write_tool_section(const std::filesystem::path& meeting_folder, std::string_view section,
                          std::string_view content);
// The same for a meeting named by id, as the agent's tool names it. The id comes from the model
// (and so, through connector content, possibly from outside): it is resolved with
// meeting_folder_for_id, and one that would leave the folders directory is refused with that
// error before anything is read; so is one whose existing part, or whose meeting file, is a
// link leading outside the folders tree ("invalid folder_id: <id>" too).
Status write_tool_section(const std::filesystem::path& user_root, std::string_view meeting_id,
                          std::string_view section, std::string_view content);

// What delivery needs of the program: the database (its user data root locates the vault), the
// app-wide event sink and the clock.
struct DeliveryServices {
  const db::MeetingDatabase& db;
  EventSink& events;
  const Clock& clock = SystemClock::instance();
};

// Emits {"meeting_id": …} (the record of `event`: RoutineMeetingRef for kMeetingDocWrittenEvent,
// RoutineMeetingSectionWritten without a section for kMeetingSectionWrittenEvent); a failed emit
// is a warning "[routines] <event> emit failed: <e>".
void emit_meeting_event(EventSink& events, std::string_view event, std::string_view meeting_id);

// Delivers a succeeded run's answer and records where it went (`delivered_to`). Never fails:
// a failed meeting target falls through to the note target; every failure is logged.
void deliver_run_output(const DeliveryServices& services, const Routine& routine,
                        std::string_view run_id, std::string_view answer,
                        const TriggerContext& context);

}  // namespace vellumio::routines
