// Model downloads against a loopback model server: the outcome of each server behaviour,
// resuming, progress pacing, cancelling, joining, resuming requested downloads, unpacking
// directory models (hostile entries included), deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "managers/archive_writer.h"
#include "managers/models/model.h"
#include "support/eventually.h"
#include "support/model_server.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/events.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::Serve;
using testing::ServedModel;
using testing::TarEntry;
using testing::TempDir;
using testing::write_file;
using SteadyClock = std::chrono::steady_clock;

// Every event with the time it arrived.
class TimedSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    json payload;
    SteadyClock::time_point at;
  };
  // The sink is called from whichever thread runs the download, so the append is locked. Name and
  // payload are copied or parsed before returning, so neither view has to outlive the call. The
  // payload must be JSON: a bare id arrives as a JSON string, and json::parse throws on anything
  // malformed.
  Status deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(m_);
    events_.push_back({std::string(name), json::parse(payload), SteadyClock::now()});
    return {};
  }
  // Returns a copy made under the lock, so a test can walk the events while a download is still
  // adding more. named() and names() go through here and must not hold m_ themselves, because
  // std::mutex cannot be locked twice by one thread.
  std::vector<Event> all() const {
    std::lock_guard lock(m_);
    return events_;
  }
  // Filters one snapshot and keeps arrival order, so front() and back() of the result are the
  // earliest and latest events of that name.
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : all())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : all()) out.push_back(e.name);
    return out;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex m_;
  std::vector<Event> events_;
};

// Passing std::nullopt as url describes a model that cannot be downloaded. The directory flag also
// picks the engine type, so the two stay consistent in every entry built here.
ModelInfo entry(std::string id, std::string filename, std::optional<std::string> url,
                bool directory = false) {
  ModelInfo m;
  m.id = std::move(id);
  m.name = m.id;
  m.filename = std::move(filename);
  m.url = std::move(url);
  m.is_directory = directory;
  m.engine_type = directory ? EngineType::Parakeet : EngineType::Whisper;
  return m;
}

// The 2000-byte length is built into many expectations below, such as "bytes 500-1999/2000", the
// Range "bytes=2000-" and the final "downloaded" value. Changing it means changing those too.
const std::string kServed = testing::pattern_bytes(2000);

class DownloadTest : public ::testing::Test {
 protected:
  // The server has to exist before the manager because the entries take their URLs from it. Only
  // small.bin is served from the start; a test that downloads "dir" first serves dir.tar.gz
  // itself.
  void SetUp() override {
    fs::create_directories(dir());
    server_.serve("small.bin", {kServed});
    manager_ = std::make_shared<ModelManager>(
        std::vector<ModelInfo>{entry("small", "small.bin", server_.url("small.bin")),
                               entry("dir", "dir-model", server_.url("dir.tar.gz"), true),
                               entry("nourl", "nourl.bin", std::nullopt)},
        dir());
    manager_->set_event_sink(sink_);
  }
  fs::path dir() const { return tmp_.path() / "models"; }
  fs::path at(const std::string& name) const { return dir() / name; }
  // Dereferences the lookup unchecked, so it takes only ids registered in SetUp. The result is a
  // snapshot: to watch a state change, call it again rather than keep the returned value.
  ModelInfo info(const std::string& id) const { return *manager_->get_model_info(id); }
  // Runs the download on a thread of its own.
  std::future<Status> start(std::string id) {
    // The async policy forces a separate thread; a deferred one would not start until get(). The
    // future must be kept, since the destructor of a future from std::async blocks until the
    // download ends. The id is captured by value because the parameter is gone by the time the
    // thread uses it.
    return std::async(std::launch::async, [this, id] { return manager_->download_model(id); });
  }
  bool wait_for_event(const std::string& name) {
    return testing::eventually([&] { return !sink_->named(name).empty(); });
  }

  // Members are destroyed in reverse order, so the fixture lets go of the manager before the
  // server it talks to and the folder it writes in.
  TempDir tmp_;
  testing::ModelServer server_;
  std::shared_ptr<TimedSink> sink_ = std::make_shared<TimedSink>();
  std::shared_ptr<ModelManager> manager_;
};

