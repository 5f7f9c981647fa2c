// Shortest round-trip text of a 32-bit float, for payloads that carry 32-bit values (audio
// levels). Laid out by the same rules as json::format_float (util/json.cpp holds both), with the
// bounds of a 32-bit writer: plain while the decimal point falls within 13 digits of the front
// and 6 places after it, exponent form outside.
#pragma once

#include <string>

namespace vellumio::json {

// 0.1f -> "0.1" (not the text of the wider value it widens to), 1.0f -> "1.0", 1e13f -> "1e13",
// 1e-6f -> "0.000001", 1e-7f -> "1e-7". REQUIRES: a finite value.
std::string format_float32(float value);

}  // namespace vellumio::json
