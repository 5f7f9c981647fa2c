// The dispatcher in process: lookup, decoding rules and their texts, answers, async commands.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "app/command.h"
#include "dispatch_fixture.h"
#include "util/log.h"

namespace vellumio::app {
namespace {

using nlohmann::json;
using testing::Answers;
using testing::AppFixture;

// Runs the command dispatcher in process and compares its answers with exact texts. The fixture
// registers a small set of commands; each request goes through `fx.call` to `invoke_handler`,
// which finds the command by name, decodes the payload into the handler's parameters and sends the
// serialised result or error through the request's `Responder` into an `Answers`. Sync commands
// have answered by the time the call returns, so their tests read `now()`, while async ones need
// `wait_for`. The last tests use the responder, the command registry and the state registry on
// their own.
struct Database {
  std::string name = "db";
};
// Must stay out of every `manage` call: `needs_state` asks for it to reach the error for
// unregistered state.
struct NeverManaged {};

// Serialisation always fails.
struct Unserialisable {};
// Found by argument-dependent lookup, so it has to live in the namespace of its type. It throws
// after the handler has already returned success, and the exception's text becomes the rejection.
void to_json(nlohmann::json&, const Unserialisable&) {
  throw std::runtime_error("cannot serialise this value");
}

// The fields are deliberately out of alphabetical order, so a key-sorting JSON type would print
// `alpha` first and be noticed.
struct Record {
  std::string zeta;
  int alpha = 0;
};
// Takes `ordered_json` because plain `nlohmann::json` sorts its keys and would lose the declared
// order.
void to_json(nlohmann::ordered_json& j, const Record& r) {
  j = nlohmann::ordered_json{{"zeta", r.zeta}, {"alpha", r.alpha}};
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so commands a test adds itself do not reach the
  // others.
  void SetUp() override {
    fx.app.manage(std::make_shared<Database>());
    // The three names belong to the managed state, the string and the optional, in that order;
    // `App&` takes no name.
    fx.registry.add(sync_command("get_thing", {"database", "noteId", "limit"},
                                 [](App&, Managed<Database> db, std::string note_id,
                                    std::optional<int64_t> limit) -> Result<json> {
                                   // Plain `json` sorts keys, hence `db`, `limit`, `note` in the
                                   // expected texts. An absent limit is written as null, not left
                                   // out.
                                   return json{{"db", db->name},
                                               {"note", note_id},
                                               {"limit", limit ? json(*limit) : json(nullptr)}};
                                 }));
    fx.registry.add(
        sync_command("needs_state", {"state"}, [](Managed<NeverManaged>) -> Status { return {}; }));
    fx.registry.add(sync_command("unserialisable", {},
                                 []() -> Result<Unserialisable> { return Unserialisable{}; }));
    fx.registry.add(sync_command("record_value", {}, []() -> Result<Record> {
      return Record{"z", 1};
    }));
    fx.registry.add(sync_command(
        "fails_always", {}, []() -> Status { return fail("Failed to do the thing: because"); }));
    // A handler returning void is accepted and answers `null`.
    fx.registry.add(sync_command("with_nothing", {}, []() {}));
  }
  AppFixture fx;
};

TEST_F(DispatcherTest, RequestsAndTheirAnswers) {
  struct Case {
    const char* what;
    std::string name;
    std::variant<json, BytesPayload> payload;
    // What the call returns: false for an unknown name, and then no answer arrives. A known
    // command with bad arguments is still handled, with `ok` false.
    bool handled;
    bool ok;
    std::string text;
  };
  // Shared by four cases: an empty object, a `note_id` key, an array and a string. JSON payloads
  // that are not objects count as lacking the key.
  const std::string thing_missing =
      "invalid args `noteId` for command `get_thing`: command get_thing missing required key "
      "noteId";
  const Case cases[] = {
      {"found", "get_thing", json{{"noteId", "a"}}, true, true,
       R"({"db":"db","limit":null,"note":"a"})"},
      {"wrong case", "Get_thing", json{{"noteId", "a"}}, false, false, ""},
      {"trailing blank", "get_thing ", json{{"noteId", "a"}}, false, false, ""},
      {"one letter more", "get_things", json{{"noteId", "a"}}, false, false, ""},
      {"7 bytes", "get_thi", json::object(), false, false, ""},
      {"56 bytes", std::string(56, 'a'), json::object(), false, false, ""},
      {"37 bytes", std::string(37, 'a'), json::object(), false, false, ""},
      {"missing key", "get_thing", json::object(), true, false, thing_missing},
      {"snake_case key is not the key", "get_thing", json{{"note_id", "a"}}, true, false,
       thing_missing},
      {"required null", "get_thing", json{{"noteId", nullptr}}, true, false,
       "invalid args `noteId` for command `get_thing`: invalid type: null, expected a string"},
      {"wrong type", "get_thing", json{{"noteId", 5}}, true, false,
       "invalid args `noteId` for command `get_thing`: invalid type: integer `5`, expected a "
       "string"},
      {"optional null", "get_thing", json{{"noteId", "a"}, {"limit", nullptr}}, true, true,
       R"({"db":"db","limit":null,"note":"a"})"},
      {"optional present", "get_thing", json{{"noteId", "a"}, {"limit", 3}}, true, true,
       R"({"db":"db","limit":3,"note":"a"})"},
      {"optional of the wrong type", "get_thing", json{{"noteId", "a"}, {"limit", 1.5}}, true,
       false,
       "invalid args `limit` for command `get_thing`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"extra keys ignored", "get_thing", json{{"noteId", "a"}, {"other", true}}, true, true,
       R"({"db":"db","limit":null,"note":"a"})"},
      {"array payload", "get_thing", json::array({"a"}), true, false, thing_missing},
      {"string payload", "get_thing", json("noteId"), true, false, thing_missing},
      {"bytes payload", "get_thing", BytesPayload{{1, 2}}, true, false,
       "invalid args `noteId` for command `get_thing`: command get_thing expected a value for "
       "key noteId but the IPC call used a bytes payload"},
      {"unmanaged state", "needs_state", json::object(), true, false,
       "managed state `state` is not registered for command `needs_state`"},
      {"serialisation failure", "unserialisable", json::object(), true, false,
       "cannot serialise this value"},
      {"record keeps its field order", "record_value", json::object(), true, true,
       R"({"zeta":"z","alpha":1})"},
      {"handler error as a JSON string", "fails_always", json::object(), true, false,
       "Failed to do the thing: because"},
      {"no value answers null", "with_nothing", json::object(), true, true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so the count below covers this request alone.
    Answers answers;
    EXPECT_EQ(fx.call(answers, c.name, c.payload), c.handled);
    auto got = answers.now();
    if (!c.handled) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Stops the test here if there is no answer, before `got[0]` is read.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ok, c.ok);
    // A rejection is the error text as a JSON string.
    EXPECT_EQ(got[0].text, c.ok ? c.text : json(c.text).dump());
  }
}

// The two requests must be able to overlap: the first sent finishes only after the second has
// answered.
TEST_F(DispatcherTest, AsyncRequestsRunOnThePoolAndAnswerInTheOrderTheyFinish) {
  // Atomic because both handler runs may increment it at the same time.
  std::atomic<int> calls{0};
  Answers answers;
  // Captures `calls` and `answers` by reference, so these locals must outlive both tasks.
  fx.registry.add(async_command("slow_or_fast", {"slow"}, [&](bool slow) -> Result<std::string> {
    ++calls;
    if (slow) {
      // Finishes only once the request sent after it has been answered.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Ends once the fast answer has been stored, which is why it must come first. The deadline
      // keeps a failing run from hanging.
      while (answers.now().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::string("slow");
    }
    return std::string("fast");
  }));
  // Has to return while the handler is still polling, or the fast request would not be sent in
  // time.
  EXPECT_TRUE(fx.call(answers, "slow_or_fast", json{{"slow", true}}));
  EXPECT_TRUE(fx.call(answers, "slow_or_fast", json{{"slow", false}}));
  auto got = answers.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, R"("fast")");
  EXPECT_EQ(got[1].text, R"("slow")");
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(DispatcherTest, AsyncDecodingFailuresAnswerFromTheTask) {
  fx.registry.add(
      async_command("async_needs_key", {"value"}, [](std::string) -> Status { return {}; }));
  Answers answers;
  // True although the key is missing: the name was found, and the decoding error comes later
  // through the responder.
  EXPECT_TRUE(fx.call(answers, "async_needs_key", json::object()));
  auto got = answers.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text,
            json("invalid args `value` for command `async_needs_key`: command async_needs_key "
                 "missing required key value")
                .dump());
}

TEST_F(DispatcherTest, MetadataListsParametersInDeclarationOrder) {
  const Command* c = fx.registry.find("get_thing");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->spec.mode, Mode::Sync);
  // Four entries for three names, because the keyless `App&` is listed too. Name 0, `database`, is
  // therefore at index 1.
  ASSERT_EQ(c->spec.params.size(), 4u);
  EXPECT_EQ(c->spec.params[0].kind, ParamKind::AppHandle);
  EXPECT_EQ(c->spec.params[1].kind, ParamKind::Managed);
  EXPECT_EQ(c->spec.params[1].key, "database");
  EXPECT_EQ(c->spec.params[2].key, "noteId");
  // Optional follows from the handler's parameter type: false for `std::string`, true for
  // `std::optional<int64_t>`.
  EXPECT_FALSE(c->spec.params[2].optional);
  EXPECT_EQ(c->spec.params[3].key, "limit");
  EXPECT_TRUE(c->spec.params[3].optional);
}

TEST(ResponderTest, SecondAnswerIsDropped) {
  Answers answers;
  Responder r = answers.responder();
  r.resolve("1");
  r.resolve("2");
  auto got = answers.now();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "1");
}

