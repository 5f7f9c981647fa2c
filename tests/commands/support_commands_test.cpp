// The support record's model resolution, the log excerpt over log files written here, the upload's
// id, body and link, and the documentation window on a headless shell.
#include "commands/support/support_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/app_settings.h"
#include "support/piped_shell.h"
#include "support/temp_dir.h"
#include "telemetry/device_context.h"
#include "telemetry/redact.h"
#include "util/wire_json.h"

namespace vellumio::commands::support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks which model name the support record reports for dictation and for meetings, given the
// provider, its stored override and the two local model slots in the settings.
TEST(SupportDiagnosticsTest, ModelsAreTheOnesTheActiveProvidersRun) {
  struct Case {
    const char* name;
    std::string dictation_provider;
    // Maps a provider id to the model chosen for it. Dictation and meetings have separate maps,
    // and an entry in one must not leak into the other.
    settings::StringMap dictation_models;
    std::string meeting_provider;
    settings::StringMap meeting_models;
    std::string selected_model, meeting_model;
    std::string want_selected, want_meeting;
  };
  // In the first case both providers are remote with no override, so their defaults are reported
  // and "small" and "large" are ignored. Those slots count only for the local providers, where an
  // empty meeting slot takes the dictation one: "small" and "" give "small" twice.
  const Case cases[] = {
      {"cloud providers without overrides run their defaults",
       "groq",
       {},
       "deepgram",
       {},
       "small",
       "large",
       "whisper-large-v3-turbo",
       "nova-3"},
      {"an empty override counts as none",
       "vellumio_cloud",
       {{"vellumio_cloud", ""}},
       "openai_stt",
       {{"openai_stt", ""}},
       "small",
       "",
       "x-ai/grok-stt-1.0",
       "whisper-1"},
      {"overrides win",
       "openai_stt",
       {{"openai_stt", "gpt-4o-transcribe"}},
       "groq",
       {{"groq", "distil-whisper"}},
       "small",
       "",
       "gpt-4o-transcribe",
       "distil-whisper"},
      {"a meeting override is not a dictation one",
       "groq",
       {},
       "local_batch",
       {{"groq", "meeting-only"}},
       "small",
       "",
       "whisper-large-v3-turbo",
       "small"},
      {"local providers report the settings' slots, whatever is stored under their ids",
       "local",
       {{"local", "ignored"}},
       "local_batch",
       {{"local_batch", "ignored"}},
       "small",
       "large",
       "small",
       "large"},
      {"a local meeting model falls back to the dictation slot",
       "local",
       {},
       "local_batch",
       {},
       "small",
       "",
       "small",
       "small"},
      {"nothing chosen yet", "local", {}, "local_batch", {}, "", "", "", ""},
  };
  // Shared by the cases, since the device plays no part in choosing a model.
  telemetry::DeviceContext device;
  device.app_version = "1.2.3";
  device.os_name = "Debian GNU/Linux";
  device.os_version = "12";
  device.arch = "x86_64";
  device.cpu_brand = "Test CPU";
  device.total_memory_mb = 16'000;
  device.locale = "de_AT";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::AppSettings s;
    s.dictation_stt_provider_id = c.dictation_provider;
    s.dictation_stt_models = c.dictation_models;
    s.meeting_stt_provider_id = c.meeting_provider;
    s.meeting_stt_models = c.meeting_models;
    s.selected_model = c.selected_model;
    s.meeting_transcription_model = c.meeting_model;
    const SupportDiagnostics d = build_support_diagnostics(device, s, "install-1", true);
    EXPECT_EQ(d.selected_model, c.want_selected);
    EXPECT_EQ(d.meeting_transcription_model, c.want_meeting);
    EXPECT_EQ(d.dictation_stt_provider_id, c.dictation_provider);
    EXPECT_EQ(d.meeting_stt_provider_id, c.meeting_provider);
  }
}

