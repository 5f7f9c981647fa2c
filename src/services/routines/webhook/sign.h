// Headers and signature of a webhook POST, and where signing secrets are kept.
//
// Secrets never stand in a routine file (which syncs): a webhook action names a reference, and
// the secret lives in the credential store the API keys live in (the Secret Service, else the
// owner-only secrets file), under "webhook_secret/<user scope>/<ref>" (the reference trimmed).
// The user scope is the name of the folder that holds the account's meetings database, so two
// accounts' routines with the same id never share a secret. Earlier versions kept the secret in
// the clear in the meetings database's settings table under "webhook_secret/<ref>"; such a row
// is moved into the credential store when it is first read. A secret never reaches a log line or
// an error text.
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
namespace vellumio::platform {
class SecretStore;
}

namespace vellumio::routines::webhook {

// The start of a secret's credential-store key, and of the settings row earlier versions kept
// it in.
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

// The credential-store key of a reference (already trimmed and not empty):
// "webhook_secret/<name of the database's user data folder>/<ref>". Fails when the user data
// folder cannot be resolved (the database's own error).
Result<std::string> webhook_secret_slot(const db::MeetingDatabase& db, std::string_view ref);

// The secret stored for a reference: none when there is no entry or its value is blank; the
// value is returned untrimmed. The credential store is asked first; when it holds nothing, a
// secret an earlier version left in the settings table is moved into it (the row is removed once
// the store holds it; when the store will not take it, the row's secret is still returned and the
// row stays for a later read). Errors: "webhook secret_ref must not be empty" for a blank
// reference, the credential store's error when it cannot be read (never taken as "no secret":
// the row, if any, then stays as it is), or the database's error.
Result<std::optional<std::string>> load_webhook_secret(const db::MeetingDatabase& db,
                                                       platform::SecretStore& secrets,
                                                       std::string_view secret_ref);

// Stores `secret` as given for a reference (already trimmed and not empty), replacing an earlier
// one, and removes a settings row an earlier version left for it. Errors: the credential store's
// or the user data folder's (an earlier secret then stays).
Status put_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                          std::string_view ref, std::string_view secret);

// Removes a reference's secret (already trimmed and not empty) from the credential store and any
// settings row an earlier version left for it; a reference without a secret is no error.
Status drop_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                           std::string_view ref);

}  // namespace vellumio::routines::webhook
