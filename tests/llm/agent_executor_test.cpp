// The agent's tool executor over a temporary vault in the current user's scope: the note,
// folder and command tools for real, the calendar and the connectors through the program's
// clients against a loopback stand-in of the cloud (or a fake calendar port where only the
// asked window matters), the shared vault tools on the application's pool, and the tools whose
// bodies live elsewhere through fake bodies or none.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "app/dispatch_fixture.h"
#include "auth/service.h"
#include "connectors/service.h"
#include "connectors/tool_cache.h"
#include "llm/agent/executor/executor.h"
#include "llm/agent/executor/renderings.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "routines/section_write.h"
#include "settings/scoped_env.h"
#include "settings/store.h"
#include "support/fake_auth.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/time.h"
#include "vault/action_items.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/paths.h"

namespace vellumio::llm::agent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// The length is passed because the bytes contain zeros. Built from the pointer alone, the string
// would end at the first zero, after seven characters.
const std::string kGif1x1(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    35);

// Every file below `dir` with its content, for "nothing was written" checks.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A folder that does not exist gives an empty map, so a snapshot can be taken before anything
  // has created the tree.
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  // The walk does not descend through directory links. Files behind a link are covered only if
  // their real place is below `dir` as well, so tests that plant a link take the snapshot from the
  // temporary root.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    // Folders get an entry of their own, so that creating an empty one also counts as a change.
    out[rel] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  return out;
}

class AgentExecutorTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the address of store_ already names a finished
  // object. The empty "folders" tree is created here because several tests expect to work in a
  // vault that has nothing else in it.
  AgentExecutorTest() {
    portable::set_portable_data_dir(tmp_.path() / "data");
    settings::use_settings_store(&store_);
    fs::create_directories(vault() / "folders");
  }
  ~AgentExecutorTest() override {
    // The pool goes down first, since its tasks may still use the store and the data directory
    // withdrawn below. Some tests have shut it down already, so a second shutdown has to be
    // harmless.
    fx_.app.pool().shutdown();
    settings::use_settings_store(nullptr);
    portable::set_portable_data_dir(std::nullopt);
  }

  // This must be the path the program works out for itself: the memory body receives the App but
  // no vault path, and its test looks for the file below vault().
  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }
  fs::path vault() const { return scope() / "vault"; }
  fs::path cache() const { return scope() / "cache"; }
  AgentToolContext context() { return {fx_.app, vault(), cache()}; }

  // Calls a tool as the "assistant" actor; tests that need another actor call execute_agent_tool
  // themselves. The bodies are read at the time of the call, so a test can replace one between two
  // runs. Without an image list, a tool's images have nowhere to go and the text alone is
  // returned.
  AgentToolOutcome run(std::string_view name, const Json& args,
                       std::shared_ptr<AgentImageList> images = nullptr) {
    return execute_agent_tool(bodies_, context(), name, args, "assistant", images);
  }

  // A signed-in account and the connectors service, both talking to the stand-in.
  void sign_in() {
    // The service asks for its address through a callback, which captures the fixture. That is
    // sound because cloud_ is declared before fx_ and therefore outlives the application holding
    // the service.
    fx_.app.manage(std::make_shared<connectors::ConnectorsService>(
        *connectors::build_connector_client(), [this] { return cloud_.url(); }));
    // The cast makes manage() receive an auth::Account, the interface, instead of a pointer of the
    // fake's own type.
    fx_.app.manage(std::static_pointer_cast<auth::Account>(
        std::make_shared<vellumio::testing::FakeAuth>(std::string("tok-1"))));
  }

  // A fresh cache entry for `toolkit`, so that listing it asks nobody.
  void cache_tools(const std::string& toolkit, std::vector<connectors::ConnectorToolSchema> tools) {
    // Loads the present file first and writes it back with one entry replaced, so a test can cache
    // several toolkits one after the other without losing the earlier ones.
    connectors::ToolCacheFile file = connectors::load_tool_cache(cache());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The entry is stamped with the current time in whole seconds, which is what makes it count as
    // fresh.
    file.toolkits[toolkit] = {static_cast<uint64_t>(now), std::move(tools)};
    write_file(cache() / connectors::kToolCacheFile, connectors::serialize_tool_cache(file));
  }

  vellumio::testing::TempDir tmp_;
  HttpStandIn cloud_;
  app::testing::AppFixture fx_;
  // Starts with the program's own bodies. Tests overwrite single members to watch the arguments,
  // or assign an empty set to see what happens without any.
  AgentToolBodies bodies_ = program_agent_tool_bodies();

 private:
  // Has to stay above store_, which takes this pointer when it is built; members are initialised
  // in the order of their declaration.
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
};

// --- the calendar --------------------------------------------------------------------------

// The window asked of the calendar, read from the "hours" argument.
TEST_F(AgentExecutorTest, UpcomingMeetingsClampsTheWindow) {
  std::vector<uint32_t> asked;
  // The fake records the minutes and returns no events, so one call shows both the window that was
  // asked for and the hours named in the answer.
  bodies_.upcoming_events =
      [&](app::App&,
          uint32_t minutes) -> std::expected<std::vector<calendar::CalendarEvent>, std::string> {
    asked.push_back(minutes);
    return std::vector<calendar::CalendarEvent>{};
  };
  struct Case {
    Json args;
    uint32_t minutes;
    std::string text;
  };
  // A whole number that is not negative counts, as a number or as text, with blanks around it and
  // a plus sign allowed. It is then held between 1 and 720 hours: 0 becomes 1 hour or 60 minutes,
  // and 10000 becomes 720 hours or 43200 minutes. Anything else gives the default of 48 hours. The
  // text of twenty nines does not fit 64 bits, so it falls to the default instead of the upper
  // limit.
  const std::vector<Case> cases = {
      {{{"hours", 0}}, 60, "No calendar events in the next 1 hours."},
      {{{"hours", "24"}}, 24 * 60, "No calendar events in the next 24 hours."},
      {{{"hours", 3.5}}, 48 * 60, "No calendar events in the next 48 hours."},
      {{{"hours", 1000}}, 720 * 60, "No calendar events in the next 720 hours."},
      {{{"hours", 10000}}, 720 * 60, "No calendar events in the next 720 hours."},
      {{{"hours", "10000"}}, 720 * 60, "No calendar events in the next 720 hours."},
      {{{"hours", " +24 "}}, 24 * 60, "No calendar events in the next 24 hours."},
      {{{"hours", 720}}, 720 * 60, "No calendar events in the next 720 hours."},
      {Json::object(), 48 * 60, "No calendar events in the next 48 hours."},
      {{{"hours", "abc"}}, 48 * 60, "No calendar events in the next 48 hours."},
      {{{"hours", -5}}, 48 * 60, "No calendar events in the next 48 hours."},
      {{{"hours", 2.5}}, 48 * 60, "No calendar events in the next 48 hours."},
      {{{"hours", "-3"}}, 48 * 60, "No calendar events in the next 48 hours."},
      {{{"hours", true}}, 48 * 60, "No calendar events in the next 48 hours."},
      {{{"hours", "99999999999999999999"}}, 48 * 60, "No calendar events in the next 48 hours."},
      {Json::array(), 48 * 60, "No calendar events in the next 48 hours."},
  };
  for (const auto& c : cases) {
    // Emptied before each run, so the comparison with a list of one also proves that the calendar
    // was asked exactly once.
    asked.clear();
    EXPECT_EQ(run("upcoming_meetings", c.args), (AgentToolOutcome{true, c.text})) << c.args;
    EXPECT_EQ(asked, std::vector<uint32_t>{c.minutes}) << c.args;
  }

  // An error from the body becomes a failed outcome: its text is kept whole and prefixed with the
  // tool's name.
  bodies_.upcoming_events =
      [](app::App&, uint32_t) -> std::expected<std::vector<calendar::CalendarEvent>, std::string> {
    return std::unexpected("upcoming-events 500 Internal Server Error: boom");
  };
  EXPECT_EQ(run("upcoming_meetings", Json::object()),
            (AgentToolOutcome{false,
                              "upcoming_meetings failed: upcoming-events 500 Internal Server "
                              "Error: boom"}));
}

