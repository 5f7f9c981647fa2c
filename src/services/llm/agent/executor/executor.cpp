#include "llm/agent/executor/executor.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app_handle/app.h"
#include "calendar/calendar_client.h"
#include "connectors/catalog.h"
#include "connectors/proxy.h"
#include "connectors/tool_cache.h"
#include "llm/agent/executor/renderings.h"
#include "llm/agent/tools/vault_writes.h"
#include "mcp_core/tool_args.h"
#include "mcp_core/tools.h"
#include "portable/portable.h"
#include "util/exception_text.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/pool_wait.h"
#include "util/text.h"
#include "vault/agent_memory.h"
#include "vault/folders/folders.h"
#include "vault/notes/notes.h"
#include "vault/paths.h"

namespace vellumio::llm::agent {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using mcp_core::arg_text;
using mcp_core::arg_u64;

constexpr log::Target kTarget{"vellumio_app_lib::commands::agent"};

constexpr uint64_t kDefaultWindowHours = 48;
constexpr uint64_t kMaxWindowHours = 720;
constexpr size_t kListedActions = 40;
constexpr size_t kDescribedDescriptionChars = 400;

AgentToolOutcome ok(std::string text) { return {true, std::move(text)}; }
AgentToolOutcome refused(std::string text) { return {false, std::move(text)}; }

AgentToolOutcome missing_body(std::string_view tool) {
  return refused(fmt::format("{} is not available in this build yet", tool));
}

// A text argument trimmed of white space; absent when not a string.
std::optional<std::string> trimmed_text(const Json& args, std::string_view key) {
  auto value = arg_text(args, key);
  if (!value) return std::nullopt;
  return std::string(text::trim(*value));
}

// A JSON integer of `T`'s range, read as records read their integer fields (so "7", 2.0 and,
// for an unsigned `T`, -1 are not one); absent otherwise.
template <class T>
std::optional<T> integer_arg(const Json& args, std::string_view key) {
  T value{};
  if (!json::read_field(args, key, value)) return std::nullopt;
  return value;
}

// The signed-in user's scope folder, which the note and folder operations work in.
Result<fs::path> user_scope() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return std::move(*scope);
}

uint64_t clamp_window_hours(std::optional<uint64_t> hours) {
  return std::clamp<uint64_t>(hours.value_or(kDefaultWindowHours), 1, kMaxWindowHours);
}

// --- the agent-only tools --------------------------------------------------------------------

AgentToolOutcome run_memory(const AgentToolBodies& bodies, const AgentToolContext& ctx,
                            const Json& args) {
  if (!bodies.memory) return missing_body("memory");
  std::string action = arg_text(args, "action").value_or("");
  auto content = arg_text(args, "content");
  auto answer = bodies.memory(ctx.app, action,
                              content ? std::optional<std::string_view>(*content) : std::nullopt,
                              arg_u64(args, "index"));
  if (!answer) return refused(std::move(answer.error()));
  return ok(std::move(*answer));
}

AgentToolOutcome create_note(const Json& args) {
  std::string title = arg_text(args, "title").value_or("Untitled");
  std::string folder_id = arg_text(args, "folder_id").value_or("");
  auto body = arg_text(args, "body");
  auto scope = user_scope();
  if (!scope) return refused(fmt::format("create_note failed: {}", scope.error().message()));
  auto note = vault::create_note_file(*scope, folder_id, title);
  if (!note) return refused(fmt::format("create_note failed: {}", note.error().message()));
  if (body) {
    // The body goes into the file just made: a note of the same id elsewhere in the vault
    // must not receive it.
    fs::path file = *scope / "vault" / fs::path(note->file_path);
    auto written = vault::update_note_file_at(
        *scope, file, note->id, vault::normalize_generated_markdown(*body), std::nullopt);
    if (!written)
      return ok(fmt::format("Created note '{}' (id {}), but writing the body failed: {}", title,
                            note->id, written.error().message()));
  }
  return ok(
      fmt::format("Created note '{}' (id {}) in folder '{}'", title, note->id, note->folder_id));
}

