/*
 * Composes a draft routine from a description and repairs whatever the model answers.
 * compose_routine_draft builds one catalogue of connector tools and uses it three ways: as text in
 * the user message, as the enum in the answer schema and as the filter on the tools the reply
 * names. The reply's members are then read one by one through helpers that fall back to a default
 * on a missing or mistyped value; only absent instructions end the composition at that stage. The
 * App overload fills DraftServices from the running program, with ServiceConnectors as its
 * connector side, and hands over to the overload that does the work.
 */
#include "commands/routines/routine_draft.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "commands/routines/definition_json.h"
#include "commands/routines/routine_draft_texts.h"
#include "connectors/catalog.h"
#include "connectors/service.h"
#include "connectors/tool_cache.h"
#include "llm/chat_completion.h"
#include "portable/portable.h"
#include "processing/chat_llm.h"
#include "routines/schedule.h"
#include "routines/toolset.h"
#include "settings/store.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
namespace rt = vellumio::routines;
using nlohmann::json;

constexpr log::Target kTarget{"vellumio_app_lib::commands::routines"};

// The members of the answer, in the order the schema requires them.
constexpr std::string_view kAnswerMembers[] = {
    "display_name", "trigger_kind", "schedule",     "lead_minutes", "external_guests_only",
    "tools",        "instructions", "when_summary", "does_summary"};

// One notion of blank serves the reply's text members, the timezone and the reply as a whole.
bool has_content(std::string_view s) { return !text::trim(s).empty(); }

// A text member with something other than white space in it, as written.
std::optional<std::string> text_member(const json& answer, std::string_view key) {
  // find answers end() for an absent member, where operator[] on a const json would be undefined.
  // A null or a number is treated like an absent member.
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (!has_content(s)) return std::nullopt;
  return s;
}

std::string today_utc(time::TimePoint now) {
  // Flooring to whole days drops the time of day: 2031-03-07 23:59 UTC gives "2031-03-07", with
  // month and day padded to two digits.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  return fmt::format("{:04}-{:02}-{:02}", int(day.year()), unsigned(day.month()),
                     unsigned(day.day()));
}

// Only the kinds' exact wire texts count; the model may name "meeting_started" although the
// schema does not offer it.
rt::TriggerKind answer_kind(const json& answer) {
  auto it = answer.find("trigger_kind");
  if (it == answer.end() || !it->is_string()) return rt::TriggerKind::Manual;
  auto kind = rt::from_wire<rt::TriggerKind>(it->get_ref<const std::string&>());
  // An unknown kind becomes Manual, which needs no schedule or lead time to be complete.
  return kind.value_or(rt::TriggerKind::Manual);
}

// A whole number of minutes of 0 or more, kept within 1..1440; anything else is the default.
uint32_t answer_lead_minutes(const json& answer) {
  auto it = answer.find("lead_minutes");
  if (it == answer.end()) return kDefaultDraftLeadMinutes;
  uint64_t minutes = 0;
  // The parser stores a non-negative whole number as unsigned, so parsed replies arrive here; the
  // signed branch covers values that were built as signed. A negative number, a null or a fraction
  // such as 30.0 matches neither and gives the default.
  if (it->is_number_unsigned()) {
    minutes = it->get<uint64_t>();
  } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    minutes = uint64_t(it->get<int64_t>());
  } else {
    return kDefaultDraftLeadMinutes;
  }
  // Clamping happens in 64 bits, before the narrowing: 4294967297 becomes 1440, whereas narrowing
  // first would have made it 1. Likewise 0 becomes 1 and 5000 becomes 1440.
  return uint32_t(std::clamp<uint64_t>(minutes, 1, kMaxDraftLeadMinutes));
}

// The named tools that were offered, in the answer's order and as often as named.
std::vector<std::string> answer_tools(const json& answer, const std::vector<std::string>& offered) {
  std::vector<std::string> kept;
  auto it = answer.find("tools");
  if (it == answer.end() || !it->is_array()) return kept;
  for (const json& element : *it) {
    if (!element.is_string()) continue;
    const auto& slug = element.get_ref<const std::string&>();
    // The comparison is exact, letter case included. It matters most when nothing was offered: the
    // schema then allows any string, and this test drops each name the model gives.
    if (std::find(offered.begin(), offered.end(), slug) != offered.end()) {
      kept.push_back(slug);
    } else {
      log::warn(kTarget, "[routines] draft named an unavailable tool: {}", slug);
    }
  }
  return kept;
}

