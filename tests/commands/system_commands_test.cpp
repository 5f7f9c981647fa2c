// The system folder, licence, memory, link and input-simulator commands over a portable data
// folder and a resource folder of the test's own, with the headless shell as the opener.
#include "commands/system/system_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "clipboard/paste.h"
#include "platform/key_simulator/key_simulator_fake.h"
#include "platform/resource_dir.h"
#include "platform/x11/input_x11.h"
#include "portable/portable.h"
#include "shortcut/x11_display.h"
#include "support/piped_shell.h"
#include "support/temp_dir.h"
#include "util/wire_json.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The expected counts are whole GiB, worked out from a byte count. The conversion is a pure step
// apart from the query, so edge values can be fed in without a machine that has that much memory.
TEST(SystemMemoryTest, BytesRoundToWholeGibibytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t bytes;
    std::uint32_t gb;
  };
  // Half a GiB is 536870912 bytes and gives 1, while one byte less gives 0. The largest 64-bit
  // count comes to about 17179869184 GiB, which does not fit the 32-bit field, so the result is
  // held at 4294967295 instead of wrapping round.
  const Case cases[] = {
      {0, 0},  // the query failed
      {static_cast<std::uint64_t>(15.6 * kGiB), 16},
      {static_cast<std::uint64_t>(7.4 * kGiB), 7},
      {kGiB / 2, 1},  // a half rounds up
      {kGiB / 2 - 1, 0},
      {~std::uint64_t{0}, 4'294'967'295u},  // more than 32 bits of GiB
  };
  for (const Case& c : cases)
    EXPECT_EQ(system_memory_from_bytes(c.bytes).total_gb, c.gb) << c.bytes;
  // Compares the exact text, so a renamed or added member shows up here.
  EXPECT_EQ(json(nlohmann::ordered_json(SystemMemory{16})).dump(), R"({"total_gb":16})");
  // Asks the real machine. As zero is the value for a failed query, any positive number will do.
  EXPECT_GT(physical_memory_bytes(), 0u);
}

class SystemFoldersTest : public ::testing::Test {
 protected:
  // The data folder and the user slug are set through free functions and outlive a single test, so
  // both get known values before each one.
  void SetUp() override {
    portable::set_portable_data_dir(data_.path());
    portable::set_current_user_slug("anon");
  }
  // Runs even when an ASSERT ended the test early, and before data_ is destroyed, so no later test
  // inherits a data folder, user or resource folder from this one. The resource folder is reset
  // here although the licence test alone sets it.
  void TearDown() override {
    portable::set_portable_data_dir(std::nullopt);
    portable::set_current_user_slug("anon");
    platform::set_resource_dir(std::nullopt);
  }
  // What the shell wrote since the last call.
  std::vector<json> records() {
    // Takes the lines and then empties the buffer. Checks that expect exactly one record, or none,
    // depend on this: without the clearing, records of earlier opens would be returned again.
    auto all = piped_.lines();
    piped_.all.clear();
    return all;
  }
  static json open_record(const fs::path& p) {
    return json{{"shell", "open"}, {"path", p.string()}};
  }

  testing::TempDir data_;
  testing::PipedShell piped_;
};

TEST_F(SystemFoldersTest, FoldersFollowTheSignedInUser) {
  const fs::path anon = data_ / "users" / "anon";
  EXPECT_EQ(app_dir_path().value(), anon.string());
  EXPECT_EQ(vault_dir_path().value(), (anon / "vault").string());
  // Portable: the logs sit in the data folder.
  EXPECT_EQ(log_dir_path().value(), (data_ / "logs").string());

  // The slug is computed rather than spelled out, so the test holds whatever form slugs take. It
  // checks that the paths are worked out anew at each call and not kept from the anon user.
  const std::string slug = portable::user_slug_for("user-1");
  portable::set_current_user_slug(slug);
  EXPECT_EQ(app_dir_path().value(), (data_ / "users" / slug).string());
  EXPECT_EQ(vault_dir_path().value(), (data_ / "users" / slug / "vault").string());
}

TEST_F(SystemFoldersTest, OpeningAFolderThatIsNotThereFailsWithTheOpenersText) {
  const fs::path scope = data_ / "users" / "anon";
  struct Case {
    // The openers share one signature, so a plain function pointer lets a single loop put each
    // through the same steps.
    Status (*open)(app::Shell&);
    fs::path folder;
    std::string prefix;
  };
  const Case cases[] = {
      {open_vault_folder, scope / "vault", "Failed to open vault folder: "},
      {open_recordings_folder, scope / "recordings", "Failed to open recordings folder: "},
      {open_log_dir, data_ / "logs", "Failed to open log directory: "},
  };
  app::Shell& shell = *piped_.shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    // The order matters: the first call must meet a missing folder, and the folder is created only
    // after its absence has been checked.
    auto missing = c.open(shell);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              c.prefix + c.folder.string() + ": No such file or directory");
    // A failed open must leave no record, as the front-end would otherwise be told to open
    // something that is not there.
    EXPECT_TRUE(records().empty());
    // Asking never made it.
    EXPECT_FALSE(fs::exists(c.folder));
    fs::create_directories(c.folder);
    ASSERT_TRUE(c.open(shell));
    EXPECT_EQ(records(), std::vector<json>{open_record(c.folder)});
  }
  // The scope folder is made whenever it is asked for.
  ASSERT_TRUE(open_app_data_dir(shell));
  EXPECT_EQ(records(), std::vector<json>{open_record(scope)});
}