AgentToolOutcome update_note(const Json& args) {
  auto id = arg_text(args, "id");
  auto body = arg_text(args, "body");
  if (!id || !body) return refused("update_note requires 'id' and 'body'");
  auto title = arg_text(args, "title");
  auto scope = user_scope();
  if (!scope) return refused(fmt::format("update_note failed: {}", scope.error().message()));
  auto note =
      vault::update_note_file(*scope, *id, vault::normalize_generated_markdown(*body),
                              title ? std::optional<std::string_view>(*title) : std::nullopt);
  if (!note) return refused(fmt::format("update_note failed: {}", note.error().message()));
  return ok(fmt::format("Updated note {}", note->id));
}

AgentToolOutcome create_folder(const Json& args) {
  auto name = trimmed_text(args, "name");
  if (!name || name->empty()) return refused("create_folder requires a 'name'");
  auto parent = trimmed_text(args, "parent_id");
  if (parent && parent->empty()) parent.reset();
  auto scope = user_scope();
  if (!scope) return refused(fmt::format("create_folder failed: {}", scope.error().message()));
  auto folder = vault::create_vault_folder(
      *scope, parent ? std::optional<std::string_view>(*parent) : std::nullopt, *name);
  if (!folder) return refused(fmt::format("create_folder failed: {}", folder.error().message()));
  return ok(
      fmt::format("Created folder '{}' (folder_id '{}'). Pass that id as create_note's folder_id.",
                  folder->name, folder->id));
}

AgentToolOutcome run_command(const Json& args) {
  std::string command = arg_text(args, "command").value_or("");
  if (text::trim(command).empty()) return refused("run_command requires a non-empty 'command'");
  // Commands run only inside the operating system's command sandbox, which this platform
  // lacks: nothing is started.
  return refused("run_command is only available on macOS (Seatbelt sandbox required).");
}

AgentToolOutcome open_commitments(const AgentToolBodies& bodies, const AgentToolContext& ctx,
                                  const Json& args) {
  if (!bodies.open_commitments) return missing_body("open_commitments");
  CommitmentFilter filter;
  // A model often pads the name it passes; the filter compares it whole.
  if (auto person = arg_text(args, "person"); person && !text::trim(*person).empty())
    filter.person = std::string(text::trim(*person));
  filter.max_age_days = integer_arg<int64_t>(args, "max_age_days");
  filter.limit = integer_arg<uint64_t>(args, "limit");
  auto items = bodies.open_commitments(ctx.vault_root, ctx.cache_root, filter);
  if (!items) return refused(fmt::format("open_commitments failed: {}", items.error()));
  if (items->empty()) return ok("No open commitments found.");
  return ok(json::dump(Json(std::move(*items))));
}

AgentToolOutcome upcoming_meetings(const AgentToolBodies& bodies, const AgentToolContext& ctx,
                                   const Json& args) {
  if (!bodies.upcoming_events) return missing_body("upcoming_meetings");
  uint64_t hours = clamp_window_hours(arg_u64(args, "hours"));
  auto events = bodies.upcoming_events(ctx.app, static_cast<uint32_t>(hours * 60));
  if (!events) return refused(fmt::format("upcoming_meetings failed: {}", events.error()));
  if (events->empty()) return ok(fmt::format("No calendar events in the next {} hours.", hours));
  return ok(json::dump(render_upcoming_events(*events)));
}

AgentToolOutcome complete_action_item(const AgentToolBodies& bodies, const AgentToolContext& ctx,
                                      const Json& args, std::string_view actor) {
  auto meeting_id = trimmed_text(args, "meeting_id").value_or("");
  auto item_id = trimmed_text(args, "item_id").value_or("");
  if (meeting_id.empty() || item_id.empty())
    return refused("complete_action_item requires 'meeting_id' and 'item_id'");
  if (!bodies.complete_action_item) return missing_body("complete_action_item");
  auto note = trimmed_text(args, "note");
  return bodies.complete_action_item(ctx.vault_root, meeting_id, item_id, actor,
                                     note ? std::optional<std::string_view>(*note) : std::nullopt);
}

AgentToolOutcome write_meeting_section(const AgentToolBodies& bodies, const AgentToolContext& ctx,
                                       const Json& args) {
  if (!bodies.write_meeting_section) return missing_body("write_meeting_section");
  return bodies.write_meeting_section(
      ctx.app, ctx.vault_root, arg_text(args, "meeting_id").value_or(""),
      arg_text(args, "section").value_or(""), arg_text(args, "content").value_or(""));
}

