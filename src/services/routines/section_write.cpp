/*
 * Takes a finished run's answer through deliver_run_output, which tries the meeting first, then
 * the note folder, and records the one target that took it. The section writers build their
 * markdown up front and pass a placement function to rewrite_meeting_notes, which finds the file,
 * locks it, splits it, changes the notes part and writes the whole file back. Placement itself is
 * plain string work: a routine's section is recognised by the id in its marker line, an agent
 * tool's section by its heading text. The two schemes share one notes part, which is why headings
 * are demoted and layout names are reserved. Errors travel as Result or Status up to
 * deliver_run_output, which logs them and carries on.
 */
#include "routines/section_write.h"

#include <fmt/ranges.h>

#include <array>
#include <boost/pfr.hpp>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "mcp_core/meeting_lookup.h"
#include "util/atomic.h"
#include "util/events.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "util/yaml.h"
#include "vault/folders/folder_kind.h"
#include "vault/frontmatter.h"
#include "vault/markdown/meeting_file.h"
#include "vault/notes/generated_doc.h"
#include "vault/notes/notes.h"
#include "vault/paths.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
constexpr log::Target kTarget{"vellumio_app_lib::routines::runner"};

// The time is floored to whole seconds before formatting, so 09:15:30.900 is stamped as 09:15:30.
std::string write_time(Clock::Wall now) {
  return time::format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(now));
}

// The meeting file of a folder, or the error a routine gives when there is none.
Result<fs::path> require_meeting_file(const fs::path& folder) {
  if (auto file = db::find_meeting_file(folder)) return *file;
  return fail("no meeting markdown file in {} — a routine cannot create one", folder.string());
}

// True when the existing part of `path`, links resolved, lies outside `root` (links in `root`
// itself resolved too: the folders tree may live on another disk).
bool leads_outside(const fs::path& path, const fs::path& root) {
  // Both paths have to be in resolved form before the prefix test: a folders tree reached through
  // a link would otherwise make its own meetings look foreign.
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;  // no tree: nothing below it can be reached either
  // weakly_canonical resolves the part that exists and only normalises the rest, so a meeting
  // folder that is not there yet can still be judged.
  const fs::path real = fs::weakly_canonical(path, ec);
  // A path that cannot be resolved, for instance because of a link loop, counts as outside.
  return ec || !vault::path_starts_with(real, real_root);
}

// For a rewrite, call this only with the meeting-file lock held; text read earlier could be out of
// date by the time it is written back.
Result<std::string> read_meeting_text(const fs::path& file) {
  return VL_TRY_CTX(read_utf8_file(file), "read meeting markdown at {}", file.string());
}

// Reads the meeting file of `folder` under its lock, hands the notes part to `change` and
// writes the file back whole before the lock is let go.
template <class Change>
Status rewrite_meeting_notes(const fs::path& folder, Change change) {
  // The file has to be found before it can be locked, because the lock is keyed by the session id
  // in its frontmatter. `guard` lives to the end of the function, so the atomic_write in the
  // return statement still runs under the lock. A failed lookup or read returns before anything is
  // written, and the frontmatter and transcript go back as they were split off.
  fs::path file = VL_TRY(require_meeting_file(folder));
  auto guard = vault::markdown::lock_meeting_file(file);
  std::string text = VL_TRY(read_meeting_text(file));
  vault::MeetingFileParts parts = vault::split_meeting_file(text);
  std::string notes = change(std::string_view(parts.body));
  return atomic_write(file, vault::join_meeting_file(parts.frontmatter, notes, parts.transcript));
}

// Newlines go between the lines only: "a" and "b" give "a\nb", and an empty list gives an empty
// string.
std::string lines_joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The value of the marker's id attribute, up to its closing quote.
std::optional<std::string_view> marker_routine_id(std::string_view line) {
  // A line such as `<!-- vellumio:routine id="daily" run="r1" at="…" -->` gives `daily`. A line
  // without the prefix, the id attribute or its closing quote gives nothing, and the caller then
  // treats the section above it as not managed by a routine.
  if (!line.starts_with(kRoutineMarkerPrefix)) return std::nullopt;
  // The leading space makes this match a whole attribute name and not the tail of a longer one
  // ending in "id".
  constexpr std::string_view kId = " id=\"";
  size_t at = line.find(kId, kRoutineMarkerPrefix.size());
  if (at == std::string_view::npos) return std::nullopt;
  at += kId.size();
  size_t end = line.find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(at, end - at);
}

