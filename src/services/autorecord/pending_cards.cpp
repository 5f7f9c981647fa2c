/*
 * Each operation locks the mutex for its whole body and hands out cards by value, so a caller's
 * card stays valid whatever other threads do to the map.
 */
#include "autorecord/pending_cards.h"

namespace vellumio::autorecord {

void PendingCards::insert(const CardPayload& card) {
  std::lock_guard lock(m_);
  cards_.insert_or_assign(card.token, card);
}

std::optional<CardPayload> PendingCards::current(std::string_view token) const {
  std::lock_guard lock(m_);
  auto it = cards_.find(token);
  if (it == cards_.end()) return std::nullopt;
  return it->second;
}

std::optional<CardPayload> PendingCards::last() const {
  std::lock_guard lock(m_);
  if (cards_.empty()) return std::nullopt;
  // The highest token in byte order, not the newest card: "b1" wins over a later "a9".
  return cards_.rbegin()->second;
}

std::optional<CardPayload> PendingCards::take(std::string_view token) {
  std::lock_guard lock(m_);
  auto it = cards_.find(token);
  if (it == cards_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry.
  CardPayload card = std::move(it->second);
  cards_.erase(it);
  return card;
}

size_t PendingCards::size() const {
  std::lock_guard lock(m_);
  return cards_.size();
}

}  // namespace vellumio::autorecord
