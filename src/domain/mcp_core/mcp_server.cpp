#include "mcp_core/mcp_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "mcp_core/catalogue.h"
#include "mcp_core/console_roots.h"
#include "mcp_core/tools.h"
#include "util/json.h"
#include "util/text.h"
#include "util/version.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;

// Every failure is answered with this one code, an unknown method included.
constexpr int kErrorCode = -32603;

struct Request {
  Json id;  // null when the request had none
  std::string method;
  Json params;  // null when absent
};

// Error texts in the style of the strict JSON reader, so a client sees one kind of message.
Result<Request> request_from_array(const Json& a) {
  if (a.size() < 3 || a.size() > 4)
    return fail("invalid length {}, expected a request of 3 or 4 elements", a.size());
  if (!a[0].is_string()) return fail("invalid type for `jsonrpc`, expected a string");
  if (!a[2].is_string()) return fail("invalid type for `method`, expected a string");
  return Request{a[1], a[2].get<std::string>(), a.size() == 4 ? a[3] : Json()};
}

Result<Request> request_from_object(const Json& o) {
  auto jsonrpc = o.find("jsonrpc");
  if (jsonrpc == o.end()) return fail("missing field `jsonrpc`");
  if (!jsonrpc->is_string()) return fail("invalid type for `jsonrpc`, expected a string");
  auto method = o.find("method");
  if (method == o.end()) return fail("missing field `method`");
  if (!method->is_string()) return fail("invalid type for `method`, expected a string");
  Request r{Json(), method->get<std::string>(), Json()};
  if (auto id = o.find("id"); id != o.end()) r.id = *id;
  if (auto params = o.find("params"); params != o.end()) r.params = *params;
  return r;
}

// A request is an object, or an array read by position (jsonrpc, id, method[, params]). The
// strict reader refuses duplicate keys, so "id" twice is a parse error as the protocol needs.
Result<Request> parse_request(std::string_view line) {
  auto value = VL_TRY(json::parse(line));
  if (value.is_object()) return request_from_object(value);
  if (value.is_array()) return request_from_array(value);
  return fail("invalid type, expected a request object or array");
}

std::string response_line(const Json& id, const Result<Json>& outcome) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += json::dump(id);
  if (outcome) {
    line += ",\"result\":";
    line += json::dump(*outcome);
  } else {
    line += fmt::format(",\"error\":{{\"code\":{},\"message\":{}}}", kErrorCode,
                        json::dump(Json(outcome.error().message())));
  }
  line += "}\n";
  return line;
}

Json initialize_result() {
  return {{"protocolVersion", kMcpProtocolVersion},
          {"serverInfo", {{"name", kMcpServerName}, {"version", kProgramVersion}}},
          {"capabilities", {{"tools", Json::object()}}}};
}

Result<Json> tools_call(const Json& params, const ConsoleHooks& hooks) {
  // The roots come first, so a failure to resolve them is what the client sees even when the
  // tool name is missing too.
  auto vault = hooks.vault_root ? hooks.vault_root() : vault_root_from_env();
  if (!vault) return fail(std::move(vault.error()));
  auto cache = hooks.cache_root ? hooks.cache_root() : cache_root_from_env();
  if (!cache) return fail(std::move(cache.error()));
  if (!params.is_object()) return fail("missing tool name");
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return fail("missing tool name");
  auto args_it = params.find("arguments");
  Json args = args_it == params.end() ? Json::object() : *args_it;
  const auto& tool = name->get_ref<const std::string&>();
  if (hooks.call) return hooks.call(*vault, *cache, tool, std::move(args));
  return call_tool(*vault, *cache, tool, std::move(args));
}

// The report a fatal failure leaves on standard error: the outermost message, then its causes.
void write_final_report(std::ostream& err, const Error& error) {
  err << "Error: " << error.message() << '\n';
  const auto& causes = error.causes();
  if (causes.empty()) return;
  err << "\nCaused by:\n";
  if (causes.size() == 1) {
    err << "    " << causes[0] << '\n';
    return;
  }
  for (size_t i = 0; i < causes.size(); ++i) err << fmt::format("{:>5}: {}\n", i, causes[i]);
}

// The failure behind a stream error: the system's text when errno names one.
Error stream_error(int saved, std::string_view fallback) {
  return saved ? errno_error(saved) : Error(std::string(fallback));
}