// One row per server behaviour: what lies in the models folder first, what the server does,
// and what the download leaves.
TEST_F(DownloadTest, OutcomeTable) {
  // Rows are filled by position, and several stop early to take the defaults, so a new field
  // belongs at the end or every row shifts.
  struct Case {
    std::string name;
    std::optional<std::string> partial;  // bytes of "small.bin.partial" before the download
    bool model_present = false;
    ServedModel served;
    std::string error;  // empty: success
    bool model_after = true;
    std::optional<size_t> partial_after;  // size of the partial file afterwards
    bool wanted_after = false;
    std::vector<std::string> ranges;  // the Range header of each request ("" for none)
    size_t progress_events = 2;       // first and last at least; 0 exactly when none
  };
  // The true first 500 bytes, so a resume that appends bytes 500 to 1999 gives exactly kServed.
  // The rows that must restart use 500 times 'x' instead: if any of that prefix were kept, the
  // final content comparison would fail.
  const std::string half = kServed.substr(0, 500);
  // Answers a request for byte 500 onwards with a range that claims to start at 0. Appending it
  // would corrupt the file, so a second request without a Range header is expected.
  ServedModel cut_range{kServed};
  cut_range.content_range = "bytes 0-1999/2000";
  // The range starts where it was asked to, but declares 3000 bytes in total. The 500 on disk plus
  // the 1500 received make 2000, which gives the "expected 3000 bytes, got 2000 bytes" error.
  ServedModel long_total{kServed};
  long_total.content_range = "bytes 500-1999/3000";
  // Neither a length nor a total is declared, so there is nothing to compare the final size with
  // and the end of the stream counts as completion.
  ServedModel unknown_total{kServed, Serve::Chunked};
  unknown_total.content_range = "bytes 500-1999/*";
  // A 416 whose total is "*" cannot confirm that the partial file is already whole, so it is
  // treated like a size that differs.
  ServedModel no_total_416{kServed, Serve::NotSatisfiable};
  no_total_416.content_range = "bytes 0-99/*";
  // A 416 is decided by size. With 2000 bytes on disk and 2000 served, the partial becomes the
  // model without a transfer, hence no progress events. With 500 on disk it is discarded, and the
  // error asks for a retry. A 404 says nothing about the bytes already held, so the 500-byte
  // partial stays for a later resume.
  const std::vector<Case> cases = {
      {"fresh", std::nullopt, false, {kServed}, "", true, std::nullopt, false, {""}},
      {"already present", "junk", true, {kServed}, "", true, std::nullopt, false, {}, 0},
      {"resumed 206", half, false, {kServed}, "", true, std::nullopt, false, {"bytes=500-"}},
      {"resumed, no length",
       half,
       false,
       {kServed, Serve::Chunked},
       "",
       true,
       std::nullopt,
       false,
       {"bytes=500-"}},
      {"resumed, no total",
       half,
       false,
       unknown_total,
       "",
       true,
       std::nullopt,
       false,
       {"bytes=500-"}},
      {"200 to a range",
       std::string(500, 'x'),
       false,
       {kServed, Serve::IgnoreRange},
       "",
       true,
       std::nullopt,
       false,
       {"bytes=500-", ""}},
      {"206 from elsewhere",
       std::string(500, 'x'),
       false,
       cut_range,
       "",
       true,
       std::nullopt,
       false,
       {"bytes=500-", ""}},
      {"416 equal",
       kServed,
       false,
       {kServed, Serve::NotSatisfiable},
       "",
       true,
       std::nullopt,
       false,
       {"bytes=2000-"},
       0},
      {"416 unequal",
       half,
       false,
       {kServed, Serve::NotSatisfiable},
       "Partial download for small was corrupt and has been discarded; retry to download it "
       "fresh",
       false,
       std::nullopt,
       true,
       {"bytes=500-"},
       0},
      {"416 without total",
       half,
       false,
       no_total_416,
       "Partial download for small was corrupt and has been discarded; retry to download it "
       "fresh",
       false,
       std::nullopt,
       true,
       {"bytes=500-"},
       0},
      {"size mismatch",
       half,
       false,
       long_total,
       "Download incomplete: expected 3000 bytes, got 2000 bytes",
       false,
       std::nullopt,
       true,
       {"bytes=500-"}},
      {"404",
       half,
       false,
       {kServed, Serve::NotFound},
       "Failed to download model: HTTP 404 Not Found",
       false,
       500,
       true,
       {"bytes=500-"},
       0},
  };
  // Each row gets its own folder, server, sink and manager, so files, recorded requests and events
  // never carry over from one row to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    testing::ModelServer server;
    server.serve("small.bin", c.served);
    const fs::path models = tmp.path();
    auto sink = std::make_shared<TimedSink>();
    ModelManager m({entry("small", "small.bin", server.url("small.bin"))}, models);
    m.set_event_sink(sink);
    // These files appear after the manager was constructed and no refresh is called, so the rows
    // also require download_model to look at the disk itself.
    if (c.partial) write_file(models / "small.bin.partial", *c.partial);
    if (c.model_present) write_file(models / "small.bin", kServed);
    // The marker is there before every row, so its absence afterwards shows that success removed
    // it, and its presence that a failure left the request pending.
    write_file(models / "small.bin.wanted", "");

    Status done = m.download_model("small");
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().message();
    } else {
      // A failed ASSERT leaves the whole test function, so the remaining rows are not run. It is
      // needed here because error() is read on the next line.
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error);
    }
    EXPECT_EQ(fs::exists(models / "small.bin"), c.model_after);
    if (c.model_after) EXPECT_EQ(read_file(models / "small.bin"), kServed);
    EXPECT_EQ(fs::exists(models / "small.bin.partial"), c.partial_after.has_value());
    if (c.partial_after) EXPECT_EQ(fs::file_size(models / "small.bin.partial"), *c.partial_after);
    EXPECT_EQ(fs::exists(models / "small.bin.wanted"), c.wanted_after);

    // The whole list is compared, so a surplus request fails the row as much as a wrong offset. A
    // restart shows up as two entries, "bytes=500-" and then "".
    std::vector<std::string> ranges;
    for (const auto& r : server.requests_for("small.bin")) ranges.push_back(r.header("range"));
    EXPECT_EQ(ranges, c.ranges);

    const auto progress = sink->named("model-download-progress");
    if (c.progress_events == 0) {
      EXPECT_TRUE(progress.empty());
    } else {
      ASSERT_GE(progress.size(), c.progress_events);
      // After a restart the progress starts again at 0.
      EXPECT_EQ(progress.back().payload["downloaded"], 2000);
    }
    // A partial promoted after a 416 still announces completion, though it had no progress. A
    // model that was already present announces nothing at all.
    const bool complete = !sink->named("model-download-complete").empty();
    EXPECT_EQ(complete, c.error.empty() && !c.model_present);
    if (c.model_present) EXPECT_TRUE(sink->all().empty());

    const ModelInfo after = *m.get_model_info("small");
    EXPECT_FALSE(after.is_downloading);
    if (c.error.empty()) {
      EXPECT_TRUE(after.is_downloaded);
      EXPECT_EQ(after.partial_size, 0u);
    }
  }
}

