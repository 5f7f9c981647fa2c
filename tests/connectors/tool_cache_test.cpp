/*
 * Drives the connector tool cache through a local HTTP server with scripted answers, a fake clock
 * and a temporary cache folder, all owned by one fixture. A typical test seeds the cache file with
 * tools of a chosen age, calls the fixture's fetch, then compares the returned tools, the number
 * of requests the server received and the file left on disk. Seeded and fetched tool lists differ
 * in every field, so the result itself shows which source answered. The percent-encoding test at
 * the end needs none of this state.
 */
#include "connectors/tool_cache.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_auth.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/log.h"

namespace vellumio::connectors {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::FakeAuth;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// Sends "type" ahead of "properties" and carries an unknown key, "extra". The expected tools below
// have the schema keys sorted and no trace of "extra".
constexpr const char* kFetchAnswer =
    R"({"tools":[{"slug":"GMAIL_FETCH_EMAILS","name":"Fetch emails","description":"Reads mail",)"
    R"("input_parameters":{"type":"object","properties":{"query":{"type":"string"}}},"extra":1}]})";

// Schemas are compared as text, so input_parameters must match the compact, key-sorted form
// character for character.
std::vector<ConnectorToolSchema> fetched_tools() {
  return {{.slug = "GMAIL_FETCH_EMAILS",
           .name = "Fetch emails",
           .description = "Reads mail",
           .input_parameters = R"({"properties":{"query":{"type":"string"}},"type":"object"})"}};
}
// The schema here is the JSON literal null held as text, not an empty string, so it can be written
// to the file as a JSON value and read back equal.
std::vector<ConnectorToolSchema> old_tools() {
  return {
      {.slug = "GMAIL_OLD", .name = "Old", .description = "cached", .input_parameters = "null"}};
}

// The constructor sets a good fallback answer, so a test scripts the server just where it needs
// something else. An answer given to cloud.push serves one request.
struct ToolCacheTest : ::testing::Test {
  ToolCacheTest() { cloud.set_fallback(ScriptedResponse::json(200, kFetchAnswer)); }

  fs::path cache_dir() const { return dir.path() / "cache"; }
  fs::path cache_file() const { return cache_dir() / "connector-tools.json"; }
  // Whole seconds of the fake clock, the unit that fetched_at is stored in. Moving the clock moves
  // this value too.
  uint64_t now() const {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
            .count());
  }
  // A cache holding `tools` under `toolkit`, fetched `age` seconds ago.
  void seed(std::string toolkit, uint64_t age, std::vector<ConnectorToolSchema> tools) {
    // Starts from what is already on disk, so seeding a second toolkit keeps the first, while
    // seeding the same key replaces it. The age must not exceed now(), because the subtraction is
    // unsigned and would wrap.
    ToolCacheFile cache = load_tool_cache(cache_dir());
    cache.toolkits[toolkit] = {.fetched_at = now() - age, .tools = std::move(tools)};
    fs::create_directories(cache_dir());
    write_file(cache_file(), serialize_tool_cache(cache));
  }
  // A null account means the signed-in one; pass &signed_out to make the token lookup fail.
  Result<std::vector<ConnectorToolSchema>> fetch(std::string_view toolkit, bool force = false,
                                                 auth::Account* account = nullptr) {
    ToolFetchContext context{
        .account = account ? account : &signed_in, .base_url = cloud.url(), .clock = &clock};
    return fetch_toolkit_tools(context, toolkit, cache_dir(), force);
  }

  vellumio::testing::TempDir dir;
  HttpStandIn cloud;
  FakeClock clock;
  FakeAuth signed_in{std::string("tok-1")};
  FakeAuth signed_out{std::unexpected(Error("Not signed in"))};
  // Shares its name with the log namespace. log::Level still resolves in the tests, because a name
  // in front of :: is looked up among namespaces and types, not variables.
  log::CaptureSink log;
};

