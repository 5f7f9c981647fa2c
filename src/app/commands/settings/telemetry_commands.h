// The front-end's diagnostics commands: the telemetry mode, its uncaught errors and its
// product events. The pieces below are the commands' pure parts, named for their tests.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::commands {

// What an uncaught front-end error becomes: the target "frontend.<source>" and the report text
// ("<message>", "<message> (at <url>)", "<message>\n<stack>" or
// "<message>\n  at <url>\n<stack>").
struct FrontendErrorReport {
  std::string target;
  std::string text;
  bool operator==(const FrontendErrorReport&) const = default;
};
FrontendErrorReport frontend_error_report(std::string_view source, std::string_view message,
                                          const std::optional<std::string>& stack,
                                          const std::optional<std::string>& url);

// The attributes of a product event: the one JSON value the text holds (white space around it
// allowed), or an empty object when the text is absent, empty or not exactly one JSON value.
nlohmann::json product_event_attributes(const std::optional<std::string>& attributes_json);

}  // namespace vellumio::commands