TEST_F(DownloadTest, ProgressFirstPacedAndLast) {
  ServedModel drip{kServed, Serve::Drip};
  drip.drip_chunk = 100;
  drip.drip_pause = std::chrono::milliseconds(15);
  // Serving the name again replaces the plain answer registered in SetUp.
  server_.serve("small.bin", drip);
  ASSERT_TRUE(manager_->download_model("small"));

  const auto events = sink_->all();
  // The least possible is three: progress at 0, progress at the end and the completion event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().name, "model-download-complete");
  EXPECT_EQ(events.back().payload, "small");
  auto progress = sink_->named("model-download-progress");
  // A drip is chunked: no declared length.
  EXPECT_EQ(progress.front().payload,
            json::parse(R"({"model_id":"small","downloaded":0,"total":0,"percentage":0.0})"));
  EXPECT_EQ(progress.back().payload,
            json::parse(R"({"model_id":"small","downloaded":2000,"total":0,"percentage":100.0})"));
  // Twenty chunks over about 300 ms: each event at least 100 ms after the one before (the last
  // excepted), however slowly the chunks arrive on a busy machine.
  for (size_t i = 1; i + 1 < progress.size(); ++i)
    EXPECT_GE(progress[i].at - progress[i - 1].at, std::chrono::milliseconds(100));
  // The keys in their order.
  EXPECT_EQ(model_download_progress_json({"a", 1, 2, 50.0}),
            R"({"model_id":"a","downloaded":1,"total":2,"percentage":50.0})");
}

TEST_F(DownloadTest, NoDeclaredLengthReportsZeroTotalThenHundredPercent) {
  ServedModel chunked{kServed, Serve::Chunked};
  server_.serve("small.bin", chunked);
  ASSERT_TRUE(manager_->download_model("small"));
  auto progress = sink_->named("model-download-progress");
  ASSERT_GE(progress.size(), 2u);
  // The last event is left out because only there, once the stream has ended, does the percentage
  // jump from 0 to 100. The assertion above guarantees at least two events, so the front is never
  // also the last.
  for (size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].payload["total"], 0);
    EXPECT_EQ(progress[i].payload["percentage"], 0.0);
  }
  EXPECT_EQ(progress.back().payload["percentage"], 100.0);
  EXPECT_EQ(read_file(at("small.bin")), kServed);
}

TEST_F(DownloadTest, InterruptedTransferResumesToTheServedFile) {
  ServedModel cut{kServed, Serve::Abort};
  // The connection breaks after 500 of the 2000 bytes. Those 500 must reach the partial file, as
  // its size decides the offset of the next request.
  cut.abort_after = 500;
  server_.serve("small.bin", cut);
  Status first = manager_->download_model("small");
  ASSERT_FALSE(first);
  EXPECT_FALSE(first.error().message().empty());
  EXPECT_EQ(fs::file_size(at("small.bin.partial")), 500u);
  // No marker was written beforehand in this test, so the download itself must have recorded the
  // intent, and a failure must leave it in place.
  EXPECT_TRUE(fs::exists(at("small.bin.wanted")));
  EXPECT_FALSE(info("small").is_downloading);

  server_.serve("small.bin", {kServed});
  // A fresh sink makes front() below the first event of the second run. That run starts counting
  // at 500, the bytes already on disk, and not at 0.
  sink_ = std::make_shared<TimedSink>();
  manager_->set_event_sink(sink_);
  ASSERT_TRUE(manager_->download_model("small"));
  auto requests = server_.requests_for("small.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=500-");
  EXPECT_EQ(crypto::sha256_hex(read_file(at("small.bin"))), crypto::sha256_hex(kServed));
  EXPECT_EQ(sink_->named("model-download-progress").front().payload["downloaded"], 500);
}

