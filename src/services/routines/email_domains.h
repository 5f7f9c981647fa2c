// The user's own e-mail domains, as the calendar filters and routine triggers compare them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vellumio::routines {

// The domain of every address (the part after its last "@", ASCII-lower-cased), sorted by
// bytes and without repeats. An address without "@" gives nothing; one ending in "@" gives
// the empty text.
std::vector<std::string> email_domains(std::span<const std::string> addresses);

}  // namespace vellumio::routines