AgentToolOutcome connector_actions(const AgentToolContext& ctx, const Json& args) {
  auto toolkit = arg_text(args, "toolkit");
  if (!toolkit) return refused("connector_actions needs a `toolkit`.");
  auto tools = connectors::fetch_toolkit_tools(ctx.app, *toolkit, ctx.cache_root, false);
  if (!tools)
    return refused(fmt::format("Could not list {} actions: {}", *toolkit, tools.error().message()));
  std::vector<Json> rows = connector_action_rows(*tools);
  if (auto search = arg_text(args, "search")) {
    const std::vector<std::string> words = search_words(*search);
    std::erase_if(rows, [&](const Json& row) { return !filter_rows_by_words(row, words); });
  }
  const size_t kept = rows.size();
  if (kept == 0)
    return ok(fmt::format(
        "No {} action matches that. Call connector_actions again with no `search` to see the "
        "list.",
        *toolkit));
  rows.resize(std::min(kept, kListedActions));
  std::string listed = json::dump(Json(std::move(rows)));
  if (kept <= kListedActions) return ok(std::move(listed));
  return ok(
      fmt::format("{}\n\nShowing {} of {} {} actions. Use `search` to find one that is not listed.",
                  listed, kListedActions, kept, *toolkit));
}

AgentToolOutcome connector_describe(const AgentToolContext& ctx, const Json& args) {
  auto action = arg_text(args, "action");
  if (!action) return refused("connector_describe needs an `action`.");
  const connectors::ToolkitDef* toolkit = connectors::toolkit_for_tool_slug(*action);
  if (!toolkit) return refused(fmt::format("'{}' does not belong to a connected app.", *action));
  auto tools = connectors::fetch_toolkit_tools(ctx.app, toolkit->slug, ctx.cache_root, false);
  if (!tools)
    return refused(fmt::format("Could not describe {}: {}", *action, tools.error().message()));
  for (const auto& tool : *tools) {
    if (!text::equals_ascii_ci(tool.slug, *action)) continue;
    Json parameters = Json::parse(tool.input_parameters, nullptr, false);
    if (parameters.is_discarded()) parameters = nullptr;
    return ok(json::dump(
        Json{{"action", tool.slug},
             {"description", text::shorten_chars(tool.description, kDescribedDescriptionChars)},
             {"parameters", std::move(parameters)}}));
  }
  return refused(fmt::format("No action called '{}'.", *action));
}

AgentToolOutcome connector_run(const AgentToolContext& ctx, const Json& args) {
  auto action = arg_text(args, "action");
  if (!action) return refused("connector_run needs an `action`.");
  if (!connectors::toolkit_for_tool_slug(*action))
    return refused(
        fmt::format("'{}' is not a connector action. Use connector_actions first.", *action));
  Json arguments = Json::object();
  if (args.is_object())
    if (auto it = args.find("arguments"); it != args.end()) arguments = *it;
  auto result = connectors::execute_connector_tool(ctx.app, *action, std::move(arguments));
  return {result.successful, std::move(result.text)};
}

// --- the shared vault tools ------------------------------------------------------------------

// The text the model reads of a vault tool's result: its first text part, else the whole
// result as compact JSON.
std::string vault_result_text(const Json& result) {
  if (result.is_object()) {
    auto content = result.find("content");
    if (content != result.end() && content->is_array() && !content->empty()) {
      const Json& first = content->front();
      if (first.is_object()) {
        auto text = first.find("text");
        if (text != first.end() && text->is_string()) return text->get<std::string>();
      }
    }
  }
  return json::dump(result);
}

AgentToolOutcome run_vault_tool(const AgentToolContext& ctx, std::string_view name,
                                const Json& args, const std::shared_ptr<AgentImageList>& images) {
  Result<Json> result = fail("tool task did not run");
  try {
    // A run is itself a pool task: there the tool runs in place rather than waiting for a
    // worker that every other run may be holding.
    result = run_and_wait(ctx.app.pool(), [vault_root = ctx.vault_root, cache_root = ctx.cache_root,
                                           name = std::string(name), args]() {
      return mcp_core::call_tool(vault_root, cache_root, name, args);
    });
  } catch (...) {
    return refused(fmt::format("tool task panicked: {}", exception_text(std::current_exception())));
  }
  if (!result) return refused(fmt::format("Tool error: {}", result.error().message()));
  if (images) {
    std::vector<Json> parts = collect_image_parts(*result);
    if (!parts.empty()) {
      std::lock_guard lock(images->m);
      for (auto& part : parts) images->parts.push_back(std::move(part));
    }
  }
  return ok(vault_result_text(*result));
}

