#include "mcp_core/catalogue.h"

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;

Json text_prop(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

Json int_prop(std::string_view description, std::optional<uint64_t> default_value = {}) {
  Json p = {{"type", "integer"}, {"description", description}};
  if (default_value) p["default"] = *default_value;
  return p;
}

// `required` absent leaves the schema without a "required" member (not even an empty one).
Json tool(std::string_view name, std::string_view description,
          std::initializer_list<std::pair<std::string_view, Json>> properties,
          std::optional<std::initializer_list<std::string_view>> required) {
  Json props = Json::object();
  for (const auto& [key, schema] : properties) props[std::string(key)] = schema;
  Json schema = {{"type", "object"}, {"properties", std::move(props)}};
  if (required) {
    Json names = Json::array();
    for (auto r : *required) names.push_back(r);
    schema["required"] = std::move(names);
  }
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

using Required = std::initializer_list<std::string_view>;

}  // namespace

Json tool_definitions() {
  Json tools = Json::array();
  tools.push_back(tool(
      "search_meetings",
      "Full-text search across meeting transcripts and notes. Returns ranked hits with snippets "
      "and paths.",
      {{"query", text_prop("Search query (BM25 full-text)")},
       {"limit", int_prop("Max results to return (default 10)", 10)}},
      Required{"query"}));
  tools.push_back(tool(
      "read_meeting", "Read the full meeting record (frontmatter + body) for a given meeting ID.",
      {{"meeting_id",
        text_prop("The meeting ID (leaf folder name, e.g. '2026-05-11_standup_a8f3')")}},
      Required{"meeting_id"}));
  tools.push_back(
      tool("read_transcript",
           "Read transcript segments for a meeting. Optionally restrict to a time range.",
           {{"meeting_id", text_prop("The meeting ID")},
            {"start_ms", int_prop("Start of time range in milliseconds (optional)")},
            {"end_ms", int_prop("End of time range in milliseconds (optional)")}},
           Required{"meeting_id"}));
  tools.push_back(tool(
      "list_meetings",
      "List meetings from the vault index, optionally filtered by attendee email, date range, "
      "modification time, or limit.",
      {{"attendee_email", text_prop("Filter to meetings including this attendee email")},
       {"date_after", text_prop("ISO 8601 date — only return meetings starting after this date")},
       {"date_before", text_prop("ISO 8601 date — only return meetings starting before this date")},
       {"modified_after",
        text_prop("ISO 8601 timestamp — only return meetings written after this. Use for "
                  "incremental sync: it catches a summary regenerated on an old meeting, which "
                  "date_after would miss.")},
       {"limit", int_prop("Max meetings to return (default 50)", 50)}},
      Required{}));
  {
    Json status = text_prop("Filter by status");
    status["enum"] = {"open", "done", "cancelled"};
    tools.push_back(tool(
        "list_action_items",
        "List action items across all meetings, optionally filtered by assignee slug and status.",
        {{"assignee", text_prop("Filter by assignee slug or email (substring match)")},
         {"status", std::move(status)},
         {"limit", int_prop("Max items to return (default 100)", 100)}},
        Required{}));
  }
  tools.push_back(
      tool("list_attendees",
           "List attendees for a specific meeting, or all unique attendees across the vault.",
           {{"meeting_id", text_prop("If provided, returns attendees only for this meeting")}},
           Required{}));
  tools.push_back(
      tool("find_people",
           "Fuzzy-search people in the vault by name, email, or slug. Returns matching person "
           "records.",
           {{"query", text_prop("Name, email, or slug to search for")}}, Required{"query"}));
  tools.push_back(tool("read_person",
                       "Read the full person record (frontmatter + notes body) for a given slug.",
                       {{"slug", text_prop("Person slug (e.g. 'sarah-kim')")}}, Required{"slug"}));
  tools.push_back(
      tool("read_capture",
           "Read a captured web page/video transcript/document by vault-relative path (as returned "
           "by search results with kind 'capture').",
           {{"rel_path", text_prop("Vault-relative path to the capture file (e.g. "
                                   "'folders/Inbox/2026-06-12_some-article.md')")}},
           Required{"rel_path"}));
  tools.push_back(tool(
      "read_recording",
      "Read a recording note (a solo screen/audio recording turned into a doc) by "
      "vault-relative path (as returned by search results with kind 'recording'). Returns its "
      "metadata, doc/notes body, and the last transcript lines.",
      {{"rel_path",
        text_prop("Vault-relative path to the recording's index.md or its directory (e.g. "
                  "'folders/Inbox/2026-07-10_walkthrough_ab12')")},
       {"transcript_lines",
        int_prop("How many trailing transcript segments to include (default 50; 0 to omit)", 50)}},
      Required{"rel_path"}));
  tools.push_back(
      tool("list_folders",
           "List the vault's folders, so a folder named in an instruction can be resolved to a "
           "folder_id. Returns each folder's id (its path under the vault) and how many notes and "
           "meetings it holds.",
           {}, std::nullopt));
  tools.push_back(
      tool("list_notes",
           "List notes (pages) in the vault, newest first. Optionally restrict to one folder. "
           "Returns each note's slug, title, folder and last-modified time — not its body; use "
           "read_note for that.",
           {{"folder_id",
             text_prop("Folder path under the vault, e.g. \"Ferntides\". Omit for every folder.")},
            {"limit", int_prop("Maximum notes to return (default 50).")}},
           std::nullopt));
  tools.push_back(
      tool("search_notes",
           "Find notes whose title or body matches a query. Returns matching notes with a short "
           "excerpt. Use this when you know roughly what a note says but not where it is.",
           {{"query", text_prop("Words to look for.")},
            {"limit", int_prop("Maximum notes to return (default 20).")}},
           Required{"query"}));
  tools.push_back(tool("read_note",
                       "Read one note's full markdown body by slug, as returned by list_notes or "
                       "search_notes.",
                       {{"slug", text_prop("The note's slug.")}}, Required{"slug"}));
  tools.push_back(tool(
      "list_images",
      "List image files stored in a vault directory — screenshots and pictures the user pasted "
      "into a meeting, note, or capture. Returns filenames and pixel dimensions only, never the "
      "picture itself. Call this first to find out what images exist, then call view_image on "
      "the specific ones you need.",
      {{"dir", text_prop("The directory holding the images. Either a folder_id from list_folders "
                         "('Work/Q3'), or the directory part of a rel_path from read_meeting / "
                         "read_note ('folders/Work/2026-08-12_standup_a1b2') — both are accepted. "
                         "Images a user pasted into a meeting or note live in that page's own "
                         "directory.")}},
      Required{"dir"}));
  {
    Json filenames = {
        {"type", "array"},
        {"items", {{"type", "string"}}},
        {"description", "Filenames within that directory, from list_images. Maximum 3 per call."}};
    tools.push_back(tool(
        "view_image",
        "Look at one or more images stored in the vault. Use this when the user's question "
        "needs the visual content — a chart, a diagram, a screenshot, a photo — rather than "
        "just the filename. The user is asked to approve before you see anything. Name only the "
        "images you actually need; each one is expensive.",
        {{"dir", text_prop("Vault-relative directory holding the images, as passed to "
                           "list_images.")},
         {"filenames", std::move(filenames)}},
        Required{"dir", "filenames"}));
  }
  tools.push_back(tool(
      "vault_info",
      "Resolved locations and version for the signed-in account's vault. Call this first when "
      "a client needs to read files the other tools only reference by path — audio, video, and "
      "image attachments are returned as vault-relative paths, and this is what makes them "
      "resolvable.",
      {}, Required{}));
  return tools;
}

}  // namespace vellumio::mcp_core