// The program's calendar client against the stand-in: the window goes out in minutes and the
// events come back as the rendered list.
TEST_F(AgentExecutorTest, UpcomingMeetingsAsksTheCloudCalendar) {
  settings::testing::ScopedEnv api{"VELLUMIO_API_URL", cloud_.url("/")};
  // The calendar call takes its token from this session, not from the fake account that sign_in()
  // installs. The bearer header checked at the end shows that "tok-1" was sent.
  fx_.app.manage(std::make_shared<auth::AuthService>(
      nullptr, nullptr,
      auth::AuthSession{"tok-1", std::nullopt, std::nullopt, auth::UserInfo{"u1"}}, nullptr));
  cloud_.push(ScriptedResponse::json(200, R"({"events":[]})"));
  EXPECT_EQ(run("upcoming_meetings", {{"hours", 0}}),
            (AgentToolOutcome{true, "No calendar events in the next 1 hours."}));
  cloud_.push(ScriptedResponse::json(
      200, R"({"events":[{"id":"e1","integration_id":"i1","provider_event_id":"p1",)"
           R"("source":"google","starts_at":"2027-01-15T08:00:00Z",)"
           R"("ends_at":"2027-01-15T09:00:00Z","attendees":[],"is_all_day":false}]})"));
  // The scripted event has neither a title nor a join link. The rendered list still names both,
  // the title as "(untitled)" and the link as null, so the model sees the same keys for each
  // event.
  AgentToolOutcome listed = run("upcoming_meetings", {{"hours", "2"}});
  ASSERT_TRUE(listed.ok) << listed.text;
  Json events = Json::parse(listed.text);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "(untitled)");
  EXPECT_EQ(events[0]["join_url"], nullptr);
  EXPECT_EQ(listed.text, vellumio::json::dump(events));  // compact, keys in byte order

  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query(), "window_minutes=60");
  EXPECT_EQ(requests[1].query(), "window_minutes=120");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
}

// --- open commitments ----------------------------------------------------------------------

vault::ActionItem action_item(std::string id, std::string created_at,
                              std::optional<std::string> assignee = std::nullopt,
                              vault::ActionStatus status = vault::ActionStatus::Open) {
  vault::ActionItem item;
  item.id = std::move(id);
  item.text = "Do " + item.id;
  item.created_at = std::move(created_at);
  item.assignee = std::move(assignee);
  item.status = status;
  return item;
}

// Three meetings: two of one name in different folders, each with its row in the meetings
// index, and one without a row; beside them a folder whose file is broken.
TEST_F(AgentExecutorTest, OpenCommitmentsListsOpenItemsWithTheirMeetings) {
  // An ASSERT inside the lambda leaves the lambda alone: a failed write is reported, but the test
  // carries on after it.
  auto items = [&](const std::string& rel, std::vector<vault::ActionItem> list) {
    vault::ActionItemsFile file;
    file.items = std::move(list);
    ASSERT_TRUE(vault::write_action_items(vault() / "folders" / rel, file));
  };
  const std::string day = "2025-03-05T10:00:00+00:00";
  // Of the four items of this meeting two are open. The name on a4 has odd spacing and a trailing
  // mark, so that the person filter below has to match it by its reduced form.
  auto a1 = action_item("a1", day, "Alice Smith");
  a1.due = "Friday";
  items("Work/standup", {a1, action_item("a2", day, "Alice Smith", vault::ActionStatus::Done),
                         action_item("a3", day, std::nullopt, vault::ActionStatus::Cancelled),
                         action_item("a4", day, " Alice  Smith! ")});
  items("Home/standup", {action_item("h1", "2025-03-06T10:00:00+00:00")});
  items("loose", {action_item("l1", "someday", "Bob")});
  // This file cannot be parsed. The listing is expected to pass over it and still succeed with the
  // items of the other meetings.
  write_file(vault() / "folders/broken/action-items.yml", "items: [oops");

  vault::cache::MeetingsIndex index;
  index.vault_root = vault();
  // "loose" gets no row on purpose. Without one, its folder name serves as the meeting's title and
  // its date is null, while the other two take title and date from their rows.
  for (const auto& [id, rel, title, date] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"s-home", "Home/standup", "Home standup", "2025-03-06T09:00:00Z"},
           {"s-work", "Work/standup", "Work standup", "2025-03-05T09:00:00Z"}}) {
    vault::cache::MeetingSummary row;
    row.id = id;
    row.path = vault() / "folders" / rel;
    row.title = title;
    row.started_at = date;
    row.ended_at = date;
    index.meetings.push_back(std::move(row));
  }
  ASSERT_TRUE(vault::cache::write_meetings_index(cache(), index));

  // Newest first by the stored text ("someday" sorts above every date); equal times keep the
  // order of their file.
  // Two meetings named "standup": each is named by its folder id, which complete_action_item
  // takes.
  const Json listed = Json::parse(R"([
    {"due_date":null,"item_id":"l1","meeting":"loose","meeting_date":null,"meeting_id":"loose",
     "owner":"Bob","status":"open","text":"Do l1","type":"action_item"},
    {"due_date":null,"item_id":"h1","meeting":"Home standup","meeting_date":"2025-03-06T09:00:00Z",
     "meeting_id":"Home/standup","owner":null,"status":"open","text":"Do h1","type":"action_item"},
    {"due_date":"Friday","item_id":"a1","meeting":"Work standup",
     "meeting_date":"2025-03-05T09:00:00Z","meeting_id":"Work/standup","owner":"Alice Smith",
     "status":"open","text":"Do a1","type":"action_item"},
    {"due_date":null,"item_id":"a4","meeting":"Work standup",
     "meeting_date":"2025-03-05T09:00:00Z","meeting_id":"Work/standup","owner":" Alice  Smith! ",
     "status":"open","text":"Do a4","type":"action_item"}])");
  AgentToolOutcome all = run("open_commitments", Json::object());
  ASSERT_TRUE(all.ok) << all.text;
  EXPECT_EQ(all.text, vellumio::json::dump(listed));

  const std::vector<std::string> everything = {"l1", "h1", "a1", "a4"};
  struct Case {
    Json args;
    std::vector<std::string> items;  // none: "No open commitments found."
  };
  // Numbers given as text are ignored here, unlike the hours of upcoming_meetings, so a limit of
  // "2" returns everything. The extreme ages must not overflow the date arithmetic and simply drop
  // nothing. An item whose date cannot be read is never too old, hence "l1" for seven days. The
  // person is trimmed and then compared with the reduced form of the owner: "alice-smith" finds
  // "Alice Smith", but "Alice Smith" itself finds nothing.
  const std::vector<Case> cases = {
      // Numbers as a parser gives them: non-negative integers are unsigned.
      {{{"limit", 0u}}, {}},
      {{{"limit", 2u}}, {"l1", "h1"}},
      {{{"limit", "2"}}, everything},
      {{{"max_age_days", "7"}}, everything},
      {{{"max_age_days", 7}}, {"l1"}},  // the dated items are far older than a week
      {{{"max_age_days", INT64_MAX}}, everything},
      {{{"max_age_days", INT64_MIN}}, everything},
      {{{"person", "alice-smith"}}, {"a1", "a4"}},
      {{{"person", " alice-smith "}}, {"a1", "a4"}},
      {{{"person", "Alice Smith"}}, {}},
      {{{"person", "   "}}, everything},
      {{{"person", "bob"}, {"limit", 5u}}, {"l1"}},
  };
  for (const Case& c : cases) {
    AgentToolOutcome got = run("open_commitments", c.args);
    ASSERT_TRUE(got.ok) << c.args << " " << got.text;
    std::vector<std::string> ids;
    // The sentence for an empty result is not JSON, so it has to be told apart before parsing; it
    // leaves the id list empty.
    if (got.text != "No open commitments found.")
      for (const Json& row : Json::parse(got.text)) ids.push_back(row["item_id"]);
    EXPECT_EQ(ids, c.items) << c.args;
  }

  // An unreadable index fails the whole call, in contrast to one unreadable action item file,
  // which is passed over.
  write_file(cache() / "meetings-index.json", "{ broken");
  AgentToolOutcome broken = run("open_commitments", Json::object());
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.text.starts_with("open_commitments failed: ")) << broken.text;
}

