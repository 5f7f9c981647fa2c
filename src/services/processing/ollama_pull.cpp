/*
 * Asks an Ollama server to download a model and turns its streamed, line-by-line answer into
 * progress events. The app overload of run_ollama_pull supplies sinks and the shared registry; the
 * other overload claims the model name, runs pull_once, and records the outcome before it starts
 * the summary drain. pull_once buffers chunks until a line is complete, parses it, and either
 * reports it or ends with the server's error. The background task goes the same way and adds a log
 * line and a drain after a failure.
 */
#include "processing/ollama_pull.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "processing/ollama_status.h"
#include "processing/summary_retry.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::processing {

namespace {

constexpr std::chrono::seconds kPullLimit{3600};
constexpr std::string_view kProgressEvent = "ollama-pull-progress";

// A model that has just arrived may unblock the meetings queued for lack of it.
void start_pending_summary_drain(app::App& app) { processing::trigger_pending_summary_drain(app); }

// False means a value of the wrong type, not a missing one: absent and null members return true
// and leave `out` unset, so the caller can tell a sparse line from a malformed one.
bool read_text(const json::Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The number must have been written as a non-negative integer: 5 is read, while -5, 5.0 and "5"
// make the whole line unreadable.
bool read_count(const json::Json& object, const char* key, std::optional<uint64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) return false;
  out = it->get<uint64_t>();
  return true;
}

}  // namespace

std::optional<OllamaPullLine> parse_ollama_pull_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  OllamaPullLine out;
  if (!read_text(*parsed, "status", out.status) ||
      !read_count(*parsed, "completed", out.completed) ||
      !read_count(*parsed, "total", out.total) || !read_text(*parsed, "error", out.error))
    return std::nullopt;
  return out;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(OllamaPullProgress);

std::string ollama_pull_progress_json(std::string_view model, const OllamaPullLine& line) {
  const OllamaPullProgress out{std::string(model), line.status.value_or(""), line.completed,
                               line.total};
  return wire::dump(out);
}

namespace {

Status pull_once(const OllamaPullSinks& sinks, std::string_view base_url, std::string_view model) {
  const std::string url = processing::normalize_ollama_base(base_url) + "/api/pull";
  json::OrderedJson body;
  body["model"] = std::string(model);
  body["stream"] = true;

  http::ClientOptions options;
  options.timeouts.total = kPullLimit;
  http::Client client(std::move(options));

  std::string pending;  // the unfinished tail of the answer
  std::optional<Error> line_error;
  bool streaming = false;
  http::Request request = http::Request::post_json(url, json::dump(body));
  // Remembers that the response head arrived, so that a later failure is worded as a broken stream
  // and not as an unreachable server.
  request.on_head = [&](int, const http::Headers&) { return streaming = true; };
  request.on_chunk = [&](std::string_view chunk) {
    pending.append(chunk);
    size_t start = 0;
    // Chunks may end in the middle of a line. With a 20-byte line, its newline and 5 more bytes,
    // the newline is found at 20, `start` becomes 21, and the erase below leaves the 5 bytes for
    // the next chunk to complete.
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto line = parse_ollama_pull_line(std::string_view(pending).substr(start, nl + 1 - start));
      if (!line) continue;
      // An error that is blank after trimming does not end the pull; its line is still reported as
      // progress.
      std::string_view error = line->error ? text::trim(*line->error) : std::string_view();
      if (!error.empty()) {
        line_error = Error(fmt::format("Ollama pull of '{}' failed: {}", model, error));
        return false;
      }
      if (sinks.progress) sinks.progress(ollama_pull_progress_json(model, *line));
    }
    pending.erase(0, start);
    return true;
  };

  auto answer = client.send(request);
  // Checked before the answer itself, so that the reason the server gave wins over whatever `send`
  // reports for a transfer the callback stopped.
  if (line_error) return fail(std::move(*line_error));
  if (!answer) {
    if (streaming) return fail(Error(fmt::format("Stream error: {}", answer.error().message())));
    return fail(
        Error(fmt::format("Failed to reach Ollama at {}: {}", url, answer.error().message())));
  }
  if (!answer->ok())
    return fail(Error(fmt::format("Ollama returned status {}", http::status_text(answer->status))));
  return {};
}

}  // namespace

Status run_ollama_pull(const OllamaPullSinks& sinks, OllamaPullRegistry& registry,
                       std::string_view base_url, std::string_view model) {
  // A refused start must not reach `finish`, which would remove the mark of the pull that is still
  // running.
  if (!registry.try_begin(model))
    return fail(Error(fmt::format("A pull of '{}' is already in progress", model)));
  Status done = pull_once(sinks, base_url, model);
  // Comes before the drain, so that work started there finds the model neither in flight nor
  // marked as failed.
  registry.finish(model, done.has_value());
  if (done && sinks.drain_pending_summaries) sinks.drain_pending_summaries();
  return done;
}

Status run_ollama_pull(app::App& app, std::string_view base_url, std::string_view model) {
  OllamaPullSinks sinks{
      .progress = [&app](std::string_view payload) { app.emit_json(kProgressEvent, payload); },
      .drain_pending_summaries = [&app] { start_pending_summary_drain(app); },
  };
  return run_ollama_pull(sinks, OllamaPullRegistry::instance(), base_url, model);
}

void ollama_auto_pull_task(app::App& app, std::string base_url, std::string model) {
  if (Status done = run_ollama_pull(app, base_url, model); !done) {
    log::warn("Auto-pull of '{}' failed: {}", model, done.error().message());
    // The meetings waiting for this pull would say "Setting up local AI…" until the next start:
    // retried now, they find the pull failed and wait for the set-up instead, which their
    // page offers.
    start_pending_summary_drain(app);
  }
}

}  // namespace vellumio::processing