// The notes with `section` in place of the routine's old section, above "## Notes", or at the
// end.
std::string place_routine_section(std::string_view notes, std::string_view routine_id,
                                  std::string_view section) {
  // Makes two passes over the lines: the first looks for the routine's old section by marker, the
  // second, reached only when there is none, looks for "## Notes". Since the heading text plays no
  // part in the first pass, a renamed routine still replaces its earlier section and the new
  // heading takes effect.
  auto lines = vault::line_offsets(notes);
  // Replaces the range from `start` up to but not including `end`; equal offsets make it a pure
  // insertion. The section already ends in a newline, so the extra one leaves a blank line before
  // whatever follows. With notes "A\n## Notes\nB" and both offsets at 2, the result is "A\n", the
  // section, a blank line, then "## Notes\nB".
  auto splice = [&](size_t start, size_t end) {
    return std::string(notes.substr(0, start)) + std::string(section) + "\n" +
           std::string(notes.substr(end));
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].line.starts_with("## ")) continue;
    // The marker is the first non-blank line below the heading; blank lines in between are
    // tolerated, as an editor may have added some.
    size_t j = i + 1;
    while (j < lines.size() && text::trim(lines[j].line).empty()) ++j;
    // The heading has nothing but blank lines after it, so there is no marker to read.
    if (j == lines.size()) continue;
    auto id = marker_routine_id(text::trim(lines[j].line));
    // Either an ordinary heading or another routine's section; both are left alone.
    if (!id || *id != routine_id) continue;
    // The section ends at the next "## " heading outside a code fence: a fenced "## " line
    // of the content (kept as it is when the section was written) is not a heading, and ending
    // there would leave the rest of the old section behind.
    size_t end = notes.size();
    bool in_fence = false;
    // Scans from the line after the heading. If no further heading turns up, `end` keeps its
    // starting value and the section reaches to the end of the notes.
    for (size_t k = i + 1; k < lines.size(); ++k) {
      if (text::trim_start(lines[k].line).starts_with("```")) in_fence = !in_fence;
      if (!in_fence && lines[k].line.starts_with("## ")) {
        end = lines[k].offset;
        break;
      }
    }
    return splice(lines[i].offset, end);
  }
  // First run for this meeting: the section goes directly above the "## Notes" heading, and the
  // rest of the notes stays where it is.
  for (const auto& l : lines) {
    if (l.line.starts_with("## ") && text::trim(std::string_view(l.line).substr(3)) == "Notes")
      return splice(l.offset, l.offset);
  }
  return std::string(text::trim_end(notes)) + "\n\n" + std::string(section);
}

// The spelling here is the one that ends up in the file and in the error text, whatever case the
// agent used.
constexpr std::array<std::string_view, 3> kToolSections = {"Prep", "Follow-up", "Research"};

// Anchors are in order of preference, not of position in the file: the first one present decides,
// even if a later one stands higher up. The final return serves "Research". `name` must be spelled
// as in kToolSections, since the comparisons are exact.
std::vector<std::string_view> tool_section_anchors(std::string_view name) {
  if (name == "Prep") return {"## Summary", "## Chapters", "## Action Items", "## Notes"};
  if (name == "Follow-up") return {"## Research", "## Notes"};
  return {"## Notes"};
}

// Finds the old section by its heading alone, as tool sections carry no marker. An existing
// section is replaced where it stands, even if that is not above its anchor; the anchors matter
// only for a first insertion.
std::string place_tool_section(std::string_view notes, std::string_view name,
                               std::string_view block) {
  auto splice = [&](size_t start, size_t end) {
    return std::string(notes.substr(0, start)) + std::string(block) + "\n" +
           std::string(notes.substr(end));
  };
  if (auto found = vault::find_markdown_section(notes, "## " + std::string(name)))
    return splice(found->start, found->end);
  for (std::string_view anchor : tool_section_anchors(name)) {
    if (auto found = vault::find_markdown_section(notes, anchor))
      return splice(found->start, found->start);
  }
  return std::string(text::trim_end(notes)) + "\n\n" + std::string(block);
}