TEST_F(ToolCacheTest, FetchedToolsAreStoredInTheWrittenForm) {
  // An entry under the lower-case key does not answer for "GMAIL", so the fetch below sends a
  // request, and the seeded entry must survive the rewrite of the file.
  seed("gmail", 10, {});
  auto tools = fetch("GMAIL");
  ASSERT_TRUE(tools) << tools.error().full_message();
  EXPECT_EQ(*tools, fetched_tools());
  auto r = cloud.requests().at(0);
  EXPECT_EQ(r.target, "/api/connectors/tools?toolkit=GMAIL");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  // Two-space indent, declared key order, toolkits in byte order ("GMAIL" before "gmail").
  EXPECT_EQ(read_file(cache_file()), fmt::format(R"({{
  "version": 2,
  "toolkits": {{
    "GMAIL": {{
      "fetched_at": {},
      "tools": [
        {{
          "slug": "GMAIL_FETCH_EMAILS",
          "name": "Fetch emails",
          "description": "Reads mail",
          "input_parameters": {{
            "properties": {{
              "query": {{
                "type": "string"
              }}
            }},
            "type": "object"
          }}
        }}
      ]
    }},
    "gmail": {{
      "fetched_at": {},
      "tools": []
    }}
  }}
}})",
                                                 now(), now() - 10));
}