TEST_F(DownloadTest, PinnedChecksum) {
  manager_->set_pinned_sha256("small", crypto::sha256_hex(kServed));
  ASSERT_TRUE(manager_->download_model("small"));
  EXPECT_EQ(read_file(at("small.bin")), kServed);

  // Without this the second call would find the model in place and have nothing to download.
  fs::remove(at("small.bin"));
  // Has the length of a SHA-256 digest in hex, 64 digits, but is not the digest of the served
  // bytes.
  const std::string wrong(64, '0');
  manager_->set_pinned_sha256("small", wrong);
  Status done = manager_->download_model("small");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Checksum mismatch for small: expected " + wrong + ", got " +
                                        crypto::sha256_hex(kServed));
  EXPECT_FALSE(fs::exists(at("small.bin")));
  // Keeping the bytes as a partial would make the next attempt resume from content that has
  // already failed the check.
  EXPECT_FALSE(fs::exists(at("small.bin.partial")));
}

// A model file the user put into the models folder by hand is checked against the pinned size
// and checksum before it counts, and taken without asking the server; one that does not match
// is set aside (not deleted) with the reason.
TEST_F(DownloadTest, PlacedFileIsCheckedBeforeUse) {
  const std::string sha = crypto::sha256_hex(kServed);
  struct Case {
    std::string name;
    std::string placed;
    std::string error;  // empty: taken
  };
  // The errors show the order of the checks. "short" is refused by its 5 bytes with no mention of
  // a checksum, while the third row has the right 2000 bytes and is caught only by its digest.
  const std::vector<Case> cases = {
      {"the model itself", kServed, ""},
      {"another length", "short", "it has 5 bytes where the model has 2000"},
      {"the same length, other bytes", testing::pattern_bytes(2000, 7),
       "its SHA-256 checksum is " + crypto::sha256_hex(testing::pattern_bytes(2000, 7)) +
           " where the model's is " + sha},
  };
  manager_->set_pinned_sha256("small", sha);
  manager_->set_pinned_size("small", kServed.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(at("small.bin"));
    // The files an earlier row may have left beside the model are removed as well, so each row
    // starts with an unchecked file and no rejected one.
    fs::remove(at("small.bin.checked"));
    fs::remove(at("small.bin.rejected"));
    write_file(at("small.bin"), c.placed);
    // Present but not checked yet: not usable.
    manager_->update_download_status();
    EXPECT_FALSE(info("small").is_downloaded);
    EXPECT_FALSE(manager_->get_model_path("small"));

    // download_model is also the way to have a placed file checked: it either accepts the file or
    // renames it, and in both cases returns without a transfer.
    Status done = manager_->download_model("small");
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().message();
      manager_->update_download_status();
      EXPECT_TRUE(info("small").is_downloaded);
      EXPECT_TRUE(manager_->get_model_path("small"));
      EXPECT_EQ(read_file(at("small.bin")), kServed);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(),
                "The file small.bin in the models folder is not small: " + c.error +
                    ". It was renamed small.bin.rejected; put the right file there and retry.");
      EXPECT_FALSE(fs::exists(at("small.bin")));
      EXPECT_EQ(read_file(at("small.bin.rejected")), c.placed);
      EXPECT_FALSE(info("small").is_downloaded);
    }
  }
  // Counted once after the loop, so it covers the rejected files too: a mismatch must not quietly
  // turn into a download.
  EXPECT_EQ(server_.stand_in().request_count(), 0u);

  // A checked file that changes afterwards must be checked again.
  write_file(at("small.bin"), kServed);
  ASSERT_TRUE(manager_->download_model("small"));
  // The new content has the same 2000 bytes in length, so size alone would not reveal the change.
  // The refresh on its own has to withdraw the earlier acceptance, without another download_model
  // call.
  write_file(at("small.bin"), testing::pattern_bytes(2000, 9));
  manager_->update_download_status();
  EXPECT_FALSE(info("small").is_downloaded);
}

// The archive of a directory model put beside it is unpacked as a download's would be.
TEST_F(DownloadTest, PlacedArchiveIsUnpacked) {
  // The name looked for is the model's folder name plus ".tar.gz", not the last part of the URL,
  // which here is dir.tar.gz.
  write_file(at("dir-model.tar.gz"), testing::tar_gz({TarEntry::file("encoder.onnx", "E")}));
  Status done = manager_->download_model("dir");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(read_file(at("dir-model") / "encoder.onnx"), "E");
  // Once unpacked, the archive is removed, and only the folder remains.
  EXPECT_FALSE(fs::exists(at("dir-model.tar.gz")));
  EXPECT_TRUE(info("dir").is_downloaded);
  EXPECT_EQ(server_.stand_in().request_count(), 0u);
}

