// The command catalogue as built: its size and order, the families' totals, the named types it
// registers and the JSON form the tool prints.
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalogue/event_types.h"
#include "catalogue/events.h"
#include "catalogue/json_form.h"
#include "catalogue/named_types.h"
#include "catalogue/typescript.h"
#include "catalogue/wire_form.h"
#include "shell/capability.h"
#include "util/events.h"
#include "util/json.h"

namespace vellumio::catalogue {
namespace {

struct Built {
  TypeRegistry registry;
  std::vector<CommandDescriptor> commands = build_command_metadata(registry);
  // The events' and plugin commands' types join the same registry, as in the tool.
  std::span<const EventRow> events = build_event_metadata(registry);
  std::span<const PluginRow> plugins = build_plugin_metadata(registry);

  const CommandDescriptor& command(std::string_view name) const {
    for (const auto& c : commands)
      if (c.name == name) return c;
    ADD_FAILURE() << "no command " << name;
    return commands.front();
  }
};

const Built& built() {
  static const Built b;
  return b;
}

struct Totals {
  int commands = 0, async = 0, can_fail = 0, value = 0, none = 0, documented = 0;
  bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Totals& t) {
  return out << t.commands << " commands, " << t.async << " async, " << t.can_fail << " can fail, "
             << t.value << " plain value, " << t.none << " no result, " << t.documented
             << " documented";
}

Totals totals(size_t first, size_t last) {
  Totals t;
  for (size_t i = first; i <= last; ++i) {
    const auto& c = built().commands[i];
    ++t.commands;
    t.async += c.is_async;
    t.can_fail += c.result.kind == ResultKind::SuccessOrError;
    t.value += c.result.kind == ResultKind::Value;
    t.none += c.result.kind == ResultKind::None;
    t.documented += !c.documentation.empty();
  }
  return t;
}

TEST(CommandCatalogue, BuildsEveryCommandOnceIntoAListOfItsFinalSize) {
  TypeRegistry registry;
  auto commands = build_command_metadata(registry);
  // The fixed 408, then the per-key setting commands, counted apart.
  EXPECT_EQ(commands.size(), 408u + kSettingCommandCount);
  EXPECT_EQ(commands.capacity(), commands.size());
  EXPECT_EQ(totals(0, 407), (Totals{408, 118, 371, 23, 14, 172}));

  std::map<std::string_view, int> seen;
  for (const auto& c : commands) EXPECT_EQ(++seen[c.name], 1) << c.name;
  EXPECT_EQ(commands.front().name, "change_binding");
  EXPECT_EQ(commands[407].name, "is_laptop");

  // A second build finds every type registered: an equal list, an unchanged registry.
  auto before = registry.entries();
  auto order = registry.completion_order();
  auto again = build_command_metadata(registry);
  EXPECT_TRUE(again == commands);
  EXPECT_EQ(registry.entries(), before);
  EXPECT_EQ(registry.completion_order(), order);
  for (const auto& [key, entry] : registry.entries()) EXPECT_NE(entry, nullptr) << key.name;
}

// The per-key setting commands after the fixed order: each is change_<field>_setting for a field
// of the settings record, takes one argument and answers nothing or an error.
TEST(CommandCatalogue, SettingCommandsFollowTheFixedOrder) {
  const auto& commands = built().commands;
  ASSERT_EQ(commands.size(), kCommandCount + kSettingCommandCount);
  const std::string_view kWanted[] = {"change_dictation_streaming_enabled_setting",
                                      "change_consent_notice_enabled_setting",
                                      "change_consent_notice_message_setting",
                                      "change_consent_notice_pin_in_meet_setting",
                                      "change_autorecord_mode_setting",
                                      "change_autorecord_impromptu_setting",
                                      "change_autorecord_default_folder_setting",
                                      "change_autorecord_account_folders_setting",
                                      "change_calendar_auto_join_setting",
                                      "change_calendar_auto_record_filters_setting",
                                      "change_paste_delay_ms_setting"};
  ASSERT_EQ(std::size(kWanted), kSettingCommandCount);
  for (size_t i = 0; i < kSettingCommandCount; ++i) {
    const auto& c = commands[kCommandCount + i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, kWanted[i]);
    EXPECT_FALSE(c.is_async);
    EXPECT_EQ(c.parameters.size(), 1u);
    EXPECT_EQ(c.result.kind, ResultKind::SuccessOrError);
    EXPECT_TRUE(c.name.starts_with("change_") && c.name.ends_with("_setting"));
  }
  EXPECT_EQ(totals(kCommandCount, commands.size() - 1), (Totals{11, 0, 11, 0, 0, 2}));
}

// Each family's share of the fixed order, with its first and last command.
TEST(CommandCatalogue, EachFamilyHasItsPositionsAndTotals) {
  struct Family {
    size_t first, last;
    std::string_view first_name, last_name;
    Totals totals;
  };
  const Family kFamilies[] = {
      {0, 37, "change_binding", "fetch_post_process_models", {38, 1, 37, 1, 0, 1}},
      {38, 75, "update_custom_words", "start_key_listener_recording", {38, 0, 37, 1, 0, 6}},
      {76, 99, "stop_key_listener_recording", "initialize_shortcuts", {24, 1, 20, 1, 3, 13}},
      {100, 126, "get_running_apps", "send_consent_notice_now", {27, 12, 22, 4, 1, 8}},
      {127, 157, "start_meeting_recording", "set_recorder_collapsed", {31, 11, 27, 0, 4, 20}},
      {158, 169, "cli_status", "uninstall_mcp_client", {12, 8, 12, 0, 0, 3}},
      {170,
       201,
       "get_supported_session_kinds",
       "get_session_meeting_folder",
       {32, 3, 32, 0, 0, 13}},
      {202, 218, "set_note_icon", "list_recent_notes", {17, 1, 17, 0, 0, 3}},
      {219,
       251,
       "get_meeting_recording_capabilities",
       "resize_main_window_for_auth",
       {33, 12, 27, 3, 3, 14}},
      {252, 272, "capture_url", "quick_ask_paste_answer", {21, 7, 17, 2, 2, 17}},
      {273, 291, "list_meeting_template_bundles", "reset_builtin_template", {19, 7, 18, 1, 0, 11}},
      {292, 313, "chat_with_session", "open_url_checked", {22, 20, 22, 0, 0, 17}},
      {314, 327, "search_sessions", "update_recording_retention_period", {14, 7, 14, 0, 0, 1}},
      {328, 350, "get_sync_status", "import_audio", {23, 13, 22, 1, 0, 7}},
      {351, 374, "start_auth_callback", "set_connector_limit", {24, 9, 15, 8, 1, 15}},
      {375, 407, "list_routines", "is_laptop", {33, 6, 32, 1, 0, 23}},
  };
  for (const auto& f : kFamilies) {
    SCOPED_TRACE(f.first_name);
    EXPECT_EQ(built().commands[f.first].name, f.first_name);
    EXPECT_EQ(built().commands[f.last].name, f.last_name);
    EXPECT_EQ(totals(f.first, f.last), f.totals);
  }
}

std::string type_text(const TypeExpr& t) { return json::dump(to_json(t)); }
std::string result_text(const CommandResult& r) { return json::dump(to_json(r)); }

std::string params_text(const CommandDescriptor& c) {
  std::string out;
  for (const auto& p : c.parameters)
    out += (out.empty() ? "" : " ") + std::string(p.name) + ":" + type_text(p.type);
  return out;
}

// The family edge cases, read from the built catalogue: parameters (name:type, in order),
// result in the JSON form, asynchrony.
TEST(CommandCatalogue, DescribesTheEdgeCasesOfTheFamilies) {
  struct Case {
    std::string_view name;
    std::string params;
    std::string result;
    bool is_async;
  };
  const std::string kSetter = R"({"kind":"success_or_error","ok":{"tuple":[]},"err":"text"})";
  const std::string kNone = R"({"kind":"none"})";
  auto ref = [](std::string_view n) {
    for (const auto& [key, entry] : built().registry.entries())
      if (key.name == n)
        return R"({"ref":")" + std::string(n) + R"(","identity":)" + std::to_string(key.identity) +
               "}";
    ADD_FAILURE() << "no type " << n;
    return std::string();
  };
  auto fails = [](const std::string& ok) {
    return R"({"kind":"success_or_error","ok":)" + ok + R"(,"err":"text"})";
  };
  auto value = [](const std::string& t) { return R"({"kind":"value","type":)" + t + "}"; };
  const Case kCases[] = {
      {"change_media_retention_days_setting", R"(days:{"optional":"uint32"})", kSetter, false},
      {"change_external_script_path_setting", R"(path:{"optional":"text"})", kSetter, false},
      {"get_available_typing_tools", "", value(R"({"list":"text"})"), false},
      {"fetch_post_process_models", R"(provider_id:"text")", fails(R"({"list":"text"})"), true},
      {"mark_intelligence_default", R"(seeded:"boolean" pro_cloud_applied:"boolean")", kSetter,
       false},
      {"get_keyboard_implementation", "", value(R"("text")"), false},
      {"report_frontend_error",
       R"(source:"text" message:"text" stack:{"optional":"text"} url:{"optional":"text"})", kNone,
       false},
      {"cancel_operation", "", kNone, false},
      {"track_product_event", R"(name:"text" attributes_json:{"optional":"text"})", kNone, false},
      {"get_telemetry_mode", "", value(ref("TelemetryMode")), false},
      {"support_upload_log", R"(lines:{"list":"text"})", fails(R"("text")"), true},
      {"run_debug_capture_smoke_test",
       R"(mode:{"ref":"CaptureMode","identity":)" + std::to_string(types::CaptureMode.identity) +
           R"(} duration_ms:{"optional":"uint64"} microphone_device_name:{"optional":"text"})",
       fails(ref("SessionCaptureSummary")), false},
      {"get_active_meeting_recording", "",
       fails(R"({"optional":)" + ref("ActiveMeetingRecording") + "}"), false},
      {"test_mcp_connection", "", fails(ref("TestResult")), true},
      {"start_meeting_recording",
       R"(parent_folder_id:"text" title:{"optional":"text"} record_video:{"optional":"boolean"} )"
       R"(stt_provider:{"optional":"text"} stt_model:{"optional":"text"} calendar_event:{"optional":)" +
           ref("RecordingEventRef") + "}",
       fails(ref("MeetingSession")), true},
      {"vault_git_log", R"(vault_path:"text" limit:"uint32")",
       fails(R"({"list":)" + ref("CommitEntry") + "}"), false},
      {"search_notes", R"(query:"text" limit:{"optional":"size"})",
       fails(R"({"list":)" + ref("NoteSearchResult") + "}"), false},
      {"upload_cover_image",
       R"(page_ref:{"optional":)" + ref("PageRef") + R"(} bytes:{"list":"uint8"} ext:"text")",
       fails(ref("CoverValue")), false},
      // The second half.
      {"set_model_unload_timeout", R"(timeout:)" + ref("ModelUnloadTimeout"), kNone, false},
      {"toggle_dictation_from_minibar", "", kNone, false},
      {"check_microphone_permission_fresh", "", value(R"("boolean")"), false},
      {"can_open_microphone_preferences", "", value(R"("boolean")"), false},
      {"get_microphone_permission_status", "", value(ref("MeetingPermissionStatus")), false},
      {"mark_tour_chapter_seen", R"(chapter:"text")", fails(R"({"map":["text","text"]})"), false},
      {"get_processing_state", R"(session_id:"text")",
       value(R"({"optional":)" + ref("ProcessingState") + "}"), false},
      {"agent_send", R"(message:"text" run_id:"text" conversation_id:{"optional":"text"})",
       fails(ref("AgentSendResult")), true},
      {"get_person_profile", R"(slug:"text")",
       fails(R"({"optional":)" + ref("PersonSummary") + "}"), false},
      {"resize_quick_ask", R"(height:"float64")", kNone, false},
      {"send_test_webhook",
       R"(routine_id:{"optional":"text"} routine_name:"text" url:"text" include:{"list":)" +
           ref("PayloadPart") + "} trigger_kind:" + ref("TriggerKind"),
       fails(ref("WebhookTestResult")), true},
      {"get_share_base_url", "", value(R"("text")"), false},
      {"set_supabase_config", R"(url:"text" publishable_key:"text")", kNone, false},
      {"estimate_cloud_tokens",
       R"(operation:"text" input_chars:{"optional":"size"} duration_secs:{"optional":"float64"})",
       value(R"("uint64")"), false},
      {"is_laptop", "", fails(R"("boolean")"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto& d = built().command(c.name);
    EXPECT_EQ(params_text(d), c.params);
    EXPECT_EQ(result_text(d.result), c.result);
    EXPECT_EQ(d.is_async, c.is_async);
  }
}

TEST(CommandCatalogue, KeepsQuotedDocumentationAsOneLineWithItsLeadingBlank) {
  EXPECT_EQ(built().command("stop_key_listener_recording").documentation,
            " Stop key recording mode");
  EXPECT_EQ(built().command("start_key_listener_recording").documentation,
            " Start key recording mode");
  EXPECT_EQ(built().command("change_binding").documentation, "");
  // Paraphrased further lines follow the quoted one, each with its blank.
  auto doc = built().command("get_vault_dir_path").documentation;
  EXPECT_TRUE(doc.starts_with(" The vault directory for the signed-in account.\n ")) << doc;
  for (const auto& c : built().commands) {
    if (c.documentation.empty()) continue;
    size_t at = 0;
    while (true) {
      EXPECT_EQ(c.documentation[at], ' ') << c.name;
      at = c.documentation.find('\n', at);
      if (at == std::string_view::npos) break;
      ++at;
    }
  }
}

TEST(CommandCatalogue, SendsEachParameterUnderItsLowerCamelCaseKey) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"connected_account_id", "connectedAccountId"},
      {"enabled", "enabled"},
      {"binding_id", "bindingId"},
      {"provider_id", "providerId"},
      {"attributes_json", "attributesJson"},
  };
  for (const auto& [snake, camel] : kCases) EXPECT_EQ(lower_camel(snake), camel);
}

// Which named types describing one command registers in an empty registry, in the order their
// descriptions are finished (the types a record mentions before the record).
TEST(CommandCatalogue, RegistersNamedTypesOnFirstUseOnly) {
  struct Case {
    std::vector<std::string_view> commands;
    std::vector<std::string_view> registered;
  };
  const Case kCases[] = {
      {{"get_meeting_transcript_segments"}, {"WordTiming", "TranscriptSegment"}},
      {{"get_speaker_review"}, {"SpeakerReviewEntry", "AttendeeSuggestion", "SpeakerReview"}},
      {{"get_page_chrome"},
       {"IconTint", "IconValue", "CoverValue", "SessionPreview", "PageChrome"}},
      {{"change_binding", "reset_binding"}, {"ShortcutBinding", "BindingResponse"}},
      {{"connector_usage_report"},
       {"DayCount", "CallerCalls", "ToolCalls", "ConnectorCalls", "ConnectorUsageReport"}},
      {{"get_sync_status"}, {"SyncState", "SyncStatus"}},
      {{"routine_run_detail"}, {"RunState", "RunStep", "RoutineRunDetail"}},
      {{"change_keyboard_implementation_setting"}, {"ImplementationChangeResult"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.commands.front());
    TypeRegistry registry;
    for (auto name : c.commands) {
      const CommandRow* row = nullptr;
      for (const auto& r : command_rows())
        if (r.name == name) row = &r;
      ASSERT_NE(row, nullptr);
      (void)describe_command(registry, *row);
    }
    std::vector<std::string_view> got;
    for (const auto& k : registry.completion_order()) got.push_back(k.name);
    // Record types registered along the way by exported types are allowed before the named ones;
    // the named ones come in this order and once each.
    std::vector<std::string_view> named;
    for (auto n : got)
      if (std::ranges::find(c.registered, n) != c.registered.end()) named.push_back(n);
    EXPECT_EQ(named, c.registered);
    EXPECT_EQ(registry.size(), got.size());
  }
}

// Fields of the described records, as the tool prints them: name, type, may-be-omitted.
TEST(CommandCatalogue, DescribesTheRecordsItBuildsItself) {
  struct Case {
    std::string_view type;
    size_t fields;
    std::string_view field;
    std::string type_json;
    bool optional;
  };
  const Case kCases[] = {
      {"ImplementationChangeResult", 2, "reset_bindings", R"({"list":"text"})", false},
      {"SupportDiagnostics", 16, "os_edition", R"({"optional":"text"})", false},
      {"CaptureTrackSummary", 13, "channels", R"({"optional":"uint16"})", false},
      {"ActionItem", 4, "assignee", R"({"optional":"text"})", true},
      // The member listed without a type is not part of the record the front-end sees.
      {"CardPayload", 9, "identity", "", false},
      {"SystemAudioCaptureSupport", 0, "backend", R"({"optional":"text"})", false},
      {"AuthCallbackInfo", 0, "port", R"("uint16")", false},
      {"ExportOptions", 0, "sections",
       R"({"ref":"ShareOptions","identity":)" + std::to_string(types::ShareOptions.identity) + "}",
       false},
      {"RunStep", 6, "step", "", false},
      // A declared record's optional member whose key is left out when empty is never null;
      // one written as null when empty keeps its key.
      {"SessionProcessingEvent", 3, "message", R"("text")", true},
      {"MeetingSttUnavailable", 2, "missing_key", R"("text")", true},
      {"SessionPostProcessingProgress", 4, "message", R"({"optional":"text"})", false},
      // One left out when empty whose reader also takes a missing or null key as none.
      {"WorkspaceIdentity", 3, "accent_color", R"({"optional":"text"})", true},
      {"WorkspaceIdentity", 3, "avatar", R"("text")", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    const NamedTypeDescription* d = built().registry.find(c.type);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->shape, ShapeKind::Record);
    EXPECT_FALSE(d->deprecation.has_value());
    if (c.fields) EXPECT_EQ(d->fields.size(), c.fields);
    const FieldDescription* f = nullptr;
    for (const auto& x : d->fields)
      if (x.name == c.field) f = &x;
    if (c.type_json.empty()) {
      if (c.type == "CardPayload") EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(type_text(f->type), c.type_json);
    EXPECT_EQ(f->optional, c.optional);
  }
  // The first five members of a run step may be omitted; the sixth may not.
  const auto* step = built().registry.find("RunStep");
  ASSERT_NE(step, nullptr);
  for (size_t i = 0; i < step->fields.size(); ++i) EXPECT_EQ(step->fields[i].optional, i < 5);

  // A union told apart by its `kind` member.
  const auto* test = built().registry.find("TestResult");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->shape, ShapeKind::Enumeration);
  EXPECT_EQ(test->representation, Representation::Internal);
  EXPECT_EQ(test->tag, "kind");
  ASSERT_EQ(test->variants.size(), 2u);
  EXPECT_EQ(test->variants[0].name, "ok");
  EXPECT_EQ(test->variants[0].fields.size(), 3u);

  // Enumeration values keep their spelling.
  auto names = [](std::string_view type) {
    std::string out;
    for (const auto& v : built().registry.find(type)->variants) out += std::string(v.name) + " ";
    return out;
  };
  EXPECT_EQ(names("EngineType"),
            "Whisper Parakeet Moonshine MoonshineStreaming SenseVoice GigaAM Canary ");
  EXPECT_EQ(names("CaptureTrackRole"), "microphone system_audio screen_video ");
  EXPECT_EQ(names("MeetingPlatform"), "GoogleMeet Zoom Teams Webex Whereby Jitsi Other ");
  EXPECT_EQ(names("MediaScope"), "all videoOnly superseded ");
  EXPECT_EQ(names("CheckState"), "ok gap blocked ");
  // The words these enumerations are written with on the wire.
  EXPECT_EQ(names("CalendarSource"), "google microsoft apple ");
  EXPECT_EQ(names("SyncState"), "disabled idle syncing error ");
  EXPECT_EQ(names("IntegrationKind"), "calendar_google calendar_microsoft calendar_apple unknown ");
}

// `get_share_base_url` is the only plain value among the sync and sharing commands.
TEST(CommandCatalogue, OnlyTheShareBaseUrlIsAPlainValueAmongTheSharingCommands) {
  for (size_t i = 326; i <= 348; ++i) {
    const auto& c = built().commands[i];
    EXPECT_EQ(c.result.kind == ResultKind::Value, c.name == "get_share_base_url") << c.name;
  }
}

// Every named type the catalogue reaches: the registered ones and the records given in place.
std::set<const NamedType*> reachable_types() {
  std::set<const NamedType*> seen;
  std::vector<const NamedType*> todo;
  for (const auto& [key, d] : built().registry.entries())
    if (d) todo.push_back(d);
  auto visit = [&](auto& self, const TypeExpr& t) -> void {
    if (t.named) todo.push_back(t.named);
    if (t.first) self(self, *t.first);
    if (t.second) self(self, *t.second);
    for (const TypeExpr* i : t.items) self(self, *i);
  };
  while (!todo.empty()) {
    const NamedType* n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    for (const auto& f : n->fields) visit(visit, f.type);
    for (const auto& v : n->variants)
      for (const auto& f : v.fields) visit(visit, f.type);
  }
  return seen;
}

// Documentation is stored as lines that each begin with a blank, and a quoted text inside a
// line is closed on that line: a quotation cut in two shows as a line with an odd count.
void check_documentation(std::string_view owner, std::string_view doc) {
  if (doc.empty()) return;
  size_t at = 0;
  while (true) {
    size_t end = doc.find('\n', at);
    std::string_view line = doc.substr(at, end == std::string_view::npos ? doc.npos : end - at);
    EXPECT_TRUE(line.starts_with(' ')) << owner << ": " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << owner << ": " << line;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
}

TEST(CommandCatalogue, DocumentationLinesBeginWithABlankAndCloseTheirQuotes) {
  const auto check = check_documentation;
  for (const auto& c : built().commands) check(c.name, c.documentation);
  for (const NamedType* n : reachable_types()) {
    check(n->name, n->documentation);
    for (const auto& f : n->fields) check(f.name, f.documentation);
    for (const auto& v : n->variants) {
      check(v.name, v.documentation);
      for (const auto& f : v.fields) check(f.name, f.documentation);
    }
  }
}

// Each `declared_at` place is read back. A type declared beside its C++ type with
// VELLUMIO_WIRE_RECORD or VELLUMIO_WIRE_WORDS has its place taken where that declaration stands,
// a settings record or enumeration where its record body or its wire names are declared;
// a type the catalogue declares itself (its identity is that of its constant here) has the
// place of a line of its constant's declaration; any other type's place is written by hand and
// must hold, at the given column, the declaration of a type that carries the described name.
TEST(CommandCatalogue, EachDeclaredAtPlaceHoldsTheTypesDeclaration) {
  std::map<std::string, std::vector<std::string>> files;
  auto line_of = [&](const std::string& path, size_t line) -> std::string {
    auto [it, fresh] = files.try_emplace(path);
    if (fresh) {
      std::ifstream in(std::string(VELLUMIO_SOURCE_DIR) + "/" + path);
      for (std::string l; std::getline(in, l);) it->second.push_back(l);
    }
    return line >= 1 && line <= it->second.size() ? it->second[line - 1] : std::string();
  };
  const std::regex place(R"(([^:]+):(\d+):(\d+))");
  const std::regex declaration(
      R"(^(?:(?:struct|class|enum class|enum|using|constinit const NamedType) |)"
      R"(VELLUMIO_WIRE_(?:RECORD|WORDS|TAGGED|TAGGED_BY|UNTAGGED_BY)\(|VELLUMIO_SETTINGS_(?:RECORD_BODY|ENUM_NAMES)\()(\w+))");
  size_t checked = 0;
  for (const NamedType* n : reachable_types()) {
    SCOPED_TRACE(n->name);
    std::smatch m;
    std::string at(n->declared_at);
    ASSERT_TRUE(std::regex_match(at, m, place)) << at;
    const std::string path = m[1];
    const std::string line = line_of(path, std::stoul(m[2]));
    const size_t column = std::stoul(m[3]);
    ASSERT_GE(column, 1u);
    std::smatch d;
    const bool own = n->identity == fnv1a64("vellumio::catalogue::types::" + std::string(n->name));
    if (own) {
      EXPECT_TRUE(path.starts_with("src/app/catalogue/")) << at;
      // The nearest declaration at or above the line is the constant's.
      std::string name;
      for (size_t l = std::stoul(m[2]); l >= 1 && name.empty(); --l) {
        const std::string text = line_of(path, l);
        if (std::regex_search(text, d, declaration)) name = d[1].str();
      }
      EXPECT_EQ(name, n->name) << at;
    } else {
      const std::string from = column <= line.size() ? line.substr(column - 1) : std::string();
      ASSERT_TRUE(std::regex_search(from, d, declaration)) << at << " holds: " << line;
      EXPECT_FALSE(path.starts_with("src/app/catalogue/")) << at;
      EXPECT_NE(d[1].str().find(n->name), std::string::npos) << at << " holds: " << line;
    }
    ++checked;
  }
  EXPECT_GE(checked, built().registry.size() - 1);
}

// Each event once, in bytewise name order, under a name the shell accepts; each plugin command
// once, in key order, a key the window capability grants, with a method name of its own.
TEST(EventCatalogue, EventsAndPluginCommandsAreListedOnceInOrderUnderNamesTheShellTakes) {
  const auto& events = built().events;
  ASSERT_FALSE(events.empty());
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(events[i].name);
    EXPECT_TRUE(is_valid_event_name(events[i].name));
    if (i > 0) EXPECT_LT(events[i - 1].name, events[i].name);
    check_documentation(events[i].name, events[i].documentation);
  }
  const auto& plugins = built().plugins;
  std::set<std::string> methods;
  for (size_t i = 0; i < plugins.size(); ++i) {
    const PluginRow& p = plugins[i];
    SCOPED_TRACE(p.key);
    EXPECT_TRUE(p.key.starts_with("plugin:") && p.key.find('|') != std::string_view::npos);
    if (i > 0) EXPECT_LT(plugins[i - 1].key, p.key);
    EXPECT_FALSE(shell::grants_for(p.key).empty()) << "no window may call it";
    EXPECT_TRUE(methods.insert(plugin_method_name(p.key)).second) << plugin_method_name(p.key);
    if (p.arguments) EXPECT_EQ(p.arguments->shape, ShapeKind::Record);
    check_documentation(p.key, p.documentation);
  }
}

TEST(EventCatalogue, PluginMethodNamesAreTheKeysInLowerCamelCase) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"plugin:app|version", "appVersion"},
      {"plugin:clipboard-manager|write_text", "clipboardManagerWriteText"},
      {"plugin:macos-permissions|check_microphone_permission",
       "macosPermissionsCheckMicrophonePermission"},
      {"plugin:fs|read_text_file", "fsReadTextFile"},
  };
  for (const auto& [key, method] : kCases) EXPECT_EQ(plugin_method_name(key), method) << key;
}

