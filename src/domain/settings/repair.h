// A stored settings record that does not decode as a whole is repaired field by field: every
// field that reads keeps its value, the others take their defaults, and a copy of the file as it
// was stays beside it. What the last repair reset is kept for the front-end to be told once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"

namespace vellumio::settings {

// A stored object read field by field: the fields that read keep their values, the others
// (named in `reset_fields`, declaration order) take their defaults. Fails only for a value that
// is not an object.
struct SalvagedSettings {
  AppSettings settings;
  std::vector<std::string_view> reset_fields;
};
Result<SalvagedSettings> salvage_settings(const json::Json& value);

// What a repair reset: the keys, in declaration order, and the copy of the record as it was.
// No keys: every setting was reset (a file that did not read at all, or a record that is no
// object).
struct SettingsRepair {
  std::vector<std::string> reset_fields;
  std::filesystem::path backup;
};
// The last repair any store made, once; nothing when none happened since the last call.
std::optional<SettingsRepair> take_settings_repair();

// The payload of "settings-reset", sent once at start after a repair: the copy of the file as it
// was, and the keys that were reset (none: all of them).
struct SettingsReset {
  std::string backup;
  std::vector<std::string> fields;
};
VELLUMIO_WIRE_RECORD(SettingsReset, backup, fields)

}  // namespace vellumio::settings