// Runs after the answer has been written, so a database failure is logged and not passed on: the
// text is already in place and only the record of where it went is lost. The inner lambda gives
// VL_TRY a Status to return from a void function.
void record_delivery(const db::MeetingDatabase& db, std::string_view run_id,
                     const DeliveredTo& target) {
  auto write = [&]() -> Status {
    db::Connection conn = VL_TRY(db.get_connection());
    VL_TRY_CTX(conn.execute("UPDATE routine_runs SET delivered_to = ?1 WHERE id = ?2",
                            target.to_json_text(), run_id),
               "set run delivery target");
    return {};
  };
  if (auto r = write(); !r)
    log::warn(kTarget, "[routines] could not record where {} was delivered: {}", run_id,
              r.error().full_message());
}

}  // namespace

// Joining the words also removes line breaks, which would otherwise split the heading and push the
// marker away from it. For example "  ## Weekly \n Review" becomes "## Weekly Review" and then
// "Weekly Review".
std::string routine_heading(std::string_view display_name) {
  std::string collapsed;
  for (std::string_view word : text::split_white_space(display_name)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  std::string_view rest = collapsed;
  while (rest.starts_with('#')) rest.remove_prefix(1);
  std::string heading(text::trim(rest));
  if (heading.empty()) return "Routine";
  // These names are held in lower case, though the comparison ignores case. They are reserved
  // because other code finds sections by heading: a routine section headed "Research" would be
  // replaced by place_tool_section, and one headed "Notes" would be taken for the insertion
  // anchor.
  constexpr std::array<std::string_view, 8> kReserved = {"prep",       "notes",       "summary",
                                                         "chapters",   "research",    "follow-up",
                                                         "transcript", "action items"};
  for (std::string_view r : kReserved)
    if (text::equals_ascii_ci(heading, r)) return heading + " (routine)";
  return heading;
}

// The whole answer has to match a phrase, so "Nothing new!!" is quiet while "Nothing new, but Anna
// replied" is delivered.
bool is_quiet_answer(std::string_view answer) {
  std::string_view trimmed = text::trim(answer);
  if (trimmed.empty()) return true;
  std::string lower = text::ascii_lower(trimmed);
  // `s` is a view into `lower`, which has to outlive it.
  std::string_view s = lower;
  while (!s.empty() && (s.back() == '.' || s.back() == '!')) s.remove_suffix(1);
  constexpr std::array<std::string_view, 7> kQuiet = {"nothing",
                                                      "no updates",
                                                      "no changes",
                                                      "nothing new",
                                                      "nothing to report",
                                                      "nothing new to report",
                                                      "nothing meaningful happened"};
  for (std::string_view q : kQuiet)
    if (s == q) return true;
  return false;
}

// Works in two passes because a tool result carries only the call's id and not its arguments:
// first the section names are gathered by call id, then the results are searched backwards. If a
// "Prep" call succeeded and a later "Research" call failed, the answer is "Prep". Calls with
// unreadable arguments or no string `section` are skipped. The name comes back as the agent typed
// it, trimmed but not changed to the spelling in kToolSections.
std::optional<std::string> agent_written_section(const std::vector<RunStep>& steps) {
  using llm::agent::AgentStep;
  std::map<std::string, std::string> sections;  // tool-call id -> section name
  for (const RunStep& s : steps) {
    const auto* call = std::get_if<AgentStep::ToolCall>(&s.step.kind);
    if (!call || call->name != "write_meeting_section") continue;
    auto args = json::parse(call->args);
    if (!args || !args->is_object()) continue;
    auto section = args->find("section");
    if (section == args->end() || !section->is_string()) continue;
    sections[call->id] = std::string(text::trim(section->get_ref<const std::string&>()));
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const auto* result = std::get_if<AgentStep::ToolResult>(&it->step.kind);
    if (!result || !result->ok) continue;
    if (auto found = sections.find(result->id); found != sections.end()) return found->second;
  }
  return std::nullopt;
}

RunNote run_note(std::string_view display_name, std::optional<std::string_view> event_title,
                 std::string_view answer, Clock::Wall now) {
  std::optional<std::string> own_title;
  std::string body(answer);
  std::string_view lead = text::trim_start(answer);
  // Needs a single "#" followed by a space, so an answer that opens with "## " keeps that line in
  // its body.
  if (lead.starts_with("# ")) {
    size_t eol = lead.find('\n');
    // `eol` counts from the start of `lead`, hence the 2 taken off for the "# " already skipped.
    // For "# Plan\nBuy milk" it is 6, and the 4 characters from index 2 are "Plan".
    std::string_view first = lead.substr(2, eol == std::string_view::npos ? lead.npos : eol - 2);
    first = text::trim_end(first);
    while (first.ends_with('#')) first.remove_suffix(1);
    first = text::trim(first);
    // A blank or overlong title line is not used and stays in the body, which then remains the
    // answer unchanged.
    if (!first.empty() && text::char_count(first) <= 80) {
      own_title = std::string(first);
      // An answer made up of the title line alone leaves an empty body.
      body = eol == std::string_view::npos ? std::string()
                                           : std::string(text::trim_start(lead.substr(eol + 1)));
    }
  }
  std::string part;
  if (event_title && !text::trim(*event_title).empty()) {
    part = std::string(text::trim(*event_title));
  } else if (own_title) {
    part = *own_title;
  } else {
    // "%a %-d %b" with the English abbreviations whatever locale the process runs in.
    constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
    constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The date is in the machine's local time zone, unlike the UTC stamps from write_time. tm_wday
    // counts from Sunday as 0 and tm_mon from January as 0, so both index the tables directly:
    // wday 2, mday 5, mon 2 gives "Tue 5 Mar".
    std::time_t t = Clock::Wall::clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    part = fmt::format("{} {} {}", kDays[size_t(local.tm_wday)], local.tm_mday,
                       kMonths[size_t(local.tm_mon)]);
  }
  return RunNote{fmt::format("{}: {}", display_name, part), std::move(body)};
}

Result<fs::path> meeting_folder_for_id(const fs::path& user_root, std::string_view meeting_id) {
  return db::folder_dir_for_id(user_root, meeting_id);
}

Status write_routine_section(const fs::path& meeting_folder, std::string_view routine_id,
                             std::string_view heading, std::string_view run_id,
                             std::string_view answer, Clock::Wall now) {
  const std::string at = write_time(now);
  if (text::trim(answer).empty()) return fail("refusing to write an empty section");
  // The answer's own headings are demoted so that none of them reads as a "## " line;
  // place_routine_section would take such a line for the end of the section and leave the
  // remainder behind on the next run.
  std::string content(text::trim(
      lines_joined(vault::demote_headings(vault::normalize_generated_markdown(answer)))));
  // The marker has to follow the heading directly, because that is where place_routine_section
  // looks for it. The values are sanitised since they sit inside quotes within an HTML comment,
  // and marker_routine_id reads up to the next quote.
  std::string section =
      fmt::format("## {}\n{} id=\"{}\" run=\"{}\" at=\"{}\" -->\n\n{}\n", heading,
                  kRoutineMarkerPrefix, vault::sanitize_marker_value(routine_id),
                  vault::sanitize_marker_value(run_id), vault::sanitize_marker_value(at), content);
  // Everything that does not depend on the file is prepared by now, so only the placement runs
  // while the lock is held.
  return rewrite_meeting_notes(meeting_folder, [&](std::string_view notes) {
    return place_routine_section(notes, routine_id, section);
  });
}

Result<DeliveredTo::MeetingDoc> write_routine_doc(const fs::path& meeting_folder,
                                                  std::string_view meeting_id,
                                                  const RoutineFrontmatter& routine,
                                                  std::string_view run_id, std::string_view answer,
                                                  Clock::Wall now) {
  if (text::trim(answer).empty()) return fail("refusing to write an empty document");
  // Only the check matters here and the path is dropped: a folder without a meeting file must not
  // gain a document.
  VL_TRY(require_meeting_file(meeting_folder));
  // The file name depends on the routine id alone, so a later run of the same routine replaces its
  // document in this meeting.
  std::string slug = vault::slugify(routine.id);
  if (slug.empty()) return fail("routine id {:?} has no usable file name", routine.id);
  const std::string file_name = slug + ".md";
  vault::DocFrontmatter fm{std::string(vault::kMeetingDocKind), routine.display_name, routine.id,
                           std::string(run_id), write_time(now)};
  std::string content(text::trim(vault::normalize_generated_markdown(answer)));
  std::string doc = VL_TRY(vault::render_generated_doc(fm, content + "\n"));
  const fs::path dir = meeting_folder / vault::kRoutineDocsDir;
  std::error_code ec;
  // An existing directory is not an error for create_directories, so this works for first and
  // later runs alike.
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message(), ec).context("create {}", dir.string()));
  VL_TRY(atomic_write(dir / file_name, doc));
  // The returned title is parsed back from the text just written, so the recorded target agrees
  // with what the document itself says.
  vault::MeetingDoc view = vault::parse_meeting_doc(file_name, doc);
  return DeliveredTo::MeetingDoc{std::string(meeting_id), view.file, view.title};
}

