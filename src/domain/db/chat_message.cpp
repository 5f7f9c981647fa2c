/*
 * Applies VELLUMIO_WIRE_NAMES_EVERY_MEMBER to ChatMessage, with Boost.PFR included beforehand.
 */
#include "db/chat_message.h"

#include <boost/pfr.hpp>

namespace vellumio::db {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ChatMessage);

}  // namespace vellumio::db
