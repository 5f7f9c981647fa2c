// Making the local Ollama server download a model: the front-end's pull command and the
// background pull of automatic processing share run_ollama_pull. At most one pull runs per
// model name (OllamaPullRegistry); every readable line of the server's streamed answer becomes
// one "ollama-pull-progress" event, and a finished pull starts the pending-summary drain.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "processing/ollama_pull_registry.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}  // namespace vellumio::app

namespace vellumio::processing {

// One line of the server's answer. Absent or null members stay unset.
struct OllamaPullLine {
  std::optional<std::string> status;
  std::optional<uint64_t> completed;
  std::optional<uint64_t> total;
  std::optional<std::string> error;
  bool operator==(const OllamaPullLine&) const = default;
};

// One "ollama-pull-progress" payload: the model, the line's status ("" without one) and its
// byte counts when it has them.
struct OllamaPullProgress {
  std::string model;
  std::string status;
  std::optional<uint64_t> completed;
  std::optional<uint64_t> total;
};
VELLUMIO_WIRE_RECORD(OllamaPullProgress, model, status, completed, total)

// Strict: not one JSON object, a key given twice, a count that is not a non-negative integer
// or a number where text belongs gives nullopt. Unknown members are passed over.
std::optional<OllamaPullLine> parse_ollama_pull_line(std::string_view line);

// {"model","status","completed","total"} in this order; "" for a missing status, null for a
// missing count. The line's error is never part of it.
std::string ollama_pull_progress_json(std::string_view model, const OllamaPullLine& line);

// Where a pull reports to: the progress events and the start of the pending-summary drain.
struct OllamaPullSinks {
  std::function<void(std::string_view payload_json)> progress;
  std::function<void()> drain_pending_summaries;
};

// The pull of `model` (exactly as given: it is the registry key and the name sent) from the
// server at `base_url`, blocking until the answer's body ends (at most an hour). Failures carry
// the message the front-end shows; every one except "already in progress" is recorded in the
// registry as the model's last failure, and a success clears that record.
Status run_ollama_pull(const OllamaPullSinks& sinks, OllamaPullRegistry& registry,
                       std::string_view base_url, std::string_view model);
// The same with the program's events, drain and process-wide registry.
Status run_ollama_pull(app::App& app, std::string_view base_url, std::string_view model);

// Automatic processing's background pull: a failure is logged at warn level and retries the
// pending summaries, which then wait for the set-up rather than for this pull.
void ollama_auto_pull_task(app::App& app, std::string base_url, std::string model);

// pull_ollama_model (asynchronous): null once the pull has finished.

}  // namespace vellumio::processing
