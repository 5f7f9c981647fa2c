/*
 * Holds the wording that the composer sends to the model: the system prompt, the schema
 * descriptions and the sentence that replaces an empty catalogue. The views point at string
 * literals and stay valid for the whole run. The header has to be included here, since its extern
 * declarations give these const objects external linkage.
 */
#include "commands/routines/routine_draft_texts.h"

namespace vellumio::commands::routines {

// Raw strings: the em dashes are written as themselves (UTF-8), the backquotes belong to the text.
const std::string_view kComposerSystemText =
    R"TEXT(You turn a description into a Vellumio routine — a standing instruction that runs unattended.

Rules:
- Pick the simplest trigger that satisfies the request. Prefer `schedule` with a cron expression for anything time-based, `event_upcoming` for anything keyed to a meeting starting, `meeting_ended` for follow-ups.
- Cron is five fields, Unix numbering, and must match the stated time exactly.
- `instructions` is addressed to the agent that will run unattended. Say what to read, what to produce, and how long it should be. No placeholders and no questions back to the user — nobody is there to answer them.
- Choose `tools` only from the catalog in the user message, which lists what the user has actually connected. Never name a tool that is not in it. Pick the fewest that do the job; if the vault alone is enough, return an empty list, and if nothing is connected always return an empty list.
- The catalog is read-only access. If the task also needs to send, reply, label or otherwise change something, still return only the read tools and say plainly in `does_summary` that it needs write access, so the user can raise the trust level when they review it.
- `when_summary` restates the trigger in plain English, e.g. "Fridays at 15:00, your time zone". `does_summary` is one sentence on what it produces.)TEXT";

// The code checks that the schedule parses, not that it agrees with when_summary; that agreement
// is asked for here.
const std::string_view kScheduleDescription =
    R"TEXT(Five-field cron, or `every Nh`, when trigger_kind is schedule. Must match when_summary exactly. Null for every other trigger_kind.)TEXT";
// The reply is clamped to 1..1440 afterwards, and null gives 30.
const std::string_view kLeadMinutesDescription =
    R"TEXT(Minutes before the meeting, when trigger_kind is event_upcoming.)TEXT";
// Only a boolean is stored; null leaves the filter at its default.
const std::string_view kExternalGuestsOnlyDescription =
    R"TEXT(Only fire for meetings with guests outside your organisation. Null when trigger_kind is not a meeting trigger.)TEXT";
const std::string_view kToolsDescription =
    R"TEXT(Connector tools this task needs, chosen from the catalog. Empty if the vault alone is enough.)TEXT";
// Goes with unrestricted string items, so this sentence carries the request for an empty list.
const std::string_view kNoToolsDescription =
    R"TEXT(No connectors are connected. Return an empty list.)TEXT";

// Has no final line feed, so "Description:" follows on the very next line; a listed catalogue ends
// in one and leaves a blank line between.
const std::string_view kNoConnectorsText =
    R"TEXT(No connectors are connected, so no connector tools are available.)TEXT";

}  // namespace vellumio::commands::routines
