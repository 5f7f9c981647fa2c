// The routine editor's composer: a plain-language description becomes a proposed routine in one
// language-model call. The model is told which connector tools the user has connected (read
// tools only) and answers in a strict JSON schema; the answer is then repaired and completed
// into a disabled, sandboxed, read-only definition. Nothing is written: the draft becomes a
// routine only when the user saves it through the editor's ordinary save path.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/tool_schema.h"
#include "llm/agent/loop.h"
#include "routines/definition.h"
#include "util/error.h"
#include "util/time.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app
namespace vellumio::telemetry {
class TelemetryState;
}

namespace vellumio::commands::routines {

inline constexpr std::string_view kDraftSchemaName = "routine_draft";
inline constexpr std::string_view kDraftOperation = "routine_draft";
inline constexpr uint32_t kDraftMaxReplyTokens = 2048;
inline constexpr std::string_view kDraftedEvent = "routine_drafted";

inline constexpr std::string_view kEmptyPromptError = "Describe what the routine should do.";
inline constexpr std::string_view kNothingReturnedError = "The model returned nothing.";
inline constexpr std::string_view kInvalidJsonError = "The model's answer was not valid JSON: ";
inline constexpr std::string_view kNoInstructionsError = "The draft had no instructions.";
inline constexpr std::string_view kDefaultDraftName = "New routine";
inline constexpr std::string_view kOnDemandSummary = "On demand";
inline constexpr std::string_view kFellBackSummary = "On demand — set a schedule in the editor";
inline constexpr uint32_t kDefaultDraftLeadMinutes = 30;
inline constexpr uint32_t kMaxDraftLeadMinutes = 1440;

// What draft_routine_from_prompt answers; written with its members in this order.
struct RoutineDraft {
  vellumio::routines::RoutineFrontmatter frontmatter;
  std::string instructions;
  std::string when_summary;
  std::string does_summary;
  // Toolkits the chosen tools need that are not connected yet.
  std::vector<std::string> missing_toolkits;
  bool operator==(const RoutineDraft&) const = default;
};
VELLUMIO_WIRE_RECORD(RoutineDraft, frontmatter, instructions, when_summary, does_summary,
                     missing_toolkits)
VELLUMIO_WIRE_NOTES(RoutineDraft, {"when_summary", " \"Fridays at 15:00, your time zone\"."},
                    {"does_summary", " What it will actually do, in one sentence."},
                    {"missing_toolkits", " Toolkits it needs that are not connected yet."})

// The connector side of a composition.
class DraftConnectors {
 public:
  virtual ~DraftConnectors() = default;
  // The toolkit names whose connection is active, in the service's order; none while no
  // connection states have been loaded.
  virtual std::optional<std::vector<std::string>> active_toolkits() const = 0;
  // A toolkit's tools, a cached list younger than a day serving.
  virtual Result<std::vector<vellumio::connectors::ConnectorToolSchema>> toolkit_tools(
      const std::filesystem::path& cache_root, std::string_view toolkit) const = 0;
};

// One tool the model may choose: its slug and its description's first sentence.
struct OfferedTool {
  std::string slug;
  std::string short_description;  // may be empty
  bool operator==(const OfferedTool&) const = default;
};
// A connected toolkit that contributes at least one read tool.
struct CatalogueSection {
  std::string display_name;  // the connector catalogue's ("Gmail", "Web search", ...)
  std::vector<OfferedTool> tools;
  bool operator==(const CatalogueSection&) const = default;
};

// Everything a composition reaches outside itself. The program's come from
// program_draft_services; tests put in their own.
struct DraftServices {
  // The chat target the settings choose; its failure text is the composition's.
  std::function<Result<llm::agent::ChatLlm>()> chat_model;
  // Null when the program has no connector service: nothing is connected.
  const DraftConnectors* connectors = nullptr;
  // The per-user cache folder the tool lists are kept in.
  std::function<Result<std::filesystem::path>()> cache_root;
  // Null when analytics are not set up: no event is sent.
  const telemetry::TelemetryState* analytics = nullptr;
  // Gives "today" (UTC) in the user message.
  time::TimePoint now;
};

// The catalogue offered to the model: for each connected name, in the service's order, that
// names a catalogue toolkit exactly (GMAIL, OUTLOOK, NOTION, TAVILY), the fetched tools that
// toolkit lists as read tools. A failed fetch or cache folder leaves toolkits out silently.
std::vector<CatalogueSection> draft_catalogue(const DraftServices& services);
// The catalogue as the user message shows it.
std::string catalogue_text(const std::vector<CatalogueSection>& sections);
// The answer schema: the tools' items limited to `offered` (an enum), or unrestricted with a
// description saying nothing is connected when `offered` is empty.
nlohmann::json draft_answer_schema(const std::vector<std::string>& offered);
// The first sentence of a tool description: trimmed, cut before the first "." or line feed,
// trimmed again.
std::string short_tool_description(std::string_view description);

// One composition: checks the prompt, asks the model once and turns its answer into a draft.
// Errors are the texts the front-end shows (see the constants above; the chat target's and the
// model call's failures pass through unchanged).
Result<RoutineDraft> compose_routine_draft(const DraftServices& services, std::string_view prompt,
                                           std::string_view timezone);
// The same with the program's settings, connector service, user folder and analytics.
Result<RoutineDraft> compose_routine_draft(app::App& app, std::string_view prompt,
                                           std::string_view timezone);

// draft_routine_from_prompt (asynchronous; prompt, timezone).
void register_routine_draft_command(app::CommandRegistry& registry);

}  // namespace vellumio::commands::routines