TEST_F(ToolCacheTest, FreshnessEndsAfter86399Seconds) {
  struct Case {
    uint64_t age;
    bool force;
    bool asks;
  };
  // An entry is fresh while its age is below 86,400 seconds: 86,399 is served from the file,
  // 86,400 sends one request. The last case is 5 seconds old and asks purely because of force.
  for (const Case& c : {Case{0, false, false}, Case{86'399, false, false},
                        Case{86'400, false, true}, Case{5, true, true}}) {
    fs::remove_all(cache_dir());
    seed("GMAIL", c.age, old_tools());
    // The server's count runs on across the cases, so the difference is what matters.
    size_t before = cloud.request_count();
    auto tools = fetch("GMAIL", c.force);
    ASSERT_TRUE(tools);
    EXPECT_EQ(cloud.request_count() - before, c.asks ? 1u : 0u) << c.age;
    EXPECT_EQ(*tools, c.asks ? fetched_tools() : old_tools()) << c.age;
    // Serving from the cache must not renew the stamp: at age 86,399 it still reads now() - 86,399
    // afterwards. Otherwise an entry in steady use would never expire.
    EXPECT_EQ(load_tool_cache(cache_dir()).toolkits.at("GMAIL").fetched_at,
              c.asks ? now() : now() - c.age);
  }
  // Stamped in the future: fresh.
  fs::remove_all(cache_dir());
  seed("GMAIL", 0, old_tools());
  // The entry is now stamped 100,000 seconds ahead of the clock. A plain unsigned now - fetched_at
  // would wrap to a huge age, and even the absolute distance is past the 86,400 limit, so either
  // reading would wrongly send a request.
  clock.advance(std::chrono::seconds(-100'000));
  size_t before = cloud.request_count();
  EXPECT_EQ(*fetch("GMAIL"), old_tools());
  EXPECT_EQ(cloud.request_count(), before);
}

TEST_F(ToolCacheTest, FailedRefreshServesTheCachedEntryWithAWarning) {
  struct Case {
    ScriptedResponse answer;
    bool sign_out;
    std::string message;
  };
  // The second answer is a 200 whose tool lacks a description, which must fail decoding. The third
  // is a good answer, so the missing sign-in alone can cause that failure.
  std::vector<Case> cases = {
      {ScriptedResponse::text(500, "down"), false,
       "connectors/tools 500 Internal Server Error: down"},
      {ScriptedResponse::json(200,
                              R"({"tools":[{"slug":"GMAIL_X","name":"X","input_parameters":{}}]})"),
       false, "connectors/tools decode"},
      {ScriptedResponse::json(200, kFetchAnswer), true, "not signed in"},
  };
  for (const auto& c : cases) {
    // Used up by the first pass, the one with an entry. The second pass pushes its own copy below,
    // except when signed out, where no request is expected to take an answer. That leaves one
    // queued, which is harmless because the signed-out case comes last.
    cloud.push(c.answer);
    for (bool with_entry : {true, false}) {
      fs::remove_all(cache_dir());
      if (with_entry) seed("GMAIL", 3, old_tools());  // fresh, but force_refresh asks anyway
      const std::string before = with_entry ? read_file(cache_file()) : "";
      if (!c.sign_out && !with_entry) cloud.push(c.answer);
      auto tools = fetch("GMAIL", true, c.sign_out ? &signed_out : nullptr);
      if (with_entry) {
        ASSERT_TRUE(tools) << c.message;
        EXPECT_EQ(*tools, old_tools());
        EXPECT_TRUE(
            log.contains(log::Level::warn,
                         "[connectors] GMAIL refresh failed, serving stale schemas: " + c.message));
        // Byte equality also covers fetched_at: a failed refresh must not make the old entry look
        // newly fetched.
        EXPECT_EQ(read_file(cache_file()), before);
      } else {
        ASSERT_FALSE(tools) << c.message;
        EXPECT_EQ(tools.error().message(), c.message);
      }
    }
  }
  // A transport failure: the client's error is the cause.
  seed("GMAIL", 3, old_tools());
  ToolFetchContext away{
      .account = &signed_in, .base_url = HttpStandIn::unreachable_url(), .clock = &clock};
  EXPECT_EQ(*fetch_toolkit_tools(away, "GMAIL", cache_dir(), true), old_tools());
  // No force is needed here, since nothing is cached under "NOTION". With no entry to fall back
  // on, the error reaches the caller.
  auto none = fetch_toolkit_tools(away, "NOTION", cache_dir(), false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "connectors/tools request");
  EXPECT_FALSE(none.error().causes().empty());
}

TEST_F(ToolCacheTest, UnreadableOrOlderFilesCountAsEmpty) {
  // In turn: an older version, no version at all, broken JSON, and a current version whose one
  // entry lacks fetched_at. That last text shows that a single bad entry discards the whole file.
  for (std::string_view text :
       {R"({"version":1,"toolkits":{"NOTION":{"fetched_at":1,"tools":[]}}})", R"({"toolkits":{}})",
        "{not json", R"({"version":2,"toolkits":{"X":{"tools":[]}}})"}) {
    fs::create_directories(cache_dir());
    write_file(cache_file(), text);
    EXPECT_EQ(load_tool_cache(cache_dir()), ToolCacheFile{}) << text;
    auto tools = fetch("GMAIL");
    ASSERT_TRUE(tools);
    // Replaced by version 2 holding only the fetched toolkit.
    auto cache = load_tool_cache(cache_dir());
    EXPECT_EQ(cache.version, 2u);
    ASSERT_EQ(cache.toolkits.size(), 1u) << text;
    EXPECT_EQ(cache.toolkits.begin()->first, "GMAIL");
  }
}

TEST_F(ToolCacheTest, KeysAreExactAndEmptyListsAreCached) {
  seed("GMAIL", 1, old_tools());
  cloud.push(ScriptedResponse::json(200, R"({"tools":[]})"));
  auto lower = fetch("gmail");
  ASSERT_TRUE(lower);
  EXPECT_TRUE(lower->empty());
  EXPECT_EQ(cloud.requests().back().target, "/api/connectors/tools?toolkit=gmail");
  // From here on no request may go out. If an empty list were taken for a missing entry, the next
  // call would ask again and get the fallback's tools.
  size_t before = cloud.request_count();
  EXPECT_TRUE(fetch("gmail")->empty());
  EXPECT_EQ(*fetch("GMAIL"), old_tools());
  EXPECT_EQ(cloud.request_count(), before);
}

TEST_F(ToolCacheTest, AFailedStoreIsOnlyLogged) {
  // A folder where the file should be: the write fails, the answer does not.
  fs::create_directories(cache_file() / "inside");
  auto tools = fetch("GMAIL");
  ASSERT_TRUE(tools);
  EXPECT_EQ(*tools, fetched_tools());
  EXPECT_TRUE(log.contains(
      log::Level::warn, "[connectors] could not persist tool cache: write connector tool cache"));
  EXPECT_TRUE(fs::is_directory(cache_file() / "inside"));
  // Besides the folder, only the writer's own temporary sibling (cleared by a later write).
  for (const auto& e : fs::directory_iterator(cache_dir()))
    if (e.path() != cache_file())
      EXPECT_TRUE(e.path().filename().string().starts_with("connector-tools.json.tmp."))
          << e.path();
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_file()), fs::directory_iterator()), 1);
}

TEST(ToolCacheQuery, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("GMAIL"), "GMAIL");
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  // Encoding works byte by byte with upper-case digits: the two UTF-8 bytes C3 BC become %C3%BC. A
  // space becomes %20 rather than +, and a literal + becomes %2B.
  EXPECT_EQ(percent_encode("a b/&=+?\xC3\xBC*"), "a%20b%2F%26%3D%2B%3F%C3%BC%2A");
}

}  // namespace
}  // namespace vellumio::connectors
