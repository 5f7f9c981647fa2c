// The support and documentation commands through the built program under the headless shell:
// the log upload into s3rver with credentials from a loopback stand-in of the product cloud
// (read back with awscli), the signed-out upload, the support record of a cloud dictation set-up,
// and one scripted session of all four commands in portable mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "commands/support/support_commands.h"
#include "portable/portable.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/s3rver.h"
#include "support/storage_cloud.h"
#include "support/temp_dir.h"

namespace vellumio::commands::support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::HeadlessProgram;
using testing::HttpStandIn;
using ::testing::Not;
using testing::RecordedRequest;
using testing::request_line;
using testing::ScriptedResponse;
using testing::StorageCloud;
using testing::write_file;

// Order counts here: member_order gives the keys as written and the tests compare whole vectors,
// so a member added, dropped, renamed or moved in the record fails both diagnostics tests until
// this list follows.
const std::vector<std::string> kDiagnosticsKeys = {"app_version",
                                                   "os_name",
                                                   "os_version",
                                                   "os_edition",
                                                   "arch",
                                                   "cpu_brand",
                                                   "total_memory_mb",
                                                   "locale",
                                                   "device_id",
                                                   "dictation_stt_provider_id",
                                                   "meeting_stt_provider_id",
                                                   "selected_model",
                                                   "meeting_transcription_model",
                                                   "selected_microphone",
                                                   "microphone_permission",
                                                   "debug_mode"};

// The member names of the answer's object as the program wrote them.
std::vector<std::string> member_order(const testing::HeadlessRun& run, int id) {
  // Reads the raw text instead of run.lines because plain nlohmann::json sorts object members by
  // name; ordered_json keeps them as they stood in the line.
  for (const std::string& raw : run.raw_lines) {
    // With exceptions turned off, a line that is not JSON comes back as discarded and is skipped
    // below.
    auto line = nlohmann::ordered_json::parse(raw, nullptr, false);
    // The contains() check has to come before line["id"]: line is not const, so indexing a missing
    // member would add a null one.
    if (line.is_discarded() || !line.contains("id") || line["id"] != id) continue;
    std::vector<std::string> keys;
    // An answer with "err" has no "ok"; indexing then adds a null, items() of a null yields
    // nothing, and the caller compares against an empty list.
    for (const auto& [k, v] : line["ok"].items()) keys.push_back(k);
    return keys;
  }
  // No line carried the id. The empty list makes the comparison with kDiagnosticsKeys fail instead
  // of throwing.
  return {};
}

// Filters the run's output down to one window's records and keeps their order, so a test can index
// them as a sequence. The "" defaults let lines without these members pass by, such as the answers
// to requests.
std::vector<json> window_records(const testing::HeadlessRun& run, std::string_view label) {
  std::vector<json> out;
  for (const json& line : run.lines)
    if (line.value("shell", "") == "window" && line.value("label", "") == label)
      out.push_back(line);
  return out;
}

// Reads the id back from disk, so it is called after a run has ended and left telemetry.json under
// the data folder. A file without the member gives "", and text that is not JSON throws.
std::string install_id(const fs::path& base) {
  return json::parse(testing::read_file(base / "telemetry.json")).value("install_id", "");
}

// A signed-in account whose cloud hands out credentials for s3rver.
class SupportUploadProgram : public ::testing::Test {
 protected:
  // The members are built before this body runs, so cloud.url() is known here. The environment and
  // the session have to be in place before the first program.run.
  SupportUploadProgram() {
    // A base address ending in "/": the link still has one "/" before "support-log".
    program.set_env("VELLUMIO_API_URL", cloud.url() + "/");
    // Names no usable D-Bus transport, which keeps the program away from the session bus of the
    // machine running the tests.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    StorageCloud::sign_in(program.data_home());
  }
  // The s3rver endpoint is known only once the server has started, so each test hands it over
  // itself before its first upload.
  void use_store(std::string endpoint) { cloud.use_store(std::move(endpoint)); }

  // Declared before the program and therefore destroyed after it, since the program's environment
  // points at this cloud.
  StorageCloud cloud;
  HeadlessProgram program{VELLUMIO_BIN};
};

