/*
 * Checks how a routine is stored as Markdown with YAML frontmatter, how routines are loaded from a
 * vault, and which ones count as valid. routine_md_text writes the text and parse_routine_md reads
 * it; load_routine and load_routines go through files and add the path to the errors. Loading and
 * validating are separate steps, so a routine can load and still be refused by validate_routine.
 * Tables of inputs are held against exact results and messages, which makes the wording and the
 * order of the checks part of the contract.
 */
#include "routines/definition.h"

#include <gtest/gtest.h>

#include <functional>

#include "routines/error_chain.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using routines::testing::expect_chain;
using routines::testing::kChainedErrors;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Leaves the rest at its defaults, which yields a manual routine because the trigger kind defaults
// to manual. Instructions are supplied separately by the callers.
RoutineFrontmatter manual_routine(std::string id, std::string name) {
  RoutineFrontmatter fm;
  fm.id = std::move(id);
  fm.display_name = std::move(name);
  return fm;
}

// Every field away from its default.
Routine full_routine() {
  Routine r;
  RoutineFrontmatter& fm = r.frontmatter;
  fm.id = "prep-notes";
  // Left bare in YAML, the ` #` would start a comment and cut the name short, and the colon would
  // read as a key. The writer has to quote this value for it to come back whole.
  fm.display_name = "Prep: \"notes\" # 1";
  fm.enabled = false;
  fm.trigger.kind = TriggerKind::EventUpcoming;
  fm.trigger.lead_minutes = 15;
  fm.trigger.filters = {true, true, std::string("  Stand-up "), {"me@example.com", "yes"}, true};
  fm.trigger.quiet_hours = QuietHours{"20:00", "07:00"};
  // Zero is a set value and must not collapse into null, the written form of an unset gap.
  fm.trigger.min_gap_minutes = 0;
  fm.schedule = "0 9 * * 1-5";
  fm.timezone = "Europe/Berlin";
  // `null` and `123` are tool names here; written bare they would be read back as a null and a
  // number.
  fm.tools = {"search_meetings", "GMAIL_FETCH_EMAILS", "null", "123"};
  fm.sandbox = SandboxMode::Unrestricted;
  fm.trust = TrustMode::Autonomous;
  fm.autonomous_grants = {"GMAIL_SEND_EMAIL"};
  fm.model = "gpt-4o";
  fm.delivery = {false, std::string("Inbox/Routines"), false, false, true};
  fm.on_failure = FailurePolicy::StayQuiet;
  fm.shortcut = "alt+cmd+1";
  // Holds a line of three dashes and a line that looks like a YAML key. The first closing
  // delimiter must end the frontmatter, so both stay in the instructions.
  r.instructions = "Line one\n\n---\nline: two\n";
  return r;
}

TEST(RoutineFile, EveryFieldSurvivesWriteAndRead) {
  Routine agent = full_routine();
  Routine webhook = full_routine();
  // Links comes first although the reader's messages name it last, so a part list that got sorted
  // on the way would fail the comparison.
  webhook.frontmatter.action =
      WebhookAction{"https://hooks.example.com/in?x=1#y",
                    std::string("prep-notes"),
                    {PayloadPart::Links, PayloadPart::Summary, PayloadPart::ActionItems,
                     PayloadPart::Attendees, PayloadPart::Transcript, PayloadPart::Notes}};
  webhook.instructions = "";
  for (const Routine& r : {agent, webhook}) {
    auto text = routine_md_text(r.frontmatter, r.instructions);
    ASSERT_TRUE(text) << text.error().message();
    auto back = parse_routine_md(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    EXPECT_EQ(*back, r) << *text;
  }
}

TEST(RoutineFile, WrittenFormOfDefaults) {
  // Keys have a fixed order, and unset values are written as null or [] rather than left out. The
  // text stops right after the line feed of the closing delimiter, so `tail` says exactly what
  // follows it.
  const std::string golden_frontmatter = R"(---
id: daily-brief
display_name: Daily brief
enabled: true
trigger:
  kind: manual
  lead_minutes: null
  filters:
    external_guests_only: false
    requires_conferencing_url: false
    title_matches: null
    calendars: []
    skip_declined: false
  quiet_hours: null
  min_gap_minutes: null
action:
  kind: agent
schedule: null
timezone: UTC
tools: []
sandbox: sandboxed
trust: read_only
autonomous_grants: []
model: null
delivery:
  notify: true
  save_note_folder: null
  quiet_when_empty: true
  into_meeting: true
  meeting_doc: false
on_failure: retry_twice_then_tell
shortcut: null
---
)";
  RoutineFrontmatter fm = manual_routine("daily-brief", "Daily brief");
  // For ordinary instructions the writer puts one blank line after the delimiter; for empty ones
  // it adds nothing, so the file ends at the delimiter.
  struct Case {
    std::string instructions, tail;
  } cases[] = {
      {"Brief me.\n", "\nBrief me.\n"},
      {"", ""},
      // Instructions that already begin with a line feed get no second one (and lose it on
      // reading back).
      {"\nBrief me.", "\nBrief me."},
  };
  for (const auto& c : cases) {
    auto text = routine_md_text(fm, c.instructions);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, golden_frontmatter + c.tail) << c.instructions;
  }
}