// --- action items and meeting sections ------------------------------------------------------

// The items of "<vault>/folders/<rel>/action-items.yml", written as the vault writes them.
void write_items(const fs::path& folder, std::vector<vault::ActionItem> list) {
  // The function returns void because ASSERT_TRUE needs that; a failed write ends the helper but
  // not the test that called it.
  vault::ActionItemsFile file;
  file.items = std::move(list);
  ASSERT_TRUE(vault::write_action_items(folder, file));
}

TEST_F(AgentExecutorTest, CompleteActionItemClosesTheItem) {
  const fs::path m1 = vault() / "folders/Work/m1";
  auto done =
      action_item("a2", "2025-01-01T00:00:00+00:00", std::nullopt, vault::ActionStatus::Done);
  // The earlier completion by "user" differs from the "routine" actor that tries to close the item
  // again below, so an overwritten field would show.
  done.completed_by = "user";
  done.completed_at = "2025-01-02T00:00:00+00:00";
  auto noted = action_item("a4", "2025-01-01T00:00:00+00:00");
  noted.completion_note = "earlier";
  write_items(m1, {action_item("a1", "2025-01-01T00:00:00+00:00"), done,
                   action_item("a3", "2025-01-01T00:00:00+00:00", std::nullopt,
                               vault::ActionStatus::Cancelled),
                   noted});
  const std::string requires_ids = "complete_action_item requires 'meeting_id' and 'item_id'";
  // Builds the answer with the same dump as the program, which sorts the keys. The actor named in
  // it is the one who closed the item first, which need not be the caller.
  auto answer = [](std::string by, std::string id) {
    return vellumio::json::dump(Json{{"completed_by", by}, {"item_id", id}, {"status", "done"}});
  };

  struct Case {
    Json args;
    std::string actor;
    AgentToolOutcome want;
    bool file_changes;
  };
  // The cases run in order on one file and build on each other: the first closes a1, so a later
  // call for a1 by folder id succeeds without changing the file. Ids are trimmed. A path with ".."
  // is turned down even though it would lead back to the same folder.
  const std::vector<Case> cases = {
      {{{"meeting_id", " m1 "}, {"item_id", " a1 "}},
       "assistant",
       {true, answer("assistant", "a1")},
       true},
      {{{"meeting_id", "m1"}, {"item_id", ""}}, "assistant", {false, requires_ids}, false},
      {{{"meeting_id", "m1"}, {"item_id", "zz"}},
       "assistant",
       {false, "Meeting 'm1' has no action item 'zz'."},
       false},
      // Already done: its earlier completion stands, the file is not rewritten.
      {{{"meeting_id", "m1"}, {"item_id", "a2"}}, "routine", {true, answer("user", "a2")}, false},
      {{{"meeting_id", "m1"}, {"item_id", "a3"}, {"note", "   "}},
       "routine",
       {true, answer("routine", "a3")},
       true},
      {{{"meeting_id", "m1"}, {"item_id", "a4"}, {"note", 5}},
       "assistant",
       {true, answer("assistant", "a4")},
       true},
      {{{"meeting_id", "nope"}, {"item_id", "a1"}},
       "assistant",
       {false, "No meeting 'nope' in the vault."},
       false},
      // A folder id names the folder (a1 is done by now).
      {{{"meeting_id", "Work/m1"}, {"item_id", "a1"}},
       "assistant",
       {true, answer("assistant", "a1")},
       false},
      {{{"meeting_id", "Work/m1/../m1"}, {"item_id", "a1"}},
       "assistant",
       {false, "No meeting 'Work/m1/../m1' in the vault."},
       false},
  };
  for (const Case& c : cases) {
    // Read again for each case, so that a change is credited to the case that made it and not to
    // an earlier one.
    const std::string before = read_file(m1 / "action-items.yml");
    EXPECT_EQ(
        execute_agent_tool(bodies_, context(), "complete_action_item", c.args, c.actor, nullptr),
        c.want)
        << c.args;
    EXPECT_EQ(read_file(m1 / "action-items.yml") != before, c.file_changes) << c.args;
  }

  auto file = vault::read_action_items(m1);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->items.size(), 4u);
  const auto& items = file->items;
  // This includes a3, which began as cancelled: completing an item does not require it to be open.
  for (const auto& item : items) EXPECT_EQ(item.status, vault::ActionStatus::Done) << item.id;
  EXPECT_EQ(items[0].completion_note, std::nullopt);
  ASSERT_TRUE(items[0].completed_at);
  // The time is stored with a numeric offset rather than a "Z", matching the other times in the
  // file, and must parse as RFC 3339.
  EXPECT_TRUE(items[0].completed_at->ends_with("+00:00")) << *items[0].completed_at;
  EXPECT_TRUE(vellumio::time::parse_rfc3339(*items[0].completed_at)) << *items[0].completed_at;
  EXPECT_EQ(items[1].completed_by, "user");
  EXPECT_EQ(items[1].completed_at, "2025-01-02T00:00:00+00:00");
  // The note of three blanks was trimmed to an empty text and is kept as that, which is not the
  // same as having no note.
  EXPECT_EQ(items[2].completion_note, "");
  // A note that is not a text counts as none, which clears the earlier one.
  EXPECT_EQ(items[3].completion_note, std::nullopt);
}