// Uploads the same three lines twice and reads the store back through awscli, so the check of what
// was stored does not lean on the program's own storage client.
TEST_F(SupportUploadProgram, ReviewedLinesGoUpAsTheyAreUnderFreshIds) {
  if (auto missing = testing::S3rver::missing()) GTEST_SKIP() << *missing;
  // Declared before s3, so the server object is destroyed before the folder it stores into.
  testing::TempDir tmp;
  std::string error;
  testing::S3rver s3(tmp.path() / "s3", error);
  ASSERT_TRUE(error.empty()) << error;
  use_store(s3.endpoint());
  auto aws = [&](std::vector<std::string> args) {
    return testing::aws_s3api(s3.endpoint(), tmp.path(), args);
  };
  // Lists the bucket afresh on each call. The result is a set because the ids give no clue which
  // upload came first.
  auto keys = [&] {
    std::set<std::string> out;
    const std::string listing =
        aws({"list-objects-v2", "--bucket", testing::S3rver::kBucket, "--prefix", "support-logs/"});
    // An empty text would make json::parse throw, so it counts as no objects; a listing without
    // "Contents" gives the same empty set through the default.
    if (listing.empty()) return out;
    for (const auto& o : json::parse(listing).value("Contents", json::array()))
      out.insert(o["Key"].get<std::string>());
    return out;
  };

  // Nothing to send: no credentials asked for, nothing stored.
  auto empty = program.run(request_line(1, "support_upload_log", {{"lines", json::array()}}));
  // A refused command is still a normal run: the exit status stays 0 and the error travels in the
  // answer.
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.answer(1), (json{{"id", 1}, {"err", "No log lines to upload"}}));
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_TRUE(keys().empty());

  // The lines as the user reviewed them, an empty one and non-ASCII text included, twice.
  const json lines = {"INFO first <email:0a1b2c3d>", "", "WARN d\u00e9j\u00e0 vu \u2014 again"};
  // Three lines joined by two newlines: the empty middle one leaves "\n\n", and nothing follows
  // the last line. A trailing newline or a dropped empty line would break the comparison below.
  const std::string body = "INFO first <email:0a1b2c3d>\n\nWARN d\u00e9j\u00e0 vu \u2014 again";
  auto run = program.run(request_line(1, "support_upload_log", {{"lines", lines}}) +
                         request_line(2, "support_upload_log", {{"lines", lines}}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::regex link_form(
      std::regex_replace(cloud.url(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      "/support-log/([0-9a-f]{12})");
  std::vector<std::string> ids;
  for (int id : {1, 2}) {
    const json answer = run.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    std::smatch m;
    // std::smatch keeps iterators into the matched string, so the link needs a named variable that
    // lives until m[1] has been copied out.
    const std::string link = answer["ok"];
    ASSERT_TRUE(std::regex_match(link, m, link_form)) << link;
    ids.push_back(m[1]);
  }
  // Equal lines still get different ids, so a second upload cannot overwrite the first.
  EXPECT_NE(ids[0], ids[1]);
  // Compares the full set: each link's id names a stored object, and the two uploads left nothing
  // else under the prefix.
  EXPECT_EQ(keys(), (std::set<std::string>{"support-logs/" + ids[0] + ".log",
                                           "support-logs/" + ids[1] + ".log"}));
  for (const std::string& id : ids) {
    const std::string key = "support-logs/" + id + ".log";
    const fs::path out = tmp.path() / ("got-" + id);
    aws({"get-object", "--bucket", testing::S3rver::kBucket, "--key", key, out.string()});
    EXPECT_EQ(testing::read_file(out), body);
    EXPECT_EQ(json::parse(aws({"head-object", "--bucket", testing::S3rver::kBucket, "--key", key}))
                  .value("ContentType", ""),
              "text/plain; charset=utf-8");
  }
}

// No session is written here, unlike in the fixture above. The upload has to stop before it
// contacts the cloud: a request would meet the 500 reply and also show in the count.
TEST(SupportProgram, SignedOutUploadFailsWithTheStorageClientsText) {
  HttpStandIn cloud;
  cloud.set_handler([](const RecordedRequest&) { return ScriptedResponse::text(500, "no"); });
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_API_URL", cloud.url());
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  auto run = program.run(request_line(1, "support_upload_log", {{"lines", {"one line"}}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", "Not signed in"}}));
  EXPECT_EQ(cloud.request_count(), 0u);
}

// The model is stored as "", yet the record must name whisper-large-v3-turbo: selected_model
// reports the model that would run, not the saved text. The diagnostics request stands last in the
// same run because it depends on both settings.
TEST(SupportProgram, DiagnosticsReportTheCloudModelDictationRuns) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  auto run = program.run(request_line(1, "set_dictation_stt_provider", {{"providerId", "groq"}}) +
                         request_line(2, "change_dictation_stt_model_setting",
                                      {{"providerId", "groq"}, {"model", ""}}) +
                         request_line(3, "support_diagnostics"));
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
  ASSERT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
  const json d = run.answer(3).value("ok", json());
  EXPECT_EQ(member_order(run, 3), kDiagnosticsKeys);
  EXPECT_EQ(d["dictation_stt_provider_id"], "groq");
  EXPECT_EQ(d["selected_model"], "whisper-large-v3-turbo");
  EXPECT_EQ(d["meeting_stt_provider_id"], "local_batch");
  EXPECT_EQ(d["meeting_transcription_model"], "");  // the local slots, both empty yet
  // Read after the run, and compared with the file so that the id reported to support is the one
  // kept on disk.
  EXPECT_EQ(d["device_id"], install_id(program.data_home() / "com.vellumio.desktop"));
  EXPECT_EQ(d["microphone_permission"], true);
  EXPECT_EQ(d["debug_mode"], false);
  // No microphone was chosen. The member is still present with a null value, as the key list above
  // demands.
  EXPECT_EQ(d["selected_microphone"], nullptr);
}

// The program copied beside a "portable" marker inside a home folder: every path it logs lies
// under that home, which the excerpt must not show.
TEST(SupportProgram, PortableSessionOfAllFourCommands) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "home" / "ann" / "Vellumio";
  fs::create_directories(dir);
  fs::copy_file(VELLUMIO_BIN, dir / "vellumio");
  fs::permissions(dir / "vellumio", fs::perms::owner_all);
  // Gives the copied program a resources folder beside it, as the built one has, without copying
  // the files.
  fs::create_directory_symlink(fs::path(VELLUMIO_BIN).parent_path() / "resources",
                               dir / "resources");
  // The marker's presence is what matters; it has no content.
  write_file(dir / "portable", "");
  HttpStandIn cloud;
  HeadlessProgram program(dir / "vellumio");
  program.set_env("VELLUMIO_API_URL", cloud.url());
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  // A first run leaves its start-up lines, the data folder's path among them, in the log.
  ASSERT_EQ(program.run("").status, 0);
  const std::string log = testing::read_file(dir / "Data" / "logs" / "vellumio.log");
  // Guards the excerpt check further down: unless the raw log holds the home path, its absence
  // from the excerpt would prove nothing.
  ASSERT_THAT(log, HasSubstr("/home/ann/"));

  const std::string base(docs_base_url());
  // Requests 4 and 5 fail for different reasons: the first lies outside the docs address, while
  // the second starts with it but ends in "%%", a malformed percent escape. Requests 6 and 7 both
  // open pages, to see what happens to a window that already exists.
  auto run =
      program.run(request_line(1, "support_diagnostics") + request_line(2, "support_log_excerpt") +
                  request_line(3, "support_upload_log", {{"lines", {"x"}}}) +
                  request_line(4, "open_docs_window", {{"url", "https://example.com/"}}) +
                  request_line(5, "open_docs_window", {{"url", base + "%%"}}) +
                  request_line(6, "open_docs_window", {{"url", base}}) +
                  request_line(7, "open_docs_window", {{"url", base + "guide"}}));
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(member_order(run, 1), kDiagnosticsKeys);
  EXPECT_EQ(run.answer(1)["ok"]["device_id"], install_id(dir / "Data"));

  const json excerpt = run.answer(2).value("ok", json());
  ASSERT_TRUE(excerpt.is_array()) << run.answer(2);
  EXPECT_GE(excerpt.size(), 1u);
  EXPECT_LE(excerpt.size(), 100u);
  // Two checks work together: no line may show the home path, and at least one must show "<home>".
  // The second rules out an excerpt that passes merely because the lines with paths were left out.
  bool home_shown = false;
  for (const json& line : excerpt) {
    EXPECT_THAT(line.get<std::string>(), Not(HasSubstr("/home/ann"))) << line;
    home_shown = home_shown || line.get<std::string>().find("<home>") != std::string::npos;
  }
  EXPECT_TRUE(home_shown) << excerpt;

  EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"err", "Not signed in"}}));
  EXPECT_EQ(run.answer(4), (json{{"id", 4}, {"err", "Refusing to open a non-docs URL"}}));
  EXPECT_THAT(run.answer(5).value("err", ""), ::testing::StartsWith("Invalid docs URL: "));
  EXPECT_EQ(run.answer(6), (json{{"id", 6}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(7), (json{{"id", 7}, {"ok", nullptr}}));
  // Two opens succeeded but there is a single "create", so the second did not make another window.
  // The exact count also shows that the two refused addresses left no window record.
  const auto docs = window_records(run, "docs");
  ASSERT_EQ(docs.size(), 3u) << json(docs);
  EXPECT_EQ(docs[0]["op"], "create");
  EXPECT_EQ(docs[0]["url"], base);
  EXPECT_EQ(docs[0]["title"], "Vellumio Docs");
  EXPECT_EQ(docs[0]["width"], 1040);
  EXPECT_EQ(docs[0]["height"], 760);
  EXPECT_EQ(docs[0]["min_width"], 480);
  EXPECT_EQ(docs[0]["min_height"], 400);
  EXPECT_EQ(docs[1]["op"], "show");
  EXPECT_EQ(docs[2]["op"], "focus");
  // The whole session stays off the network as far as this cloud can tell, the signed-out upload
  // included.
  EXPECT_EQ(cloud.request_count(), 0u);
}

}  // namespace
}  // namespace vellumio::commands::support
