// The personal cloud-sync service: one per program, built stopped at start-up and registered as
// managed state; sign-in, sign-out and the sync settings start and stop it. What a started
// service holds (storage client, upload queue, status, conflicts) comes with cloud sync; until
// it is started the service holds only what it was built from.
#pragma once

#include <memory>

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::sync {

class SyncService {
 public:
  SyncService(app::App& app, std::shared_ptr<db::MeetingDatabase> meetings)
      : app_(app), meetings_(std::move(meetings)) {}
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  app::App& app() const { return app_; }
  // The sessions the backfill lists and looks up.
  const std::shared_ptr<db::MeetingDatabase>& meetings() const { return meetings_; }

 private:
  app::App& app_;
  const std::shared_ptr<db::MeetingDatabase> meetings_;
};

}  // namespace vellumio::sync
