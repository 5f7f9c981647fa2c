/*
 * Sends one connector tool call to the cloud and turns whatever comes back into a success flag and
 * a text. A call first has its mail search narrowed, then gets the account's token, is posted, and
 * has its answer sorted by HTTP status before any decoding. Decoding helpers return errors, and
 * the interpreting step words them as failed results, so none reaches the caller as an error. The
 * only state kept between calls is the usage stored in the connectors service.
 */
#include "connectors/proxy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "app_handle/app.h"
#include "auth/account.h"
#include "connectors/catalog.h"
#include "connectors/service.h"
#include "connectors/usage.h"
#include "settings/store.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/json_repeats.h"
#include "util/text.h"

namespace vellumio::connectors {
namespace {

using vellumio::json::Json;

// Mail searches reach back this far when `recent_only` is in force (90 days).
constexpr std::chrono::seconds kRecentWindow{7'776'000};
constexpr std::string_view kRecentOnly = "recent_only";
constexpr std::string_view kSkipPersonal = "skip_personal";
constexpr std::array<std::string_view, 4> kUsageFields = {"calls_used", "call_budget", "period",
                                                          "resets_at"};

// Subtracts the window first and then rounds down to a whole day: at 2024-06-30 12:00 the result
// is "after:2024/04/01". Month and day are padded to two digits.
std::string after_term(Clock::Wall now) {
  using namespace std::chrono;
  const auto day = floor<days>(now - kRecentWindow);
  const year_month_day date{day};
  return fmt::format("after:{:04}/{:02}/{:02}", int(date.year()), unsigned(date.month()),
                     unsigned(date.day()));
}

// Accepts a record as an object or as a bare array of four values. The array is rebuilt as an
// object, v[0] becoming `calls_used` and v[3] `resets_at`, and read again; since the rebuilt value
// is an object, the recursion goes one level deep. The order of kUsageFields is therefore part of
// the accepted format.
Result<ConnectorUsage> read_usage(const Json& v, const vellumio::json::RepeatedKeys& repeats) {
  ConnectorUsage u;
  if (v.is_array()) {
    // A record may also come as its values in field order.
    if (v.size() != kUsageFields.size())
      return fail("invalid length {}, expected struct ConnectorUsage with 4 elements", v.size());
    Json o = Json::object();
    for (size_t i = 0; i < kUsageFields.size(); ++i) o[std::string(kUsageFields[i])] = v[i];
    return read_usage(o, repeats);
  }
  if (!v.is_object()) return fail(vellumio::json::invalid_type(v, "struct ConnectorUsage"));
  // A parsed object holds one value per key, so a repeat can no longer be seen in `v` itself and
  // has to be looked up in what the parser noted.
  for (auto key : kUsageFields)
    if (repeats.contains(v, key)) return fail("duplicate field `{}`", key);
  VL_TRY(vellumio::json::read_field(v, "calls_used", u.calls_used));
  VL_TRY(vellumio::json::read_field(v, "call_budget", u.call_budget));
  VL_TRY(vellumio::json::read_field(v, "period", u.period));
  VL_TRY(vellumio::json::read_field(v, "resets_at", u.resets_at));
  return u;
}

// The member `key` of a record's object: none when absent; a repeat is an error.
Result<const Json*> member(const Json& doc, std::string_view key,
                           const vellumio::json::RepeatedKeys& repeats) {
  if (repeats.contains(doc, key)) return fail("duplicate field `{}`", key);
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

struct OkResp {
  Json result;
  std::optional<ConnectorUsage> usage;
};

// A body whose bytes were lost arrives with the reason in `body_error`; it counts as undecodable.
Result<Json> parse_body(const http::Response& response, vellumio::json::RepeatedKeys& repeats) {
  if (response.body_error) return std::unexpected(*response.body_error);
  return vellumio::json::parse_noting_repeats(response.body, repeats);
}

// Needs `result` to be present, though its value may be null, while `usage` may be absent or null.
// A `usage` that is present but malformed refuses the whole answer.
Result<OkResp> decode_ok(const http::Response& response) {
  vellumio::json::RepeatedKeys repeats;
  Json doc = VL_TRY(parse_body(response, repeats));
  if (!doc.is_object()) return fail(vellumio::json::invalid_type(doc, "struct OkResp"));
  const Json* result = VL_TRY(member(doc, "result", repeats));
  const Json* usage = VL_TRY(member(doc, "usage", repeats));
  if (!result) return fail("missing field `result`");
  // The result is copied here because `result` and `usage` point into `doc`, which ends with this
  // function.
  OkResp out{*result, std::nullopt};
  if (usage && !usage->is_null()) out.usage = VL_TRY(read_usage(*usage, repeats));
  return out;
}

// Unlike in a 2xx answer, `usage` is required here: a null reaches read_usage and is refused as
// neither array nor object.
Result<ConnectorUsage> decode_quota(const http::Response& response) {
  vellumio::json::RepeatedKeys repeats;
  Json doc = VL_TRY(parse_body(response, repeats));
  if (!doc.is_object()) return fail(vellumio::json::invalid_type(doc, "struct QuotaResp"));
  const Json* usage = VL_TRY(member(doc, "usage", repeats));
  if (!usage) return fail("missing field `usage`");
  return read_usage(*usage, repeats);
}

ConnectorToolResult failed(std::string text) { return {false, std::move(text)}; }

// The two statuses with their own wording for the model, 403 and 429, are handled before the
// general cases. Every path returns a result, and a decoding error becomes part of its text.
ConnectorToolResult interpret(std::string_view tool_slug, const http::Response& response,
                              ConnectorsService& service) {
  if (response.status == 403)
    return failed(fmt::format("{} is not available. Do not retry it.", tool_slug));
  if (response.status == 429) {
    // The quota of a refused call is not recorded: only a 2xx answer replaces the last usage.
    auto quota = decode_quota(response);
    if (!quota) return failed(fmt::format("quota exceeded ({})", quota.error().message()));
    return failed(fmt::format(
        "Connector quota for this month is used up ({} of {}). It resets on {}. Do not retry "
        "this or any other connector tool.",
        quota->calls_used, quota->call_budget, quota->resets_at));
  }
  if (response.ok()) {
    auto ok = decode_ok(response);
    if (!ok) return failed(fmt::format("{} decode failed: {}", tool_slug, ok.error().message()));
    // Recorded before the result's own flag is looked at, so a call that the tool reports as
    // unsuccessful still updates the quota.
    if (ok->usage) service.record_usage(std::move(*ok->usage));
    const Json& result = ok->result;
    // A string result is passed on as it is, without JSON quotes or escapes; anything else is
    // given as JSON text.
    std::string text =
        result.is_string() ? result.get<std::string>() : vellumio::json::dump(result);
    // Success is assumed unless the result is an object whose `successful` is the boolean false. A
    // missing flag, or one of another type such as the string "false", leaves it true. The text
    // carries the whole result either way.
    bool successful = true;
    if (result.is_object()) {
      auto flag = result.find("successful");
      if (flag != result.end() && flag->is_boolean()) successful = flag->get<bool>();
    }
    return {successful, std::move(text)};
  }
  std::string body = response.body_error ? std::string() : response.text();
  return failed(
      fmt::format("{} failed: {} {}", tool_slug, http::status_text(response.status), body));
}

}  // namespace

void apply_connector_limits(std::string_view tool_slug, Json& arguments,
                            const settings::ConnectorLimits& limits, Clock::Wall now) {
  const ToolkitDef* toolkit = toolkit_for_tool_slug(tool_slug);
  if (!toolkit || !arguments.is_object()) return;
  const std::string upper = text::to_upper_full(tool_slug);
  if (!upper.starts_with("GMAIL_") && !upper.starts_with("OUTLOOK_")) return;
  const auto in_force = active_connector_limits(limits, toolkit->slug);
  // Membership in the list is the whole test: the defaults and the user's overrides were already
  // weighed by active_connector_limits.
  auto on = [&](std::string_view key) {
    return std::ranges::find(in_force, key) != in_force.end();
  };
  std::vector<std::string> terms;
  if (on(kRecentOnly)) terms.push_back(after_term(now));
  if (on(kSkipPersonal)) terms.push_back("-label:Personal");
  if (terms.empty()) return;

  // "query" is tried first, and a "query" that is not a string is passed over in favour of "q".
  // The pointer leads into `arguments`, so the assignment at the end changes the caller's object.
  Json* field = nullptr;
  for (const char* name : {"query", "q"}) {
    auto it = arguments.find(name);
    if (it != arguments.end() && it->is_string()) {
      field = &*it;
      break;
    }
  }
  if (!field) return;
  std::string joined = fmt::format("{}", fmt::join(terms, " "));
  // With both limits on, "from:ann" becomes "from:ann after:2024/04/01 -label:Personal". A blank
  // query is replaced by the terms alone, which avoids leading spaces.
  const std::string current = field->get<std::string>();
  *field = text::trim(current).empty() ? joined : current + " " + joined;
}

// The steps run from local checks to the network, and nothing is sent without both a service and a
// token. The limits must be applied before `arguments` is moved into the body.
ConnectorToolResult execute_connector_tool(app::App& app, std::string_view tool_slug,
                                           Json arguments, const Clock& clock) {
  auto service = app.try_get<ConnectorsService>();
  if (!service) return failed(std::string(kServiceUnavailable));

  if (toolkit_for_tool_slug(tool_slug))
    apply_connector_limits(tool_slug, arguments, settings::get_settings().connector_limits,
                           clock.wall_now());

  auto account = app.try_get<auth::Account>();
  auto token = access_token_of(account.get());
  if (!token) return failed("Not signed in — connector tools need a Vellumio account.");

  nlohmann::ordered_json body;
  body["tool"] = tool_slug;
  body["arguments"] = std::move(arguments);
  // No timeout is set on this request, so the client's own limit governs it and not the shorter
  // one of the connection commands. An answer of any status comes back as a response for interpret
  // to judge; the error branch below is for calls that got no usable response.
  auto response =
      send_with_bearer(service->client(),
                       http::Request::post_json(service->base_url() + "/api/connectors/execute",
                                                vellumio::json::dump(body)),
                       *token);
  if (!response)
    return failed(
        fmt::format("{} could not be reached: {}", tool_slug, response.error().message()));
  return interpret(tool_slug, *response, *service);
}

}  // namespace vellumio::connectors
