// The external-script method with real programs: the text as the only argument without a
// shell, the failure texts, a killed script and the time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "clipboard/paste.h"
#include "clipboard/paste_fixture.h"

namespace vellumio::clipboard {
namespace {

namespace fs = std::filesystem;
using settings::PasteMethod;

// Tests write a shell script with script(), select it with use(), then call the real paste_text,
// so the outcome comes from an actual child process and not from a fake.
class ScriptTest : public testing::PasteFixture {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = dir.path() / name;
    // The "#!" line names the interpreter and the execute bit set next lets the file be started
    // directly, by its own path.
    testing::write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // An absent path and an empty one are different settings; the failure table below passes both.
  void use(const std::optional<std::string>& path) {
    change([&](settings::AppSettings& s) {
      s.paste_method = PasteMethod::kExternalScript;
      s.external_script_path = path;
    });
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  testing::TempDir dir;
};

TEST_F(ScriptTest, TheTextIsTheOnlyArgumentAndNoShellReadsIt) {
  const fs::path out = dir.path() / "got";
  // The script records its argument count and first argument without a final newline, so the file
  // must equal "1|" plus the text exactly. Word splitting would raise the count.
  auto p = script("paste.sh", "printf '%s|%s' \"$#\" \"$1\" > '" + out.string() + "'\n");
  use(p.string());
  own_window_in_front();  // the configured method stays: not a clipboard method
  change([](settings::AppSettings& s) {
    s.clipboard_handling = settings::ClipboardHandling::kCopyToClipboard;
  });
  // If a shell read this text again, $(touch pwned) would create a file. The test looks in the
  // temporary folder and in the working folder, because either could receive it.
  const std::string text = "it's $(touch pwned) `id` \"quoted\"";
  ASSERT_TRUE(paste_text(text, app));
  EXPECT_EQ(read(out), "1|" + text);
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  // The one logged write is the copy asked for by kCopyToClipboard. Comparing the whole list also
  // rules out any further logged text.
  EXPECT_EQ(log->texts(), std::vector<std::string>{"write \"" + text + "\""});
}

TEST_F(ScriptTest, FailureTexts) {
  auto failing = script("fail.sh", "echo out; echo oops >&2; exit 1\n");
  // The shell sends itself signal 9, so it ends without an exit code. The message then says None
  // where fail.sh gives Some(1).
  auto killed = script("killed.sh", "kill -9 $$\n");
  const std::string missing = (dir.path() / "missing.sh").string();
  struct Case {
    std::optional<std::string> path;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "External script path is not configured"},
      {"", "External script path is not configured"},
      {failing.string(), "External script '" + failing.string() +
                             "' failed with exit code Some(1). stderr: oops\n, stdout: out\n"},
      {killed.string(),
       "External script '" + killed.string() + "' failed with exit code None. stderr: , stdout: "},
      {missing, "Failed to execute external script '" + missing + "': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("<absent>"));
    use(c.path);
    auto r = paste_text("hello", app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST_F(ScriptTest, AHungScriptIsKilledAtTheTimeLimit) {
  // One second is far below the script's 60 second sleep, so only the limit can end the run early.
  app.try_get<PasteLayers>()->script_time_limit = std::chrono::seconds(1);
  auto p = script("hang.sh", "sleep 60\n");
  use(p.string());
  auto r = paste_text("hello", app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "External script '" + p.string() + "' timed out after 1 s");
}

TEST_F(ScriptTest, ABareNameIsNotLookedUpInPath) {
  use("sh");  // exists in PATH, but not in the working folder
  auto r = paste_text("hello", app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to execute external script 'sh': No such file or directory");
}

}  // namespace
}  // namespace vellumio::clipboard
