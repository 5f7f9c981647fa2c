// The exported type catalogue against the back end: registration of the named types, the
// settings record's entry against its serialiser and reader, and the wire forms the owning
// areas' own serialisers produce, checked against the entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/json_form.h"
#include "catalogue/named_types.h"
#include "catalogue/wire_form.h"
#include "db/session.h"
#include "db/session_artifacts.h"
#include "settings/app_settings.h"
#include "util/wire_json.h"
#include "vault/markdown/meeting_people.h"
#include "vault/media/eviction.h"
#include "vault/notes/chrome.h"

namespace vellumio::catalogue {
namespace {

using nlohmann::ordered_json;

// ordered_json keeps object keys in the order they stand in the text, where nlohmann::json would
// sort them. The key order checks below depend on that. Malformed text makes parse throw, which
// gtest reports as a failure of the running test.
ordered_json parsed(const std::string& text) { return ordered_json::parse(text); }

// Entries come out in key order, which is name first and then identity. Two types sharing a name
// but not an identity would put that name in the list twice, so comparing with an exact list also
// catches duplicates.
std::vector<std::string> names_of(const TypeRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& [key, entry] : registry.entries()) out.emplace_back(key.name);
  return out;
}

// Registering types in the given order fills the registry with exactly the listed names (in
// key order), each once, whichever type reached a shared one first; registering them all again
// returns equal references and changes nothing.
TEST(ExportedTypes, RegistersEachReachedTypeOnceWhicheverComesFirst) {
  // `order` is what the test registers, in that sequence. `registered` is the complete content
  // expected afterwards, including types reached only through the fields of another.
  struct Case {
    std::vector<const NamedType*> order;
    std::vector<std::string> registered;
  };
  // The expected names must stand in byte order, since they are compared position by position with
  // the registry's iteration. Upper case sorts before lower case, which is why "LLMPrompt"
  // precedes "LogLevel" in the next list.
  const std::vector<std::string> kSession = {"CaptureMode", "MeetingSession", "ProviderPolicy",
                                             "SessionKind"};
  const std::vector<std::string> kSettings = {"AppSettings",
                                              "AutoRecordMode",
                                              "AutoSubmitKey",
                                              "ClipboardHandling",
                                              "EventFilters",
                                              "HarnessSettings",
                                              "KeyboardImplementation",
                                              "LLMPrompt",
                                              "LogLevel",
                                              "MeetingSttProvider",
                                              "ModelUnloadTimeout",
                                              "OverlayPosition",
                                              "PasteMethod",
                                              "PostProcessProvider",
                                              "RecordingRetentionPeriod",
                                              "ShortcutBinding",
                                              "SoundTheme",
                                              "TelemetryMode",
                                              "TypingTool",
                                              "VideoQuality"};
  // Appending alone would leave the new name last. The sort moves "BindingResponse" between
  // "AutoSubmitKey" and "ClipboardHandling", where key order puts it.
  std::vector<std::string> settings_and_response = kSettings;
  settings_and_response.push_back("BindingResponse");
  std::ranges::sort(settings_and_response);
  const Case kCases[] = {
      // A record reaches every named type of its fields.
      {{&types::MeetingSession}, kSession},
      {{&types::SessionKind, &types::MeetingSession, &types::CaptureMode}, kSession},
      {{&types::CaptureMode, &types::SessionKind, &types::MeetingSession}, kSession},
      // Through nullable wrappers.
      {{&types::SpeakerAttribution},
       {"AttributionSource", "SpeakerAttribution", "SpeakerConfidence"}},
      // Through map and list wrappers: the binding map, the provider lists.
      {{&types::AppSettings}, kSettings},
      {{&types::ShortcutBinding, &types::BindingResponse}, {"BindingResponse", "ShortcutBinding"}},
      {{&types::BindingResponse, &types::ShortcutBinding}, {"BindingResponse", "ShortcutBinding"}},
      {{&types::BindingResponse, &types::AppSettings}, settings_and_response},
      {{&types::AppSettings, &types::BindingResponse}, settings_and_response},
      {{&types::EvictReport, &types::MediaScope}, {"EvictReport", "MediaScope"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.order.front()->name) + " first of " +
                 std::to_string(c.order.size()));
    // Each case needs its own registry, because types left over from an earlier case would appear
    // in the exact name list.
    TypeRegistry registry;
    // refs[i] is the reference returned for c.order[i]. The second pass below relies on this
    // pairing.
    std::vector<TypeExpr> refs;
    for (const NamedType* t : c.order) refs.push_back(register_named_type(registry, *t));
    EXPECT_EQ(names_of(registry), c.registered);
    for (const auto& [key, entry] : registry.entries()) EXPECT_NE(entry, nullptr) << key.name;

    // `auto` takes these two as values and not as references into the registry. The comparisons
    // after the loop therefore set the earlier state against the present one, and not the registry
    // against itself.
    auto before = registry.entries();
    auto order = registry.completion_order();
    for (size_t i = 0; i < c.order.size(); ++i) {
      // By now the type is known, whether it was registered by name or reached through another
      // record. The call must give back an equal reference that still carries the type's own name
      // and identity.
      TypeExpr again = register_named_type(registry, *c.order[i]);
      EXPECT_TRUE(again == refs[i]);
      NamedTypeRef ref = ref_of(again);
      EXPECT_EQ(ref.name, c.order[i]->name);
      EXPECT_EQ(ref.identity, c.order[i]->identity);
      EXPECT_TRUE(ref.arguments.empty());
    }
    // Both views have to stay put: the entries by key, and the sequence in which types were
    // completed. A repeated registration that appended to the second alone would pass the first
    // check.
    EXPECT_EQ(registry.entries(), before);
    EXPECT_EQ(registry.completion_order(), order);
  }
}

// In the catalogue the commands build, a type many commands carry has one entry.
TEST(ExportedTypes, TypesSharedByManyCommandsHaveOneEntryInTheBuiltCatalogue) {
  // The returned command metadata is of no interest here; building it is what fills the registry.
  TypeRegistry registry;
  (void)build_command_metadata(registry);
  // Counting by name alone drops the identity from the key, so one type described under two
  // identities counts 2. A name that was never registered reads as 0 through operator[], and fails
  // the same expectation.
  std::map<std::string, int> count;
  for (const auto& [key, entry] : registry.entries()) ++count[std::string(key.name)];
  for (auto name : {"SessionKind", "CaptureMode", "ShortcutBinding", "MeetingSession",
                    "AppSettings", "MediaScope", "EvictReport"})
    EXPECT_EQ(count[name], 1) << name;
  // Entries carry no deprecation and no generic parameters.
  for (const auto& [key, entry] : registry.entries()) {
    EXPECT_FALSE(entry->deprecation.has_value()) << key.name;
    EXPECT_TRUE(entry->generics.empty()) << key.name;
  }
}

// Keys are returned in the object's stored order, which for ordered_json is the order they were
// written in, so the result can be compared directly with catalogue_field_names().
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

std::vector<std::string> catalogue_field_names() {
  std::vector<std::string> out;
  for (const auto& f : app_settings_fields()) out.emplace_back(f.name);
  return out;
}

// The settings entry's fields (name, type, optional) against the golden file, and against what
// the record's own serialiser writes: the same keys in the same order, in the entry's wire form.
TEST(ExportedTypes, SettingsEntryListsWhatTheSerialiserWritesInItsOrder) {
  // The pointers are compared, not the contents: the function has to hand out the very table the
  // entry holds. What the rest of these tests learn through app_settings_fields() is then true of
  // types::AppSettings as well.
  ASSERT_EQ(app_settings_fields().data(), types::AppSettings.fields.data());
  // Each golden row is a three-element array of name, type form and optional flag. For
  // push_to_talk the last element is false. Rows follow field order, so moving a field changes the
  // comparison just as renaming it does.
  auto shapes = ordered_json::array();
  for (const auto& f : app_settings_fields())
    shapes.push_back(ordered_json::array({f.name, to_json(f.type), f.optional}));
  // A stream that failed to open would make the parse below throw, so the assertion ends the test
  // first with a plainer message.
  std::ifstream in(VELLUMIO_TEST_DATA "/catalogue/app_settings_fields.json");
  ASSERT_TRUE(in) << "golden file missing";
  EXPECT_EQ(shapes, ordered_json::parse(in));
  // The count is pinned apart from the golden file. Adding or removing a field means changing this
  // number as well as the file.
  EXPECT_EQ(shapes.size(), 113u);

  // Neither optional nor nullable: the three keys the reader requires; nullable but always
  // written: the script path; every other field may be absent.
  for (const auto& f : app_settings_fields()) {
    const bool required = f.name == "bindings" || f.name == "push_to_talk" ||
                          f.name == "audio_feedback" || f.name == "external_script_path";
    EXPECT_EQ(f.optional, !required) << f.name;
    EXPECT_FALSE(f.flatten) << f.name;
  }

  // The settings area keeps its own list of keys. It must name the same fields in the same order
  // as the catalogue, so a new field has to go into both at the same position.
  std::vector<std::string> table(settings::settings_field_keys().begin(),
                                 settings::settings_field_keys().end());
  EXPECT_EQ(catalogue_field_names(), table);

  // A second record with explicit values for a text, a list, a number, a path and a nested map
  // entry, so that the serialiser is checked on more than the defaults. The chained operator[]
  // creates the "GMAIL" entry if there is none.
  settings::AppSettings filled = settings::get_default_settings();
  filled.selected_microphone = "USB mic";
  filled.custom_filler_words = std::vector<std::string>{};
  filled.media_retention_days = 30;
  filled.external_script_path = "/usr/local/bin/paste";
  filled.connector_limits["GMAIL"]["recent_only"] = false;
  // The braced list holds copies of both records, so `filled` is unchanged and can be serialised
  // again after the loop.
  for (const auto& record : {settings::get_default_settings(), filled}) {
    std::string text;
    record.serialize(text);
    ordered_json written = parsed(text);
    EXPECT_EQ(keys_of(written), catalogue_field_names());
    // An empty result means the value conforms. Otherwise the text names the place and the reason,
    // and gtest prints it.
    EXPECT_EQ(wire_form_mismatch(types::AppSettings, written), "");
  }
  // A nullable list: null and the empty list are different values.
  std::string text;
  filled.serialize(text);
  EXPECT_EQ(parsed(text)["custom_filler_words"], ordered_json::array());
}

// A stored record holding only the keys that may not be missing reads, and every other field
// takes the value the reader defines for an absent key: the default record's, or none for the
// nullable fields whose absence means none.
TEST(ExportedTypes, SettingsWithEveryOptionalFieldAbsentReadWithTheirDefaults) {
  // The same default record provides the values of the required keys and the expected values of
  // the absent ones, so both sides of the comparison share one source.
  auto defaults = settings::get_default_settings();
  std::string default_text;
  defaults.serialize(default_text);
  ordered_json expected = parsed(default_text);

  // Only non-optional fields are copied in: bindings, push_to_talk, audio_feedback and
  // external_script_path. The last is nullable, yet its key still has to be present.
  json::Json stored = json::Json::object();
  for (const auto& f : app_settings_fields())
    if (!f.optional)
      stored[std::string(f.name)] = settings::serialize(defaults)[std::string(f.name)];
  auto decoded = settings::decode_settings(stored);
  ASSERT_TRUE(decoded) << decoded.error().message();
  std::string text;
  decoded->settings.serialize(text);
  ordered_json got = parsed(text);

  // Collected in field order and compared as a vector, so the reader must report the absent fields
  // in that order too. With 113 fields, four of them required, 109 names are expected.
  std::vector<std::string> optional_fields;
  for (const auto& f : app_settings_fields())
    if (f.optional) optional_fields.emplace_back(f.name);
  // These views borrow from `decoded`, which outlives them here. They are turned into strings for
  // the comparison.
  std::vector<std::string_view> absent(decoded->absent_fields.begin(),
                                       decoded->absent_fields.end());
  EXPECT_EQ(std::vector<std::string>(absent.begin(), absent.end()), optional_fields);

  // These three are checked against null and not against the default record, so the expectation
  // does not depend on what the default record holds for them.
  const std::set<std::string> kNoneWhenAbsent = {"default_meeting_summary_template_id",
                                                 "default_meeting_title_template_id",
                                                 "default_meeting_action_items_template_id"};
  for (const auto& name : optional_fields) {
    SCOPED_TRACE(name);
    if (kNoneWhenAbsent.contains(name))
      EXPECT_TRUE(got[name].is_null());
    else
      EXPECT_EQ(got[name], expected[name]);
  }
  // The loop above compares the reader with the default record, so a default changed in both would
  // go unnoticed there. The literal pins the harness values themselves. Its keys stand in written
  // order because ordered_json compares objects with regard to order.
  EXPECT_EQ(got["harness"], parsed(R"({"enabled":false,"enabled_for_chat":false,
      "enabled_for_routines":false,"enabled_for_summaries":false,"backend_id":"claude_code",
      "model":"","max_runs_per_window":20})"));

  // The harness record alone: an empty object and each key missing alone read the same.
  auto empty = settings::deserialize<settings::HarnessSettings>(json::Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, settings::HarnessSettings{});
  // The full record is serialised afresh on each pass, so exactly one key is missing at a time.
  // This shows that no key's default depends on another key being absent as well.
  for (const auto& f : types::HarnessSettings.fields) {
    json::Json one = settings::serialize(settings::HarnessSettings{});
    one.erase(std::string(f.name));
    auto r = settings::deserialize<settings::HarnessSettings>(one);
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(*r, settings::HarnessSettings{}) << f.name;
  }
}

std::vector<std::string> variant_names(const NamedType& t) {
  std::vector<std::string> out;
  for (const auto& v : t.variants) out.emplace_back(v.name);
  return out;
}

// `word` turns one value into its text. Callers pass a lambda because to_word and to_string are
// used for several enumerations, and such a name alone would not tell the compiler which function
// F stands for. The values are listed by hand, so a new enumerator must be added to its case
// below.
template <class E, size_t N, class F>
std::vector<std::string> words(const std::array<E, N>& values, F word) {
  std::vector<std::string> out;
  for (E v : values) out.emplace_back(word(v));
  return out;
}

// Indices from zero up to the size of kNames are cast to E, which requires enumerators numbered
// from zero without gaps. The words come from serialize and not straight from kNames, so the test
// sees what is really written. A value not written as text makes get throw.
template <class E>
std::vector<std::string> settings_words() {
  std::vector<std::string> out;
  for (size_t i = 0; i < settings::EnumInfo<E>::kNames.size(); ++i) {
    json::Json j = settings::serialize(static_cast<E>(i));
    out.push_back(j.get<std::string>());
  }
  return out;
}

// Each enumeration's values as the owning area writes them are the entry's variant names, in
// declaration order.
TEST(ExportedTypes, EnumerationsTravelAsTheEntrysVariantNames) {
  using db::CaptureMode;
  using db::ProviderPolicy;
  using db::SessionKind;
  using vault::MediaScope;
  namespace md = vault::markdown;
  // Each entry is paired with the words its owning area writes. The lists are compared whole, so a
  // missing, extra or reordered variant fails, not just a renamed one.
  const std::pair<const NamedType*, std::vector<std::string>> kCases[] = {
      {&types::ModelUnloadTimeout, settings_words<settings::ModelUnloadTimeout>()},
      {&types::LogLevel, settings_words<settings::LogLevel>()},
      {&types::TelemetryMode, settings_words<settings::TelemetryMode>()},
      {&types::VideoQuality, settings_words<settings::VideoQuality>()},
      {&types::SoundTheme, settings_words<settings::SoundTheme>()},
      {&types::OverlayPosition, settings_words<settings::OverlayPosition>()},
      {&types::RecordingRetentionPeriod, settings_words<settings::RecordingRetentionPeriod>()},
      {&types::PasteMethod, settings_words<settings::PasteMethod>()},
      {&types::ClipboardHandling, settings_words<settings::ClipboardHandling>()},
      {&types::AutoSubmitKey, settings_words<settings::AutoSubmitKey>()},
      {&types::KeyboardImplementation, settings_words<settings::KeyboardImplementation>()},
      {&types::TypingTool, settings_words<settings::TypingTool>()},
      {&types::AutoRecordMode, settings_words<settings::AutoRecordMode>()},
      {&types::SessionKind,
       words(std::array{SessionKind::kMeeting, SessionKind::kDictation, SessionKind::kVoiceMemo,
                        SessionKind::kRecordedImport, SessionKind::kRecording},
             [](SessionKind k) { return db::to_word(k); })},
      {&types::CaptureMode, words(std::array{CaptureMode::kMicrophone, CaptureMode::kSystemAudio,
                                             CaptureMode::kDual, CaptureMode::kImportedAudio},
                                  [](CaptureMode m) { return db::to_word(m); })},
      {&types::ProviderPolicy,
       words(std::array{ProviderPolicy::kManual, ProviderPolicy::kPreferLocal,
                        ProviderPolicy::kPreferCloud, ProviderPolicy::kLocalOnly,
                        ProviderPolicy::kCloudOnly},
             [](ProviderPolicy p) { return db::to_word(p); })},
      {&types::MediaScope,
       words(std::array{MediaScope::kAll, MediaScope::kVideoOnly, MediaScope::kSuperseded},
             [](MediaScope s) { return vault::to_word(s); })},
      {&types::SpeakerConfidence,
       words(std::array{md::SpeakerConfidence::High, md::SpeakerConfidence::Medium,
                        md::SpeakerConfidence::Low},
             [](md::SpeakerConfidence c) { return md::to_string(c); })},
      {&types::AttributionSource,
       words(std::array{md::AttributionSource::Deterministic, md::AttributionSource::Llm,
                        md::AttributionSource::Enrollment, md::AttributionSource::Manual},
             [](md::AttributionSource s) { return md::to_string(s); })},
  };
  for (const auto& [type, written] : kCases) {
    SCOPED_TRACE(type->name);
    // External representation here means a bare text with no object around it, which is why each
    // word is checked as a JSON string of its own below.
    EXPECT_EQ(type->representation, Representation::External);
    EXPECT_EQ(variant_names(*type), written);
    for (const auto& w : written) EXPECT_EQ(wire_form_mismatch(*type, ordered_json(w)), "");
  }
  // Two positions are pinned by hand to tie enumerator numbers to words. Counting from zero,
  // "never" is 0, "immediately" is 1 and "min2" is 2. Reordering the enumeration and its names
  // together would still match the entry if that were reordered too, but not these lines.
  EXPECT_EQ(settings_words<settings::ModelUnloadTimeout>()[2], "min2");
  EXPECT_EQ(settings_words<settings::ModelUnloadTimeout>()[7], "sec5");

  // The scope's reader takes the entry's spelling only.
  EXPECT_TRUE(vault::media_scope_from_json(nlohmann::json("videoOnly")));
  EXPECT_FALSE(vault::media_scope_from_json(nlohmann::json("video_only")));
  // The check has to refuse what the reader refuses. Only the presence of a mismatch is asserted
  // here, not its wording.
  EXPECT_NE(wire_form_mismatch(types::MediaScope, ordered_json("video_only")), "");
}

// Records as their areas write them: every key of the entry in order, nullable values as null.
TEST(ExportedTypes, RecordsTravelInTheEntrysShape) {
  // `bare` leaves the optional fields at their initial state, while `full` is a copy with some of
  // them set. Together they exercise a nullable field both as null and with a value.
  db::MeetingSession bare;
  bare.id = "s1";
  bare.started_at = bare.created_at = bare.updated_at = "2026-01-02T03:04:05Z";
  db::MeetingSession full = bare;
  full.video_path = "s1.mp4";
  full.video_width = 1280;
  full.video_frame_rate = 8.0;
  full.metadata = R"({"a":1})";
  full.calendar_link_confidence = 0.75;
  for (const auto& session : {bare, full}) {
    auto text = db::meeting_session_to_json(session);
    ASSERT_TRUE(text);
    ordered_json j = parsed(*text);
    // The count is the same for both sessions because an unset field is written as null and not
    // left out.
    EXPECT_EQ(j.size(), 36u);
    EXPECT_EQ(wire_form_mismatch(types::MeetingSession, j), "");
  }
  // Dereferencing without a check is sound because the loop has already asserted that this same
  // session converts; a failure there would have ended the test.
  ordered_json no_video = parsed(*db::meeting_session_to_json(bare));
  // at() throws when the key is missing, so an omitted field cannot pass for a null one.
  // operator[] would have inserted a null and hidden the difference.
  for (auto key : {"video_path", "video_format", "video_codec", "video_width", "video_height",
                   "video_frame_rate", "video_file_size_bytes"})
    EXPECT_TRUE(no_video.at(key).is_null()) << key;

  // Initialised by position, so the values must follow the struct's member order. The two nullopt
  // members cover the nullable fields.
  db::SessionArtifact artifact{"a1",    "s1",         "live_summary", "text", std::nullopt,
                               "cloud", std::nullopt, "t1",           "t2"};
  EXPECT_EQ(wire_form_mismatch(types::SessionArtifact, parsed(db::session_artifact_json(artifact))),
            "");

  // A report with nothing in it must still carry its lists as [] and its total as 0, because the
  // entry accepts neither null nor a missing key in their place.
  vault::EvictReport empty;
  ordered_json e = parsed(vault::evict_report_json(empty));
  EXPECT_EQ(wire_form_mismatch(types::EvictReport, e), "");
  EXPECT_EQ(e["files"], ordered_json::array());
  EXPECT_EQ(e["sync_blocked"], ordered_json::array());
  EXPECT_EQ(e["total_bytes"], 0);
  // The values follow the report's field order: files, total bytes, blocked files, and the reason
  // for each blocked file. The innermost braces form one map entry, from "s1.wav" to its reason.
  vault::EvictReport some{{"s1.mp4"}, 30, {"s1.wav"}, {{{"s1.wav", "upload pending"}}}};
  EXPECT_EQ(wire_form_mismatch(types::EvictReport, parsed(vault::evict_report_json(some))), "");

  // The text is declared inside the loop so that each binding is serialised into an empty string
  // and parsed alone.
  for (const auto& binding : settings::default_bindings()) {
    std::string text;
    settings::append_frontend_json(text, binding.second);
    EXPECT_EQ(wire_form_mismatch(types::ShortcutBinding, parsed(text)), "") << binding.first;
  }
}

// The wire-form check itself: each kind's form, and the departures it names.
TEST(ExportedTypes, WireFormCheckNamesWhereAValueDeparts) {
  struct Case {
    const NamedType* type;
    std::string value;
    std::string mismatch;  // empty: the value conforms
  };
  // A message is a path, a colon and a reason. The path is "." for the value itself, ".success"
  // for a field, ".files[0]" for a list element and ".app_themes.x" for a map key. For the two
  // reordered objects, the key named is the one the entry expects at the first place that differs:
  // `success` where `binding` came first, and `binding` where `error` came second.
  const Case kCases[] = {
      {&types::BindingResponse, R"({"success":true,"binding":null,"error":null})", ""},
      {&types::BindingResponse, R"({"success":true,"error":null})", ".: missing key `binding`"},
      {&types::BindingResponse, R"({"binding":null,"success":true,"error":null})",
       ".: key `success` out of field order"},
      {&types::BindingResponse, R"({"success":true,"error":null,"binding":null})",
       ".: key `binding` out of field order"},
      {&types::BindingResponse, R"({"success":1,"binding":null,"error":null})",
       ".success: not a boolean"},
      {&types::BindingResponse, R"({"success":true,"binding":{"id":"x"},"error":null})",
       ".binding: missing key `name`"},
      {&types::BindingResponse, R"({"success":true,"binding":null,"error":null,"x":1})",
       ".: unknown key `x`"},
      {&types::SpeakerAttribution, R"({"label":"SPEAKER_1"})", ""},
      {&types::SpeakerAttribution, R"({"label":"SPEAKER_1","confidence":"sure"})",
       ".confidence: no variant `sure` of SpeakerConfidence"},
      {&types::EvictReport,
       R"({"files":["a"],"total_bytes":-1,"sync_blocked":[],"sync_blocked_reasons":{}})",
       ".total_bytes: a negative value for an unsigned integer"},
      {&types::EvictReport,
       R"({"files":[1],"total_bytes":0,"sync_blocked":[],"sync_blocked_reasons":{}})",
       ".files[0]: not a text"},
      {&types::DictationRoutingSettings,
       R"({"enabled":true,"surface_routes":{"chat":"t1"},"app_surface_overrides":{},"domain_surface_overrides":{},"surface_themes":{},"app_themes":{"x":2}})",
       ".app_themes.x: not a text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    // parsed() must keep the written order here. With sorted keys the two reordered objects would
    // become identical, and the conforming one would depart as well.
    EXPECT_EQ(wire_form_mismatch(*c.type, parsed(c.value)), c.mismatch);
  }
}

// Registering a folder registers its kind and its icon and cover types once each, the icon's
// tint with them.
TEST(ExportedTypes, RegisteringAFolderRegistersItsPageTypesOnce) {
  // Folder is registered, then a type it already reached, then Folder again, so both an indirect
  // and a direct repetition are covered.
  TypeRegistry registry;
  (void)register_named_type(registry, types::Folder);
  (void)register_named_type(registry, types::IconValue);
  (void)register_named_type(registry, types::Folder);
  std::map<std::string, int> count;
  for (const auto& [key, entry] : registry.entries()) ++count[std::string(key.name)];
  // The whole map is compared, so an unexpected extra type fails as surely as a doubled one.
  // CoverValue, FolderKind and IconTint are never asked for directly; they arrive through the
  // fields of the other types.
  EXPECT_EQ(
      count,
      (std::map<std::string, int>{
          {"CoverValue", 1}, {"Folder", 1}, {"FolderKind", 1}, {"IconTint", 1}, {"IconValue", 1}}));
}

// Tagged values as the vault writes them: one object with "kind" beside the variant's fields.
TEST(ExportedTypes, TaggedPageValuesTravelAsObjectsWithTheirKind) {
  // The vault's to_json is called straight into an ordered_json, so the keys stay in the order the
  // writer added them. The lambda is generic because page references and icons are different
  // types.
  auto written = [](const auto& value) {
    ordered_json j;
    vault::to_json(j, value);
    return j;
  };
  struct Case {
    const NamedType* type;
    ordered_json value;
    std::string expected;
  };
  const Case kCases[] = {
      {&types::PageRef, written(vault::PageRef{vault::PageRef::Kind::Folder, "f1"}),
       R"({"kind":"folder","id":"f1"})"},
      {&types::PageRef, written(vault::PageRef{vault::PageRef::Kind::Session, "s1"}),
       R"({"kind":"session","id":"s1"})"},
      {&types::IconValue, written(vault::IconValue(vault::IconValue::Emoji{"📁"})),
       R"({"kind":"emoji","value":"📁"})"},
      {&types::IconValue,
       written(vault::IconValue(vault::IconValue::Lucide{"book", vault::IconTint::Blue})),
       R"({"kind":"lucide","name":"book","tint":"blue"})"},
      {&types::IconValue, written(vault::IconValue(vault::IconValue::Image{"assets/i.png"})),
       R"({"kind":"image","path":"assets/i.png"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    // Internal representation puts the tag inside the same object as the variant's fields, so a
    // reader learns the variant from the "kind" key without unwrapping anything.
    EXPECT_EQ(c.type->representation, Representation::Internal);
    EXPECT_EQ(c.type->tag, "kind");
    // The dumped text is compared, so key order counts and "kind" must come first. dump() leaves
    // UTF-8 characters unescaped by default, which is why the emoji can stand as itself in the
    // expected text.
    EXPECT_EQ(c.value.dump(), c.expected);
    EXPECT_EQ(wire_form_mismatch(*c.type, c.value), "");
  }
  // A tag value that names no variant must be reported, even though the object otherwise resembles
  // a valid one.
  EXPECT_NE(wire_form_mismatch(types::IconValue, parsed(R"({"kind":"glyph","name":"x"})")), "");
}

}  // namespace
}  // namespace vellumio::catalogue
