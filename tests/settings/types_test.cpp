/*
 * Checks how the nested settings records and enumerations are read from JSON and written back.
 * Text goes through parse into deserialize, and the tests compare either the value read or the
 * exact error wording, which read_error reduces to one string. The writer tests go the other way
 * through serialize, then join both directions in round trips. The tests share no state and can
 * run in any order. The wording and key names are compared literally, so changing a message, a
 * default or a stored name means changing the expectation here too.
 */
#include "settings/types.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "util/json.h"

namespace vellumio::settings {
namespace {

using json::Json;

// Turns test text into JSON. Bad text is recorded as a failure but does not stop the test: a null
// Json is returned, so the reader under test then reports on null, and the message with the text
// is the one to look at first.
Json parse(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

// The error text of reading `text` as T, or "ok" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  // The value read is dropped, so "ok" says only that reading succeeded; a test that cares about
  // the value has to deserialize again.
  auto r = deserialize<T>(parse(text));
  return r ? "ok" : r.error().full_message();
}

// Each row wraps its read in a function because the record type differs from row to row, while the
// table needs one element type. The rows also fix which error wins when several apply: a provider
// lacking both id and label names id, and an array with a bad first element reports that element,
// not its excess length.
TEST(NestedReaders, ErrorTable) {
  struct Case {
    const char* what;
    std::function<std::string()> read;
    const char* error;
  } cases[] = {
      {"provider without base_url",
       [] { return read_error<PostProcessProvider>(R"({"id":"a","label":"A"})"); },
       "missing field `base_url`"},
      {"provider without id and label names id",
       [] { return read_error<PostProcessProvider>(R"({"base_url":"b"})"); }, "missing field `id`"},
      {"calendars null", [] { return read_error<EventFilters>(R"({"calendars":null})"); },
       "invalid type: null, expected a sequence"},
      {"calendars holding a number",
       [] { return read_error<EventFilters>(R"({"calendars":["a",1]})"); },
       "invalid type: integer `1`, expected a string"},
      {"bool given null", [] { return read_error<HarnessSettings>(R"({"enabled":null})"); },
       "invalid type: null, expected a boolean"},
      {"bool given a string", [] { return read_error<EventFilters>(R"({"skip_declined":"yes"})"); },
       "invalid type: string \"yes\", expected a boolean"},
      {"text given a bool",
       [] { return read_error<LLMPrompt>(R"({"id":true,"name":"n","prompt":"p"})"); },
       "invalid type: boolean `true`, expected a string"},
      {"optional text given a map",
       [] { return read_error<EventFilters>(R"({"title_matches":{}})"); },
       "invalid type: map, expected a string"},
      {"u32 too large",
       [] { return read_error<HarnessSettings>(R"({"max_runs_per_window":4294967296})"); },
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", [] { return read_error<HarnessSettings>(R"({"max_runs_per_window":-1})"); },
       "invalid value: integer `-1`, expected u32"},
      {"u32 whole float",
       [] { return read_error<HarnessSettings>(R"({"max_runs_per_window":5.0})"); },
       "invalid type: floating point `5.0`, expected u32"},
      {"u32 string", [] { return read_error<HarnessSettings>(R"({"max_runs_per_window":"5"})"); },
       "invalid type: string \"5\", expected u32"},
      {"record given a string", [] { return read_error<ShortcutBinding>(R"("x")"); },
       "invalid type: string \"x\", expected struct ShortcutBinding"},
      {"record given null", [] { return read_error<HarnessSettings>("null"); },
       "invalid type: null, expected struct HarnessSettings"},
      {"record given a number", [] { return read_error<EventFilters>("1.5"); },
       "invalid type: floating point `1.5`, expected struct EventFilters"},
      {"short array, LLMPrompt", [] { return read_error<LLMPrompt>(R"(["a","b"])"); },
       "invalid length 2, expected struct LLMPrompt with 3 elements"},
      {"short array, ShortcutBinding", [] { return read_error<ShortcutBinding>(R"(["a"])"); },
       "invalid length 1, expected struct ShortcutBinding with 5 elements"},
      {"short array, PostProcessProvider", [] { return read_error<PostProcessProvider>("[]"); },
       "invalid length 0, expected struct PostProcessProvider with 9 elements"},
      {"short array, MeetingSttProvider",
       [] { return read_error<MeetingSttProvider>(R"(["a","b"])"); },
       "invalid length 2, expected struct MeetingSttProvider with 4 elements"},
      {"long array", [] { return read_error<LLMPrompt>(R"(["a","b","c","d"])"); },
       "invalid length 4, expected fewer elements in array"},
      {"bad element before a long tail", [] { return read_error<LLMPrompt>(R"([1,"b","c","d"])"); },
       "invalid type: integer `1`, expected a string"},
      {"binding in a list",
       [] {
         // All the other keys are present and valid, so the error can only come from the last one:
         // the number 1 is not taken for true.
         return read_error<MeetingSttProvider>(
             R"({"id":"a","label":"b","base_url":"c","allow_base_url_edit":1})");
       },
       "invalid type: integer `1`, expected a boolean"},
  };
  // The row's description is printed on a mismatch, since the function itself says nothing about
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.error) << c.what;
}

// Keys left out take defaults that are not all false: requires_api_key becomes true, the other
// flags stay false. A provider that needs no key must therefore say so explicitly.
TEST(NestedReaders, ProviderWithOnlyRequiredKeys) {
  auto p = deserialize<PostProcessProvider>(parse(R"({"id":"x","label":"X","base_url":"u"})"));
  // Stops here on a failed read, because the lines below dereference the result. The streamed
  // message is evaluated only on failure, so error() is not called on a good result.
  ASSERT_TRUE(p) << p.error().full_message();
  EXPECT_EQ(p->id, "x");
  EXPECT_TRUE(p->requires_api_key);
  EXPECT_FALSE(p->allow_base_url_edit);
  EXPECT_FALSE(p->supports_structured_output);
  EXPECT_FALSE(p->managed_by_vellumio);
  EXPECT_FALSE(p->show_in_curated_models);
  EXPECT_EQ(p->models_endpoint, std::nullopt);
}

TEST(NestedReaders, NullOptionalsAndUnknownKeys) {
  // An explicit null for an optional field reads the same as leaving the key out. The unknown key
  // "later" is skipped whatever its value holds, here a list with an object inside.
  auto p = deserialize<PostProcessProvider>(
      parse(R"({"id":"x","label":"X","base_url":"u","models_endpoint":null,"later":[1,{}]})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->models_endpoint, std::nullopt);
  // Comparing with a default-built record shows that neither the null nor the unknown key left a
  // trace in any field.
  auto f = deserialize<EventFilters>(parse(R"({"title_matches":null,"future_key":5})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, EventFilters{});
  auto h = deserialize<HarnessSettings>(parse(R"({"enabled":true,"unknown":null})"));
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->enabled);
}

// A record may also be stored as an array whose elements fill the fields by position. Trailing
// elements may be missing when their fields have defaults, so the order of the fields is part of
// the stored format.
TEST(NestedReaders, ArrayForms) {
  // Three of nine elements are enough, as only id, label and base_url are required; the rest take
  // the same defaults as missing keys.
  auto p = deserialize<PostProcessProvider>(parse(R"(["a","A","b"])"));
  ASSERT_TRUE(p) << p.error().full_message();
  EXPECT_EQ(p->id, "a");
  EXPECT_EQ(p->label, "A");
  EXPECT_EQ(p->base_url, "b");
  EXPECT_TRUE(p->requires_api_key);
  EXPECT_FALSE(p->allow_base_url_edit);

  // All three fields of this record are required, so three is the only length accepted: the error
  // table refuses both two and four elements.
  auto prompt = deserialize<LLMPrompt>(parse(R"(["a","A","b"])"));
  ASSERT_TRUE(prompt);
  EXPECT_EQ(*prompt, (LLMPrompt{"a", "A", "b"}));

  // The expected value is built from the same nine values in the same order, which ties array
  // positions to the order of the struct's initializer.
  auto full =
      deserialize<PostProcessProvider>(parse(R"(["a","A","b",true,"/m",true,false,true,true])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (PostProcessProvider{"a", "A", "b", true, "/m", true, false, true, true}));

  // Three elements fill external_guests_only, requires_conferencing_url and title_matches in turn;
  // calendars comes after them and stays empty.
  auto filters = deserialize<EventFilters>(parse(R"([true,false,"standup"])"));
  ASSERT_TRUE(filters);
  EXPECT_TRUE(filters->external_guests_only);
  EXPECT_EQ(filters->title_matches, "standup");
  EXPECT_TRUE(filters->calendars.empty());

  // An empty array is valid here because no field is required, whereas the same text read as a
  // PostProcessProvider fails with "invalid length 0".
  auto empty_filters = deserialize<EventFilters>(parse("[]"));
  ASSERT_TRUE(empty_filters);
  EXPECT_EQ(*empty_filters, EventFilters{});
}

TEST(NestedReaders, EmptyObjectsGiveAbsentValues) {
  auto h = deserialize<HarnessSettings>(parse("{}"));
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->enabled || h->enabled_for_chat || h->enabled_for_routines ||
               h->enabled_for_summaries);
  // Missing keys do not simply give empty or zero values: the backend is "claude_code" and the run
  // limit is 20.
  EXPECT_EQ(h->backend_id, "claude_code");
  EXPECT_EQ(h->model, "");
  EXPECT_EQ(h->max_runs_per_window, 20u);
  // Holds the reader's defaults equal to those of a default-built struct, so a default changed in
  // only one of the two places fails here.
  EXPECT_EQ(*h, HarnessSettings{});
  auto f = deserialize<EventFilters>(parse("{}"));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->external_guests_only || f->requires_conferencing_url || f->skip_declined);
  EXPECT_FALSE(f->title_matches);
}

TEST(NestedReaders, U32Bounds) {
  // The largest value that fits in 32 bits is accepted; one more, 4294967296, is refused in the
  // error table instead of wrapping to 0.
  auto max = deserialize<HarnessSettings>(parse(R"({"max_runs_per_window":4294967295})"));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->max_runs_per_window, 4294967295u);
  // A value built in code (signed storage) reads like a parsed one.
  Json built = {{"max_runs_per_window", 7}};
  EXPECT_EQ(deserialize<HarnessSettings>(built)->max_runs_per_window, 7u);
}

TEST(NestedWriters, EveryKeyWrittenWithNullForAbsent) {
  // The dumped text is compared whole, so it fixes the key names, their alphabetical order and the
  // absence of spaces. An absent models_endpoint is written as null, not left out.
  EXPECT_EQ(json::dump(serialize(PostProcessProvider{"a", "A", "b"})),
            R"({"allow_base_url_edit":false,"base_url":"b","id":"a","label":"A",)"
            R"("managed_by_vellumio":false,"models_endpoint":null,"requires_api_key":true,)"
            R"("show_in_curated_models":false,"supports_structured_output":false})");
  // An empty list is written as [] while absent text is null. The difference matters: the reader
  // accepts null for title_matches but refuses it for calendars.
  EXPECT_EQ(json::dump(serialize(EventFilters{})),
            R"({"calendars":[],"external_guests_only":false,"requires_conferencing_url":false,)"
            R"("skip_declined":false,"title_matches":null})");
  EXPECT_EQ(json::dump(serialize(HarnessSettings{})),
            R"({"backend_id":"claude_code","enabled":false,"enabled_for_chat":false,)"
            R"("enabled_for_routines":false,"enabled_for_summaries":false,)"
            R"("max_runs_per_window":20,"model":""})");
}

// Whole records are compared after writing and reading, so a field that the two sides name or
// convert differently shows up as a mismatch.
TEST(NestedWriters, RoundTrip) {
  ShortcutBinding b{"transcribe", "Transcribe", "Speak", "ctrl+space", "alt+space"};
  EXPECT_EQ(deserialize<ShortcutBinding>(serialize(b)), b);
  EventFilters f{true, false, "1:1", {"Work", "home"}, true};
  EXPECT_EQ(deserialize<EventFilters>(serialize(f)), f);
  HarnessSettings h{true, true, false, true, "codex", "gpt", 3};
  EXPECT_EQ(deserialize<HarnessSettings>(serialize(h)), h);
  MeetingSttProvider m{"x", "X", "https://x", true};
  EXPECT_EQ(deserialize<MeetingSttProvider>(serialize(m)), m);
}

// An enumerator is accepted as a plain string or as an object with one key whose value is null.
// The name is checked before that value, so {"Pop":1} reports the unknown variant, while {"pop":1}
// reports the integer. Names are case-sensitive, and an object with no key or two keys is refused
// before any name is looked at.
TEST(EnumReaders, Table) {
  struct Case {
    const char* text;
    const char* error;  // "ok" when it reads
  } sound[] = {
      {R"("pop")", "ok"},
      {R"({"pop":null})", "ok"},
      {R"("Pop")", "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`"},
      {R"({"Pop":null})", "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`"},
      {R"({"Pop":1})", "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`"},
      {R"({"pop":1})", "invalid type: integer `1`, expected unit"},
      {R"({"pop":[]})", "invalid type: sequence, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"pop":null,"custom":null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["pop"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : sound) EXPECT_EQ(read_error<SoundTheme>(c.text), c.error) << c.text;
  // The table shows only that the object form reads; this shows that it gives the right
  // enumerator.
  EXPECT_EQ(deserialize<SoundTheme>(parse(R"({"pop":null})")), SoundTheme::kPop);

  // The stored names have no underscore before the digit, so "min_2" is refused, and the message
  // lists all the accepted names.
  EXPECT_EQ(read_error<ModelUnloadTimeout>(R"("min_2")"),
            "unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, "
            "`min10`, `min15`, `hour1`, `sec5`");
  EXPECT_EQ(read_error<RecordingRetentionPeriod>(R"("days_3")"),
            "unknown variant `days_3`, expected one of `never`, `preserve_limit`, `days3`, "
            "`weeks2`, `months3`");
  // Two names read "`a` or `b`".
  EXPECT_EQ(read_error<KeyboardImplementation>(R"("Deskshell")"),
            "unknown variant `Deskshell`, expected `deskshell` or `key_listener`");
  EXPECT_EQ(read_error<ClipboardHandling>(R"("keep")"),
            "unknown variant `keep`, expected `dont_modify` or `copy_to_clipboard`");
}

// Every name of every enumeration reads back to its enumerator and is written as itself.
template <class E>
void expect_names_round_trip() {
  // Takes the names from the enumeration's own table, so a name added there is covered without a
  // change here.
  const auto& names = EnumInfo<E>::kNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Relies on the enumerators being numbered from 0 without gaps, in the same order as kNames.
    // An enumerator inserted in the middle needs its name at the same position, or every later
    // pair is off by one.
    E e = static_cast<E>(i);
    EXPECT_EQ(serialize(e), Json(std::string(names[i])));
    EXPECT_EQ(deserialize<E>(Json(std::string(names[i]))), e) << names[i];
  }
}

// Each enumeration has to be listed by hand; a new one is not covered until it gets a line here.
TEST(EnumReaders, EveryNameRoundTrips) {
  expect_names_round_trip<SoundTheme>();
  expect_names_round_trip<OverlayPosition>();
  expect_names_round_trip<LogLevel>();
  expect_names_round_trip<ModelUnloadTimeout>();
  expect_names_round_trip<RecordingRetentionPeriod>();
  expect_names_round_trip<PasteMethod>();
  expect_names_round_trip<ClipboardHandling>();
  expect_names_round_trip<AutoSubmitKey>();
  expect_names_round_trip<VideoQuality>();
  expect_names_round_trip<KeyboardImplementation>();
  expect_names_round_trip<TypingTool>();
  expect_names_round_trip<AutoRecordMode>();
  expect_names_round_trip<TelemetryMode>();
  // The round trips above compare the table with itself and would still pass after a renaming.
  // These literals fix the stored text of two names.
  EXPECT_EQ(wire_name(PasteMethod::kCtrlV), "ctrl_v");
  EXPECT_EQ(wire_name(TelemetryMode::kErrorsOnly), "errors_only");
}

// Log levels have their own reading rules: names in any ASCII letter case, or the integers 1
// (trace) to 5 (error), but not the object form other enumerations take. 0 and 6 are reported as
// out of range, while -1 and 4.0 count as the wrong type altogether.
TEST(LogLevelReader, AcceptedFormsAndErrors) {
  struct Case {
    const char* text;
    // Decides which way a row is checked: a level means the text must read as it, nullopt means it
    // must fail with the error below.
    std::optional<LogLevel> level;
    const char* error;
  } cases[] = {
      {R"("warn")", LogLevel::kWarn, ""},
      {R"("WARN")", LogLevel::kWarn, ""},
      {R"("Trace")", LogLevel::kTrace, ""},
      {"1", LogLevel::kTrace, ""},
      {"2", LogLevel::kDebug, ""},
      {"3", LogLevel::kInfo, ""},
      {"4", LogLevel::kWarn, ""},
      {"5", LogLevel::kError, ""},
      {"0", std::nullopt, "invalid value: integer `0`, expected 1-5"},
      {"6", std::nullopt, "invalid value: integer `6`, expected 1-5"},
      {R"("Verbose")", std::nullopt,
       "unknown variant `Verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      // Full Unicode lower-casing: the dotted capital I does not become a plain "i".
      {"\"\xC4\xB0NFO\"", std::nullopt,
       "unknown variant `\xC4\xB0NFO`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {R"({"warn":null})", std::nullopt,
       "invalid type: map, expected a string or integer representing log level"},
      {"-1", std::nullopt,
       "invalid type: integer `-1`, expected a string or integer representing log level"},
      {"4.0", std::nullopt,
       "invalid type: floating point `4.0`, expected a string or integer representing log level"},
      {"true", std::nullopt,
       "invalid type: boolean `true`, expected a string or integer representing log level"},
      {"null", std::nullopt,
       "invalid type: null, expected a string or integer representing log level"},
      {"[4]", std::nullopt,
       "invalid type: sequence, expected a string or integer representing log level"},
  };
  for (const auto& c : cases) {
    auto r = deserialize<LogLevel>(parse(c.text));
    if (c.level) {
      // An ASSERT ends the whole test at the first bad row, which is needed because the next line
      // dereferences the result.
      ASSERT_TRUE(r) << c.text << ": " << r.error().full_message();
      EXPECT_EQ(*r, *c.level) << c.text;
    } else {
      // Stops before error() is called on a result that holds a value.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full_message(), c.error) << c.text;
    }
  }
  // Writing has a single form, the lower-case name, so a level read from 4 or "WARN" is stored as
  // "warn".
  EXPECT_EQ(serialize(LogLevel::kWarn), Json("warn"));
}

}  // namespace
}  // namespace vellumio::settings