// Lists the toolkits the kept tools require that have no active connection. Without a connector
// service, or before connection states are loaded, the answer is empty, so an empty list can also
// mean "not known".
std::vector<std::string> missing_toolkits(const DraftServices& s,
                                          const std::vector<std::string>& tools) {
  std::vector<std::string> missing;
  if (!s.connectors) return missing;
  const auto connected = s.connectors->active_toolkits();
  if (!connected) return missing;
  for (const auto& toolkit : rt::required_toolkits(tools)) {
    // Letter case is ignored here, so a connection named "GMAIL" satisfies a requirement spelled
    // "gmail".
    const bool is_connected =
        std::any_of(connected->begin(), connected->end(),
                    [&](const std::string& name) { return text::equals_ascii_ci(name, toolkit); });
    if (!is_connected) missing.push_back(toolkit);
  }
  return missing;
}

// Flattens the catalogue into the list that both the schema's enum and answer_tools work from, so
// the model is held to the names it was shown.
std::vector<std::string> offered_slugs(const std::vector<CatalogueSection>& sections) {
  std::vector<std::string> slugs;
  for (const auto& section : sections)
    for (const auto& tool : section.tools) slugs.push_back(tool.slug);
  return slugs;
}

// Adapts the connector service to the interface a composition uses. It shares ownership of the
// service but only refers to the App, which must outlive it.
class ServiceConnectors final : public DraftConnectors {
 public:
  ServiceConnectors(app::App& app, std::shared_ptr<connectors::ConnectorsService> service)
      : app_(app), service_(std::move(service)) {}
  std::optional<std::vector<std::string>> active_toolkits() const override {
    return service_->active_connector_toolkits();
  }
  Result<std::vector<connectors::ConnectorToolSchema>> toolkit_tools(
      const fs::path& cache_root, std::string_view toolkit) const override {
    return connectors::fetch_toolkit_tools(app_, toolkit, cache_root, /*force_refresh=*/false);
  }

 private:
  app::App& app_;
  std::shared_ptr<connectors::ConnectorsService> service_;
};

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineDraft);

std::string short_tool_description(std::string_view description) {
  std::string_view s = text::trim(description);
  // npos is the largest size value, so min picks whichever mark exists, and with neither the whole
  // text stays. "Lists mail. Newest first" gives "Lists mail"; a dot inside a word cuts too, so
  // "Uses v2.1" gives "Uses v2". The result may be empty.
  s = s.substr(0, std::min(s.find('.'), s.find('\n')));
  return std::string(text::trim(s));
}

std::vector<CatalogueSection> draft_catalogue(const DraftServices& s) {
  std::vector<CatalogueSection> sections;
  if (!s.connectors) return sections;
  const auto connected = s.connectors->active_toolkits();
  if (!connected || connected->empty()) return sections;
  // An unset cache_root function is treated like one that fails. The folder is asked for only once
  // some toolkit is known to be connected.
  auto cache_root = s.cache_root ? s.cache_root() : Result<fs::path>(fail("no cache folder"));
  if (!cache_root) return sections;

  for (const auto& name : *connected) {
    const connectors::ToolkitDef* toolkit = connectors::toolkit_catalog(name);
    if (!toolkit) continue;
    auto tools = s.connectors->toolkit_tools(*cache_root, name);
    // A failed fetch costs only this toolkit; the loop goes on with the next name.
    if (!tools) continue;
    CatalogueSection section{std::string(toolkit->display_name), {}};
    for (const auto& tool : *tools) {
      // A tool counts under its own toolkit, whichever list it came in.
      const connectors::ToolkitDef* owner = connectors::toolkit_for_tool_slug(tool.slug);
      if (!owner || connectors::connector_catalog_entry(owner->slug, tool.slug)) continue;
      section.tools.push_back({tool.slug, short_tool_description(tool.description)});
    }
    // Dropping a section without tools keeps bare headings out of the text, and lets an empty
    // catalogue mean that there is nothing to choose.
    if (!section.tools.empty()) sections.push_back(std::move(section));
  }
  return sections;
}

