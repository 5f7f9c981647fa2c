/*
 * Takes one chat message through to a stored answer. agent_send resolves the model and the tool
 * directories, makes sure the conversation file exists, reads the history and then appends the
 * question. It fits the tool catalogue to the model and to the connected apps, registers the run
 * and hands everything to the interactive loop. Steps gather in a shared collector, from which the
 * stored answer is built. The cancel flag is shared by the run registry, the loop's limits and
 * agent_send, which reads it once more at the end to choose how the answer is saved.
 */
#include "commands/agent/agent_send.h"

#include <algorithm>
#include <atomic>
#include <boost/pfr.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "actions/routing/prompt_context.h"
#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "commands/agent/system_prompt.h"
#include "connectors/service.h"
#include "harness/environment.h"
#include "llm/agent/catalogue.h"
#include "llm/agent/executor/executor.h"
#include "llm/agent/interactive.h"
#include "llm/agent/registries.h"
#include "portable/portable.h"
#include "processing/chat_llm.h"
#include "settings/store.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/agent_memory.h"
#include "vault/chat/chat.h"

namespace vellumio::commands::agent {

namespace {

namespace fs = std::filesystem;
namespace agent_llm = llm::agent;
using agent_llm::AgentStep;
using Json = nlohmann::json;

constexpr log::Target kTarget{"vellumio_app_lib::commands::agent"};

// Counts user and assistant lines together, so 20 is about ten exchanges. Older lines stay in the
// file and are only left out of what the model is given.
constexpr size_t kHistoryMessages = 20;

// The run's entry in the run registry, from registration to every way out of the command.
class RegisteredRun {
 public:
  RegisteredRun(std::string run_id, std::shared_ptr<std::atomic<bool>> flag)
      : run_id_(std::move(run_id)), flag_(std::move(flag)) {
    agent_llm::agent_run_registry().insert(run_id_, flag_);
  }
  // Runs on the early returns too, such as the harness failure or a failed loop, so no way out
  // needs a removal of its own.
  ~RegisteredRun() { agent_llm::agent_run_registry().remove(run_id_, flag_); }
  // A copy would take the entry out of the registry at the end of its own life, while the run
  // might still be going.
  RegisteredRun(const RegisteredRun&) = delete;
  RegisteredRun& operator=(const RegisteredRun&) = delete;