// Meeting folders are named after their meetings, so one name can stand in several places: a
// name that more than one folder holding action items shares ticks nothing and says which ids
// to pass; those ids, as open_commitments gives them, each tick their own meeting's item.
TEST_F(AgentExecutorTest, CompleteActionItemRefusesANameSeveralMeetingsShare) {
  // Three folders are named m1, but the outermost holds no action items and so is not counted. The
  // third lies inside the second, which shows that the search goes on below a folder that is
  // itself a meeting.
  const fs::path outer = vault() / "folders/P/m1";
  const fs::path first = outer / "Q/m1";
  const fs::path deeper = first / "R/m1";
  fs::create_directories(outer / "Q");
  write_items(first, {action_item("a1", "2025-01-01T00:00:00+00:00")});
  write_items(deeper, {action_item("a1", "2025-01-01T00:00:00+00:00")});
  const std::string first_before = read_file(first / "action-items.yml");
  const std::string deeper_before = read_file(deeper / "action-items.yml");

  AgentToolOutcome shared = run("complete_action_item", {{"meeting_id", "m1"}, {"item_id", "a1"}});
  EXPECT_FALSE(shared.ok);
  EXPECT_EQ(shared.text,
            "meeting id 'm1' is shared by 2 meetings in different folders: 'P/m1/Q/m1', "
            "'P/m1/Q/m1/R/m1'. Pass one of these folder ids as meeting_id to name the one you "
            "mean.");
  // Refusing has to leave both candidates byte for byte as they were; closing the item in
  // whichever came first would show here.
  EXPECT_EQ(read_file(first / "action-items.yml"), first_before);
  EXPECT_EQ(read_file(deeper / "action-items.yml"), deeper_before);

  AgentToolOutcome listed = run("open_commitments", Json::object());
  ASSERT_TRUE(listed.ok) << listed.text;
  std::vector<std::string> meeting_ids;
  for (const Json& item : Json::parse(listed.text)) meeting_ids.push_back(item["meeting_id"]);
  EXPECT_THAT(meeting_ids, ::testing::UnorderedElementsAre("P/m1/Q/m1", "P/m1/Q/m1/R/m1"));

  // The full folder id settles it: the deeper meeting's item is closed and the one with the same
  // item id above it stays as it was.
  EXPECT_TRUE(
      run("complete_action_item", {{"meeting_id", "P/m1/Q/m1/R/m1"}, {"item_id", "a1"}}).ok);
  EXPECT_EQ(vault::read_action_items(deeper)->items[0].status, vault::ActionStatus::Done);
  EXPECT_EQ(read_file(first / "action-items.yml"), first_before);
  EXPECT_FALSE(fs::exists(outer / "action-items.yml"));
}

// A name that only one folder holding action items has still names it, wherever it lies.
TEST_F(AgentExecutorTest, CompleteActionItemFindsAUniqueNameAnywhere) {
  const fs::path m1 = vault() / "folders/P/Q/m1";
  fs::create_directories(vault() / "folders/R/m1");  // no action items: not a candidate
  write_items(m1, {action_item("a1", "2025-01-01T00:00:00+00:00")});
  // The bare name is enough although the folder lies two levels down, since R/m1 drops out for
  // lack of an action item file.
  EXPECT_TRUE(run("complete_action_item", {{"meeting_id", "m1"}, {"item_id", "a1"}}).ok);
  EXPECT_EQ(vault::read_action_items(m1)->items[0].status, vault::ActionStatus::Done);
}

TEST_F(AgentExecutorTest, WriteMeetingSectionStaysInsideTheFoldersTree) {
  const fs::path m1 = vault() / "folders/Work/m1";
  // Has a Notes section but no Prep, so the successful write further down must insert a section
  // rather than replace one.
  write_file(m1 / "index.md", "---\ntitle: M\n---\n\n## Notes\n\nMine.\n");
  const fs::path away = tmp_.path() / "away";
  write_file(away / "index.md", "---\ntitle: Away\n---\n\n## Notes\n");
  // The link sits inside the tree but leads out of it. It has to be made after index.md was
  // written, because that write is what creates the Work folder.
  fs::create_directory_symlink(away, vault() / "folders/Work/out");

  // The listener keeps a reference to this local vector, so nothing may write a section once the
  // test body has returned.
  std::vector<std::string> events;
  fx_.app.listen(std::string(routines::kMeetingSectionWrittenEvent),
                 [&](std::string_view payload) { events.emplace_back(payload); });

  struct Case {
    Json args;
    AgentToolOutcome want;
  };
  // Blank and absent ids get the same answer. The relative and absolute paths can be refused by
  // their spelling, but "Work/out" looks harmless, so the check must also consider where the
  // folder really lies. A section outside the allowed list is refused even though m1 has a heading
  // of that name.
  const std::vector<Case> refusals = {
      {{{"meeting_id", "  "}, {"section", "Prep"}, {"content", "x"}},
       {false, "meeting_id is required"}},
      {{{"section", "Prep"}, {"content", "x"}}, {false, "meeting_id is required"}},
      {{{"meeting_id", "../x"}, {"section", "Prep"}, {"content", "x"}},
       {false, "invalid folder_id: ../x"}},
      {{{"meeting_id", "/abs"}, {"section", "Prep"}, {"content", "x"}},
       {false, "invalid folder_id: /abs"}},
      {{{"meeting_id", "Work/../../x"}, {"section", "Prep"}, {"content", "x"}},
       {false, "invalid folder_id: Work/../../x"}},
      {{{"meeting_id", "Work/out"}, {"section", "Prep"}, {"content", "x"}},
       {false, "invalid folder_id: Work/out"}},
      {{{"meeting_id", "Work/m1"}, {"section", "Notes"}, {"content", "x"}},
       {false, "`Notes` is not a writable section (allowed: Prep, Follow-up, Research)"}},
  };
  // Taken from the temporary root and not from the vault, so that a write through the link or past
  // the top of the tree would be noticed too.
  const auto before = snapshot(tmp_.path());
  for (const Case& c : refusals) EXPECT_EQ(run("write_meeting_section", c.args), c.want) << c.args;
  EXPECT_EQ(snapshot(tmp_.path()), before);
  EXPECT_TRUE(events.empty());

  EXPECT_EQ(run("write_meeting_section",
                {{"meeting_id", "Work/m1"}, {"section", "Prep"}, {"content", "Ask about budget."}}),
            (AgentToolOutcome{true, "Wrote the section to Work/m1."}));
  // The new section goes in ahead of Notes, and the user's own text after it stays as it was.
  EXPECT_TRUE(
      read_file(m1 / "index.md")
          .starts_with("---\ntitle: M\n---\n\n## Prep\n\nAsk about budget.\n\n## Notes\n\nMine.\n"))
      << read_file(m1 / "index.md");
  // One event for the one write that succeeded; the refusals before it sent none.
  EXPECT_EQ(events, (std::vector<std::string>{R"({"meeting_id":"Work/m1","section":"Prep"})"}));

  // A write that cannot run on the pool fails like one that broke.
  fx_.app.pool().shutdown();
  AgentToolOutcome broken = run("write_meeting_section",
                                {{"meeting_id", "Work/m1"}, {"section", "Prep"}, {"content", "y"}});
  EXPECT_FALSE(broken.ok);
  // Has to come last, since the pool cannot be used again. The prefix differs from that of the
  // vault tools, which report "tool task panicked".
  EXPECT_TRUE(broken.text.starts_with("section write panicked: ")) << broken.text;
}

// --- notes, folders, commands --------------------------------------------------------------

