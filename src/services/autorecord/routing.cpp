#include "autorecord/routing.h"

#include "util/text.h"

namespace vellumio::autorecord {

std::string route_autorecord_folder(const FolderRouteInput& input) {
  const std::string_view key = text::trim(input.calendar_key.value_or(""));
  if (!key.empty()) {
    for (const auto& [account, folder] : input.account_folders) {
      if (!text::equals_ascii_ci(account, key)) continue;
      // Only the first equal key counts: a blank mapping does not look further.
      const std::string_view mapped = text::trim(folder);
      if (!mapped.empty()) return std::string(mapped);
      break;
    }
  }
  const std::string_view fallback = text::trim(input.default_folder.value_or(""));
  if (!fallback.empty()) return std::string(fallback);
  return std::string(IMPROMPTU_FOLDER);
}

}  // namespace vellumio::autorecord
