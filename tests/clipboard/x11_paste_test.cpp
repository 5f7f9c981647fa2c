// Pasting through the real X11 layers on a private Xvfb: a focused window of ours receives the
// keys (and, for a paste key, asks the clipboard like any application), and xclip reads the
// clipboard back after the restore. Skipped when Xvfb cannot start.
#include <gtest/gtest.h>

#include "clipboard/paste.h"
#include "clipboard/paste_fixture.h"
#include "clipboard/x11_target_window.h"
#include "platform/x11/input_x11.h"
#include "shortcut/x11_display.h"
#include "util/process.h"

namespace vellumio::clipboard {
namespace {

using platform::testing::VirtualDisplay;
using platform::testing::wait_until;
using settings::PasteMethod;
using testing::TargetWindow;

std::string xclip_output() {
  process::RunOptions o;
  o.argv = {"/usr/bin/xclip", "-o", "-selection", "clipboard"};
  o.stdin_null = true;
  o.timeout = std::chrono::seconds(10);
  auto r = process::run(o);
  return r && r->exit_code == 0 ? r->stdout_bytes : "<xclip failed>";
}

class X11PasteTest : public testing::PasteFixture {
 protected:
  // One server for the suite: it must outlive every connection a test's application holds
  // (Xlib ends the process when a connection's server goes away under it).
  static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (!display_->up()) GTEST_SKIP() << display_->why_not;
    if (!std::filesystem::exists("/usr/bin/xclip")) GTEST_SKIP() << "xclip is not installed";
    auto layers = app.try_get<PasteLayers>();
    layers->make_key_simulator = platform::make_x11_key_simulator;
    layers->clipboard = platform::make_x11_clipboard();
    layers->foreground = platform::make_x11_foreground_probe();
    layers->sleep = {};
    target_ = std::make_unique<TargetWindow>();
    ASSERT_TRUE(target_->up());
  }
  static VirtualDisplay* display_;
  std::unique_ptr<TargetWindow> target_;
};

VirtualDisplay* X11PasteTest::display_ = nullptr;

TEST_F(X11PasteTest, EachMethodReachesTheFocusedWindowAndTheClipboardIsRestored) {
  // Another application's text is on the clipboard before every paste.
  auto other = platform::make_x11_clipboard();
  struct Case {
    PasteMethod method;
    std::string text;
  };
  const Case cases[] = {
      {PasteMethod::kCtrlV, "hello from ctrl+v"},
      {PasteMethod::kShiftInsert, "shift insert ünïcode"},
      {PasteMethod::kCtrlShiftV, "terminal paste"},
      {PasteMethod::kDirect, "Typed: Hi there!\tcafé € 😀\nok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    target_->clear();
    ASSERT_TRUE(other->write_text("old text"));
    change([&](settings::AppSettings& s) { s.paste_method = c.method; });
    auto r = paste_text(c.text, app);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(wait_until([&] { return target_->text() == c.text; }))
        << "received: " << target_->text();
    // The restore is one more selection-owner change, which the server takes in its own time.
    std::string seen;
    EXPECT_TRUE(wait_until([&] { return (seen = xclip_output()) == "old text"; }))
        << "the clipboard holds: " << seen;
  }
}

TEST_F(X11PasteTest, ClipboardOffersTextAndReportsWhenAnotherClientTakesIt) {
  auto ours = platform::make_x11_clipboard();
  ASSERT_TRUE(ours->write_text("mine ✓"));
  EXPECT_TRUE(ours->owns_clipboard());
  EXPECT_EQ(xclip_output(), "mine ✓");
  auto theirs = platform::make_x11_clipboard();
  auto before = theirs->read_text();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, "mine ✓");
  ASSERT_TRUE(theirs->write_text("theirs"));
  EXPECT_TRUE(wait_until([&] { return !ours->owns_clipboard(); }));
  auto read = ours->read_text();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "theirs");
}

TEST_F(X11PasteTest, AnImageOnTheClipboardIsNoTextAndIsNotRestored) {
  target_->offer_image_only();
  auto read = platform::make_x11_clipboard()->read_text();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, std::nullopt);
  ASSERT_TRUE(paste_text("over the image", app));
  EXPECT_TRUE(wait_until([&] { return target_->text() == "over the image"; }));
  EXPECT_EQ(xclip_output(), "over the image");
}

TEST_F(X11PasteTest, OurOwnActiveWindowIsTypedInto) {
  auto probe = platform::make_x11_foreground_probe();
  EXPECT_EQ(probe->foreground_pid(), 0u);  // no window manager has named one
  target_->mark_active(static_cast<unsigned long>(::getpid()));
  EXPECT_EQ(probe->foreground_pid(), static_cast<std::uint32_t>(::getpid()));
  auto other = platform::make_x11_clipboard();
  ASSERT_TRUE(other->write_text("untouched"));
  ASSERT_TRUE(paste_text("typed, not pasted", app));
  EXPECT_TRUE(wait_until([&] { return target_->text() == "typed, not pasted"; }));
  EXPECT_EQ(xclip_output(), "untouched");
}

TEST(X11LayersTest, WithoutADisplayTheLayersSaySo) {
  const char* saved = std::getenv("DISPLAY");
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("DISPLAY");
  auto sim = platform::make_x11_key_simulator();
  ASSERT_FALSE(sim);
  EXPECT_EQ(sim.error().message(), "no X display for keyboard input");
  auto clip = platform::make_x11_clipboard();
  auto w = clip->write_text("x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "no X display for keyboard input");
  EXPECT_EQ(platform::make_x11_foreground_probe()->foreground_pid(), 0u);
  if (keep) ::setenv("DISPLAY", keep->c_str(), 1);
}

}  // namespace
}  // namespace vellumio::clipboard
