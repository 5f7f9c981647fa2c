// The real program in portable mode choosing its user scope: a fresh folder, a folder of the
// single-user layout, and data made while signed out adopted once a user is signed in.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/portable_program.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::startup {
namespace {
namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

TEST(ScopeProgram, FreshFolderIsTheAnonymousScope) {
  PortableProgram p;
  p.run();
  EXPECT_NE(p.log().find("[vellumio_app_lib::portable][INFO] [scope] user slug = anon"),
            std::string::npos)
      << p.log();
  EXPECT_TRUE(fs::is_directory(p.data() / "users" / "anon"));
  EXPECT_EQ(read_file(p.data() / "users" / ".v2_scope_migrated"), "1");
}

TEST(ScopeProgram, SingleUserLayoutMovesIntoTheScope) {
  PortableProgram p;
  write_file(p.data() / "recordings" / "r1.wav", "r");
  write_file(p.data() / "vault" / "notes" / "n.md", "note");
  write_file(p.data() / "custom_alarm.wav", "wav");
  write_file(p.data() / "Custom_alarm.wav", "upper");
  p.run();
  fs::path scope = p.data() / "users" / "anon";
  EXPECT_EQ(read_file(scope / "recordings" / "r1.wav"), "r");
  EXPECT_EQ(read_file(scope / "vault" / "notes" / "n.md"), "note");
  EXPECT_EQ(read_file(scope / "custom_alarm.wav"), "wav");
  EXPECT_TRUE(fs::exists(p.data() / "Custom_alarm.wav"));
  std::string log = p.log();
  for (auto item : {"recordings", "vault", "custom_alarm.wav"}) {
    EXPECT_NE(log.find(std::string("[scope] migrated ") + item + " \u2192 users/anon/" + item),
              std::string::npos)
        << item << "\n"
        << log;
  }
  EXPECT_NE(log.find("[scope] legacy data migration complete for slug=anon"), std::string::npos);
}

TEST(ScopeProgram, SignedOutDataIsAdoptedAfterSignIn) {
  PortableProgram p;
  p.run();  // signed out: the anonymous scope
  write_file(p.data() / "users" / "anon" / "vault" / "notes" / "draft.md", "draft");
  write_file(p.data() / "supabase-auth.json",
             R"({"vellumio_session":{"user_id":"abc","access_token":"t"}})");
  p.run();
  std::string slug = portable::user_slug_for("abc");
  EXPECT_EQ(read_file(p.data() / "users" / slug / "vault" / "notes" / "draft.md"), "draft");
  EXPECT_FALSE(fs::exists(p.data() / "users" / "anon" / "vault" / "notes" / "draft.md"));
  std::string log = p.log();
  EXPECT_NE(log.find("[scope] user slug = " + slug), std::string::npos) << log;
  // The signed-out run prepared a whole vault layout in the anonymous scope; all of it moves.
  std::smatch adopted;
  ASSERT_TRUE(std::regex_search(
      log, adopted,
      std::regex(
          R"(\[vellumio_app_lib::vault::anon_adopt\]\[INFO\] \[adopt\] adopted (\d+) entries )"
          R"(from the anon scope into '([0-9a-f]+)' \(0 left behind on name collisions\))")))
      << log;
  EXPECT_GT(std::stoi(adopted[1]), 1);
  EXPECT_EQ(adopted[2], slug);
}

}  // namespace
}  // namespace vellumio::startup
