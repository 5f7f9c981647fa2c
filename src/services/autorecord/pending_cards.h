// The auto-record prompt card that waits for the user, as managed state (empty at start; the
// calendar and auto-record area fills and reads it).
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vellumio::autorecord {

// A card waiting for an answer; the auto-record area gives it its fields.
struct PendingCard {
  std::string token;
};

class PendingCards {
 public:
  std::optional<PendingCard> current() const {
    std::lock_guard lock(m_);
    return card_;
  }

 private:
  mutable std::mutex m_;
  std::optional<PendingCard> card_;  // guarded by m_
};

}  // namespace vellumio::autorecord