TEST_F(AgentExecutorTest, NoteFolderAndCommandTools) {
  const std::string body =
      "---\nkind: page\nsecret: x\n---\nSetext\n======\n\n| Name | Role |\n|---|---|\n"
      "| Ada | Lead |\n";
  const std::string normalized = vault::normalize_generated_markdown(body);
  // Guards the checks further down: if normalising left this body unchanged, finding the
  // normalised text in a note would not prove that the step had run.
  ASSERT_NE(normalized, body);
  // The meeting.md file is what makes Standup a meeting folder, and the attempt to create a child
  // folder in it is refused for that reason.
  write_file(vault() / "folders/Standup/meeting.md", "---\ntitle: Standup\n---\n");

  struct Case {
    std::string tool;
    Json args;
    AgentToolOutcome want;
  };
  // The order matters: update_note needs the "untitled" note of the first case, and "Sub" needs
  // the "projects" folder made just before it. An absent title becomes "Untitled", while an empty
  // one is an error. create_note makes the missing Work folder on its own, whereas create_folder
  // insists that the parent exists.
  const std::vector<Case> cases = {
      {"create_note", Json::object(), {true, "Created note 'Untitled' (id untitled) in folder ''"}},
      {"create_note",
       {{"title", "Plan"}, {"folder_id", "Work"}, {"body", body}},
       {true, "Created note 'Plan' (id plan) in folder 'Work'"}},
      {"create_note", {{"title", ""}}, {false, "create_note failed: Note title cannot be empty"}},
      {"create_note",
       {{"title", "Up"}, {"folder_id", "../x"}},
       {false, "create_note failed: invalid folder_id: ../x"}},
      // A folder id that is not a text counts as absent: the top of the tree.
      {"create_note",
       {{"title", "Root"}, {"folder_id", 7}},
       {true, "Created note 'Root' (id root) in folder ''"}},
      {"update_note",
       {{"id", "untitled"}, {"body", body}, {"title", "Renamed"}},
       {true, "Updated note untitled"}},
      {"update_note",
       {{"id", "plan"}, {"body", 5}},
       {false, "update_note requires 'id' and 'body'"}},
      {"update_note", {{"body", "x"}}, {false, "update_note requires 'id' and 'body'"}},
      {"update_note",
       {{"id", "plan"}, {"title", "Renamed"}},
       {false, "update_note requires 'id' and 'body'"}},
      {"update_note",
       {{"id", "nope"}, {"body", "x"}},
       {false, "update_note failed: Note 'nope' not found"}},
      {"create_folder", {{"name", "   "}}, {false, "create_folder requires a 'name'"}},
      {"create_folder", {{"name", 3}}, {false, "create_folder requires a 'name'"}},
      {"create_folder",
       {{"name", " Projects "}, {"parent_id", "  "}},
       {true,
        "Created folder 'Projects' (folder_id 'projects'). Pass that id as create_note's "
        "folder_id."}},
      {"create_folder",
       {{"name", "Sub"}, {"parent_id", " projects "}},
       {true,
        "Created folder 'Sub' (folder_id 'projects/sub'). Pass that id as create_note's "
        "folder_id."}},
      {"create_folder",
       {{"name", "Sub"}, {"parent_id", "Standup"}},
       {false, "create_folder failed: Cannot create a child folder inside a meeting folder"}},
      {"create_folder",
       {{"name", "Sub"}, {"parent_id", "gone"}},
       {false,
        "create_folder failed: Parent folder 'gone' not found; choose an existing folder or "
        "create it first"}},
      {"run_command", {{"command", "  "}}, {false, "run_command requires a non-empty 'command'"}},
      {"run_command", Json::object(), {false, "run_command requires a non-empty 'command'"}},
      {"run_command",
       {{"command", "touch ran"}},
       {false, "run_command is only available on macOS (Seatbelt sandbox required)."}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tool, c.args), c.want) << c.tool << " " << c.args;

  // Bodies are stored as the markdown normaliser gives them, frontmatter block and table
  // turned into the page's own form.
  const std::string created = read_file(vault() / "folders/Work/plan.md");
  EXPECT_TRUE(created.ends_with(normalized)) << created;
  // The word stood in the frontmatter that came with the body. Its absence shows that the block
  // was dropped rather than merged into the page's own.
  EXPECT_EQ(created.find("secret"), std::string::npos);
  const std::string updated = read_file(vault() / "folders/untitled.md");
  EXPECT_TRUE(updated.ends_with(normalized)) << updated;
  // The new title is stored as display_name, while the file and the id keep the old name.
  EXPECT_NE(updated.find("display_name: Renamed"), std::string::npos) << updated;
  EXPECT_TRUE(fs::is_directory(vault() / "folders/projects/sub"));
  EXPECT_FALSE(fs::exists(vault() / "folders/x"));
  // Nothing ran the command.
  EXPECT_FALSE(fs::exists("ran"));
  // A relative path in the command could land in the working directory or in the vault, so both
  // places are checked.
  EXPECT_FALSE(fs::exists(vault() / "ran"));
}

// The body of a new note goes into the file just created, never into an older note of the
// same title in another folder, whose id the new one does not take.
TEST_F(AgentExecutorTest, CreatedNoteBodyGoesToTheNewFile) {
  const fs::path older = vault() / "folders/Work/plan.md";
  write_file(older, "---\nkind: page\ndisplay_name: Plan\n---\n\n# Plan\n\nKeep me.\n");
  // Built after the older note was written, so its id "plan" is on record when the new note picks
  // one. That is why the new note becomes "plan-1" although no plan.md lies at the top of the
  // tree.
  auto index = vault::cache::build_notes_index(vault());
  ASSERT_TRUE(index);
  ASSERT_TRUE(vault::cache::write_notes_index(cache(), *index));

  EXPECT_EQ(run("create_note", {{"title", "Plan"}, {"body", "New text.\n"}}),
            (AgentToolOutcome{true, "Created note 'Plan' (id plan-1) in folder ''"}));
  // Compared in full, since a body written by looking up the title "Plan" would have replaced this
  // text.
  EXPECT_EQ(read_file(older), "---\nkind: page\ndisplay_name: Plan\n---\n\n# Plan\n\nKeep me.\n");
  EXPECT_TRUE(read_file(vault() / "folders/plan-1.md").ends_with("New text.\n"));
}

// A note that is created but whose body cannot be written still counts: the note exists.
TEST_F(AgentExecutorTest, CreatedNoteWhoseBodyFailsIsStillReported) {
  // A folder so deep that the note's own path fits the system's limit but the temporary
  // sibling of the body write does not.
  const size_t base = (vault() / "folders").string().size() + 1;
  const size_t file_part = std::string("/plan.md").size();
  // The length wanted for the note's whole path. Linux allows 4096 bytes including the closing
  // zero, so 4080 fits and leaves 15 characters, too few for the longer temporary name.
  const size_t target = 4080;
  // Makes sure there is room left for a folder id; if the temporary directory's path were already
  // that long, the loop below would not run at all.
  ASSERT_LT(base + file_part + 10, target);
  std::string folder_id;
  // Adds names of at most 200 characters, since one path component has a far lower limit than the
  // whole path. With a base of 60 there are 4012 characters to fill: one name of 200, eighteen of
  // 201 with their slash, and a last one of 194, which gives exactly 4080. The lower bound of 1
  // keeps a slash from ending the id, at the price of one character too many.
  while (base + folder_id.size() + file_part < target) {
    size_t room = target - base - folder_id.size() - file_part;
    if (!folder_id.empty()) {
      folder_id += "/";
      --room;
    }
    folder_id += std::string(std::min<size_t>(std::max<size_t>(room, 1), 200), 'd');
  }
  AgentToolOutcome got =
      run("create_note", {{"title", "Plan"}, {"folder_id", folder_id}, {"body", "x"}});
  // The outcome counts as a success because the note is there. The text names its id along with
  // the failure, so the body can be sent again with update_note.
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_TRUE(got.text.starts_with("Created note 'Plan' (id plan), but writing the body failed: "))
      << got.text;
}