Status write_tool_section(const fs::path& meeting_folder, std::string_view section,
                          std::string_view content) {
  // Points into kToolSections after a match, so " follow-up " is written as "Follow-up". It stays
  // empty when nothing matches, which is the test for an unknown section.
  std::string_view name;
  for (std::string_view allowed : kToolSections)
    if (text::equals_ascii_ci(text::trim(section), allowed)) name = allowed;
  if (name.empty())
    return fail("`{}` is not a writable section (allowed: {})", section,
                fmt::join(kToolSections, ", "));
  if (text::trim(content).empty()) return fail("refusing to write an empty {} section", name);
  std::string block =
      fmt::format("## {}\n\n{}\n", name, text::trim(vault::normalize_generated_markdown(content)));
  return rewrite_meeting_notes(meeting_folder, [&](std::string_view notes) {
    return place_tool_section(notes, name, block);
  });
}

Status write_tool_section(const fs::path& user_root, std::string_view meeting_id,
                          std::string_view section, std::string_view content) {
  fs::path folder = VL_TRY(meeting_folder_for_id(user_root, meeting_id));
  // The id is a plain path below "folders" by now, but a link on its way (or the meeting file
  // itself being one) could still lead the read and the write outside the tree.
  const fs::path folders = mcp_core::folders_root(user_root / "vault");
  // Has to come before find_meeting_file, which would otherwise already look inside a folder
  // reached through a link.
  if (leads_outside(folder, folders)) return fail("invalid folder_id: {}", meeting_id);
  // A folder with no meeting file passes this test; the write below then reports the missing file.
  if (auto file = db::find_meeting_file(folder); file && !mcp_core::lies_within(*file, folders))
    return fail("invalid folder_id: {}", meeting_id);
  return write_tool_section(folder, section, content);
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineRunResult);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineMeetingRef);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineMeetingSectionWritten);