TEST(RoutineFile, ReadingRulesAndMessages) {
  const std::string base =
      "---\nid: weekly\ndisplay_name: Weekly review\ntrigger:\n  kind: manual\n---\n\nSummarise.\n";
  // The blank line after the closing delimiter is not part of the instructions; the final line
  // feed is.
  Routine plain{manual_routine("weekly", "Weekly review"), "Summarise.\n"};
  auto with = [&](std::function<void(Routine&)> change) {
    Routine r = plain;
    change(r);
    return r;
  };
  // The CRLF twin must equal `plain`, so line endings inside the instructions come back as plain
  // line feeds too.
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::string head = "---\nid: weekly\ndisplay_name: Weekly review\n";
  const std::string manual = "trigger:\n  kind: manual\n";

  // An empty value and an explicit null differ: `delivery:` loads with its defaults, while
  // `delivery: null` and `delivery: ~` fail. An empty `trigger:` fails too, since `kind` must be
  // given. The closing delimiter has to be exact; with one trailing space it is not found.
  struct Case {
    std::string what;
    std::string text;
    std::optional<Routine> routine;
    std::string inner;  // innermost message when the file does not load
  } cases[] = {
      {"LF", base, plain, ""},
      {"CRLF twin", crlf(base), plain, ""},
      {"leading U+FEFF", "\xEF\xBB\xBF\xEF\xBB\xBF" + base, plain, ""},
      {"closing line with a trailing space", "---\nid: weekly\n--- \nbody\n", std::nullopt,
       "missing closing --- frontmatter delimiter"},
      {"empty block", "---\n---\n", std::nullopt, "missing closing --- frontmatter delimiter"},
      {"no frontmatter", "id: weekly\n", std::nullopt, "missing leading --- frontmatter delimiter"},
      {"missing trigger", head + "---\n", std::nullopt,
       "missing field `trigger` at line 1 column 1"},
      {"trigger without a value", head + "trigger:\n---\n", std::nullopt,
       "trigger: missing field `kind` at line 3 column 9"},
      {"action as a plain string", head + manual + "action: agent\n---\n", std::nullopt,
       "action: invalid type: string \"agent\", expected internally tagged enum Action at line 5 "
       "column 9"},
      {"webhook without url", head + manual + "action:\n  kind: webhook\n---\n", std::nullopt,
       "action: missing field `url` at line 6 column 3"},
      {"misspelt payload part",
       head + manual +
           "action:\n  kind: webhook\n  url: https://x.example\n  include: [summaries]\n---\n",
       std::nullopt,
       "action.include[0]: unknown variant `summaries`, expected one of `summary`, "
       "`action_items`, `attendees`, `transcript`, `notes`, `links` at line 8 column 13"},
      {"delivery with no value", head + manual + "delivery:\n---\n",
       with([](Routine& r) { r.instructions = ""; }), ""},
      {"delivery: null", head + manual + "delivery: null\n---\n", std::nullopt,
       "delivery: invalid type: unit value, expected struct Delivery at line 5 column 11"},
      {"delivery: ~", head + manual + "delivery: ~\n---\n", std::nullopt,
       "delivery: invalid type: unit value, expected struct Delivery at line 5 column 11"},
      {"only notify in delivery", head + manual + "delivery:\n  notify: false\n---\n",
       with([](Routine& r) {
         r.frontmatter.delivery.notify = false;
         r.instructions = "";
       }),
       ""},
      {"duplicate key", head + "display_name: Again\n" + manual + "---\n", std::nullopt,
       "duplicate field `display_name` at line 3 column 1"},
      {"unknown keys at every level",
       head + "colour: blue\ntrigger:\n  kind: manual\n  extra: 1\n  filters:\n    bogus: [1]\n"
              "action:\n  kind: agent\n  url: http://anywhere.example\ndelivery:\n  x: y\n"
              "timezone: Mars/Olympus\n---\nBody",
       with([](Routine& r) {
         // Unknown keys are ignored at each level, even a `url` under an agent action, and the
         // time zone is kept as written although no such zone exists.
         r.frontmatter.timezone = "Mars/Olympus";
         r.instructions = "Body";
       }),
       ""},
      {"lead minutes past 32 bits",
       head + "trigger:\n  kind: manual\n  lead_minutes: 4294967296\n---\n", std::nullopt,
       "trigger.lead_minutes: invalid type: integer `4294967296`, expected u32 at line 5 column "
       "17"},
      {"unknown trigger kind", head + "trigger:\n  kind: sometimes\n---\n", std::nullopt,
       "trigger.kind: unknown variant `sometimes`, expected one of `schedule`, `event_upcoming`, "
       "`meeting_started`, `meeting_ended`, `manual` at line 4 column 9"},
  };

  TempDir vault;
  fs::path file = routine_md_path(vault.path(), "weekly");
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto got = load_routine(vault.path(), "weekly");
    if (c.routine) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message();
      EXPECT_EQ(*got, *c.routine) << c.what;
      // The parser alone must agree with the load, so dropping U+FEFF and turning CRLF into LF
      // cannot be left to the file reading.
      auto parsed = parse_routine_md(c.text);
      ASSERT_TRUE(parsed) << c.what;
      EXPECT_EQ(*parsed, *c.routine) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      expect_chain(got.error(), "parsing routine " + file.string(), c.inner, c.what);
    }
  }
}