std::string catalogue_text(const std::vector<CatalogueSection>& sections) {
  // An empty catalogue also results from unloaded connection states or failed fetches, and the
  // model reads the same sentence in those cases.
  if (sections.empty()) return std::string(kNoConnectorsText);
  std::string out = "Connected tools you may choose from:\n";
  for (const auto& section : sections) {
    out += "\n" + section.display_name + ":\n";
    for (const auto& tool : section.tools) {
      out += "  " + tool.slug;
      // The dash belongs to the description, so a tool without one is shown as its slug alone.
      if (!tool.short_description.empty()) out += " \u2014 " + tool.short_description;
      out += "\n";
    }
  }
  return out;
}

json draft_answer_schema(const std::vector<std::string>& offered) {
  const json text{{"type", "string"}};
  json tools{{"type", {"array", "null"}}};
  // An empty enum would match no value at all, so without offered tools the items stay plain
  // strings and the description asks for an empty list.
  if (offered.empty()) {
    tools["items"] = {{"type", "string"}};
    tools["description"] = kNoToolsDescription;
  } else {
    tools["items"] = {{"type", "string"}, {"enum", offered}};
    tools["description"] = kToolsDescription;
  }
  json properties{
      {"display_name", text},
      {"trigger_kind",
       {{"type", "string"}, {"enum", {"schedule", "event_upcoming", "meeting_ended", "manual"}}}},
      {"schedule", {{"type", {"string", "null"}}, {"description", kScheduleDescription}}},
      {"lead_minutes", {{"type", {"integer", "null"}}, {"description", kLeadMinutesDescription}}},
      {"external_guests_only",
       {{"type", {"boolean", "null"}}, {"description", kExternalGuestsOnlyDescription}}},
      {"tools", std::move(tools)},
      {"instructions", text},
      {"when_summary", text},
      {"does_summary", text},
  };
  json required = json::array();
  // Every member is required, which is why those that may not apply accept null. A member added to
  // the schema has to go into both kAnswerMembers and the properties above.
  for (std::string_view member : kAnswerMembers) required.push_back(member);
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", std::move(required)},
          {"properties", std::move(properties)}};
}