// Fixes the wire form of the record: which keys exist, their order, and that unset values are
// written as null.
TEST(SupportDiagnosticsTest, SixteenMembersInOrderWithNulls) {
  telemetry::DeviceContext device;
  device.app_version = "1.2.3";
  device.os_name = "Linux";
  device.os_version = "unknown";
  device.arch = "x86_64";
  device.cpu_brand = "unknown";
  device.total_memory_mb = 7;
  settings::AppSettings s;
  s.dictation_stt_provider_id = "local";
  s.meeting_stt_provider_id = "local_batch";
  s.debug_mode = true;
  // Two forms of the same record: this one is parsed into plain json, which sorts its keys and
  // suits comparing values, while the ordered one below keeps the order in which they were
  // written.
  const json got = json::parse(
      nlohmann::ordered_json(build_support_diagnostics(device, s, "id-1", false)).dump());
  const auto ordered = nlohmann::ordered_json(build_support_diagnostics(device, s, "id-1", false));
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "app_version", "os_name", "os_version", "os_edition", "arch", "cpu_brand",
                      "total_memory_mb", "locale", "device_id", "dictation_stt_provider_id",
                      "meeting_stt_provider_id", "selected_model", "meeting_transcription_model",
                      "selected_microphone", "microphone_permission", "debug_mode"}));
  // os_edition, locale and selected_microphone were left unset and must still appear, as nulls.
  // The model names are empty strings, not nulls.
  EXPECT_EQ(got, (json{{"app_version", "1.2.3"},
                       {"os_name", "Linux"},
                       {"os_version", "unknown"},
                       {"os_edition", nullptr},
                       {"arch", "x86_64"},
                       {"cpu_brand", "unknown"},
                       {"total_memory_mb", 7},
                       {"locale", nullptr},
                       {"device_id", "id-1"},
                       {"dictation_stt_provider_id", "local"},
                       {"meeting_stt_provider_id", "local_batch"},
                       {"selected_model", ""},
                       {"meeting_transcription_model", ""},
                       {"selected_microphone", nullptr},
                       {"microphone_permission", false},
                       {"debug_mode", true}}));
}

// `first`, then lines of 'x' up to exactly `total` bytes, every line ended by "\n".
std::string sized_log(size_t total, const std::string& first) {
  // Needs total to be at least the length of first plus one, or the result comes out longer than
  // asked.
  std::string text = first + "\n";
  while (text.size() < total) {
    const size_t left = total - text.size();
    // Inside the loop left is at least 1, so left - 1 cannot wrap. With 4,002 bytes left, a full
    // line takes 4,001 and the last byte becomes an empty line.
    const size_t len = left > 4'001 ? 4'000 : left - 1;  // the last line takes the rest
    text += std::string(len, 'x') + "\n";
  }
  return text;
}

// The ending follows every line, the last one included, so the text has exactly count line ends.
std::string numbered_lines(int count, const char* end) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

// Both bounds are included: 4,901 to 5,000 gives 100 entries.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