 private:
  std::string run_id_;
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Creates the conversation's file with its meta line unless it exists; a conversation keeps the
// title of its first message. Under the conversation's lock, so that no other writer of it
// (a send, a rename) comes in between.
Status ensure_conversation(std::string_view id, std::string_view message) {
  auto path = VL_TRY(vault::conversation_path(id));
  std::lock_guard lock(vault::conversation_lock(id));
  // With the error code a failed lookup does not throw but reads as absent, and the append below
  // is then tried.
  std::error_code ec;
  if (fs::exists(path, ec)) return {};
  return vault::append_chat_message(
      path, vault::conversation_meta_line(std::string(id), vault::title_from_first_line(message),
                                          vault::utc_now_rfc3339()));
}

// The last user and assistant lines of the conversation, role and content only.
Result<std::vector<agent_llm::HistoryMessage>> conversation_history(std::string_view id) {
  auto stored = VL_TRY(vault::load_conversation(id));
  std::vector<agent_llm::HistoryMessage> history;
  for (auto& m : stored)
    if (m.role == "user" || m.role == "assistant")
      history.push_back({std::move(m.role), std::move(m.content)});
  // The cut comes after the filter, so lines of other roles use up no places. With 26 matching
  // lines the first 6 go and the last 20 stay; the size check keeps the subtraction from reaching
  // before the beginning.
  if (history.size() > kHistoryMessages)
    history.erase(history.begin(), history.end() - kHistoryMessages);
  return history;
}

// Reads function.name from a tool definition. A missing level or a wrong type gives an empty
// string, so a tool of another shape matches neither image tool name in agent_send and stays in
// the catalogue.
std::string function_name(const Json& tool) {
  auto f = tool.find("function");
  if (f == tool.end() || !f->is_object()) return {};
  auto name = f->find("name");
  return name != f->end() && name->is_string() ? name->get<std::string>() : std::string();
}

// The toolkits of the user's connected apps that the chat may use: each entry of the chat
// setting that names an active toolkit (letter case aside), in the setting's order, upper-cased.
// None without a connectors service.
std::vector<std::string> chat_toolkits(app::App& app) {
  auto service = app.try_get<connectors::ConnectorsService>();
  if (!service) return {};
  // The refresh comes before the active toolkits are read, so that a successful one is reflected
  // in them; a failed one does not stop the chat.
  if (auto fetched = connectors::fetch_connector_statuses(app); !fetched)
    log::warn(kTarget, "[agent] connector refresh failed, using cached state: {}",
              fetched.error().message());
  const std::vector<std::string> enabled = settings::get_settings().connectors_enabled_in_chat;
  // A failed lookup counts as no active toolkit, which leaves the connector tools out of the run.
  const std::vector<std::string> active =
      service->active_connector_toolkits().value_or(std::vector<std::string>{});
  std::vector<std::string> toolkits;
  // Both lists must agree: with "mail" and "notes" enabled and only "MAIL" active, the result is
  // "MAIL". An active toolkit that the setting does not name is left out.
  for (const auto& entry : enabled) {
    const bool is_active = std::ranges::any_of(
        active, [&](const std::string& t) { return text::equals_ascii_ci(entry, t); });
    if (is_active) toolkits.push_back(text::to_upper_full(entry));
  }
  return toolkits;
}

vault::ChatMessage assistant_line(std::string text, const agent_llm::ChatLlm& llm,
                                  const std::vector<AgentStep>& steps) {
  vault::ChatMessage line{.id = vault::new_chat_id(),
                          .role = "assistant",
                          .content = std::move(text),
                          .model = llm.model,
                          .provider_id = llm.provider.id,
                          .created_at = vault::utc_now_rfc3339()};
  // Without steps the key is absent rather than an empty array.
  if (!steps.empty()) {
    Json list = Json::array();
    for (const auto& step : steps) list.push_back(step.to_json());
    line.extra.emplace_back("steps", json::dump(list));
  }
  return line;
}

// Stores the answer of a run the person stopped, unless they have asked again in the same
// conversation since: appended after the newer question, the late answer would stand as that
// question's answer and be heard so by the model. Under the conversation's lock, so that no
// question comes in between the look and the append.
Status save_stopped_answer(std::string_view id, std::string_view question_id,
                           const vault::ChatMessage& line) {
  auto path = VL_TRY(vault::conversation_path(id));
  std::lock_guard lock(vault::conversation_lock(id));
  std::error_code ec;
  // The append creates a missing file, as ensure_conversation relies on. Without this check, a
  // conversation deleted during the run would come back holding only the answer.
  if (!fs::exists(path, ec)) return fail("conversation {} does not exist", id);
  const std::vector<vault::ChatMessage> stored = VL_TRY(vault::load_conversation(id));
  // If question A was stopped and B has been stored since, the last id is B's and A's answer is
  // dropped. The same happens when A's own line could not be appended. Leaving the answer out
  // counts as success, so the caller logs no warning.
  if (stored.empty() || stored.back().id != question_id) {
    log::info(kTarget,
              "[agent] the stopped run's answer is left out of {}: a newer line follows its "
              "question",
              id);
    return {};
  }
  return vault::append_chat_message(path, line);
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentSendResult);

Result<AgentSendResult> agent_send(app::App& app, std::string_view message, std::string_view run_id,
                                   const std::optional<std::string>& conversation_id) {
  const settings::AppSettings settings = settings::get_settings();
  // Comes before anything is written: without a usable model the command fails and leaves no
  // conversation behind.
  const agent_llm::ChatLlm llm = VL_TRY(processing::resolve_chat_llm(app, settings));

  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  const agent_llm::AgentToolContext tool_context{app, *scope / "vault", *scope / "cache"};

  // Read once for the whole run, so a fact saved to memory by a tool during this run reaches the
  // system prompt only with the next message.
  const std::string memory = vault::read_agent_memory();

  std::string id;
  // A valid id without a file is accepted, and ensure_conversation then creates the file under it.
  if (conversation_id) {
    VL_TRY(vault::validate_conversation_id(*conversation_id));
    id = *conversation_id;
  } else {
    id = vault::new_chat_id();
  }
  if (auto created = ensure_conversation(id, message); !created)
    return fail(std::move(created.error()).prefixed("Failed to create conversation"));

  // Must be read before the user's line is appended: the loop gets `message` separately, and the
  // question would otherwise reach the model twice.
  auto history = conversation_history(id);
  if (!history) return fail(std::move(history.error()).prefixed("Failed to load chat history"));

  const vault::ChatMessage user_line{.id = vault::new_chat_id(),
                                     .role = "user",
                                     .content = std::string(message),
                                     .created_at = vault::utc_now_rfc3339()};
  // A failed append does not end the run, because the loop takes the question from the argument
  // and not from the file.
  if (auto saved = vault::save_conversation_message(id, user_line); !saved)
    log::warn(kTarget, "[agent] user message append failed: {}", saved.error().message());

  // The catalogue held here belongs to this run. The tool list and the gated set are separate, so
  // a change to one needs its counterpart in the other, as with view_image and connector_run
  // below.
  agent_llm::AgentToolCatalogue catalogue = agent_llm::agent_tool_catalogue();
  if (!vision_model_families(llm.model)) {
    std::erase_if(catalogue.tools, [](const Json& tool) {
      const std::string name = function_name(tool);
      return name == "view_image" || name == "list_images";
    });
    catalogue.gated_tools.erase("view_image");
  }
  if (std::vector<std::string> toolkits = chat_toolkits(app); !toolkits.empty()) {
    for (auto& tool : agent_llm::connector_meta_tools(toolkits))
      catalogue.tools.push_back(std::move(tool));
    catalogue.gated_tools.insert("connector_run");
  }

  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // Needs a name: an unnamed temporary would be destroyed at the end of the statement, taking the
  // run out of the registry before the loop starts.
  RegisteredRun registered(std::string(run_id), cancel_flag);

  app::AppEventSink events(app);
  auto collector = std::make_shared<agent_llm::StepCollector>();
  const agent_llm::InteractiveStepSink step_sink{events, std::string(run_id), collector};
  // The same list goes to the tool executor and, as image_queue, to the loop, so both work on the
  // images that tool calls add.
  auto images = std::make_shared<agent_llm::AgentImageList>();
  agent_llm::AgentLimits limits;
  limits.session_id = id;
  limits.stop_flag = cancel_flag;
  limits.image_queue = images;

  if (settings.harness.enabled && settings.harness.enabled_for_chat) {
    // This build has no runner for an outside agent program: the run ends here either way.
    auto readiness = vellumio::harness::harness_environment(settings.harness.backend_id);
    if (!std::holds_alternative<vellumio::harness::readiness::Ready>(readiness)) {
      log::warn(kTarget, "[agent] local agent unavailable ({}); stopping the run",
                vellumio::harness::debug_form(readiness));
      std::string text = vellumio::harness::harness_unavailable_message(readiness);
      // The step is sent before the command fails, so the reason also appears among the streamed
      // steps. The text is copied into the step here and moved into the error only afterwards.
      agent_llm::emit_agent_step(step_sink, AgentStep{AgentStep::Error{text}});
      return fail(Error(std::move(text)));
    }
    return fail(Error(std::string(vellumio::harness::kLocalAgentUnavailableHere)));
  }

  const std::string prompt =
      agent_system_prompt(llm.model, actions::current_datetime_prompt_line(), memory);
  // Borrows tool_context and images by reference, so the runner must not be kept beyond this call.
  const agent_llm::AgentToolRunner run_tool = [&](std::string_view name, const Json& args) {
    return agent_llm::execute_agent_tool(tool_context, name, args, "assistant", images);
  };
  Result<std::string> answer = agent_llm::run_interactive_agent_loop(
      step_sink, llm::AgentPermissionRequester{events, std::string(run_id)}, run_tool, llm, prompt,
      *history, message, catalogue.tools, std::move(limits), catalogue.gated_tools);
  // A failed run leaves the question stored without an answer, and its collected steps are not
  // saved.
  if (!answer) return fail(std::move(answer.error()));

  std::vector<AgentStep> steps;
  {
    // The steps are copied under the collector's lock, which is released before they are turned
    // into JSON.
    std::lock_guard lock(collector->m);
    steps = collector->steps;
  }
  const vault::ChatMessage line = assistant_line(std::move(*answer), llm, steps);
  // Read after the loop, because a stopped run can still give an answer. A cancel that arrives
  // after this read no longer changes how the answer is saved.
  const Status saved = cancel_flag->load() ? save_stopped_answer(id, user_line.id, line)
                                           : vault::save_conversation_message(id, line);
  if (!saved)
    log::warn(kTarget, "[agent] assistant message append failed: {}", saved.error().message());
  // Reached even when saving failed, so the front end still gets the answer. It has the same form
  // that get_agent_conversation gives for a stored line.
  return AgentSendResult{std::move(id), agent_llm::AgentChatMessage::from_stored(line)};
}

}  // namespace vellumio::commands::agent
