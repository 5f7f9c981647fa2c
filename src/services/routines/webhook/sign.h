// Headers and signature of a webhook POST, and where signing secrets are kept.
//
// Secrets never stand in a routine file (which syncs): a webhook action names a reference, and
// the secret lives in the meetings database's settings table under "webhook_secret/<ref>" (the
// reference trimmed). A secret never reaches a log line or an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::routines::webhook {

inline constexpr std::string_view kSecretKeyPrefix = "webhook_secret/";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Content-Type, User-Agent ("Vellumio/<version>"), X-Vellumio-Event, X-Vellumio-Delivery,
// X-Vellumio-Timestamp (decimal Unix seconds) and, only with a secret, X-Vellumio-Signature,
// in that order. The transport sends them in this order and adds none of its own beyond what
// HTTP itself needs; it suppresses libcurl's "Expect: 100-continue" (an empty "Expect:"), which
// a receiver that never answers it would stall on.
Headers webhook_request_headers(std::string_view event, std::string_view delivery_id,
                                std::string_view payload, int64_t timestamp,
                                const std::optional<std::string>& secret);

// "sha256=" and the lower-case hex HMAC-SHA256, keyed with the secret's bytes as stored, of
// "<timestamp>.<payload>".
std::string sign_webhook_payload(std::string_view secret, int64_t timestamp,
                                 std::string_view payload);

// The secret stored for a reference: none when no row exists or its value is blank; the value
// is returned untrimmed. Errors: "webhook secret_ref must not be empty" for a blank reference,
// or the database's error.
Result<std::optional<std::string>> load_webhook_secret(const db::MeetingDatabase& db,
                                                       std::string_view secret_ref);

}  // namespace vellumio::routines::webhook
