#include "autorecord/card.h"

#include <boost/pfr.hpp>

namespace vellumio::autorecord {

// The call key is the one member the card keeps off its JSON form.
static_assert(boost::pfr::tuple_size_v<CardPayload> == wire::member_count<CardPayload> + 1,
              "CardPayload: a member is missing from its VELLUMIO_WIRE_RECORD list");

std::string_view to_word(CardMode mode) { return wire::word_of(mode); }

std::string_view to_word(MeetingPlatform platform) { return wire::word_of(platform); }

std::optional<MeetingPlatform> platform_from_word(std::string_view word) {
  return wire::from_word<MeetingPlatform>(word);
}

}  // namespace vellumio::autorecord
