/*
 * Collects domains into a vector, then sorts and trims it, so the order of the addresses does not
 * affect the result.
 */
#include "routines/email_domains.h"

#include <algorithm>

#include "util/text.h"

namespace vellumio::routines {

std::vector<std::string> email_domains(std::span<const std::string> addresses) {
  std::vector<std::string> domains;
  for (const std::string& address : addresses) {
    const size_t at = address.rfind('@');
    if (at == std::string::npos) continue;
    domains.push_back(text::ascii_lower(std::string_view(address).substr(at + 1)));
  }
  // std::unique removes only neighbouring repeats, so the sort must come first.
  std::ranges::sort(domains);
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
  return domains;
}

}  // namespace vellumio::routines