// No connection at all is said in words a person can act on, naming the host once and where a
// file of their own goes.
TEST(ModelDownloadOffline, NoConnectionNamesTheHostAndTheFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "models";
  fs::create_directories(dir);
  // Port 1 on the loopback: nothing listens, the connection is refused at once.
  auto manager = std::make_shared<ModelManager>(
      std::vector<ModelInfo>{entry("small", "small.bin", "http://127.0.0.1:1/models/small.bin")},
      dir);
  Status done = manager->download_model("small");
  ASSERT_FALSE(done);
  // The message gives the host without port or path, and the full folder with the exact file name
  // expected there.
  EXPECT_EQ(done.error().message(),
            "No connection to 127.0.0.1. Check that this computer is online and retry. If you "
            "already have the model file, put it in " +
                dir.string() + " as small.bin and retry.");
  EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
}

TEST_F(DownloadTest, RefusedBeforeAnyRequest) {
  EXPECT_EQ(manager_->download_model("nope").error().message(), "Model not found: nope");
  EXPECT_EQ(manager_->download_model("nourl").error().message(), "No download URL for model");
  EXPECT_EQ(server_.stand_in().request_count(), 0u);
}

TEST_F(DownloadTest, CancelKeepsThePartialAndSucceeds) {
  ServedModel drip{kServed, Serve::Drip};
  // The pauses keep the transfer open long enough for the cancel to arrive in the middle of it.
  drip.drip_pause = std::chrono::milliseconds(50);
  server_.serve("small.bin", drip);
  auto running = start("small");
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(at("small.bin.partial")); }));
  // Waiting for both the file and an event ensures that the cancel meets a transfer under way, not
  // one that is still starting.
  ASSERT_TRUE(wait_for_event("model-download-progress"));
  EXPECT_TRUE(info("small").is_downloading);
  manager_->cancel_download("small");
  // The bounded wait turns a cancel that does not take effect into a failed assertion; get() alone
  // has no time limit.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(running.get());
  EXPECT_TRUE(fs::exists(at("small.bin.partial")));
  EXPECT_LT(fs::file_size(at("small.bin.partial")), kServed.size());
  EXPECT_FALSE(fs::exists(at("small.bin")));
  // Here a cancel differs from a broken transfer: both keep the partial file, but the cancel
  // withdraws the intent, so the model is not picked up by resume_pending_downloads.
  EXPECT_FALSE(fs::exists(at("small.bin.wanted")));
  EXPECT_FALSE(info("small").is_downloading);
  EXPECT_EQ(sink_->named("model-download-cancelled").size(), 1u);
  EXPECT_TRUE(sink_->named("model-download-complete").empty());
}

TEST_F(DownloadTest, CancelReachesAStalledServer) {
  server_.serve("small.bin", {kServed, Serve::Stall});
  auto running = start("small");
  // Once the server has seen the request, the client is waiting on a reply that does not progress.
  // The cancel must therefore interrupt that wait and cannot depend on another chunk arriving.
  ASSERT_TRUE(server_.stand_in().wait_for_requests(1));
  ASSERT_TRUE(testing::eventually([&] { return info("small").is_downloading; }));
  manager_->cancel_download("small");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(running.get());
}

TEST_F(DownloadTest, CancelWithNothingRunningStillAnnouncesAndRefreshes) {
  write_file(at("small.bin.wanted"), "");
  write_file(at("small.bin.partial"), "abc");
  manager_->cancel_download("small");
  // An id the manager does not know is announced like any other, which accounts for the second of
  // the two events below.
  manager_->cancel_download("nope");
  EXPECT_FALSE(fs::exists(at("small.bin.wanted")));
  // The 3 bytes of "abc" are reported with no call to update_download_status, so the cancel itself
  // must have rescanned the folder.
  EXPECT_EQ(info("small").partial_size, 3u);
  EXPECT_EQ(sink_->names(),
            (std::vector<std::string>{"model-download-cancelled", "model-download-cancelled"}));
}

TEST_F(DownloadTest, SecondRequestJoinsTheRunningDownload) {
  ServedModel drip{kServed, Serve::Drip};
  // 2000 bytes in chunks of 400 are five chunks, and with 40 ms pauses that leaves roughly 200 ms
  // in which the other requests can join.
  drip.drip_chunk = 400;
  drip.drip_pause = std::chrono::milliseconds(40);
  server_.serve("small.bin", drip);
  // The marker makes the model a candidate for resume_pending_downloads further down.
  write_file(at("small.bin.wanted"), "");
  auto first = start("small");
  // The first download must be registered before the second is started, otherwise it would be open
  // which of them runs and which joins.
  ASSERT_TRUE(testing::eventually([&] { return manager_->is_download_running("small"); }));
  auto second = start("small");
  // A resume while the user's download runs joins it too.
  std::vector<std::function<void()>> spawned;
  // Only stores the task. Nothing is resumed until the test runs it on a thread of its own.
  manager_->set_task_spawner([&](std::function<void()> t) { spawned.push_back(std::move(t)); });
  manager_->resume_pending_downloads();
  ASSERT_EQ(spawned.size(), 1u);
  std::thread resumed(spawned.front());
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  resumed.join();
  // All three callers succeed, yet there is one request and one completion event, so two of them
  // waited for the result of the first.
  EXPECT_EQ(server_.requests_for("small.bin").size(), 1u);
  EXPECT_EQ(read_file(at("small.bin")), kServed);
  EXPECT_EQ(sink_->named("model-download-complete").size(), 1u);
}

