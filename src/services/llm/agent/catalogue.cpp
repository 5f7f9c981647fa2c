/*
 * Builds the JSON that tells a language model which tools it may call; nothing here runs a tool.
 * Three small helpers nest into each other: property describes one parameter, object_schema
 * gathers parameters, and function_tool wraps a schema with its name and description.
 * agent_tool_catalogue puts converted vault definitions and the agent-only tools into one list and
 * adds the names that need approval. connector_meta_tools builds a separate list, which the caller
 * has to add itself. No state is kept between calls.
 */
#include "llm/agent/catalogue.h"

#include <cassert>
#include <nlohmann/json.hpp>

#include "mcp_core/catalogue.h"

namespace vellumio::llm::agent {

using nlohmann::json;

namespace {

// The text for the note body parameters of create_note and update_note.
constexpr const char* kBodyRules =
    "Supported: headings, bold, italic, inline code, links, bullet/numbered lists, task lists "
    "(- [ ]), blockquotes, fenced code, horizontal rules, images. Tables are NOT supported and "
    "are rewritten as lists \u2014 write lists directly. Do not include a --- frontmatter block; "
    "the note has its own.";

// The description is copied into the JSON during the call, so callers may pass c_str() of a
// temporary string. Other schema keys, such as a default or an enum, have to be added by the
// caller.
json property(const char* type, const char* description) {
  return json{{"type", type}, {"description", description}};
}

// Name and description are json rather than strings so that a null from an incomplete vault
// definition can pass through.
json function_tool(json name, json description, json parameters) {
  return json{{"type", "function"},
              {"function",
               {{"name", std::move(name)},
                {"description", std::move(description)},
                {"parameters", std::move(parameters)}}}};
}

// Writes no "required" key, which in JSON Schema leaves every parameter optional.
json object_schema(json properties) {
  return json{{"type", "object"}, {"properties", std::move(properties)}};
}

json object_schema(json properties, std::vector<std::string> required) {
  json s = object_schema(std::move(properties));
  s["required"] = std::move(required);
  return s;
}

std::vector<json> agent_only_tools() {
  std::vector<json> out;
  // The 48 is also written in this text, in the "default" key and in the tool's description, so
  // change them together. The maximum of 720 hours (30 days) is told to the model in words only;
  // the schema sets no limit.
  json hours = property("integer", "Look-ahead window in hours (default 48, max 720)");
  hours["default"] = 48;
  out.push_back(function_tool(
      "upcoming_meetings",
      "List the user's upcoming calendar events within the next N hours (default 48): title, "
      "start/end time, attendees, and join link. Use for schedule questions ('what's next on my "
      "calendar', 'when do I meet X') and to prep briefings for an upcoming meeting (combine "
      "with search_meetings / read_person for history with the same attendees).",
      object_schema({{"hours", hours}})));
  // The parameters correspond to person, max_age_days and limit of CommitmentFilter. The person
  // has to be a slug as slugify_name makes it, such as "jane-doe", because the filter compares it
  // byte for byte.
  out.push_back(function_tool(
      "open_commitments",
      "List open commitments extracted across all meetings \u2014 action items, promises, and "
      "owned decisions \u2014 each with an item_id, owner, source meeting, and due date when "
      "known. Nothing closes an item automatically, so the set is append-only: prefer a recent "
      "window unless the user asks for everything. Use for 'what did X promise', 'what am I "
      "waiting on', and follow-up prep. Close one with complete_action_item.",
      object_schema(
          {{"person", property("string",
                               "Person slug to filter by (optional; find it with "
                               "find_people)")},
           {"max_age_days", property("integer",
                                     "Only commitments raised within this many days. Omit for all "
                                     "time.")},
           {"limit",
            property("integer", "Cap the number returned, newest first. Omit for all.")}})));
  // Both ids are required because an item id such as "a1" names an item only within its own
  // meeting's file. commitment_tool_row supplies the two under these same key names, so renaming
  // either there would break the hand-over from open_commitments.
  out.push_back(function_tool(
      "complete_action_item",
      "Mark one action item / commitment as done. Use ONLY when you have direct evidence it was "
      "actually honoured \u2014 a sent email, a message, or the user saying so \u2014 never "
      "because it looks old or likely. Get meeting_id and item_id from open_commitments or "
      "list_action_items. Already-completed items are left untouched.",
      object_schema(
          {{"meeting_id",
            property("string", "Meeting the item belongs to, as returned by open_commitments")},
           {"item_id", property("string", "The item's id within that meeting, e.g. 'a1'")},
           {"note", property("string",
                             "The evidence, in one line \u2014 e.g. 'replied to Dolores on "
                             "2026-08-26'. Shown to the user when they review what was closed.")}},
          {"meeting_id", "item_id", "note"})));
  out.push_back(function_tool(
      "create_note", "Create a new markdown note (page) in the vault. Returns the new note id.",
      object_schema(
          {{"folder_id", property("string", "Folder path under the vault (empty string = root)")},
           {"title", property("string", "Note title")},
           {"body",
            property("string",
                     (std::string("Optional initial markdown body. ") + kBodyRules).c_str())}},
          {"title"})));
  out.push_back(function_tool(
      "create_folder",
      "Create a new folder in the vault. Use this before create_note when the folder does not "
      "exist yet \u2014 list_folders first to check. Returns the new folder's id, which is its "
      "path under the vault and is what create_note takes as folder_id.",
      object_schema(
          {{"parent_id", property("string",
                                  "Folder to create it inside, as a folder_id from list_folders. "
                                  "Omit or pass an empty string for a top-level folder.")},
           {"name", property("string",
                             "Folder name as the user would read it. The directory name is "
                             "slugified from this; the name itself is kept as the display name.")}},
          {"name"})));
  // The body is required along with the id, so even a plain rename has to send the note's full
  // text again.
  out.push_back(function_tool(
      "update_note", "Replace the body of an existing note by id; optionally rename it.",
      object_schema(
          {{"id", property("string", "Note id (as returned by create_note or notes listings)")},
           {"body",
            property("string",
                     (std::string("New markdown body (replaces the current body). ") + kBodyRules)
                         .c_str())},
           {"title", property("string", "Optional new title (renames the note)")}},
          {"id", "body"})));
  out.push_back(function_tool(
      "run_command",
      "Run a shell command on the user's Mac inside a kernel sandbox (writes jailed to a scratch "
      "workspace; credential files unreadable). Use for read-only diagnostics or computing over "
      "files. Returns combined stdout/stderr.",
      object_schema({{"command", property("string", "Shell command to run via `sh -c`")}},
                    {"command"})));
  // Only "action" is required, since the need for content and index depends on the action: "add"
  // takes content, "remove" an index, "replace" both and "read" neither. The schema cannot show
  // this, so the descriptions say it. "action" is written out by hand because property has no
  // place for an enum.
  out.push_back(function_tool(
      "memory",
      "Your persistent memory of the user across sessions. add a durable fact, replace or remove "
      "an existing one by its 1-based index, or read the current list. Save preferences, key "
      "people/projects, and stable context \u2014 never task progress or one-off outcomes.",
      object_schema(
          {{"action", json{{"type", "string"}, {"enum", {"add", "replace", "remove", "read"}}}},
           {"content", property("string", "The fact to store (required for add/replace)")},
           {"index", property("integer", "1-based entry position (required for replace/remove)")}},
          {"action"})));
  return out;
}

}  // namespace

AgentToolCatalogue agent_tool_catalogue() {
  return agent_tool_catalogue(mcp_core::tool_definitions());
}

AgentToolCatalogue agent_tool_catalogue(const json& vault_tool_definitions) {
  AgentToolCatalogue cat;
  for (const auto& def : vault_tool_definitions) {
    // Looks up one key without throwing. An entry that is not an object is kept rather than
    // skipped: it becomes a tool with null name, null description and the empty schema.
    auto field = [&](const char* key) -> json {
      if (!def.is_object()) return nullptr;
      auto it = def.find(key);
      return it == def.end() ? json(nullptr) : *it;
    };
    json schema = field("inputSchema");
    // Covers an explicit null as well as a missing key. The result is
    // {"type":"object","properties":{}}, a tool without parameters; any other schema goes through
    // unchanged.
    if (schema.is_null()) schema = object_schema(json::object());
    cat.tools.push_back(function_tool(field("name"), field("description"), std::move(schema)));
  }
  for (auto& t : agent_only_tools()) cat.tools.push_back(std::move(t));
  // These are plain names that nothing here checks against the list, so renaming a tool above
  // without its entry here would silently take it out of the set. Of the agent-only tools,
  // upcoming_meetings, open_commitments and memory are left ungated. "view_image" is not built
  // above, so its entry matters only when the vault definitions contain that tool.
  cat.gated_tools = {"create_note",          "create_folder", "update_note",
                     "complete_action_item", "run_command",   "view_image"};
  return cat;
}

std::vector<json> connector_meta_tools(const std::vector<std::string>& toolkits) {
  assert(!toolkits.empty() && "connector meta-tools need at least one toolkit");
  // With assertions compiled out, an empty list gives no tools at all, rather than descriptions
  // that name no connected app.
  if (toolkits.empty()) return {};
  std::string apps;
  for (const auto& t : toolkits) {
    // Two toolkits "a" and "b" give "a, b". This text goes into the description and the "toolkit"
    // parameter, but the schema has no enum, so it does not itself reject other names.
    if (!apps.empty()) apps += ", ";
    apps += t;
  }
  std::vector<json> out;
  out.push_back(function_tool(
      "connector_actions",
      "List the actions available on a connected app. Connected right now: " + apps +
          ". Actions are NOT callable directly \u2014 you always run them through connector_run. "
          "Pass `search` to narrow a long list; a bare list can be hundreds of actions.",
      object_schema({{"toolkit", property("string", ("One of: " + apps).c_str())},
                     {"search", property("string",
                                         "Optional filter matched against action "
                                         "names and descriptions.")}},
                    {"toolkit"})));
  out.push_back(function_tool(
      "connector_describe",
      "Show one action's parameters. Call this before connector_run unless the action takes no "
      "arguments. The action still runs via connector_run, never by calling its name as a tool.",
      object_schema({{"action", property("string",
                                         "Action name from connector_actions, e.g. "
                                         "GMAIL_FETCH_EMAILS.")}},
                    {"action"})));
  // "arguments" is an open object because its shape differs from action to action; the model
  // learns it from connector_describe. It is not required, so an action without parameters can be
  // run by name alone.
  out.push_back(function_tool(
      "connector_run",
      "Run a connector action with its arguments. This is the ONLY way to invoke an action "
      "\u2014 action names are not tools themselves. Anything that writes or sends asks the user "
      "first.",
      object_schema({{"action", property("string", "Action name from connector_actions.")},
                     {"arguments",
                      property("object", "Arguments matching connector_describe's parameters.")}},
                    {"action"})));
  return out;
}

}  // namespace vellumio::llm::agent
