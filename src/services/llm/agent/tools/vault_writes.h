// The assistant's tools that change a meeting: close one of its action items, and (in routine
// runs) write a managed section of its notes. The tool executor reads the arguments and asks
// the user where a conversation needs approval; these only act, and answer for the model.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "llm/agent/tool_outcome.h"
#include "util/clock.h"

namespace vellumio::app {
class App;
}

namespace vellumio::llm::agent {

// Marks item `item_id` of meeting `meeting_id` done for `actor` ("assistant" or "routine"),
// with `note` as its completion note (none removes an earlier one). Both ids arrive trimmed
// and not blank.
//
// The meeting is the real directory that `meeting_id` names below "<vault>/folders" and that
// holds a regular "action-items.yml": a folder id ("Project A/Weekly sync"), or a folder's name
// when it is directly in the tree or no other such folder has it (links not followed). A name
// several of them share is refused with their folder ids, and nothing is written. An item already
// done is left as it is, file untouched, and reported with its earlier `completed_by`; an open or
// cancelled one becomes done at the current UTC time, and the file is rewritten whole. The answer
// is
// {"completed_by":…,"item_id":…,"status":"done"}; failures: "No meeting '<id>' in the vault.",
// the shared-name text of mcp_core::shared_meeting_id_text,
// "Meeting '<id>' has no action item '<item>'.", "complete_action_item failed: <error>".
AgentToolOutcome complete_action_item(const std::filesystem::path& vault_root,
                                      std::string_view meeting_id, std::string_view item_id,
                                      std::string_view actor, std::optional<std::string_view> note,
                                      const Clock& clock = SystemClock::instance());

// Writes section `section` ("Prep", "Follow-up" or "Research") of the meeting whose folder is
// `meeting_id` below "<vault>/folders" ("Work/m1"), with the three texts as the model sent
// them. The write runs on the application's pool; an id that leaves the folders tree (absolute,
// "..", or through a link) is refused with "invalid folder_id: <id>" and nothing is written.
// Once written, "routines://meeting-section-written" announces {"meeting_id", "section"}. The
// vault root is the "vault" folder of a user scope.
AgentToolOutcome write_meeting_section(app::App& app, const std::filesystem::path& vault_root,
                                       std::string_view meeting_id, std::string_view section,
                                       std::string_view content);

}  // namespace vellumio::llm::agent