TEST(LogExcerptTest, TailWindowLinesAndRedaction) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  };
  // The window is 262,144 bytes, and these two texts sit on either side of its edge. Both have 67
  // lines, below the limit of 100, so only the byte window can remove anything from them.
  const std::string exact = sized_log(262'144, "first line");
  const std::string longer = sized_log(262'145, "first line");
  // The two edge cases mean nothing if the helper misses its size by a byte, so that is checked
  // first.
  ASSERT_EQ(exact.size(), 262'144u);
  ASSERT_EQ(longer.size(), 262'145u);
  // Splits at "\n" and ignores anything after the last one. skip must not exceed the number of
  // lines, as it moves an iterator without a check.
  auto lines_of = [](const std::string& text, size_t skip) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
      out.push_back(text.substr(pos, nl - pos));
    out.erase(out.begin(), out.begin() + static_cast<long>(skip));
    return out;
  };
  // The 5,000 short lines come to under 49,000 bytes, well inside the window, so there the limit
  // of 100 lines does the cutting. A carriage return is removed just before a line end: "\rb\r\n"
  // becomes "\rb". For the home folder the whole path gives way to the placeholder, file name
  // included.
  const Case cases[] = {
      {"exactly the window: read whole, first line kept", exact, lines_of(exact, 0)},
      {"one byte more: read from byte 1, its cut first line dropped", longer, lines_of(longer, 1)},
      {"30 lines: all of them", numbered_lines(30, "\n"), numbered(1, 30)},
      {"5,000 short lines: the last 100", numbered_lines(5'000, "\n"), numbered(4'901, 5'000)},
      {"CRLF lines lose their carriage returns", numbered_lines(3, "\r\n"), numbered(1, 3)},
      {"no line end after the last line", "a\nb", {"a", "b"}},
      {"blank lines stay; a lone carriage return too", "a\n\n\rb\r\n", {"a", "", "\rb"}},
      {"an empty log", "", {}},
      {"an e-mail address becomes its placeholder, the rest unchanged",
       "INFO sent to ann@example.com at noon\n",
       {"INFO sent to " + telemetry::redact_str("ann@example.com") + " at noon"}},
      {"a home folder is hidden",
       "opened /home/ann/Vellumio/Data/x.wav ok\n",
       {"opened <home> ok"}},
      {"ill-formed bytes become U+FFFD", std::string("bad \xff byte\n"), {"bad \xEF\xBF\xBD byte"}},
  };
  // The expected text in the e-mail case comes from redact_str itself, so without this check the
  // case would also pass if the address were left as it is.
  ASSERT_THAT(telemetry::redact_str("ann@example.com"), StartsWith("<email:"));
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "vellumio.log";
    // The same path is written again for each case, so the excerpt has to come from the file's
    // present content.
    testing::write_file(file, c.content);
    auto got = log_excerpt(file);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // The excerpt never changes the log.
    EXPECT_EQ(testing::read_file(file), c.content);
  }
}

// The prefix tells whether opening or reading failed, and the system's own error text follows it.
TEST(LogExcerptTest, FailuresNameTheStep) {
  testing::TempDir dir;
  auto missing = log_excerpt(dir / "vellumio.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to open log file: No such file or directory");
  // A folder opens but cannot be read as a file.
  fs::create_directories(dir / "folder.log");
  // On Linux a directory can be opened for reading and fails at the first read, which reaches the
  // second message.
  auto folder = log_excerpt(dir / "folder.log");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Failed to read log file: Is a directory");
}

TEST(SupportUploadTest, IdsBodiesAndLinks) {
  // The id: the first 12 hex digits of SHA-256(install id, nanoseconds LE, counter LE).
  const std::string install = "8a7c5a86-2f4e-4b8e-9d41-3c2f0e6b1a55";
  // Same install and same nanosecond with counters 0 and 1 give unrelated ids, so the counter
  // separates uploads that share a clock reading. The last two rows try the edges: empty install
  // id with zeros, then a negative time with the largest 64-bit counter.
  EXPECT_EQ(support_upload_id(install, 1'767'225'600'123'456'789, 0), "e3e3cb3547d0");
  EXPECT_EQ(support_upload_id(install, 1'767'225'600'123'456'789, 1), "cc818c37ea07");
  EXPECT_EQ(support_upload_id("", 0, 0), "374708fff771");
  EXPECT_EQ(support_upload_id("x", -1, ~std::uint64_t{0}), "9ca118940925");

  struct BodyCase {
    std::vector<std::string> lines;
    std::string body;
  };
  // Lines are joined by "\n" with none added at the end, so a body has one line end fewer than it
  // has lines: {"a", ""} gives "a\n", and a single empty line gives an empty body.
  const BodyCase bodies[] = {
      {{"a", "b"}, "a\nb"}, {{""}, ""}, {{"a", ""}, "a\n"}, {{"", "", "c"}, "\n\nc"}};
  for (const auto& c : bodies) EXPECT_EQ(support_log_body(c.lines), c.body);

  struct LinkCase {
    const char* base;
    const char* link;
  };
  // Trailing slashes are removed however many there are, so the link has one slash at the join,
  // and a path in the base such as "/cloud" is kept.
  const LinkCase links[] = {
      {"https://api.example.com", "https://api.example.com/support-log/abc"},
      {"https://api.example.com/", "https://api.example.com/support-log/abc"},
      {"http://127.0.0.1:9/cloud///", "http://127.0.0.1:9/cloud/support-log/abc"},
  };
  for (const auto& c : links) EXPECT_EQ(support_log_link(c.base, "abc"), c.link) << c.base;
}

// Runs the docs window against a shell whose messages are captured, so the checks read what the
// shell was told to do.
class DocsWindowTest : public ::testing::Test {
 protected:
  // Returns the window messages since the fixture was built, not just new ones, so later calls
  // repeat earlier records. Lines without a "shell" key are skipped through the empty default.
  std::vector<json> records() {
    std::vector<json> out;
    for (const json& line : piped_.lines())
      if (line.value("shell", "") == "window") out.push_back(line);
    return out;
  }
  testing::PipedShell piped_;
  const std::string base{docs_base_url()};
};

TEST_F(DocsWindowTest, OnlyDocsAddressesAndOneWindow) {
  // The refusals below are cut from this address by position: substr(5) presumes "https" in front,
  // and removing one character presumes the final slash.
  ASSERT_TRUE(base.starts_with("https://") && base.ends_with("/")) << base;
  struct Refusal {
    std::string url;
    std::string error;
  };
  // The first four fail the comparison with the docs prefix, which is exact and case-sensitive.
  // The others pass it and fail on the form of the address: a "%" without two hex digits, or white
  // space.
  const Refusal refusals[] = {
      {"https://evil.example.com/", "Refusing to open a non-docs URL"},
      {base.substr(0, base.size() - 1), "Refusing to open a non-docs URL"},  // no final "/"
      {"HTTPS" + base.substr(5), "Refusing to open a non-docs URL"},
      {"", "Refusing to open a non-docs URL"},
      {base + "%%",
       "Invalid docs URL: invalid percent-encoding: \"%\" not followed by two "
       "hexadecimal digits"},
      {base + "a%2",
       "Invalid docs URL: invalid percent-encoding: \"%\" not followed by two "
       "hexadecimal digits"},
      {base + "a b", "Invalid docs URL: contains white space"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.url);
    auto opened = open_docs_window(*piped_.shell, r.url);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), r.error);
  }
  // A refused address must not reach the shell at all.
  EXPECT_TRUE(records().empty());

  // The escape and the fragment have to arrive in the window's address unchanged.
  ASSERT_TRUE(open_docs_window(*piped_.shell, base + "guide/start%20here#top"));
  auto created = records();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["op"], "create");
  EXPECT_EQ(created[0]["label"], "docs");
  EXPECT_EQ(created[0]["title"], "Vellumio Docs");
  EXPECT_EQ(created[0]["url"], base + "guide/start%20here#top");
  EXPECT_EQ(created[0]["width"], 1040);
  EXPECT_EQ(created[0]["height"], 760);
  EXPECT_EQ(created[0]["min_width"], 480);
  EXPECT_EQ(created[0]["min_height"], 400);
  EXPECT_EQ(created[0]["visible"], true);

  // Open already: brought forward on its own page, whatever docs address is asked for.
  for (const std::string& again : {base, base + "%%"}) {
    // The second address was refused as badly encoded when no window was open. It succeeds now
    // because an existing window is raised without its address being examined beyond the prefix.
    ASSERT_TRUE(open_docs_window(*piped_.shell, again));
  }
  auto later = records();
  // One create plus two messages for each of the two calls makes five; show comes at the odd
  // positions and focus after it at the even ones.
  ASSERT_EQ(later.size(), 5u);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(later[i]["label"], "docs");
    EXPECT_EQ(later[i]["op"], i % 2 == 1 ? "show" : "focus");
  }
  EXPECT_EQ(piped_.shell->window("docs")->config.url, base + "guide/start%20here#top");
  // Still no other host while it is open.
  auto other = open_docs_window(*piped_.shell, "https://evil.example.com/");
  // The prefix is checked before the open window is looked up, so a foreign address fails instead
  // of raising it.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Refusing to open a non-docs URL");
}

}  // namespace
}  // namespace vellumio::commands::support
