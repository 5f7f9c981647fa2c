// Keys a vault record does not declare but keeps, so that keys added by hand or by a newer
// version of the program survive a read followed by a write.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/yaml.h"

namespace vellumio::vault {

// Key text -> generic value, in the order the keys were first read (a repeated key keeps its
// last value), as yaml::MapReader::collect_other fills it. A key that is not text in the YAML
// (12) is kept under its text form ("12").
using KeptKeys = std::vector<std::pair<std::string, yaml::Node>>;

// Appends the kept keys to `map` after the declared ones, in their stored order. A kept key
// whose name the mapping already holds is left out: the file must never hold a key twice, or
// the next read would fail with "duplicate field".
void append_kept_keys(yaml::Node& map, const KeptKeys& kept);

}  // namespace vellumio::vault