// The generated event map names every event once with its payload's type; a payload-less event
// carries null, a nullable one its type or null, and an untagged enumeration of plain values
// is the union of those values.
TEST(EventCatalogue, GeneratedEventMapAndPluginObjectNameEveryRowWithItsTypes) {
  const std::string events = typescript_events(built().events, built().registry);
  for (const auto& e : built().events)
    EXPECT_NE(events.find("  \"" + std::string(e.name) + "\": "), std::string::npos) << e.name;
  for (std::string_view line :
       {"  \"notes-index-changed\": null;\n", "  \"session-lifecycle\": SessionLifecyclePayload;\n",
        "  \"mic-level\": (number | null)[];\n",
        "  \"meeting-recording-state-changed\": ActiveMeetingRecording | null;\n",
        "export type EventName = keyof EventPayloads;\n"})
    EXPECT_NE(events.find(line), std::string::npos) << line;

  const std::string plugins = typescript_plugins(built().plugins, built().registry);
  for (std::string_view line :
       {"    async appVersion(): Promise<string> {\n",
        "    async dialogOpen(args: DialogOpenArgs): Promise<DialogPicked | null> {\n",
        "    async storeGet(args: StoreKeyArgs): Promise<[string | null, boolean]> {\n"})
    EXPECT_NE(plugins.find(line), std::string::npos) << line;
  const std::string types = typescript_types(built().registry);
  EXPECT_NE(
      types.find("export type DialogPicked =\n  /**\n   * One picked path.\n   */\n  | string\n"),
      std::string::npos);
}