// A file that cannot be opened and one whose bytes are not UTF-8 both fail before parsing begins.
// The `reading routine` label tells them from the `parsing routine` errors of a file whose text
// was readable.
TEST(RoutineFile, ReadFailuresComeUnderReadingRoutine) {
  TempDir vault;
  fs::path missing = routine_md_path(vault.path(), "gone");
  auto got = load_routine(vault.path(), "gone");
  ASSERT_FALSE(got);
  expect_chain(got.error(), "reading routine " + missing.string(), "No such file or directory",
               "missing file");

  fs::path bad = routine_md_path(vault.path(), "latin1");
  fs::create_directories(bad.parent_path());
  // In UTF-8 the byte E9 opens a three-byte sequence, which the line feed after it cannot
  // continue.
  write_file(bad, "---\nid: caf\xE9\n---\n");
  got = load_routine(vault.path(), "latin1");
  ASSERT_FALSE(got);
  expect_chain(got.error(), "reading routine " + bad.string(), "stream did not contain valid UTF-8",
               "not UTF-8");
}

// The name goes in unquoted, so pass plain words. There are no instructions, which
// validate_routine refuses for an agent but loading accepts.
std::string routine_text(const std::string& id, const std::string& name) {
  return "---\nid: " + id + "\ndisplay_name: " + name + "\ntrigger:\n  kind: manual\n---\n";
}

// Names are compared as bytes, so capitals come before small letters and `Zeta` (first byte 5A)
// lands ahead of `alpha` (61). `Same` precedes `Samer` because a prefix sorts first. A broken
// routine costs a warning, not the whole list.
TEST(LoadRoutines, SortsByNameBytesAndSkipsTheBroken) {
  TempDir vault;
  fs::path dir = vault / ".routines";
  for (auto [id, name] : {std::pair{"z", "Zeta"},
                          {"a", "alpha"},
                          {"s1", "Same"},
                          {"s2", "Same"},
                          {"longer", "Samer"}}) {
    write_file(dir / id / "routine.md", routine_text(id, name));
  }
  write_file(dir / "broken" / "routine.md", "---\nid: broken\ndisplay_name: Broken\n---\n");
  write_file(dir / "stray.md", routine_text("stray", "Stray"));  // not a folder: skipped silently
  fs::create_directories(dir / "caf\xE9");                       // not UTF-8: skipped silently

  // Equal names keep the order in which the folder lists them.
  std::vector<std::string> same_order;
  // Directory order is unspecified, so the expected order of s1 and s2 is read from the folder
  // itself. load_routines has to keep it, which calls for a stable sort.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n == "s1" || n == "s2") same_order.push_back(n);
  }

  log::CaptureSink sink;
  std::vector<Routine> routines = load_routines(vault.path());
  std::vector<std::string> ids;
  for (const auto& r : routines) ids.push_back(r.frontmatter.id);
  EXPECT_EQ(ids, (std::vector<std::string>{same_order[0], same_order[1], "longer", "z", "a"}));

  std::vector<std::string> warnings;
  for (const auto& line : sink.lines()) {
    if (line.level == log::Level::warn) warnings.push_back(line.text);
  }
  // Exactly one warning also proves that the stray file and the folder with the non-UTF-8 name
  // were passed over silently. ASSERT stops the test here because warnings[0] is read next.
  ASSERT_EQ(warnings.size(), 1u);
  const std::string expected = "[routines] skipping unreadable routine broken: parsing routine " +
                               routine_md_path(vault.path(), "broken").string();
  EXPECT_TRUE(warnings[0].find(expected) != std::string::npos) << warnings[0];
  if constexpr (kChainedErrors<>) {
    // Only the outermost message reaches the log line.
    EXPECT_TRUE(warnings[0].ends_with(routine_md_path(vault.path(), "broken").string()))
        << warnings[0];
  }

  EXPECT_TRUE(load_routines(vault / "nowhere").empty());
}

