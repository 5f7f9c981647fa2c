// The knowledge chat in-process: its analytics events, what a failing append leaves in the
// log, and the move of its file into an agent conversation by the first listing of a scope.
#include "commands/chat/knowledge_chat.h"

#include <gtest/gtest.h>

#include "commands/chat_fixture.h"
#include "util/log.h"
#include "vault/chat/agent_chats.h"

namespace vellumio::commands::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;

class KnowledgeChatRig : public testing::ChatRig {
 protected:
  fs::path file() const { return vault() / "chats/knowledge.jsonl"; }
};

TEST_F(KnowledgeChatRig, TwoEventsPerSendTheFirstBeforeTheModelIsResolved) {
  model_.push(reply("Hi"));
  ASSERT_TRUE(call("chat_with_knowledge", {{"message", "q"}}).ok);
  settings::update([](settings::AppSettings& s) { s.post_process_provider_id = "gone"; });
  auto refused = call("chat_with_knowledge", {{"message", "q"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(json::parse(refused.text), "Provider 'gone' not found");
  EXPECT_EQ(analytics_->events(),
            (std::vector<RecordedAnalyticsEvent>{
                {"chat_message_sent", R"({"scope":"knowledge"})"},
                {"chat_message_sent", R"({"provider":"custom","surface":"knowledge"})"},
                {"chat_message_sent", R"({"scope":"knowledge"})"}}));
  EXPECT_EQ(vault::read_jsonl_messages(file())->size(), 2u);
}

TEST_F(KnowledgeChatRig, FailingAppendsAreLoggedAndTheAnswerStillReturned) {
  // The file is a link into a folder that does not exist: it reads as no file, and every
  // append fails to open it.
  fs::create_directories(file().parent_path());
  fs::create_symlink(tmp_.path() / "missing/knowledge.jsonl", file());
  model_.push(reply("Still here"));
  log::CaptureSink logs;
  auto a = call("chat_with_knowledge", {{"message", "q"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(json::parse(a.text)["content"], "Still here");
  EXPECT_EQ(logs.count("[knowledge-chat] sidecar append failed: "), 2u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[knowledge-chat] sidecar append failed: opening "));
  EXPECT_FALSE(fs::exists(tmp_.path() / "missing"));
}

TEST_F(KnowledgeChatRig, TheFirstListingMovesTheChatOnceLaterSendsStay) {
  model_.push(reply("first answer"));
  model_.push(reply("second answer"));
  ASSERT_TRUE(call("chat_with_knowledge", {{"message", "What did we ship?"}}).ok);

  auto listed = vault::list_conversations();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].id.starts_with("legacy-")) << (*listed)[0].id;
  EXPECT_EQ((*listed)[0].title, "What did we ship?");
  EXPECT_EQ((*listed)[0].message_count, 2u);
  EXPECT_EQ(call("get_knowledge_chat_messages", json::object()).text, "[]");

  ASSERT_TRUE(call("chat_with_knowledge", {{"message", "And next?"}}).ok);
  ASSERT_TRUE(vault::list_conversations());
  ASSERT_EQ(vault::list_conversations()->size(), 1u);
  auto kept = json::parse(call("get_knowledge_chat_messages", json::object()).text);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["content"], "And next?");
  EXPECT_EQ(kept[1]["session_id"], "__knowledge__");
}

}  // namespace
}  // namespace vellumio::commands::chat
