// What the dictation task needs to save a finished dictation as a session: the meetings
// database. Registered as managed state by start-up.
#pragma once

#include <memory>

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::managers {

struct DictationRuntime {
  std::shared_ptr<db::MeetingDatabase> meetings;
};

}  // namespace vellumio::managers
