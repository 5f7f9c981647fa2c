// A session transcription service over a temporary user data root: a meetings database, an
// application handle over a headless shell writing nowhere, a processing registry in virtual
// time, recorded events and settings the test sets.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "managers/processing_progress.h"
#include "settings/app_settings.h"
#include "stt/session/session_blocks.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/events.h"

namespace vellumio::stt::testing {

class SessionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db =
        db::MeetingDatabase::init([r = root()]() -> Result<std::filesystem::path> { return r; });
    ASSERT_TRUE(db) << db::to_error(db.error()).message();
    service.app = &app;
    service.database = *db;
    service.events = events;
    service.clock = &clock;
    service.settings = [this] { return settings; };
    app.manage(registry);
  }

  std::filesystem::path root() const { return tmp.path() / "user"; }
  std::filesystem::path folder(const std::string& folder_id) const {
    return root() / "vault/folders" / folder_id;
  }

  // A session row (with its folder created when it has one).
  db::MeetingSession add_session(const std::string& id, std::optional<std::string> folder_id,
                                 db::SessionKind kind = db::SessionKind::kMeeting,
                                 std::optional<std::string> metadata = std::nullopt) {
    db::MeetingSession s;
    s.id = id;
    s.kind = kind;
    s.started_at = "2026-01-01T10:00:00Z";
    s.ended_at = "2026-01-01T11:00:00Z";
    s.folder_id = folder_id;
    s.metadata = std::move(metadata);
    EXPECT_TRUE(service.database.insert_session(s));
    if (folder_id) std::filesystem::create_directories(folder(*folder_id));
    return s;
  }

  vellumio::testing::TempDir tmp;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::shared_ptr<app::HeadlessShell> shell =
      std::make_shared<app::HeadlessShell>(null_fd, null_fd);
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  FakeClock clock;
  std::shared_ptr<managers::ProcessingRegistry> registry =
      std::make_shared<managers::ProcessingRegistry>(events, clock);
  settings::AppSettings settings;
  SessionTranscriptionService service;
  // Last: its pool finishes queued tasks before the rest goes.
  app::App app{shell, 2};

  ~SessionServiceTest() override {
    app.pool().shutdown();
    ::close(null_fd);
  }
};

}  // namespace vellumio::stt::testing