constexpr int kErrStreamFailed = 101;

// The longest request line the server takes. A longer one is read to its end without being
// kept, so that one client line cannot take the server's memory, and is dropped.
constexpr size_t kMaxRequestLine = size_t{16} << 20;

enum class LineRead { kLine, kTooLong, kEnd, kFailed };

// One line of `in` without its line feed, read in chunks so that a line over the cap is never
// held whole.
LineRead read_request_line(std::istream& in, std::string& line) {
  line.clear();
  bool too_long = false;
  bool any = false;
  char chunk[size_t{1} << 16];
  while (true) {
    in.getline(chunk, sizeof chunk);
    if (in.bad()) return LineRead::kFailed;
    const auto got = static_cast<size_t>(in.gcount());
    const bool at_delimiter = !in.fail() && !in.eof();
    const bool chunk_full = in.fail() && !in.eof();
    const size_t data = at_delimiter ? got - 1 : got;
    any = any || got > 0;
    if (!too_long && line.size() + data > kMaxRequestLine) {
      too_long = true;
      std::string().swap(line);
    }
    if (!too_long) line.append(chunk, data);
    if (chunk_full) {
      in.clear();
      continue;
    }
    if (!at_delimiter && !any) return LineRead::kEnd;
    return too_long ? LineRead::kTooLong : LineRead::kLine;
  }
}

// Methods this server answers, and the notifications a client sends that need no action.
bool is_known_method(std::string_view method) {
  static constexpr std::string_view kKnown[] = {"initialize",
                                                "ping",
                                                "tools/list",
                                                "tools/call",
                                                "notifications/initialized",
                                                "notifications/cancelled",
                                                "notifications/progress",
                                                "notifications/roots/list_changed"};
  return std::find(std::begin(kKnown), std::end(kKnown), method) != std::end(kKnown);
}

}  // namespace

int run_mcp_server(std::istream& in, std::ostream& out, std::ostream& err,
                   const ConsoleHooks& hooks) {
  std::string line;
  while (true) {
    errno = 0;
    LineRead read = read_request_line(in, line);
    if (read == LineRead::kFailed) {
      write_final_report(err, stream_error(errno, "read failure").context("read stdin line"));
      return err ? 1 : kErrStreamFailed;
    }
    if (read == LineRead::kEnd) return 0;
    if (read == LineRead::kTooLong) {
      err << "[mcp] request line longer than " << (kMaxRequestLine >> 20) << " MiB dropped\n";
      if (!err) return kErrStreamFailed;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::is_valid_utf8(line)) {
      write_final_report(err,
                         Error("stream did not contain valid UTF-8").context("read stdin line"));
      return err ? 1 : kErrStreamFailed;
    }
    if (text::trim(line).empty()) continue;

    auto request = parse_request(line);
    if (!request) {
      err << "[mcp] parse error: " << request.error().message() << " -- line: " << line << '\n';
      if (!err) return kErrStreamFailed;
      continue;
    }

    Result<Json> outcome;
    const std::string& method = request->method;
    // A message without an id (or with a null one) is a notification: the protocol forbids
    // any reply, and clients report one as a malformed message. Only an unknown method is
    // worth a diagnostic line; nothing else is done for it.
    if (request->id.is_null()) {
      if (!is_known_method(method)) {
        err << "[mcp] unknown method: " << method << '\n';
        if (!err) return kErrStreamFailed;
      }
      continue;
    }
    if (method == "notifications/initialized") {
      continue;
    } else if (method == "ping") {
      outcome = Json::object();
    } else if (method == "initialize") {
      outcome = initialize_result();
    } else if (method == "tools/list") {
      outcome = Json{{"tools", tool_definitions()}};
    } else if (method == "tools/call") {
      outcome = tools_call(request->params, hooks);
    } else {
      err << "[mcp] unknown method: " << method << '\n';
      if (!err) return kErrStreamFailed;
      outcome = fail("unknown method: {}", method);
    }

    errno = 0;
    out << response_line(request->id, outcome);
    out.flush();
    if (!out) {
      write_final_report(err, stream_error(errno, "failed to write to standard output"));
      return err ? 1 : kErrStreamFailed;
    }
  }
}

}  // namespace vellumio::mcp_core