TEST(LoadRoutines, LinksLeadingOutsideTheVaultAreSkipped) {
  TempDir outside;
  write_file(outside / "evil" / "routine.md", routine_text("evil", "Evil"));
  TempDir vault;
  fs::path dir = vault / ".routines";
  write_file(vault / "elsewhere" / "routine.md", routine_text("inside", "Inside"));
  fs::create_directories(dir);
  fs::create_directory_symlink(outside / "evil", dir / "evil");
  fs::create_directory_symlink(vault / "elsewhere", dir / "inside");
  fs::create_directories(dir / "filelink");
  fs::create_symlink(outside / "evil" / "routine.md", dir / "filelink" / "routine.md");

  log::CaptureSink sink;
  std::vector<Routine> routines = load_routines(vault.path());
  ASSERT_EQ(routines.size(), 1u);
  EXPECT_EQ(routines[0].frontmatter.id, "inside");
  EXPECT_EQ(sink.count("[routines] skipping unreadable routine evil: reading routine"), 1u);
  // The name logged is that of the folder entry; the file linked here has the id `evil`.
  EXPECT_EQ(sink.count("[routines] skipping unreadable routine filelink: reading routine"), 1u);
}

// validate_routine reports the first rule broken, so the order of its checks is visible to
// callers. Cases that break several rules at once fix that order.
TEST(ValidateRoutine, RulesInOrder) {
  auto agent = [] {
    RoutineFrontmatter fm = manual_routine("r", "Routine");
    return fm;
  };
  auto webhook = [&] {
    RoutineFrontmatter fm = agent();
    fm.action = WebhookAction{"https://hooks.example.com/x", std::nullopt, {}};
    return fm;
  };
  struct Case {
    std::string what;
    RoutineFrontmatter fm;
    std::string instructions;
    std::string error;  // empty: valid
  };
  std::vector<Case> cases;
  auto add = [&](std::string what, RoutineFrontmatter fm, std::string instructions,
                 std::string error) {
    cases.push_back({std::move(what), std::move(fm), std::move(instructions), std::move(error)});
  };
  auto changed = [](RoutineFrontmatter fm, auto change) {
    change(fm);
    return fm;
  };

  add("valid agent", agent(), "Do it", "");
  add("blank id first",
      changed(agent(),
              [](auto& f) {
                // Name and instructions are blank as well, yet the id is what gets reported.
                f.id = " \t";
                f.display_name = "";
              }),
      "", "routine id is empty");
  // U+3000 is the ideographic space; a blank check limited to ASCII would accept this name.
  add("blank name", changed(agent(), [](auto& f) { f.display_name = "\u3000"; }), "Do it",
      "routine needs a name");
  add("webhook url",
      changed(webhook(),
              [](auto& f) { std::get<WebhookAction>(f.action).url = "http://example.com/in"; }),
      "", "destination must use https (http is allowed only on localhost)");
  add("webhook tools", changed(webhook(), [](auto& f) { f.tools = {"search"}; }), "",
      "a webhook routine has no tools to call");
  add("webhook model", changed(webhook(), [](auto& f) { f.model = "m"; }), "",
      "a webhook routine runs no model");
  const std::string sandbox_trust =
      "sandbox and trust describe an agent run; a webhook routine must leave them at their "
      "defaults";
  add("webhook trust", changed(webhook(), [](auto& f) { f.trust = TrustMode::Approval; }), "",
      sandbox_trust);
  add("webhook sandbox", changed(webhook(), [](auto& f) { f.sandbox = SandboxMode::Unrestricted; }),
      "", sandbox_trust);
  add("webhook grants", changed(webhook(), [](auto& f) { f.autonomous_grants = {"X"}; }), "",
      "a webhook routine cannot hold autonomy grants");
  add("webhook without instructions", webhook(), " \n", "");
  add("agent without instructions", agent(), " \n\t", "routine needs instructions");
  // The schedule is missing too. Once instructions are given, as in the next case, that rule gets
  // its turn.
  add("instructions before schedule",
      changed(agent(), [](auto& f) { f.trigger.kind = TriggerKind::Schedule; }), "",
      "routine needs instructions");
  add("schedule missing", changed(agent(), [](auto& f) { f.trigger.kind = TriggerKind::Schedule; }),
      "Do it", "a scheduled routine needs a schedule");
  add("schedule unreadable",
      changed(agent(),
              [](auto& f) {
                f.trigger.kind = TriggerKind::Schedule;
                f.schedule = "every 30";
              }),
      "Do it",
      "unrecognised schedule `every 30` \u2014 expected 5-field cron, an @macro, `every 30m`, or "
      "an RFC3339 instant");
  add("schedule fine",
      changed(agent(),
              [](auto& f) {
                f.trigger.kind = TriggerKind::Schedule;
                f.schedule = "0 9 * * 1-5";
              }),
      "Do it", "");
  // Both ends of the range are allowed: 1 and 1440 minutes pass, 0 and 1441 do not. A missing
  // value has a message of its own and is not treated as 0.
  for (auto [lead, error] : {std::pair<std::optional<uint32_t>, std::string>{
                                 std::nullopt, "an event routine needs a lead time"},
                             {0, "lead time must be between 1 minute and 24 hours (got 0)"},
                             {1441, "lead time must be between 1 minute and 24 hours (got 1441)"},
                             {1440, ""},
                             {1, ""}}) {
    add("lead " + (lead ? std::to_string(*lead) : "null"),
        changed(agent(),
                [lead](auto& f) {
                  f.trigger.kind = TriggerKind::EventUpcoming;
                  f.trigger.lead_minutes = lead;
                }),
        "Do it", error);
  }
  add("lead on a manual routine", changed(agent(), [](auto& f) { f.trigger.lead_minutes = 0; }),
      "Do it", "");
  add("quiet start",
      changed(agent(),
              [](auto& f) {
                // Both ends are unreadable, and the start is the one named.
                f.trigger.quiet_hours = QuietHours{"25:00", "x"};
              }),
      "Do it", R"(quiet hours must be HH:MM (got "25:00"))");
  add("quiet end as written",
      changed(agent(),
              [](auto& f) {
                // The message keeps the leading space. parse_hhmm tolerates spaces, so it is the
                // `x` that makes this fail.
                f.trigger.quiet_hours = QuietHours{"20:00", " 7:5x"};
              }),
      "Do it", R"(quiet hours must be HH:MM (got " 7:5x"))");
  add("quiet end escaped",
      changed(agent(),
              [](auto& f) {
                // Quote, backslash, line feed and control character must appear escaped, which
                // keeps the message on one line. The raw string on the expected side holds those
                // escapes literally.
                f.trigger.quiet_hours = QuietHours{"20:00", "7\"\\\n\x1b"};
              }),
      "Do it", R"(quiet hours must be HH:MM (got "7\"\\\n\u{1b}"))");
  add("shortcut off manual",
      changed(agent(),
              [](auto& f) {
                f.trigger.kind = TriggerKind::MeetingEnded;
                f.shortcut = "alt+1";
              }),
      "Do it", "a shortcut is only meaningful on a manual routine");
  add("blank shortcut off manual",
      changed(agent(),
              [](auto& f) {
                f.trigger.kind = TriggerKind::MeetingEnded;
                // A blank shortcut counts as none, so the rule about manual routines does not
                // apply.
                f.shortcut = " ";
              }),
      "Do it", "");
  add("autonomous without grants",
      changed(agent(), [](auto& f) { f.trust = TrustMode::Autonomous; }), "Do it",
      "autonomous trust requires naming which tools the grant covers");
  add("grants without autonomy",
      changed(agent(),
              [](auto& f) {
                f.trust = TrustMode::Approval;
                f.autonomous_grants = {"GMAIL_SEND_EMAIL"};
              }),
      "Do it", "autonomous_grants is only valid when trust is autonomous");

  for (const auto& c : cases) {
    Status s = validate_routine(c.fm, c.instructions);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.what << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().message(), c.error) << c.what;
    }
  }
}

