// The real program in portable mode choosing its user scope: a fresh folder, a folder of the
// single-user layout, and data made while signed out adopted once a user is signed in.
#include <gtest/gtest.h>

#include <regex>

#include <filesystem>

#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::startup {
namespace {
namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// A copy of the program with the "portable" marker beside it, so that its data lives in
// "Data" next to it.
class PortableProgram {
 public:
  PortableProgram() {
    fs::copy_file(VELLUMIO_BIN, dir_ / "vellumio");
    fs::permissions(dir_ / "vellumio", fs::perms::owner_all);
    // The program's resources (its tray artwork) beside the copy.
    fs::create_directory_symlink(fs::path(VELLUMIO_BIN).parent_path() / "resources",
                                 dir_ / "resources");
    write_file(dir_ / "portable", "");
  }
  fs::path data() const { return dir_ / "Data"; }
  std::string log() const { return read_file(data() / "logs" / "vellumio.log"); }

  // Runs the headless program until its (empty) input ends.
  void run() const {
    process::RunOptions o;
    o.argv = {(dir_ / "vellumio").string()};
    o.env = {{"VELLUMIO_SHELL", "headless"},
             {"HOME", (dir_ / "home").string()},
             {"XDG_DATA_HOME", (dir_ / "home" / "data").string()},
             {"XDG_STATE_HOME", (dir_ / "home" / "state").string()}};
    o.timeout = std::chrono::seconds(60);
    auto r = process::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code.value_or(-1), 0) << r->stderr_bytes;
  }

 private:
  TempDir dir_;
};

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
        << item << "\n" << log;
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
      std::regex(R"(\[vellumio_app_lib::vault::anon_adopt\]\[INFO\] \[adopt\] adopted (\d+) entries )"
                 R"(from the anon scope into '([0-9a-f]+)' \(0 left behind on name collisions\))")))
      << log;
  EXPECT_GT(std::stoi(adopted[1]), 1);
  EXPECT_EQ(adopted[2], slug);
}

}  // namespace
}  // namespace vellumio::startup
