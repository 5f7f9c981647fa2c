// The install id: one random UUID v4 per data folder, kept as the member "install_id" of
// "telemetry.json" in the base folder. Other members of that file are kept as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellumio::telemetry {

inline constexpr std::string_view kTelemetryFileName = "telemetry.json";

// True for a 36-character hyphenated hexadecimal UUID ("8-4-4-4-12").
bool is_uuid_text(std::string_view text);

// The stored id, or a new one written to `base_dir`/telemetry.json through the atomic writer.
// A file that is not a JSON object is replaced; a file whose id is missing or not a UUID gets a
// new id beside its other members. A write that fails is logged ("[telemetry] …") and the new
// id is still returned for this run.
std::string load_or_create_install_id(const std::filesystem::path& base_dir);

// The id of this process, determined on the first call and returned unchanged by every later
// one: the stored id of the application data folder (above), or, when that folder cannot be
// resolved, a new id for this process only (logged as a warning). Start-up calls it first.
const std::string& load_or_create_install_id();

}  // namespace vellumio::telemetry