// --- connectors ----------------------------------------------------------------------------

std::vector<connectors::ConnectorToolSchema> gmail_catalogue() {
  // Makes 41 actions, one more than a listing shows. The 40 readers share the words that a search
  // below looks for, and the sender comes last, so a plain listing cuts it off.
  std::vector<connectors::ConnectorToolSchema> tools;
  for (int i = 0; i < 40; ++i) {
    // Padded to two digits, so that the order by name is the same as the order by number.
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    tools.push_back({"GMAIL_READ_" + n, "Read " + n, "Reads mail thread " + n, "{}"});
  }
  // The description has 161 characters, long enough to be shortened in a listing. The parameters
  // are JSON kept as text.
  tools.push_back({"GMAIL_SEND_EMAIL", "Send", std::string(150, 'a') + " sends mail",
                   R"({"type":"object","properties":{"to":{"type":"string"}}})"});
  return tools;
}

TEST_F(AgentExecutorTest, ConnectorActionsListsAndSearches) {
  // Nobody is signed in during this test, so each answer about GMAIL has to come from this cache
  // entry.
  cache_tools("GMAIL", gmail_catalogue());
  const std::string more =
      "\n\nShowing 40 of 41 GMAIL actions. Use `search` to find one that is not listed.";

  AgentToolOutcome all = run("connector_actions", {{"toolkit", "GMAIL"}});
  ASSERT_TRUE(all.ok);
  ASSERT_TRUE(all.text.ends_with(more)) << all.text;
  // The closing sentence follows the JSON array in the same text and must be cut off before the
  // rest can be parsed.
  Json listed = Json::parse(all.text.substr(0, all.text.size() - more.size()));
  ASSERT_EQ(listed.size(), 40u);
  EXPECT_EQ(listed[0].dump(), R"({"action":"GMAIL_READ_00","description":"Reads mail thread 00"})");
  EXPECT_EQ(listed[39]["action"], "GMAIL_READ_39");

  // White space only keeps everything; a mixed-case search matches regardless of case.
  EXPECT_EQ(run("connector_actions", {{"toolkit", "GMAIL"}, {"search", " \t "}}), all);
  // The case of the letters and the second blank between the words make no difference; all 40
  // readers match and the sender does not.
  AgentToolOutcome reads =
      run("connector_actions", {{"toolkit", "GMAIL"}, {"search", "rEaDs  MAIL"}});
  ASSERT_TRUE(reads.ok);
  EXPECT_EQ(Json::parse(reads.text).size(), 40u);  // exactly 40: no line after the list

  // "Send_E" occurs in the action's name but not in its description, so the search must cover
  // names as well. It also reaches the action that the plain listing left out.
  AgentToolOutcome send = run("connector_actions", {{"toolkit", "GMAIL"}, {"search", "Send_E"}});
  ASSERT_TRUE(send.ok);
  Json one = Json::parse(send.text);
  ASSERT_EQ(one.size(), 1u);
  // Shortened to 140 characters plus an ellipsis, which falls within the 150 letters at the start.
  EXPECT_EQ(one[0]["description"], std::string(140, 'a') + "…");

  EXPECT_EQ(run("connector_actions", {{"toolkit", "GMAIL"}, {"search", "calendar"}}),
            (AgentToolOutcome{true,
                              "No GMAIL action matches that. Call connector_actions again with "
                              "no `search` to see the list."}));
  EXPECT_EQ(run("connector_actions", {{"toolkit", 5}}),
            (AgentToolOutcome{false, "connector_actions needs a `toolkit`."}));
  // Signed out and nothing cached.
  AgentToolOutcome away = run("connector_actions", {{"toolkit", "NOTION"}});
  EXPECT_FALSE(away.ok);
  EXPECT_TRUE(away.text.starts_with("Could not list NOTION actions: ")) << away.text;
}

TEST_F(AgentExecutorTest, ConnectorDescribeFindsTheCatalogueSpelling) {
  cache_tools("GMAIL", gmail_catalogue());
  // The part after the toolkit prefix is matched without regard to case, and the answer gives the
  // catalogue's spelling, which is the one to run. The description comes back uncut, unlike in the
  // listing, and the parameters are an object instead of the stored text.
  EXPECT_EQ(
      run("connector_describe", {{"action", "GMAIL_send_email"}}),
      (AgentToolOutcome{
          true,
          R"({"action":"GMAIL_SEND_EMAIL","description":")" + std::string(150, 'a') +
              R"( sends mail","parameters":{"properties":{"to":{"type":"string"}},"type":"object"}})"}));
  // Toolkit prefixes are upper case only.
  EXPECT_EQ(run("connector_describe", {{"action", "gmail_send_email"}}),
            (AgentToolOutcome{false, "'gmail_send_email' does not belong to a connected app."}));
  // The prefix is known but the action is not, which gives another answer than a name without a
  // known prefix.
  EXPECT_EQ(run("connector_describe", {{"action", "GMAIL_NOPE"}}),
            (AgentToolOutcome{false, "No action called 'GMAIL_NOPE'."}));
  EXPECT_EQ(run("connector_describe", Json::object()),
            (AgentToolOutcome{false, "connector_describe needs an `action`."}));
  // A known prefix whose toolkit is neither cached nor reachable without an account: the failure
  // names the action and gives the cause.
  AgentToolOutcome away = run("connector_describe", {{"action", "NOTION_SEARCH"}});
  EXPECT_FALSE(away.ok);
  EXPECT_TRUE(away.text.starts_with("Could not describe NOTION_SEARCH: ")) << away.text;
}

TEST_F(AgentExecutorTest, ConnectorCallsGoToTheProxy) {
  // Comes before the first call, because without an account and the service a connector name is
  // answered with "Connectors are unavailable in this session."
  sign_in();
  // Serves the same reply to all requests. The outcome is the bare text "done", so the tool takes
  // the result out of its envelope.
  cloud_.set_fallback(ScriptedResponse::json(200, R"({"result":"done"})"));
  EXPECT_EQ(run("connector_run", {{"action", "TAVILY_SEARCH"}}), (AgentToolOutcome{true, "done"}));
  EXPECT_EQ(run("connector_run", {{"action", "TAVILY_SEARCH"}, {"arguments", {{"query", "x"}}}}),
            (AgentToolOutcome{true, "done"}));
  // A name with a toolkit prefix goes to the proxy directly, arguments as they are.
  EXPECT_EQ(run("TAVILY_SEARCH", {{"query", "y"}}), (AgentToolOutcome{true, "done"}));
  // Refused before anything is sent, as is the call without an action after it; the count of three
  // requests below relies on that.
  EXPECT_EQ(run("connector_run", {{"action", "tavily_search"}}),
            (AgentToolOutcome{false,
                              "'tavily_search' is not a connector action. Use connector_actions "
                              "first."}));
  EXPECT_EQ(run("connector_run", {{"arguments", Json::object()}}),
            (AgentToolOutcome{false, "connector_run needs an `action`."}));

  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Arguments that were left out travel as an empty object, so the proxy always finds the key.
  EXPECT_EQ(Json::parse(requests[0].body),
            (Json{{"tool", "TAVILY_SEARCH"}, {"arguments", Json::object()}}));
  EXPECT_EQ(Json::parse(requests[1].body)["arguments"], (Json{{"query", "x"}}));
  // Called by its own name, the action's arguments are the call's arguments, with no inner
  // "arguments" key to unwrap.
  EXPECT_EQ(Json::parse(requests[2].body)["arguments"], (Json{{"query", "y"}}));
}

