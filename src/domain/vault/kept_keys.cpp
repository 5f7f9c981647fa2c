#include "vault/kept_keys.h"

namespace vellumio::vault {

void append_kept_keys(yaml::Node& map, const KeptKeys& kept) {
  for (const auto& [key, value] : kept) {
    if (map.find(key) != nullptr) continue;
    map.append(key, value);
  }
}

}  // namespace vellumio::vault