// Plain http is accepted just for the local machine: localhost, names under it, 127.x addresses
// and ::1 in either spelling. The whole host has to match, so `127.0.0.1.example.com` is refused
// although it begins like a local address, and so is the private address 10.0.0.1.
TEST(ValidateWebhookUrl, DestinationRule) {
  const std::string https_only = "destination must use https (http is allowed only on localhost)";
  struct Case {
    const char* url;
    std::string error;  // empty: accepted
  } cases[] = {
      {"https://hooks.example.com/in", ""},
      {"  HTTPS://hooks.example.com  ", ""},
      {"http://localhost/hook", ""},
      {"http://LOCALHOST:8080/hook", ""},
      {"http://127.0.0.1:9000/", ""},
      {"http://127.200.3.4/", ""},
      {"http://[::1]:8080/", ""},
      {"http://[0:0:0:0:0:0:0:1]/", ""},
      {"http://api.localhost/", ""},
      {"http://example.com/", https_only},
      {"http://10.0.0.1/", https_only},
      {"http://127.0.0.1.example.com/", https_only},
      {"http://localhost.example.com/", https_only},
      {"http://[::2]/", https_only},
      {"ftp://files.example.com/x", "destination must be an http(s) URL, got ftp"},
      {"gopher://h/", "destination must be an http(s) URL, got gopher"},
      {"file:///tmp/x", "destination has no host"},
      {"hooks", "destination is not a URL: Bad scheme"},
      {"https://", "destination is not a URL: No host part in the URL"},
  };
  for (const auto& c : cases) {
    Status s = validate_webhook_url(c.url);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.url << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.url;
      EXPECT_EQ(s.error().message(), c.error) << c.url;
    }
  }
}