// What the program writes for the events whose payloads are C++ records has the form the
// catalogue gives the pages, absent values and left-out keys included.
TEST(EventCatalogue, RecordPayloadsHaveTheirEntrysForm) {
  auto form = [](const NamedType& type, std::string_view text) {
    auto value = json::parse_ordered(text);
    EXPECT_TRUE(value) << text;
    return value ? wire_form_mismatch(type, *value) : std::string("unreadable");
  };
  EXPECT_EQ(form(types::SessionLifecyclePayload,
                 R"({"session_id":"s","kind":"meeting","capture_mode":"dual",)"
                 R"("runtime_state":"screen_capture_lost","status":"recording",)"
                 R"("started_at":"t","ended_at":null,"error":null})"),
            "");
  EXPECT_NE(form(types::SessionLifecyclePayload,
                 R"({"session_id":"s","kind":"meeting","capture_mode":"dual",)"
                 R"("runtime_state":"lost","status":"recording","started_at":"t",)"
                 R"("ended_at":null,"error":null})"),
            "");
  EXPECT_EQ(form(types::SessionProcessingEvent, R"({"session_id":"s","kind":"summary"})"), "");
  EXPECT_EQ(form(types::DialogPicked, R"(["/a","/b"])"), "");
  EXPECT_EQ(form(types::DialogPicked, R"("/a")"), "");
  EXPECT_NE(form(types::DialogPicked, R"(3)"), "");
}

// A member written under another key (`signed`, a C++ keyword) is that key in its entry.
TEST(CommandCatalogue, ARenamedMemberIsItsKeyInTheEntry) {
  auto form = [](std::string_view text) {
    auto value = json::parse_ordered(text);
    EXPECT_TRUE(value) << text;
    return value ? wire_form_mismatch(types::WebhookTestResult, *value) : std::string("unreadable");
  };
  EXPECT_EQ(form(R"({"ok":true,"status":204,"error":null,"response_snippet":null,)"
                 R"("signed":true,"body":"{}"})"),
            "");
  EXPECT_NE(form(R"({"ok":true,"status":204,"error":null,"response_snippet":null,)"
                 R"("is_signed":true,"body":"{}"})"),
            "");
}

}  // namespace
}  // namespace vellumio::catalogue
