/*
 * Reads tool arguments leniently: one lookup yields null for a non-object as for a missing name,
 * and the typed readers turn that or a wrong type into an empty optional. Only required_text makes
 * an error of it, and an empty string still satisfies it.
 */
#include "mcp_core/tool_args.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace vellumio::mcp_core {
namespace {

// The pointer refers into `args`, so it holds only while `args` lives unchanged.
const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view name) {
  const auto* v = member(args, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Result<std::string> required_text(const nlohmann::json& args, std::string_view name) {
  if (auto v = arg_text(args, name)) return std::move(*v);
  return fail("missing required argument: {}", name);
}

std::optional<uint64_t> parse_u64_decimal(std::string_view text) {
  // from_chars accepts no "+", so one is dropped here; the second in "++5" then fails the digit
  // check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow ends here: 18446744073709551616, one above the largest value, sets r.ec.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> arg_u64(const nlohmann::json& args, std::string_view name) {
  const auto* v = member(args, name);
  if (!v) return std::nullopt;
  // Must precede the signed test, which unsigned numbers pass too: values above the int64_t range
  // would turn negative there and be dropped.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  if (v->is_string()) {
    return parse_u64_decimal(text::trim(v->get_ref<const std::string&>()));
  }
  return std::nullopt;
}

nlohmann::json optional_text_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace vellumio::mcp_core
