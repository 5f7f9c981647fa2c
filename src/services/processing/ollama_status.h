// The local Ollama server seen from the front-end: its base address as the user typed it made
// into the server's root, and the status check (is it answering, is the program installed, is a
// model there).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/wire_record.h"

namespace vellumio::processing {

// White space trimmed, every trailing "/" removed, then one trailing "/v1" (lower-case only)
// and the "/" before it: an OpenAI-style address and the server's root name one server.
// An empty or blank text gives "".
std::string normalize_ollama_base(std::string_view base);

// The status check's root: the normalised base, or the default address (plain HTTP to
// localhost, port 11434) when the base is absent or blank.
std::string ollama_status_base(const std::optional<std::string>& base_url);

struct OllamaStatus {
  bool running = false;
  bool installed = false;
  bool model_available = false;
  bool operator==(const OllamaStatus&) const = default;
};
VELLUMIO_WIRE_RECORD(OllamaStatus, running, installed, model_available)
VELLUMIO_WIRE_NOTES(
    OllamaStatus,
    {"model_available",
     " Whether the *requested* model is present.\n"
     " It is false when no model was requested.\n"
     " It replaces an earlier field, `gemma_available`, which described a fixed check for the "
     "model \"gemma3:1b\": the setup dialog defaults to Qwen 3.5, so a user with Qwen installed "
     "was told that nothing was downloaded, while a user with only the old Gemma model was shown "
     "as ready for a model they did not have."})

// {"running":…,"installed":…,"model_available":…} in this order.
std::string ollama_status_json(const OllamaStatus& status);

// GET "/api/version" at the base (absent or blank: the default address); when it answers 2xx,
// POST "/api/show" for the trimmed model if one is named; when it does not, `installed` says
// whether an executable file "ollama" lies on `search_path` (":"-separated, as PATH). Each
// request gives up after two seconds; no failure is an error of the check.
OllamaStatus check_ollama_status(const std::optional<std::string>& base_url,
                                 const std::optional<std::string>& model,
                                 std::string_view search_path);

// check_ollama_status (asynchronous), the search path being this process's PATH.

}  // namespace vellumio::processing