TEST(ResumePendingDownloads, OnlyRequestedUnfinishedModelsInIdOrderAllAtOnce) {
  TempDir tmp;
  testing::ModelServer server;
  for (auto name : {"a.bin", "b.bin", "c.bin", "e.bin"}) server.serve(name, {kServed});
  // Listed as e, b, a, c on purpose: a result in id order cannot then come from the order of the
  // list.
  auto m = std::make_shared<ModelManager>(
      std::vector<ModelInfo>{
          entry("e", "e.bin", server.url("e.bin")), entry("b", "b.bin", server.url("b.bin")),
          entry("a", "a.bin", server.url("a.bin")), entry("c", "c.bin", server.url("c.bin")),
          entry("custom", "custom.bin", std::nullopt), entry("p", "p.bin", server.url("p.bin"))},
      tmp.path());
  // Of these five only a, b and e are resumed: c turns out to be complete and custom has no URL.
  // The model p has a URL but no marker.
  for (auto name :
       {"e.bin.wanted", "b.bin.wanted", "a.bin.wanted", "c.bin.wanted", "custom.bin.wanted"})
    write_file(tmp.path() / name, "");
  write_file(tmp.path() / "c.bin", kServed);            // already downloaded
  write_file(tmp.path() / "p.bin.partial", "partial");  // no intent: never resumed
  // c.bin was written behind the manager's back, so a refresh is needed for it to count as
  // downloaded.
  m->update_download_status();

  std::vector<std::function<void()>> spawned;
  std::vector<std::string> seen_by_first;
  m->set_task_spawner([&](std::function<void()> t) { spawned.push_back(std::move(t)); });
  m->resume_pending_downloads();
  // Every task was handed over before any ran.
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_EQ(server.stand_in().request_count(), 0u);
  // Running the tasks on separate threads leaves the order of arrival open, which is why the paths
  // are sorted before they are compared.
  std::vector<std::thread> threads;
  for (auto& t : spawned) threads.emplace_back(t);
  for (auto& t : threads) t.join();
  std::vector<std::string> got;
  for (auto& r : server.stand_in().requests()) got.push_back(r.path());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"/models/a.bin", "/models/b.bin", "/models/e.bin"}));
  for (auto id : {"a", "b", "e"}) EXPECT_TRUE(m->get_model_info(id)->is_downloaded) << id;

  // The order: with a spawner that runs each task at once, the downloads happen one by one.
  TempDir tmp2;
  testing::ModelServer server2;
  for (auto name : {"a.bin", "b.bin", "e.bin"}) server2.serve(name, {kServed});
  auto m2 = std::make_shared<ModelManager>(
      std::vector<ModelInfo>{entry("e", "e.bin", server2.url("e.bin")),
                             entry("b", "b.bin", server2.url("b.bin")),
                             entry("a", "a.bin", server2.url("a.bin"))},
      tmp2.path());
  for (auto name : {"e.bin.wanted", "b.bin.wanted", "a.bin.wanted"})
    write_file(tmp2.path() / name, "");
  m2->set_task_spawner([](std::function<void()> t) { t(); });
  m2->resume_pending_downloads();
  std::vector<std::string> order;
  for (auto& r : server2.stand_in().requests()) order.push_back(r.path());
  EXPECT_EQ(order, (std::vector<std::string>{"/models/a.bin", "/models/b.bin", "/models/e.bin"}));
}

// ---- Directory models ----------------------------------------------------------------------

std::vector<std::string> tree(const fs::path& root) {
  // Lists everything below root as relative paths, with "/" after a folder and "@" after a
  // symbolic link. The link test comes first because is_directory() follows links and would report
  // a link to a folder as a folder. Sorting is needed as directory iteration has no defined order.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      rel += "@";
    else if (it->is_directory())
      rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DownloadTest, ArchiveLayouts) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::vector<std::string> model_tree;
  };
  // A single top-level folder is dropped from the paths, so parakeet/encoder.onnx becomes
  // encoder.onnx, and loose files next to it are left out. With no folder, or with more than one,
  // the layout is kept as it is.
  const std::vector<Case> cases = {
      {"one top-level folder, a loose file beside it discarded",
       {TarEntry::folder("parakeet/"), TarEntry::file("parakeet/encoder.onnx", "E"),
        TarEntry::file("parakeet/vocab.txt", "V"), TarEntry::file("README", "r")},
       {"encoder.onnx", "vocab.txt"}},
      {"flat",
       {TarEntry::file("encoder.onnx", "E"), TarEntry::file("vocab.txt", "V")},
       {"encoder.onnx", "vocab.txt"}},
      {"several folders",
       {TarEntry::file("a/x.onnx", "1"), TarEntry::file("b/y.onnx", "2")},
       {"a/", "a/x.onnx", "b/", "b/y.onnx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder from the previous row would otherwise count as the model being present already.
    fs::remove_all(at("dir-model"));
    server_.serve("dir.tar.gz", {testing::tar_gz(c.entries)});
    // A leftover unpacking folder of an earlier run goes first.
    write_file(at("dir-model.extracting") / "stale", "old");
    Status done = manager_->download_model("dir");
    ASSERT_TRUE(done) << done.error().message();
    // The exact comparison also shows that the "stale" file did not end up in the model.
    EXPECT_EQ(tree(at("dir-model")), c.model_tree);
    EXPECT_FALSE(fs::exists(at("dir-model.extracting")));
    EXPECT_FALSE(fs::exists(at("dir-model.partial")));
    EXPECT_TRUE(info("dir").is_downloaded);
  }
  // Progress events are left out because their number depends on timing. The first three remaining
  // names belong to the first row; completion is announced only after unpacking has finished.
  std::vector<std::string> names;
  for (auto& n : sink_->names())
    if (n != "model-download-progress") names.push_back(n);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"model-extraction-started", "model-extraction-completed",
                                      "model-download-complete"}));
}

