// The version the console programs and the vault information tool report.
#pragma once

#include <string_view>

namespace vellumio {

inline constexpr std::string_view kProgramVersion = "1.11.16";

}  // namespace vellumio