AgentToolOutcome dispatch(const AgentToolBodies& bodies, const AgentToolContext& ctx,
                          std::string_view name, const Json& args, std::string_view actor,
                          const std::shared_ptr<AgentImageList>& images) {
  if (name == "memory") return run_memory(bodies, ctx, args);
  if (name == "create_note") return create_note(args);
  if (name == "update_note") return update_note(args);
  if (name == "create_folder") return create_folder(args);
  if (name == "run_command") return run_command(args);
  if (name == "open_commitments") return open_commitments(bodies, ctx, args);
  if (name == "upcoming_meetings") return upcoming_meetings(bodies, ctx, args);
  if (name == "complete_action_item") return complete_action_item(bodies, ctx, args, actor);
  if (name == "write_meeting_section") return write_meeting_section(bodies, ctx, args);
  if (name == "connector_actions") return connector_actions(ctx, args);
  if (name == "connector_describe") return connector_describe(ctx, args);
  if (name == "connector_run") return connector_run(ctx, args);
  // Connector actions go to the connector proxy and never to the vault tools.
  if (connectors::toolkit_for_tool_slug(name)) {
    auto result = connectors::execute_connector_tool(ctx.app, name, args);
    return {result.successful, std::move(result.text)};
  }
  return run_vault_tool(ctx, name, args, images);
}

}  // namespace

const AgentToolBodies& program_agent_tool_bodies() {
  static const AgentToolBodies bodies{
      .memory =
          [](app::App&, std::string_view action, std::optional<std::string_view> content,
             std::optional<uint64_t> index) {
            return vault::run_memory_tool(action, content, index);
          },
      .open_commitments =
          [](const fs::path& vault_root, const fs::path& cache_root,
             const CommitmentFilter& filter) -> std::expected<std::vector<Json>, std::string> {
        auto entries = llm::agent::list_open_commitments(vault_root, cache_root, filter);
        if (!entries) return std::unexpected(entries.error().message());
        std::vector<Json> rows;
        rows.reserve(entries->size());
        for (const auto& entry : *entries) rows.push_back(llm::agent::commitment_tool_row(entry));
        return rows;
      },
      .complete_action_item =
          [](const fs::path& vault_root, std::string_view meeting_id, std::string_view item_id,
             std::string_view actor, std::optional<std::string_view> note) {
            return llm::agent::complete_action_item(vault_root, meeting_id, item_id, actor, note);
          },
      .write_meeting_section =
          [](app::App& app, const fs::path& vault_root, std::string_view meeting_id,
             std::string_view section, std::string_view content) {
            return llm::agent::write_meeting_section(app, vault_root, meeting_id, section, content);
          },
      .upcoming_events =
          [](app::App& app, uint32_t window_minutes) {
            return calendar::build_calendar_client(app, window_minutes);
          }};
  return bodies;
}

AgentToolOutcome execute_agent_tool(const AgentToolContext& context, std::string_view name,
                                    const nlohmann::json& arguments, std::string_view actor,
                                    const std::shared_ptr<AgentImageList>& images) noexcept {
  return execute_agent_tool(program_agent_tool_bodies(), context, name, arguments, actor, images);
}

AgentToolOutcome execute_agent_tool(const AgentToolBodies& bodies, const AgentToolContext& context,
                                    std::string_view name, const nlohmann::json& arguments,
                                    std::string_view actor,
                                    const std::shared_ptr<AgentImageList>& images) noexcept {
  try {
    return dispatch(bodies, context, name, arguments, actor, images);
  } catch (...) {
    // Whatever escapes a tool's body still ends as a result the model can read; the run goes
    // on.
    std::string what = exception_text(std::current_exception());
    log::warn(kTarget, "[agent] tool {} failed: {}", name, what);
    return refused(fmt::format("tool task panicked: {}", what));
  }
}

}  // namespace vellumio::llm::agent