// --- the shared vault tools ----------------------------------------------------------------

TEST_F(AgentExecutorTest, VaultToolsRunOnThePool) {
  // A real image file, as the tool is expected to read it and return it as an image part.
  write_file(vault() / "folders/Shots/dot.gif", kGif1x1);
  const Json view = {{"dir", "Shots"}, {"filenames", {"dot.gif"}}};

  // Without an image list the text part alone comes back.
  AgentToolOutcome plain = run("view_image", view);
  ASSERT_TRUE(plain.ok) << plain.text;
  EXPECT_EQ(Json::parse(plain.text)["shown"], Json::array({"dot.gif"}));

  auto images = std::make_shared<AgentImageList>();
  // Something is already in the list, which shows that the tool adds its parts at the end and does
  // not replace what earlier calls left there.
  images->parts.push_back("earlier");
  AgentToolOutcome shown = run("view_image", view, images);
  // Handing over a list must not alter the answer itself; the image goes into the list alone.
  EXPECT_EQ(shown, plain);
  ASSERT_EQ(images->parts.size(), 2u);
  EXPECT_EQ(images->parts[0], "earlier");
  EXPECT_EQ(images->parts[1]["type"], "image");
  EXPECT_EQ(images->parts[1]["filename"], "dot.gif");

  EXPECT_EQ(run("no_such_tool", Json::object()),
            (AgentToolOutcome{false, "Tool error: unknown tool: no_such_tool"}));
  // Names are exact: another spelling of an agent tool is a vault tool name no tool bears.
  EXPECT_EQ(run("Create_Note", Json::object()),
            (AgentToolOutcome{false, "Tool error: unknown tool: Create_Note"}));
  // An error raised by a vault tool gets the "Tool error: " prefix, the same as a name that is
  // unknown.
  EXPECT_EQ(run("list_images", Json::object()),
            (AgentToolOutcome{false, "Tool error: 'dir' is required"}));
  // A connector prefix never reaches the vault tools, even for a name no toolkit has.
  EXPECT_EQ(run("GMAIL_NO_SUCH", Json::object()),
            (AgentToolOutcome{false, "Connectors are unavailable in this session."}));

  // A task that cannot run on the pool fails like one that broke.
  fx_.app.pool().shutdown();
  AgentToolOutcome broken = run("vault_info", Json::object());
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.text.starts_with("tool task panicked: ")) << broken.text;
}

// Runs are pool tasks themselves. With every worker holding a run that calls a tool at the same
// moment, the vault tool and the section write still finish: each runs on the run's own thread
// instead of waiting for a free worker.
TEST_F(AgentExecutorTest, ToolsOfRunsThatFillThePoolStillFinish) {
  const fs::path m1 = vault() / "folders/Work/m1";
  write_file(m1 / "index.md", "---\ntitle: M\n---\n\n## Notes\n\nMine.\n");
  // One run for each worker, whatever the size of the pool, so that none is free once all have
  // started.
  const size_t workers = fx_.app.pool().thread_count();
  std::latch all_busy(static_cast<std::ptrdiff_t>(workers));
  std::vector<std::future<AgentToolOutcome>> runs;
  for (size_t i = 0; i < workers; ++i) {
    // The index is captured by value because the loop moves on while the tasks run. The latch and
    // the fixture are captured by reference.
    runs.push_back(fx_.app.pool().submit([&, i] {
      // Holds each run until all workers are taken. Without it, an early run could finish its tool
      // while others were free, and the test would pass for the wrong reason.
      all_busy.arrive_and_wait();
      if (i == 0)
        return run("write_meeting_section",
                   {{"meeting_id", "Work/m1"}, {"section", "Prep"}, {"content", "Agenda."}});
      return run("vault_info", Json::object());
    }));
  }
  for (size_t i = 0; i < workers; ++i) {
    // A hang here is the deadlock; the generous limit only turns it into a failure.
    ASSERT_EQ(runs[i].wait_for(std::chrono::minutes(2)), std::future_status::ready) << i;
    AgentToolOutcome outcome = runs[i].get();
    EXPECT_TRUE(outcome.ok) << outcome.text;
  }
  // An outcome of success is not enough for the run that writes, so the file is read as well.
  EXPECT_NE(read_file(m1 / "index.md").find("Agenda."), std::string::npos);
}

// --- bodies that live in other services ------------------------------------------------------

// An executor built without those bodies answers honestly and writes nothing.
TEST_F(AgentExecutorTest, MissingBodiesAnswerThatTheyAreNotAvailable) {
  write_file(vault() / "folders/m1/action-items.yml", "schema_version: 1\nitems: []\n");
  write_file(vault() / "folders/m1/index.md", "---\ntitle: M\n---\n\n## Notes\n");
  // Taken after the meeting was set up, so those files are part of the state that must not change.
  const auto before = snapshot(tmp_.path());
  // Clears the bodies after the fixture has filled them. The arguments below are complete, so the
  // answer cannot come from an argument check.
  bodies_ = AgentToolBodies{};
  const std::vector<std::pair<std::string, Json>> calls = {
      {"memory", {{"action", "add"}, {"content", "x"}}},
      {"open_commitments", Json::object()},
      {"complete_action_item", {{"meeting_id", "m1"}, {"item_id", "a1"}}},
      {"write_meeting_section", {{"meeting_id", "m1"}, {"section", "Prep"}, {"content", "x"}}},
      {"upcoming_meetings", {{"hours", 1}}},
  };
  for (const auto& [tool, args] : calls)
    EXPECT_EQ(run(tool, args),
              (AgentToolOutcome{false, tool + " is not available in this build yet"}));
  EXPECT_EQ(snapshot(tmp_.path()), before);
}