Result<RoutineDraft> compose_routine_draft(const DraftServices& s, std::string_view prompt,
                                           std::string_view timezone) {
  const std::string_view description = text::trim(prompt);
  // A blank prompt is refused before the chat target is resolved and before any tool list is
  // fetched.
  if (description.empty()) return fail("{}", kEmptyPromptError);
  const llm::agent::ChatLlm target = VL_TRY(s.chat_model());
  const std::string zone = has_content(timezone) ? std::string(timezone) : std::string("UTC");

  const std::vector<CatalogueSection> catalogue = draft_catalogue(s);
  const std::vector<std::string> offered = offered_slugs(catalogue);

  llm::ChatCompletionArgs call;
  call.provider = target.provider;
  call.api_key = target.api_key;
  call.model = target.model;
  call.system_prompt = std::string(kComposerSystemText);
  // Everything that varies between requests (zone, date, catalogue, description) goes into the
  // user message; the system text stays constant.
  call.user_message = "The user's timezone is " + zone + ". Today is " + today_utc(s.now) +
                      ".\n\n" + catalogue_text(catalogue) + "\nDescription:\n" +
                      std::string(description);
  call.response_schema = draft_answer_schema(offered).dump();
  call.schema_name = std::string(kDraftSchemaName);
  call.meta.operation = std::string(kDraftOperation);
  call.max_tokens = kDraftMaxReplyTokens;
  call.disable_reasoning = false;
  call.cache_system_prompt = false;
  const std::optional<std::string> reply = VL_TRY(llm::chat_completion(call));

  // A reply of nothing but white space says as little as no reply at all.
  if (!reply || !has_content(*reply)) return fail("{}", kNothingReturnedError);
  json answer;
  try {
    answer = json::parse(text::trim(*reply));
  } catch (const json::parse_error& e) {
    return fail("{}{}", kInvalidJsonError, e.what());
  }
  // Valid JSON that is not an object, such as [1, 2], is read as an answer with no members, so it
  // ends below with kNoInstructionsError and not with the invalid-JSON text.
  if (!answer.is_object()) answer = json::object();

  RoutineDraft draft;
  rt::RoutineFrontmatter& fm = draft.frontmatter;
  fm.id = "";
  fm.display_name = text_member(answer, "display_name").value_or(std::string(kDefaultDraftName));
  auto instructions = text_member(answer, "instructions");
  if (!instructions) return fail("{}", kNoInstructionsError);
  draft.instructions = std::move(*instructions);

  rt::TriggerKind kind = answer_kind(answer);
  const std::vector<std::string> tools = answer_tools(answer, offered);

  bool fell_back = false;
  if (kind == rt::TriggerKind::Schedule) {
    auto schedule = text_member(answer, "schedule");
    // Only text that parse_schedule accepts is stored. Otherwise the kind itself changes to
    // Manual, and this must happen before the trigger, the summary and the analytics event use it.
    if (schedule && rt::parse_schedule(*schedule)) {
      fm.schedule = std::move(*schedule);
    } else {
      kind = rt::TriggerKind::Manual;
      fell_back = true;
      log::warn(kTarget, "[routines] composer returned a schedule trigger with no usable cron");
    }
  }
  fm.enabled = false;
  fm.trigger.kind = kind;
  // The lead time is read for this kind alone; a number sent with another trigger is ignored.
  if (kind == rt::TriggerKind::EventUpcoming) fm.trigger.lead_minutes = answer_lead_minutes(answer);
  if (auto it = answer.find("external_guests_only"); it != answer.end() && it->is_boolean())
    fm.trigger.filters.external_guests_only = it->get<bool>();
  fm.action = rt::AgentAction{};
  fm.timezone = zone;
  fm.tools = tools;
  // Sandbox, trust, delivery and failure policy are set here and never read from the answer, so
  // extra members in a reply cannot raise them.
  fm.sandbox = rt::SandboxMode::Sandboxed;
  fm.trust = rt::TrustMode::ReadOnly;
  fm.delivery = rt::Delivery{};
  fm.on_failure = rt::FailurePolicy::RetryTwiceThenTell;

  draft.missing_toolkits = missing_toolkits(s, tools);
  // After a fallback the model's own summary would still describe the schedule that was dropped,
  // so fixed wording replaces it.
  if (fell_back) {
    draft.when_summary = std::string(kFellBackSummary);
  } else {
    draft.when_summary =
        text_member(answer, "when_summary").value_or(std::string(kOnDemandSummary));
  }
  if (s.analytics) {
    // The trigger sent is the final one, so a failed schedule counts as manual, with
    // fell_back_to_manual telling it apart from a requested manual routine.
    telemetry::track_event(*s.analytics, kDraftedEvent,
                           json{{"trigger", rt::to_wire(kind)},
                                {"tool_count", tools.size()},
                                {"fell_back_to_manual", fell_back},
                                {"missing_toolkit_count", draft.missing_toolkits.size()}});
  }
  draft.does_summary = text_member(answer, "does_summary").value_or(draft.instructions);
  return draft;
}

Result<RoutineDraft> compose_routine_draft(app::App& app, std::string_view prompt,
                                           std::string_view timezone) {
  // DraftServices holds plain pointers to the connectors and the analytics, so these locals have
  // to live until the composition returns.
  const auto service = app.try_get<connectors::ConnectorsService>();
  const auto analytics = app.try_get<telemetry::TelemetryState>();
  std::optional<ServiceConnectors> connectors;
  if (service) connectors.emplace(app, service);

  DraftServices services;
  // Settings are read when this is called, which is after the prompt check.
  services.chat_model = [&app] {
    return processing::resolve_chat_llm(app, settings::get_settings());
  };
  services.connectors = connectors ? &*connectors : nullptr;
  services.cache_root = []() -> Result<fs::path> {
    return VL_TRY(portable::user_scope_dir()) / "cache";
  };
  services.analytics = analytics.get();
  services.now = std::chrono::system_clock::now();
  return compose_routine_draft(services, prompt, timezone);
}

void register_routine_draft_command(app::CommandRegistry& registry) {
  registry.add(app::async_command(
      "draft_routine_from_prompt", {"prompt", "timezone"},
      [](app::App& app, std::string prompt, std::string timezone) -> Result<RoutineDraft> {
        return compose_routine_draft(app, prompt, timezone);
      }));
}

}  // namespace vellumio::commands::routines