TEST_F(SystemFoldersTest, LicenceTextMustBeUtf8) {
  testing::TempDir resources;
  platform::set_resource_dir(resources.path());
  const fs::path file = resources / "resources" / "THIRD_PARTY_LICENSES.txt";

  auto missing = third_party_licenses();
  ASSERT_FALSE(missing);
  // Only the start is fixed; the reason that follows it is left open and printed on failure.
  EXPECT_TRUE(missing.error().message().starts_with("Failed to read third-party licenses file: "))
      << missing.error().message();

  // C3 A9 is the two-byte UTF-8 form of an accented e. The text must come back byte for byte,
  // closing newline included.
  testing::write_file(file, "zlib \xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(third_party_licenses().value(), "zlib \xC3\xA9t\xC3\xA9\n");
  ASSERT_TRUE(open_third_party_licenses(*piped_.shell));
  EXPECT_EQ(records(), std::vector<json>{open_record(file)});

  // The byte FF cannot occur anywhere in valid UTF-8, so the read is refused as a whole instead of
  // returning text with the byte replaced.
  testing::write_file(file, "MIT \xFF licence\n");
  auto bad = third_party_licenses();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "Failed to read third-party licenses file: stream did not contain valid UTF-8");
}

TEST_F(SystemFoldersTest, OnlyLowerCaseWebSchemesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://x.org", true},          {"http://", true},
      {"http://localhost:1/a b", true}, {"HTTPS://x.org", false},
      {"Http://x.org", false},          {"ftp://x", false},
      {"file:///etc/passwd", false},    {"mailto:a@b", false},
      {" https://x.org", false},        {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = open_url_checked(*piped_.shell, c.url);
    if (c.opened) {
      ASSERT_TRUE(r);
      EXPECT_EQ(records(), (std::vector<json>{{{"shell", "open"}, {"url", c.url}}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "refusing to open non-http(s) URL");
      EXPECT_TRUE(records().empty());
    }
  }
}

// An application whose paste layers build fake simulators, counting them.
struct InputsimApp {
  InputsimApp() {
    clipboard::PasteLayers layers;
    // The factory holds a pointer to this object, so an InputsimApp must stay where it was built.
    layers.make_key_simulator = [this]() -> Result<std::shared_ptr<platform::KeySimulator>> {
      ++made;
      return std::make_shared<platform::FakeKeySimulator>(std::make_shared<platform::CallLog>());
    };
    app.manage(std::make_shared<clipboard::PasteLayers>(std::move(layers)));
  }
  // Declared before app, which is built from its shell and is destroyed first, while the shell
  // still exists.
  testing::PipedShell piped;
  app::App app{piped.shell, 2};
  std::atomic<int> made{0};
};

TEST(InitializeInputsimTest, MadeOnceAndKeptForPasting) {
  InputsimApp a;
  ASSERT_TRUE(initialize_inputsim(a.app));
  auto state = a.app.try_get<platform::KeyboardSimulationState>();
  ASSERT_TRUE(state);
  // The second call must succeed without building anything: the count stays at 1 and the very same
  // state object is still managed.
  ASSERT_TRUE(initialize_inputsim(a.app));
  EXPECT_EQ(a.made.load(), 1);
  EXPECT_EQ(a.app.try_get<platform::KeyboardSimulationState>(), state);
}

TEST(InitializeInputsimTest, TheX11SimulatorNeedsADisplay) {
  // The server outlives the application's connection to it (Xlib ends the process when a
  // server goes away under an open connection).
  platform::testing::VirtualDisplay display;
  InputsimApp a;
  // Swaps the factory in the layers the application already manages, so the calls below use the
  // X11 one and the counter no longer moves.
  a.app.try_get<clipboard::PasteLayers>()->make_key_simulator = platform::make_x11_key_simulator;
  {
    const char* saved = std::getenv("DISPLAY");
    // The value is copied because the pointer from getenv may not survive unsetenv. DISPLAY is put
    // back straight after the call, ahead of any check that could leave the test early.
    std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("DISPLAY");
    auto r = initialize_inputsim(a.app);
    if (keep) ::setenv("DISPLAY", keep->c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Failed to initialize input system: no X display for keyboard input");
    // A failed attempt must leave no state behind, or the second attempt below would take the
    // application for already initialised.
    EXPECT_FALSE(a.app.try_get<platform::KeyboardSimulationState>());
  }
  // Skipping comes this late on purpose of coverage: the failure half needs no X server and is
  // checked on every machine.
  if (!display.up()) GTEST_SKIP() << display.why_not;
  ASSERT_TRUE(initialize_inputsim(a.app));
  EXPECT_TRUE(a.app.try_get<platform::KeyboardSimulationState>());
}

}  // namespace
}  // namespace vellumio::commands
