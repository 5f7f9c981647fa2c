// Batch transcription and diarization of finished sessions, shared by the session-manager and
// post-processing threads and the re-transcription commands. Its work comes with session
// transcription, in this class; start-up builds it from the meetings database and the router,
// with a fresh state record of its own.
#pragma once

#include <memory>
#include <mutex>

#include "stt/router.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::stt {

class SessionTranscriptionService {
 public:
  // What the service keeps between sessions; its members come with session transcription.
  struct State {
    std::mutex mutex;
  };

  SessionTranscriptionService(std::shared_ptr<db::MeetingDatabase> db,
                              std::shared_ptr<const SttRouter> router)
      : db_(std::move(db)), router_(std::move(router)), state_(std::make_shared<State>()) {}
  SessionTranscriptionService(const SessionTranscriptionService&) = delete;
  SessionTranscriptionService& operator=(const SessionTranscriptionService&) = delete;

  const std::shared_ptr<const SttRouter>& router() const { return router_; }
  const std::shared_ptr<db::MeetingDatabase>& database() const { return db_; }

 private:
  std::shared_ptr<db::MeetingDatabase> db_;
  std::shared_ptr<const SttRouter> router_;
  std::shared_ptr<State> state_;
};

}  // namespace vellumio::stt
