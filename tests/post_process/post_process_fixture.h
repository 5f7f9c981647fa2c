// A meetings database in a temporary user data folder (the process's scope points there too),
// a processing registry, recorded events and small WAV stems made in the test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "managers/post_process/session_post_process.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "stt/live/live_transcriber.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/events.h"
#include "util/wav.h"

namespace vellumio::managers::testing {

namespace fs = std::filesystem;

// Mono (or `channels`-interleaved) 32-bit float WAV.
inline void write_wav(const fs::path& p, const std::vector<float>& samples, uint32_t rate = 48000,
                      uint16_t channels = 1) {
  // Creates missing parent folders, so a test may write into a session folder that does not exist
  // yet. The ASSERTs return from this helper alone: after a failed write the test is marked
  // failed, but its body goes on.
  fs::create_directories(p.parent_path());
  auto w = wav::WavWriter::create(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(
      w->begin({channels, rate, 32, wav::SampleEncoding::kFloat}, wav::WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(std::span<const float>(samples)));
  ASSERT_TRUE(w->finish());
}

// `seconds` of signal: a 440 Hz tone of amplitude 0.3 inside [on_from, on_to), silence elsewhere.
inline std::vector<float> tone(double seconds, double on_from, double on_to,
                               uint32_t rate = 48000) {
  // The length is truncated to whole samples. tone(8, 0, 3) at 48000 Hz gives 384000 samples, of
  // which indices below 144000 carry the tone and the rest stay zero.
  std::vector<float> v(size_t(seconds * rate));
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = double(i) / rate;
    if (t >= on_from && t < on_to) v[i] = float(0.3 * std::sin(2 * M_PI * 440 * t));
  }
  return v;
}

// Stands in for a live transcription pass whose outcome is fixed at construction. Pushed samples
// are dropped, and stop() hands back a copy of the stored answer, so it gives the same result
// however often it is called.
class FakeLive : public stt::LiveTranscriber {
 public:
  FakeLive(std::string provider, Result<stt::LiveStopSummary> answer)
      : provider_(std::move(provider)), answer_(std::move(answer)) {}
  std::string provider_id() const override { return provider_; }
  void push_system_samples(std::span<const float>) override {}
  void push_mic_samples(std::span<const float>, uint32_t) override {}
  Result<stt::LiveStopSummary> stop() override { return answer_; }

 private:
  std::string provider_;
  Result<stt::LiveStopSummary> answer_;
};

// What one hand_off call was given, copied at the moment of the call, so later changes to the row
// do not show here.
struct HandOff {
  std::string session_id;
  std::string status;
  std::optional<std::string> live_provider;
};

class PostProcessTest : public ::testing::Test {
 protected:
  // The data folder override must come first, because user_scope_dir() is resolved from it and the
  // database is then opened in that scope. A failed ASSERT here makes GoogleTest skip the test
  // body.
  void SetUp() override {
    portable::set_portable_data_dir(tmp.path() / "appdata");
    auto s = portable::user_scope_dir();
    ASSERT_TRUE(s);
    scope = *s;
    fs::create_directories(scope);
    auto d = db::MeetingDatabase::init([r = scope]() -> Result<fs::path> { return r; });
    ASSERT_TRUE(d) << db::to_error(d.error()).message();
    db = std::make_shared<db::MeetingDatabase>(*d);
    services.registry = registry;
    services.events = events;
    services.settings = [] { return settings::AppSettings{}; };
    services.stem_ops.has_echo_path = [] { return true; };
    // Takes the lock because run_post_processing may call this from a worker thread. Tests that
    // need another behaviour replace members of services before they run a job.
    services.hand_off = [this](const db::MeetingSession& s, const std::optional<std::string>& p) {
      std::lock_guard l(m);
      hand_offs.push_back({s.id, s.status, p});
    };
    services.mux_wait = std::chrono::milliseconds(2000);
  }
  // The override is process-wide, so without this reset it would stay set after the test that made
  // it.
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }

  fs::path folder(const std::string& id) const { return scope / "vault/folders" / id; }

  // Stores a row as a recording leaves it before post-processing: status "finalizing" and no end
  // time. The folder id equals the session id, so folder(id) is the session's folder. Uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  db::MeetingSession add_session(const std::string& id,
                                 db::SessionKind kind = db::SessionKind::kMeeting,
                                 std::optional<std::string> metadata = std::nullopt) {
    db::MeetingSession s;
    s.id = id;
    s.kind = kind;
    s.started_at = "2026-01-01T10:00:00Z";
    s.folder_id = id;
    s.status = "finalizing";
    s.metadata = std::move(metadata);
    EXPECT_TRUE(db->insert_session(s));
    fs::create_directories(folder(id));
    return s;
  }

  // A job whose stems lie in the session's folder (mic tone in 0-3 s, system tone in 4-7 s).
  PostProcessJob job_with_stems(const db::MeetingSession& s) {
    PostProcessJob job;
    job.session = s;
    job.ended_at = "2026-01-01T10:00:08.000Z";
    job.mic_stem_path = folder(s.id) / (s.id + "-mic.wav");
    job.system_stem_path = folder(s.id) / (s.id + "-catap.wav");
    write_wav(*job.mic_stem_path, tone(8, 0, 3));
    write_wav(*job.system_stem_path, tone(8, 4, 7));
    // The two durations differ, so a test can tell which one reached the row.
    job.system_stem_duration_seconds = 8.0;
    job.recorded_duration_seconds = 8.5;
    return job;
  }

  // Checks first that the query worked, then that it found a row. On either failure it records the
  // failure and returns a default session, so callers can read fields without dereferencing
  // nothing.
  db::MeetingSession row(const std::string& id) {
    auto r = db->get_session(id);
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : db::MeetingSession{};
  }

  vellumio::testing::TempDir tmp;
  fs::path scope;
  std::shared_ptr<db::MeetingDatabase> db;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  FakeClock clock;
  // Built from events and clock, so both must stay declared above it: members are initialised in
  // declaration order.
  std::shared_ptr<ProcessingRegistry> registry =
      std::make_shared<ProcessingRegistry>(events, clock);
  PostProcessServices services;
  std::mutex m;
  std::vector<HandOff> hand_offs;  // guarded by m
};

}  // namespace vellumio::managers::testing
