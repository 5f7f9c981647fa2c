// The auto-record cards that wait for the user's answer, keyed by token: managed state created
// empty at start-up, filled by the session-manager thread and emptied by the card commands.
// Thread-safe; the one mutex is held only for a lookup, an insertion, a removal or a copy.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "autorecord/card.h"

namespace vellumio::autorecord {

class PendingCards {
 public:
  // Stores a copy of `card` under its token, replacing a card with the same token.
  void insert(const CardPayload& card);
  // A full copy of the card under `token` (its call key included); none when there is none.
  std::optional<CardPayload> current(std::string_view token) const;
  // The card the map visits last, copied; none when empty. In practice the map holds at most
  // one card; a card the user ignored lies beside a later one until answered.
  std::optional<CardPayload> last() const;
  // Removes the card under `token` and gives it; none when there is none.
  std::optional<CardPayload> take(std::string_view token);
  size_t size() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, CardPayload, std::less<>> cards_;  // guarded by m_
};

}  // namespace vellumio::autorecord
