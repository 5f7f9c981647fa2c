// The routine editor's webhook section: the signing secret (set, generate, hint, delete), the
// delivery log, one delivery in full, and one signed test POST to the destination being typed.
//
// Only generate_webhook_secret ever answers with a secret, the one it has just made; no secret
// reaches a log line, an error text or the delivery list.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/webhooks/secrets.h"
#include "routines/definition.h"
#include "routines/webhook/queue.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::webhooks {

// The generated secrets' prefix, which the hint recognises.
inline constexpr std::string_view kGeneratedSecretPrefix = "vell_whsec_";
// The routine id a never-saved routine's test payload carries.
inline constexpr std::string_view kUnsavedRoutineId = "unsaved-draft";
inline constexpr std::chrono::seconds kTestPostTimeout{10};

// The prefix and the 32 lower-case hex digits of a fresh version-4 UUID.
std::string new_webhook_secret();

// The prefix when the secret carries it, then "…", then the last four characters of the rest
// when the rest is longer than seven characters (counted as Unicode scalar values).
std::string webhook_secret_hint(std::string_view secret);

// The deliveries of one routine (or of all), newest first, at most `limit` (0 gives none).
Result<std::vector<WebhookDeliverySummary>> list_webhook_deliveries(
    const db::MeetingDatabase& db, const std::optional<std::string>& routine_id, uint32_t limit);

// One delivery with its payload; none for an unknown id. A failed query or row: "read delivery".
Result<std::optional<vellumio::routines::webhook::WebhookDelivery>> read_webhook_delivery(
    const db::MeetingDatabase& db, std::string_view delivery_id);

struct WebhookTest {
  std::optional<std::string> routine_id;  // none: a routine that was never saved
  std::string routine_name;
  std::string url;
  std::vector<vellumio::routines::PayloadPart> include;
  vellumio::routines::TriggerKind trigger_kind = vellumio::routines::TriggerKind::Manual;
};

struct WebhookTestResult {
  bool ok = false;
  std::optional<uint16_t> status;  // none: nothing answered
  std::optional<std::string> error;
  std::optional<std::string> response_snippet;
  bool is_signed = false;
  std::string body;  // exactly what was sent
};
VELLUMIO_WIRE_RECORD(WebhookTestResult, ok, status, error, response_snippet, is_signed, body)
VELLUMIO_WIRE_KEYS(WebhookTestResult, {"is_signed", "signed"})
VELLUMIO_WIRE_NOTES(
    WebhookTestResult,
    {"error", " Present on failure, and phrased for the editor rather than the log."},
    {"response_snippet", " The first 512 bytes of whatever came back."},
    {"is_signed",
     " Whether the request carried a signature, so the user can tell an unsigned test from a "
     "signed one at a glance."},
    {"body",
     " The exact bytes that were sent, so the editor can show what a receiver will actually get "
     "rather than a mock-up of it."})

// What the test needs of the program; empty members are its own.
struct WebhookTestServices {
  const db::MeetingDatabase* db = nullptr;          // none: the test goes unsigned
  platform::SecretStore* secrets = nullptr;         // none: the test goes unsigned
  std::optional<std::filesystem::path> cache_root;  // none: no sample meeting
  std::chrono::milliseconds timeout = kTestPostTimeout;
};

// One POST of a realistic payload, marked as a test, signed when the routine has a secret; it
// writes nothing and retries nothing. Fails only when the destination breaks the destination
// rule or no payload can be built at all.
Result<WebhookTestResult> send_test_webhook(const WebhookTest& test,
                                            const WebhookTestServices& services);

void register_webhook_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::webhooks
