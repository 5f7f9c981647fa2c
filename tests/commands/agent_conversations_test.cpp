// The conversation commands' file work where the program cannot show it: a rename racing the
// appends of a send, and a delete that the vault watcher must not take for an outside change.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "commands/agent/conversation_commands.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/atomic.h"
#include "util/channel.h"
#include "util/clock.h"
#include "vault/chat/chat.h"
#include "vault/watcher.h"

namespace vellumio::commands::agent {
namespace {

namespace fs = std::filesystem;

class AgentConversationsTest : public ::testing::Test {
 protected:
  AgentConversationsTest() { portable::set_portable_data_dir(tmp_.path() / "data"); }
  ~AgentConversationsTest() override { portable::set_portable_data_dir(std::nullopt); }
  fs::path file(const std::string& id) const {
    return tmp_.path() / "data" / "users" / "anon" / "vault" / "chats" / "knowledge" /
           (id + ".jsonl");
  }
  vellumio::testing::TempDir tmp_;
};

// Every line a send appends while renames rewrite the same conversation survives, in order.
TEST_F(AgentConversationsTest, RenamesRacingAppendsLoseNoLine) {
  auto path = vault::conversation_path("busy");
  ASSERT_TRUE(path);
  ASSERT_TRUE(vault::append_chat_message(
      *path, vault::conversation_meta_line("busy", "Busy", "2025-01-01T00:00:00.000Z")));
  constexpr int kAppends = 300;
  std::thread appender([] {
    for (int i = 0; i < kAppends; ++i) {
      vault::ChatMessage m{.id = "m" + std::to_string(i),
                           .role = "user",
                           .content = "line",
                           .created_at = "2025-01-01T00:00:01.000Z"};
      EXPECT_TRUE(vault::save_conversation_message("busy", m));
    }
  });
  std::thread renamer([] {
    for (int i = 0; i < kAppends / 2; ++i)
      EXPECT_TRUE(rename_agent_conversation("busy", "Title " + std::to_string(i)));
  });
  appender.join();
  renamer.join();

  auto lines = vault::read_jsonl_messages(*path);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), size_t(kAppends) + 1);
  EXPECT_EQ((*lines)[0].role, "meta");
  EXPECT_EQ((*lines)[0].content, "Title " + std::to_string(kAppends / 2 - 1));
  EXPECT_EQ((*lines)[0].created_at, "2025-01-01T00:00:00.000Z");
  for (int i = 0; i < kAppends; ++i) EXPECT_EQ((*lines)[size_t(i) + 1].id, "m" + std::to_string(i));
}

// A deleted conversation is the program's own change: the watcher forwards nothing for it,
// while a file removed by someone else is forwarded.
TEST_F(AgentConversationsTest, DeleteIsNotAnOutsideChange) {
  static FakeClock clock;  // the self-write window never runs out, however slow the machine
  SelfWriteRegistry::install(std::make_shared<SelfWriteRegistry>(clock));
  auto registry = SelfWriteRegistry::installed();
  ASSERT_TRUE(registry);
  // Written as another program would, so that only the delete is recorded.
  for (const char* id : {"mine", "theirs"})
    vellumio::testing::write_file(file(id),
                                  R"({"id":"x","role":"meta","content":"T","created_at":"t"})"
                                  "\n");

  ASSERT_TRUE(delete_agent_conversation("mine"));
  EXPECT_FALSE(fs::exists(file("mine")));
  fs::remove(file("theirs"));

  auto [sender, receiver] = unbounded_channel<vault::VaultEvent>();
  vault::filter_vault_events(std::vector<vault::DebouncedEvent>{{file("mine")}, {file("theirs")}},
                             ".vellumio", registry.get(), sender);
  auto forwarded = receiver.try_recv();
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->path, file("theirs"));
  EXPECT_TRUE(forwarded->removed);
  EXPECT_FALSE(receiver.try_recv());
}

}  // namespace
}  // namespace vellumio::commands::agent