// The result is hours times 60 plus minutes: `7:05` gives 7 * 60 + 5 = 425, and `07:5` means the
// same. Spaces around either part and a single plus sign are tolerated. 4294967296 is 2 to the
// power 32 and would wrap to 0 in 32 bits, so without an overflow check it would pass as midnight.
TEST(ParseHhmm, TimesOfDay) {
  struct Case {
    const char* text;
    std::optional<unsigned> minutes;
  } cases[] = {
      {"7:05", 425},         {"07:5", 425}, {" 07 : 05 ", 425}, {"+7:00", 420}, {"0:00", 0},
      {"23:59", 1439},       {"24:00", {}}, {"12:60", {}},      {"1200", {}},   {"12:00:00", {}},
      {"-1:00", {}},         {"", {}},      {":30", {}},        {"7:", {}},     {"++7:00", {}},
      {"4294967296:00", {}}, {"7h:00", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hhmm(c.text), c.minutes) << c.text;
}

// The start belongs to the window and the end does not. 20:00 to 07:00 is 1200 to 420 in minutes;
// as the start is larger, a time is inside when it is at least 1200 or below 420, so 06:59 (419)
// is in and 07:00 (420) is out. Equal ends make an empty window, not a full day, and a window with
// an unreadable end contains nothing.
TEST(QuietHours, ContainmentAcrossMidnightAndWithEqualEnds) {
  struct Case {
    QuietHours window;
    const char* at;
    bool inside;
  } cases[] = {
      {{"20:00", "07:00"}, "23:30", true},  {{"20:00", "07:00"}, "06:59", true},
      {{"20:00", "07:00"}, "20:00", true},  {{"20:00", "07:00"}, "07:00", false},
      {{"20:00", "07:00"}, "19:59", false}, {{"09:00", "17:00"}, "09:00", true},
      {{"09:00", "17:00"}, "17:00", false}, {{"09:00", "17:00"}, "08:59", false},
      {{"08:00", "08:00"}, "08:00", false}, {{"08:00", "08:00"}, "20:00", false},
      {{"late", "07:00"}, "03:00", false},
  };
  for (const auto& c : cases) {
    // `at` must be a readable time, because the parsed value is dereferenced here.
    EXPECT_EQ(quiet_hours_contain(c.window, *parse_hhmm(c.at)), c.inside)
        << c.window.start << "-" << c.window.end << " at " << c.at;
  }
}

}  // namespace
}  // namespace vellumio::routines
