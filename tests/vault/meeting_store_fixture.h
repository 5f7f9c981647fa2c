// A meetings database in a temporary user data root, with helpers to add sessions that live
// in a vault folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "db/db_fixture.h"
#include "db/meeting_database.h"
#include "db/session.h"

namespace vellumio::vault::markdown::testing {

class MeetingStoreTest : public db::testing::DbTest {
 public:
  // A completed meeting session in the vault folder `folder` (none: no folder).
  static db::MeetingSession session(std::string id,
                                    std::optional<std::string> folder = std::string("Work")) {
    db::MeetingSession s;
    s.id = std::move(id);
    s.title = "Weekly sync";
    s.started_at = "2024-05-01T09:30:00Z";
    s.status = "completed";
    s.created_at = s.updated_at = "2024-05-01 09:30:00";
    s.folder_id = std::move(folder);
    return s;
  }

 protected:
  void SetUp() override { db_ = init_db(); }

  void add(const db::MeetingSession& s) {
    auto r = db_.insert_session(s);
    ASSERT_TRUE(r) << r.error().full_message();
  }
  std::filesystem::path folder_dir(const std::string& folder = "Work") const {
    return root() / "vault" / "folders" / folder;
  }

  db::MeetingDatabase db_;
};

}  // namespace vellumio::vault::markdown::testing