TEST_F(DownloadTest, DamagedArchiveIsDiscardedAndRetryDownloadsItAfresh) {
  const std::string good =
      testing::tar_gz({TarEntry::file("m/encoder.onnx", testing::pattern_bytes(50000))});
  struct Case {
    std::string name;
    std::string damaged;
  };
  // The server sends the shortened data as a complete answer, so the transfer itself succeeds and
  // the damage shows only on unpacking.
  std::string cut = good;
  cut.resize(cut.size() / 2);
  std::string zeroed = good;  // the whole length, its second half lost on the way
  // The first half is intact, so unpacking can begin before it fails. Whatever it has written by
  // then must be gone afterwards, which the check for the ".extracting" folder covers.
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), zeroed.end(), '\0');
  const std::vector<Case> cases = {
      {"a gzip stream cut in the middle of its data", cut},
      {"the archive's length with its second half zeroed", zeroed},
      {"a page that is no archive at all", std::string("<html>Not here</html>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("dir-model"));
    server_.serve("dir.tar.gz", {c.damaged});
    // The sink is shared by all rows, so the failures are counted relative to this value.
    const size_t failures_before = sink_->named("model-extraction-failed").size();
    Status done = manager_->download_model("dir");
    ASSERT_FALSE(done);
    const std::string said = done.error().message();
    EXPECT_TRUE(said.starts_with("Failed to extract archive: ")) << said;
    EXPECT_TRUE(said.ends_with(
        ". The downloaded archive was damaged and has been deleted; retry to download it again"))
        << said;
    auto failed = sink_->named("model-extraction-failed");
    ASSERT_EQ(failed.size(), failures_before + 1);
    // The event carries the same text as the returned status, so a listener learns as much as the
    // caller.
    EXPECT_EQ(failed.back().payload, json({{"model_id", "dir"}, {"error", said}}));
    // If the damaged archive stayed as a partial, the retry would send a Range and build on bad
    // bytes.
    EXPECT_FALSE(fs::exists(at("dir-model.partial")));
    EXPECT_FALSE(fs::exists(at("dir-model.extracting")));
    EXPECT_FALSE(fs::exists(at("dir-model")));
    // The intent survives the failure, so the model stays pending.
    EXPECT_TRUE(fs::exists(at("dir-model.wanted")));
    EXPECT_FALSE(info("dir").is_downloading);
    EXPECT_EQ(info("dir").partial_size, 0u);

    // The retry asks for the whole archive again and unpacks what now arrives.
    server_.serve("dir.tar.gz", {good});
    Status again = manager_->download_model("dir");
    ASSERT_TRUE(again) << again.error().message();
    // back() is the latest request, the one made by the retry.
    EXPECT_FALSE(server_.requests_for("dir.tar.gz").back().has_header("range"));
    EXPECT_EQ(tree(at("dir-model")), (std::vector<std::string>{"encoder.onnx"}));
    EXPECT_TRUE(info("dir").is_downloaded);
  }
}

TEST_F(DownloadTest, HostileEntriesAreWrittenNowhere) {
  // Lies beside the models folder inside the temporary folder, so that a path climbing out of the
  // model still lands where the last check can see it.
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  // The archive still installs: entries that climb with "..", carry an absolute path or create a
  // link are dropped one by one instead of failing the download. As m/link is not created as a
  // link, m/link/through.txt gets an ordinary folder named link.
  server_.serve("dir.tar.gz", {testing::tar_gz({
                                  TarEntry::file("m/encoder.onnx", "E"),
                                  TarEntry::file("../evil.txt", "up"),
                                  TarEntry::file("m/../../evil2.txt", "up"),
                                  TarEntry::file((outside / "abs.txt").string(), "abs"),
                                  TarEntry::symlink("m/link", outside.string()),
                                  TarEntry::file("m/link/through.txt", "through"),
                                  TarEntry::symlink("m/up", "../../.."),
                                  TarEntry::hardlink("m/hard", (outside / "target").string()),
                              })});
  // The hard link entry points at this file, whose content must stay as it is.
  write_file(outside / "target", "keep");
  Status done = manager_->download_model("dir");
  ASSERT_TRUE(done) << done.error().message();
  // Only the model's own file, and the file meant to go through the link, as a plain file.
  EXPECT_EQ(tree(at("dir-model")),
            (std::vector<std::string>{"encoder.onnx", "link/", "link/through.txt"}));
  EXPECT_EQ(tree(outside), (std::vector<std::string>{"target"}));
  EXPECT_EQ(read_file(outside / "target"), "keep");
  // Listing the whole temporary folder also shows that no partial archive, marker or unpacking
  // folder is left.
  EXPECT_EQ(tree(tmp_.path()), (std::vector<std::string>{
                                   "models/", "models/dir-model/", "models/dir-model/encoder.onnx",
                                   "models/dir-model/link/", "models/dir-model/link/through.txt",
                                   "outside/", "outside/target"}));
}

// ---- Deleting ------------------------------------------------------------------------------

TEST_F(DownloadTest, DeleteTable) {
  struct Case {
    std::string name;
    std::string id;
    std::vector<std::string> files;  // created first ("x/" a folder)
    std::string error;
    std::vector<std::string> left;
  };
  // A marker alone does not count as a model, so deleting reports an error, yet the marker is
  // still removed. For a folder model, a plain file of the same name is not its own and is left
  // alone. An unknown id touches nothing.
  const std::vector<Case> cases = {
      {"file and partial and intent",
       "small",
       {"small.bin", "small.bin.partial", "small.bin.wanted"},
       "",
       {}},
      {"only a partial", "small", {"small.bin.partial", "small.bin.wanted"}, "", {}},
      {"nothing", "small", {"small.bin.wanted"}, "No model files found to delete", {}},
      {"folder model", "dir", {"dir-model/", "dir-model/a.onnx"}, "", {}},
      {"folder model whose name is a file",
       "dir",
       {"dir-model"},
       "No model files found to delete",
       {"dir-model"}},
      {"unknown", "x", {"small.bin"}, "Model not found: x", {"small.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding the folder clears what an earlier row left behind, such as the plain file
    // dir-model.
    fs::remove_all(dir());
    fs::create_directories(dir());
    for (const auto& f : c.files) {
      if (f.ends_with('/'))
        fs::create_directories(at(f));
      else
        write_file(at(f), "x");
    }
    manager_->update_download_status();
    Status done = manager_->delete_model(c.id);
    if (c.error.empty())
      EXPECT_TRUE(done) << done.error().message();
    else
      EXPECT_EQ(done.error().message(), c.error);
    // Directory order is unspecified, but no row expects more than one name here, so no sorting is
    // needed.
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.left);
  }
  // One event for each row that succeeds: the full set, the partial alone and the folder model.
  // The three failing rows announce nothing.
  EXPECT_EQ(sink_->named("model-deleted").size(), 3u);
}

TEST_F(DownloadTest, DeletingARunningDownloadStopsItFirst) {
  ServedModel drip{kServed, Serve::Drip};
  drip.drip_pause = std::chrono::milliseconds(50);
  server_.serve("small.bin", drip);
  auto running = start("small");
  ASSERT_TRUE(wait_for_event("model-download-progress"));
  ASSERT_TRUE(manager_->delete_model("small"));
  // The interrupted download returns success, just as it does after a plain cancel.
  EXPECT_TRUE(running.get());
  EXPECT_FALSE(manager_->is_download_running("small"));
  // The writer has to stop before the files are removed, otherwise it could put the partial file
  // back after the deletion.
  EXPECT_FALSE(fs::exists(at("small.bin.partial")));
  EXPECT_FALSE(fs::exists(at("small.bin.wanted")));
  EXPECT_FALSE(info("small").is_downloading);
  EXPECT_EQ(info("small").partial_size, 0u);
}

TEST(ContentRange, TotalAndStart) {
  struct Case {
    std::optional<std::string> value;
    std::optional<uint64_t> total;
    std::optional<uint64_t> start;
  };
  const std::vector<Case> cases = {
      {"bytes */500", 500, std::nullopt},         {"bytes 0-99/*", std::nullopt, 0},
      {"bytes 500-1999/2000", 2000, 500},         {"bytes 500-1999/ +2000 ", 2000, 500},
      {"bytes 1-2/\x7f", std::nullopt, 1},        {"bytes 1-2/x", std::nullopt, 1},
      {"bytes 1-2/-5", std::nullopt, 1},          {"500", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    EXPECT_EQ(
        content_range_total(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt),
        c.total);
    // content_range_start takes the text itself and not an optional, so the row without a header
    // checks the total only.
    if (c.value) EXPECT_EQ(content_range_start(*c.value), c.start);
  }
}

}  // namespace
}  // namespace vellumio::managers