// Both records come out as the same JSON here, since an empty `section` is omitted. A failed emit
// is only logged because the file has already been written.
void emit_meeting_event(EventSink& events, std::string_view event, std::string_view meeting_id) {
  const std::string payload =
      event == kMeetingSectionWrittenEvent
          ? wire::dump(RoutineMeetingSectionWritten{std::string(meeting_id), std::nullopt})
          : wire::dump(RoutineMeetingRef{std::string(meeting_id)});
  if (auto r = emit_event(events, event, payload); !r)
    log::warn(kTarget, "[routines] {} emit failed: {}", event, r.error().message());
}

void deliver_run_output(const DeliveryServices& services, const Routine& routine,
                        std::string_view run_id, std::string_view answer,
                        const TriggerContext& context) {
  const RoutineFrontmatter& fm = routine.frontmatter;
  const Delivery& delivery = fm.delivery;
  // Returns ahead of every target, so a quiet answer also sends no notification and leaves
  // `delivered_to` untouched.
  if (delivery.quiet_when_empty && is_quiet_answer(answer)) return;

  // Stays empty until a target has succeeded; that is what opens the note fallback and decides
  // whether anything is recorded.
  std::optional<DeliveredTo> delivered;
  if (delivery.into_meeting && context.meeting_id) {
    const std::string& meeting_id = *context.meeting_id;
    // The lambda gathers any failure along the way into one Result, so there is a single place
    // that logs it and moves on to the note.
    auto to_meeting = [&]() -> Result<DeliveredTo> {
      fs::path root = VL_TRY(services.db.user_data_dir());
      fs::path folder = VL_TRY(meeting_folder_for_id(root, meeting_id));
      // A routine set to write a document does so whether or not the agent wrote a section during
      // the run.
      if (delivery.meeting_doc) {
        auto doc = VL_TRY(
            write_routine_doc(folder, meeting_id, fm, run_id, answer, services.clock.wall_now()));
        emit_meeting_event(services.events, kMeetingDocWrittenEvent, meeting_id);
        return DeliveredTo{std::move(doc)};
      }
      // The agent may have written its own section during the run: record that one.
      std::vector<RunStep> steps;
      // If the trace cannot be read or is absent, `steps` stays empty and the routine's own
      // section is written as though the agent had written none.
      if (auto text = read_run_steps(services.db, run_id); text && *text)
        steps = RunStep::deserialize_list(**text);
      // Returns without writing or emitting: the agent's section stands in for the answer, and a
      // second one would repeat it.
      if (auto section = agent_written_section(steps))
        return DeliveredTo{DeliveredTo::MeetingSection{meeting_id, *section}};
      // Computed once so that the heading in the file and the one in the recorded target are the
      // same.
      const std::string heading = routine_heading(fm.display_name);
      VL_TRY(
          write_routine_section(folder, fm.id, heading, run_id, answer, services.clock.wall_now()));
      emit_meeting_event(services.events, kMeetingSectionWrittenEvent, meeting_id);
      return DeliveredTo{DeliveredTo::MeetingSection{meeting_id, heading}};
    };
    if (auto r = to_meeting()) {
      delivered = std::move(*r);
    } else {
      log::warn(kTarget, "[routines] could not deliver {} into meeting {}: {}", fm.id, meeting_id,
                r.error().full_message());
    }
  }

  // Reached when the meeting is not a target, when the run has no meeting, or when the meeting
  // delivery failed.
  if (!delivered && delivery.save_note_folder) {
    const std::string& folder_id = *delivery.save_note_folder;
    auto to_note = [&]() -> Result<DeliveredTo> {
      fs::path root = VL_TRY(services.db.user_data_dir());
      RunNote note =
          run_note(fm.display_name, context.event_title, answer, services.clock.wall_now());
      // The note is created under its title first, and the body is then stored using the id that
      // creation returned. The recorded target likewise uses the returned values, not the
      // requested ones.
      vault::Note created = VL_TRY(vault::create_note_file(root, folder_id, note.title));
      VL_TRY(vault::update_note_file(root, created.id, note.body, std::nullopt));
      return DeliveredTo{DeliveredTo::Note{created.id, created.folder_id, created.title}};
    };
    if (auto r = to_note()) {
      delivered = std::move(*r);
    } else {
      log::warn(kTarget, "[routines] could not save run note for {}: {}", fm.id,
                r.error().full_message());
    }
  }

  if (delivered) record_delivery(services.db, run_id, *delivered);

  // Independent of the targets above: the notification goes out even if nothing could be saved,
  // and carries the full answer, including a title line that run_note took out of the note's body.
  if (delivery.notify) {
    const RoutineRunResult payload{std::string(run_id), fm.id, fm.display_name,
                                   std::string(answer)};
    if (auto r = emit_event(services.events, kRunResultEvent, wire::dump(payload)); !r)
      log::warn(kTarget, "[routines] result emit failed: {}", r.error().message());
  }
}

}  // namespace vellumio::routines