using RegistryDeathTest = ::testing::Test;

TEST(RegistryDeathTest, DuplicateNameAborts) {
  // The block runs in a child process, whose error output must match the pattern. A sync and an
  // async command share one set of names, so differing modes do not avoid the clash.
  EXPECT_DEATH(
      {
        CommandRegistry r;
        r.add(sync_command("same_name", {}, []() {}));
        r.add(async_command("same_name", {}, []() {}));
      },
      "command registered twice: `same_name`");
}

TEST(RegistryDeathTest, KeyCountMustMatchTheParameters) {
  // The string and the bool both need a key, but only one is given. The compiler accepts this; the
  // mismatch is caught at run time.
  EXPECT_DEATH(
      {
        CommandRegistry r;
        r.add(sync_command("two_params", {"only"}, [](std::string, bool) {}));
      },
      "has 2 keyed parameters but 1 keys");
}

TEST(StateRegistryTest, SecondRegistrationKeepsTheFirstValueAndLogs) {
  // Declared before the registrations so that the message logged by the second one is captured.
  log::CaptureSink sink;
  StateRegistry state;
  EXPECT_EQ(state.try_get<Database>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<Database>(Database{"first"})));
  // Values are told apart by type, so a second `Database` is refused with false even though its
  // content differs.
  EXPECT_FALSE(state.manage(std::make_shared<Database>(Database{"second"})));
  EXPECT_EQ(state.try_get<Database>()->name, "first");
  EXPECT_TRUE(sink.contains(log::Level::debug, "managed already"));
}

}  // namespace
}  // namespace vellumio::app
