// A user data root with a meetings database, session folders in its vault and a sync queue
// in its cache, for the media eviction and retention sweep tests.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/db_fixture.h"
#include "db/meeting_database.h"
#include "db/session.h"
#include "support/temp_dir.h"
#include "sync/sync_queue.h"
#include "util/clock.h"
#include "util/json.h"

namespace vellumio::vault::testing {

// A file of `size` bytes (folders created).
inline std::filesystem::path touch(const std::filesystem::path& p, size_t size = 4) {
  std::filesystem::create_directories(p.parent_path());
  vellumio::testing::write_file(p, std::string(size, 'x'));
  return p;
}

class EvictionTest : public db::testing::DbTest {
 protected:
  void SetUp() override { db_ = init_db(); }

  std::filesystem::path vault_root() const { return root() / "vault"; }
  std::filesystem::path cache_root() const { return root() / "cache"; }
  std::filesystem::path folder(const std::string& folder_id) const {
    return vault_root() / "folders" / folder_id;
  }

  // A completed meeting in the vault folder `folder_id`.
  db::MeetingSession add_meeting(const std::string& id, const std::string& folder_id,
                                 const std::string& started_at = "2024-05-01T09:30:00Z") {
    db::MeetingSession s;
    s.id = id;
    s.title = "Weekly sync";
    s.started_at = started_at;
    s.status = "completed";
    s.created_at = s.updated_at = "2024-05-01 09:30:00";
    s.folder_id = folder_id;
    auto r = db_.insert_session(s);
    EXPECT_TRUE(r) << r.error().full_message();
    return s;
  }

  // Marks each file as uploaded: a done upload op with an ETag per path.
  void confirm_uploads(const std::vector<std::filesystem::path>& files) const {
    std::string text;
    for (size_t i = 0; i < files.size(); ++i) {
      json::Json line = {{"op_id", "op-" + std::to_string(i)},
                         {"type", "upload"},
                         {"path", files[i].string()},
                         {"status", "done"},
                         {"remote_etag", "etag-" + std::to_string(i)}};
      text += json::dump(line) + "\n";
    }
    std::filesystem::create_directories(cache_root());
    vellumio::testing::write_file(cache_root() / sync::kSyncQueueFile, text);
  }

  std::string evicted_at(const std::string& id) const {
    auto row = db_.get_session(id);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->media_evicted_at.value_or("") : "";
  }

  db::MeetingDatabase db_;
  FakeClock clock_;  // wall time 2023-11-14T22:13:20Z
};

}  // namespace vellumio::vault::testing