TEST_F(AgentExecutorTest, BodiesReceiveTheArgumentsAsRead) {
  // Keeps its own strings, because the body gets views that need not stay valid after the call.
  struct MemoryCall {
    std::string action;
    std::optional<std::string> content;
    std::optional<uint64_t> index;
    bool operator==(const MemoryCall&) const = default;
  };
  std::vector<MemoryCall> memory;
  // The fake accepts "read" alone, so one call shows a success and the next shows that the body's
  // error text is passed on without a prefix.
  bodies_.memory = [&](app::App&, std::string_view action, std::optional<std::string_view> content,
                       std::optional<uint64_t> index) -> std::expected<std::string, std::string> {
    memory.push_back({std::string(action),
                      content ? std::optional<std::string>(*content) : std::nullopt, index});
    if (action == "read") return "Current memory:\n- a";
    return std::unexpected("Unknown action '" + std::string(action) +
                           "'. Use add, replace, remove, or read.");
  };
  EXPECT_EQ(run("memory", {{"action", "read"}, {"index", " +2 "}}),
            (AgentToolOutcome{true, "Current memory:\n- a"}));
  // Wrong kinds do not stop the call: an absent action arrives as an empty text, and a content
  // that is no text and a negative index arrive as none.
  EXPECT_EQ(run("memory", {{"content", 5}, {"index", -1}}),
            (AgentToolOutcome{false, "Unknown action ''. Use add, replace, remove, or read."}));
  EXPECT_EQ(memory,
            (std::vector<MemoryCall>{{"read", std::nullopt, 2}, {"", std::nullopt, std::nullopt}}));

  std::vector<CommitmentFilter> filters;
  std::vector<Json> items;
  // Also checks that the two roots come from the context of the call. The person "broken" is the
  // signal to fail.
  bodies_.open_commitments =
      [&](const fs::path& vault_root, const fs::path& cache_root,
          const CommitmentFilter& f) -> std::expected<std::vector<Json>, std::string> {
    EXPECT_EQ(vault_root, vault());
    EXPECT_EQ(cache_root, cache());
    filters.push_back(f);
    if (f.person == "broken") return std::unexpected("meetings index unreadable");
    return items;
  };
  // None of the three arguments is usable, so the filter arrives empty. The age is a text, the
  // limit is negative and the person is blank.
  EXPECT_EQ(run("open_commitments", {{"person", "   "}, {"max_age_days", "7"}, {"limit", -1}}),
            (AgentToolOutcome{true, "No open commitments found."}));
  items = {Json{{"text", "T"}, {"item_id", "a1"}, {"owner", nullptr}}};
  // The lowest 64-bit value is spelled as a subtraction because its digits without the sign do not
  // fit the type. It must reach the body unchanged, as must the unsigned limit.
  EXPECT_EQ(run("open_commitments",
                {{"person", " Ada "}, {"max_age_days", -9223372036854775807LL - 1}, {"limit", 3u}}),
            (AgentToolOutcome{true, R"([{"item_id":"a1","owner":null,"text":"T"}])"}));
  // An age of 2.0 is not a whole number in JSON terms and is dropped, while the largest unsigned
  // limit passes through without wrapping.
  EXPECT_EQ(run("open_commitments",
                {{"person", "broken"}, {"max_age_days", 2.0}, {"limit", 18446744073709551615ULL}}),
            (AgentToolOutcome{false, "open_commitments failed: meetings index unreadable"}));
  // The age is signed, so an unsigned value above its range counts as none instead of turning
  // negative.
  EXPECT_EQ(run("open_commitments", {{"max_age_days", 18446744073709551615ULL}}).ok, true);
  EXPECT_EQ(filters,
            (std::vector<CommitmentFilter>{{std::nullopt, std::nullopt, std::nullopt},
                                           // The person trimmed: a padded name matches nothing.
                                           {"Ada", INT64_MIN, 3},
                                           {"broken", std::nullopt, 18446744073709551615ULL},
                                           {std::nullopt, std::nullopt, std::nullopt}}));

  std::vector<std::string> completed;
  bodies_.complete_action_item = [&](const fs::path&, std::string_view meeting_id,
                                     std::string_view item_id, std::string_view actor,
                                     std::optional<std::string_view> note) {
    completed.push_back(
        fmt::format("{}|{}|{}|{}", meeting_id, item_id, actor, note.value_or("<none>")));
    return AgentToolOutcome{true, "{}"};
  };
  EXPECT_EQ(
      run("complete_action_item", {{"meeting_id", " m1 "}, {"item_id", " a1 "}, {"note", "  "}}),
      (AgentToolOutcome{true, "{}"}));
  // Called directly to pass another actor, which must reach the body as given.
  EXPECT_EQ(execute_agent_tool(bodies_, context(), "complete_action_item",
                               {{"meeting_id", "m1"}, {"item_id", "a2"}}, "routine", nullptr),
            (AgentToolOutcome{true, "{}"}));
  // The executor turns these down itself; the list compared below holds two calls, so none of the
  // three got as far as the body.
  for (const Json& args : {Json{{"meeting_id", "m1"}, {"item_id", "  "}},
                           Json{{"meeting_id", " "}, {"item_id", "a1"}}, Json{{"item_id", "a1"}}})
    EXPECT_EQ(
        run("complete_action_item", args),
        (AgentToolOutcome{false, "complete_action_item requires 'meeting_id' and 'item_id'"}));
  EXPECT_EQ(completed, (std::vector<std::string>{"m1|a1|assistant|", "m1|a2|routine|<none>"}));

  std::vector<std::string> sections;
  // The meeting id arrives untrimmed and the absent content as an empty text: judging them is left
  // to this body, and its failed outcome is returned as it is. The complete_action_item tool, by
  // contrast, trims its ids first.
  bodies_.write_meeting_section = [&](app::App& app, const fs::path& vault_root,
                                      std::string_view meeting_id, std::string_view section,
                                      std::string_view content) {
    EXPECT_EQ(&app, &fx_.app);
    EXPECT_EQ(vault_root, vault());
    sections.push_back(fmt::format("{}|{}|{}", meeting_id, section, content));
    return AgentToolOutcome{false, "meeting_id is required"};
  };
  EXPECT_EQ(run("write_meeting_section", {{"meeting_id", " Work/m1 "}, {"section", "Prep"}}),
            (AgentToolOutcome{false, "meeting_id is required"}));
  EXPECT_EQ(sections, (std::vector<std::string>{" Work/m1 |Prep|"}));
}

// The memory tool of the program writes the signed-in user's memory file.
TEST_F(AgentExecutorTest, MemoryChangesTheMemoryFile) {
  // The content is trimmed before it is stored, and the answer repeats the stored form.
  EXPECT_EQ(run("memory", {{"action", "add"}, {"content", " Likes tea "}}),
            (AgentToolOutcome{true, "Remembered: Likes tea"}));
  EXPECT_EQ(read_file(vault() / ".vellumio/agent-memory.md"), "- Likes tea\n");
  // The file keeps plain bullets, while reading numbers them from 1; those numbers are what
  // "remove" expects as its index. The content has no meaning for a read and is ignored.
  EXPECT_EQ(run("memory", {{"action", "read"}, {"content", 3}}),
            (AgentToolOutcome{true, "Current memory:\n1. Likes tea"}));
  EXPECT_EQ(run("memory", {{"action", "remove"}, {"index", " +1 "}}),
            (AgentToolOutcome{true, "Removed: Likes tea"}));
  // The same index again after the list has become empty: the range in the message, 1 to 0, holds
  // no valid index.
  EXPECT_EQ(run("memory", {{"action", "remove"}, {"index", 1}}),
            (AgentToolOutcome{false, "index 1 out of range (1..=0)"}));
  EXPECT_EQ(read_file(vault() / ".vellumio/agent-memory.md"), "");
}

// Whatever a body throws ends as an outcome the model reads.
TEST_F(AgentExecutorTest, AThrowingBodyIsAFailedCall) {
  // The body throws instead of returning an error. The exception must stop inside the executor,
  // and its message follows the same prefix as a vault tool that could not run on the pool.
  bodies_.memory = [](app::App&, std::string_view, std::optional<std::string_view>,
                      std::optional<uint64_t>) -> std::expected<std::string, std::string> {
    throw std::runtime_error("disk on fire");
  };
  EXPECT_EQ(run("memory", {{"action", "read"}}),
            (AgentToolOutcome{false, "tool task panicked: disk on fire"}));
}

}  // namespace
}  // namespace vellumio::llm::agent
