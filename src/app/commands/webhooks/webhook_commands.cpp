/*
 * Serves the routine editor's webhook commands. Most handlers turn a missing database or
 * credential store into an error and then call a function that takes them as plain arguments, so
 * those functions do not depend on the app object. The test POST is different: it accepts that
 * either is absent and goes out unsigned. It builds a payload, marks it as a test, sends the same
 * text it reports back, and puts a failed request into its result instead of returning an error.
 */
#include "commands/webhooks/webhook_commands.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "commands/routines/frontmatter_arg.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "platform/secret_store/secret_store.h"
#include "portable/portable.h"
#include "routines/webhook/payload.h"
#include "routines/webhook/sign.h"
#include "routines/webhook/worker.h"
#include "settings/store.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/cache/meetings_index.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::commands::webhooks {
namespace {

namespace rt = vellumio::routines;
namespace wh = vellumio::routines::webhook;
using nlohmann::ordered_json;

constexpr log::Target kTarget{"vellumio_app_lib::commands::webhooks"};

// Turns an absent database into a command error, so that handlers can dereference the result
// without a check of their own. The shared pointer keeps the database alive for the length of the
// call.
Result<std::shared_ptr<db::MeetingDatabase>> meetings(app::App& app) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return fail("the meetings database is not available");
  return db;
}

// The credential store the API keys live in, which also keeps the signing secrets.
Result<std::shared_ptr<platform::SecretStore>> credentials() {
  auto store = settings::credential_store();
  if (!store) return fail("the credential store is not available");
  return store;
}

// The newest meeting of the index (by `started_at` text) whose folder holds a meeting file that
// reads; none without a readable index.
std::optional<std::filesystem::path> sample_meeting(const std::filesystem::path& cache_root) {
  auto index = vault::cache::read_meetings_index(cache_root);
  // Two levels are checked: the read itself may fail, or it may succeed without finding an index.
  // Both mean there is no sample.
  if (!index || !*index) return std::nullopt;
  std::vector<vault::cache::MeetingSummary> meetings = (*index)->meetings;
  // The sort is stable, so meetings with the same start text keep the order they have in the
  // index.
  std::ranges::stable_sort(
      meetings, [](const auto& a, const auto& b) { return a.started_at > b.started_at; });
  // The first folder that passes both steps wins. A meeting whose file is not found or does not
  // read is passed over for the next older one, and the parsed file is dropped, since the caller
  // needs the folder alone.
  for (const auto& m : meetings) {
    auto file = db::find_meeting_file(m.path);
    if (file && vault::markdown::read_meeting_file(*file)) return m.path;
  }
  return std::nullopt;
}

// Builds the payload at most twice: once with the sample meeting and, if that fails, once without
// it. A failure without a meeting is returned at once, because the second try would be the same
// build again.
Result<wh::WebhookPayload> test_payload(const WebhookTest& test, std::string_view delivery_id,
                                        std::optional<std::filesystem::path> meeting) {
  wh::PayloadInput input{
      .routine_id = test.routine_id.value_or(std::string(kUnsavedRoutineId)),
      .routine_name = test.routine_name,
      .delivery_id = std::string(delivery_id),
      .include = test.include,
      .meeting_folder = std::move(meeting),
      .fired_at = std::chrono::system_clock::now(),
      .trigger_kind = test.trigger_kind,
  };
  auto payload = wh::build_webhook_payload(input);
  if (payload || !input.meeting_folder) return payload;
  log::warn(kTarget, "[webhook] test payload falling back to an empty envelope: {}",
            payload.error().full_message());
  // Only the meeting is dropped for the second try; the test still has its routine, delivery id
  // and trigger.
  input.meeting_folder.reset();
  return wh::build_webhook_payload(input);
}

// The payload with "test": true, re-serialised with two-space indentation and sorted keys; the
// payload itself when it is not JSON.
std::string test_body(const std::string& payload) {
  // With exceptions switched off, text that does not parse gives a discarded value instead of
  // throwing.
  nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded()) return payload;
  if (value.is_object()) value["test"] = true;
  // This JSON type keeps object keys sorted, so {"event":1,"body":2} comes out as body, event,
  // test. Non-ASCII characters stay as they are, and the replace handler writes U+FFFD for invalid
  // UTF-8, where the default handler throws.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

int64_t unix_now() {
  return std::chrono::floor<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string new_webhook_secret() {
  std::string hex = crypto::uuid_v4();
  // A UUID is written with 36 characters, four of them hyphens. Without those 32 remain, and with
  // the 11 characters of the prefix the secret is 43 long.
  std::erase(hex, '-');
  return std::string(kGeneratedSecretPrefix) + hex;
}

// For example "vell_whsec_" followed by "0123abcd" gives "vell_whsec_…abcd", "abcdefgh" gives
// "…efgh" and "abcdefg" gives just "…". Since four characters appear only when there are at least
// eight, no more than half of the part after the prefix is shown.
std::string webhook_secret_hint(std::string_view secret) {
  std::string_view shown;
  std::string_view rest = secret;
  if (secret.starts_with(kGeneratedSecretPrefix)) {
    shown = kGeneratedSecretPrefix;
    rest.remove_prefix(kGeneratedSecretPrefix.size());
  }
  std::string out(shown);
  out += "\u2026";
  // Counting code points instead of bytes keeps a multi-byte character whole at the cut.
  const std::u32string chars = text::code_points(rest);
  if (chars.size() > 7)
    for (size_t i = chars.size() - 4; i < chars.size(); ++i) text::append_utf8(out, chars[i]);
  return out;
}

Result<std::vector<WebhookDeliverySummary>> list_webhook_deliveries(
    const db::MeetingDatabase& db, const std::optional<std::string>& routine_id, uint32_t limit) {
  db::Connection conn = VL_TRY(db.get_connection());
  // The first parameter is used twice but bound once. Without a routine id it is NULL and the
  // condition holds for every row; with one, only rows of that routine pass.
  auto st = VL_TRY(conn.prepare(
      "SELECT id, routine_id, event, url, state, attempt, last_status, last_error, "
      "response_snippet, created_at, next_attempt_at, delivered_at FROM routine_deliveries "
      "WHERE (?1 IS NULL OR routine_id = ?1) ORDER BY created_at DESC LIMIT ?2"));
  // The limit is widened to 64 bits, so even the largest uint32_t, 4294967295, stays positive;
  // SQLite takes a negative LIMIT as no limit.
  VL_TRY(st.bind_all(routine_id, int64_t{limit}));
  // A single row that does not read fails the whole call; a shortened list is never returned.
  std::vector<WebhookDeliverySummary> out;
  while (VL_TRY(st.step())) out.push_back(VL_TRY(WebhookDeliverySummary::from_row(st)));
  return out;
}

Result<std::optional<wh::WebhookDelivery>> read_webhook_delivery(const db::MeetingDatabase& db,
                                                                 std::string_view delivery_id) {
  db::Connection conn = VL_TRY(db.get_connection());
  // The lambda collects the failures of the prepare, bind, step and row read, so that one
  // with_context labels them all. A failed connection leaves earlier and goes without that label.
  // The statement also ends with the lambda, before its connection does.
  auto read = [&]() -> Result<std::optional<wh::WebhookDelivery>> {
    auto st = VL_TRY(conn.prepare(
        fmt::format("SELECT {} FROM routine_deliveries WHERE id = ?1", wh::DELIVERY_COLUMNS)));
    VL_TRY(st.bind_all(delivery_id));
    // No row is a success with an empty optional, which the detail command answers as "null".
    if (!VL_TRY(st.step())) return std::optional<wh::WebhookDelivery>();
    return std::optional(VL_TRY(wh::webhook_delivery_from_row(st)));
  };
  return with_context(read(), "read delivery");
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(WebhookTestResult);

// There are two kinds of bad outcome. A refused URL or a payload that cannot be built is an error;
// once the request has been tried, the answer is a result with ok false and a text, so the caller
// still gets the body and the signed flag.
Result<WebhookTestResult> send_test_webhook(const WebhookTest& test,
                                            const WebhookTestServices& services) {
  // This comes first, so a refused address costs neither a search for a meeting nor a request.
  VL_TRY(rt::validate_webhook_url(test.url));
  // The same id goes into the payload and into the request, so the two agree.
  const std::string delivery_id = crypto::uuid_v4();
  std::optional<std::filesystem::path> meeting;
  if (services.cache_root) meeting = sample_meeting(*services.cache_root);
  const wh::WebhookPayload payload = VL_TRY(test_payload(test, delivery_id, std::move(meeting)));

  WebhookTestResult result;
  // The body is settled before the request is built, because this string is both sent and shown.
  // Changing it after the send would make the two differ.
  result.body = test_body(payload.bytes());
  // A blank id fails the lookup; like a missing secret, that sends the test unsigned (and the
  // answer says so).
  std::optional<std::string> secret;
  if (test.routine_id && services.db && services.secrets) {
    // The lookup's value is itself optional: finding no secret is a success that leaves the test
    // unsigned without a warning, and only a failed lookup is logged.
    if (auto stored = wh::load_webhook_secret(*services.db, *services.secrets, *test.routine_id);
        stored) {
      secret = std::move(*stored);
    } else {
      log::warn(kTarget, "[webhook] test POST goes unsigned: {}", stored.error().full_message());
    }
  }
  result.is_signed = secret.has_value();

  http::Client client;
  auto response = client.send(
      wh::webhook_post_request(test.url, wh::webhook_event_name(test.trigger_kind), delivery_id,
                               result.body, unix_now(), secret, services.timeout));
  if (!response) {
    // Nothing answered, so the status stays unset. A timeout is recognised by its error code, not
    // by its message.
    const Error& e = response.error();
    result.error = e.code() == std::make_error_code(std::errc::timed_out)
                       ? fmt::format("No response within {}s", kTestPostTimeout.count())
                       : e.message();
    return result;
  }
  // A response code has three digits.
  result.status = static_cast<uint16_t>(response->status);
  result.ok = response->ok();
  // An answer that is not ok is still a result: a 404 gives status 404 and the error "HTTP 404".
  // The snippet is taken in both cases.
  if (!result.ok) result.error = fmt::format("HTTP {}", response->status);
  result.response_snippet = wh::response_body_snippet(*response);
  return result;
}

void register_webhook_commands(app::CommandRegistry& registry) {
  registry.add(
      app::sync_command("set_webhook_secret", {"routineId", "secret"},
                        [](app::App& app, std::string routine_id, std::string secret) -> Status {
                          auto db = VL_TRY(meetings(app));
                          auto secrets = VL_TRY(credentials());
                          return store_webhook_secret(*db, *secrets, routine_id, secret);
                        }));
  registry.add(app::sync_command("delete_webhook_secret", {"routineId"},
                                 [](app::App& app, std::string routine_id) -> Status {
                                   auto db = VL_TRY(meetings(app));
                                   auto secrets = VL_TRY(credentials());
                                   return remove_webhook_secret(*db, *secrets, routine_id);
                                 }));
  registry.add(app::sync_command("webhook_has_secret", {"routineId"},
                                 [](app::App& app, std::string routine_id) -> Result<bool> {
                                   auto db = VL_TRY(meetings(app));
                                   auto secrets = VL_TRY(credentials());
                                   auto secret =
                                       VL_TRY(wh::load_webhook_secret(*db, *secrets, routine_id));
                                   return secret.has_value();
                                 }));
  registry.add(app::sync_command("generate_webhook_secret", {"routineId"},
                                 [](app::App& app, std::string routine_id) -> Result<std::string> {
                                   auto db = VL_TRY(meetings(app));
                                   auto secrets = VL_TRY(credentials());
                                   std::string secret = new_webhook_secret();
                                   // The secret is stored before it is returned, so a failed write
                                   // gives an error and the page never shows a secret that was not
                                   // kept.
                                   VL_TRY(store_webhook_secret(*db, *secrets, routine_id, secret));
                                   return secret;
                                 }));
  registry.add(app::sync_command(
      "webhook_secret_hint", {"routineId"},
      [](app::App& app, std::string routine_id) -> Result<std::optional<std::string>> {
        auto db = VL_TRY(meetings(app));
        auto secrets = VL_TRY(credentials());
        auto secret = VL_TRY(wh::load_webhook_secret(*db, *secrets, routine_id));
        // No secret answers null, which the page can tell from the bare "…" of a short one.
        if (!secret) return std::optional<std::string>();
        return std::optional(webhook_secret_hint(*secret));
      }));
  registry.add(app::sync_command("webhook_deliveries", {"routineId", "limit"},
                                 [](app::App& app, std::optional<std::string> routine_id,
                                    uint32_t limit) -> Result<app::RawJson> {
                                   auto db = VL_TRY(meetings(app));
                                   ordered_json out = ordered_json::array();
                                   for (const auto& d :
                                        VL_TRY(list_webhook_deliveries(*db, routine_id, limit)))
                                     out.push_back(wire::to_ordered_json(d));
                                   // A receiver's answer may hold bytes that are not UTF-8.
                                   return app::RawJson{json::dump(out)};
                                 }));
  registry.add(
      app::sync_command("webhook_delivery_detail", {"deliveryId"},
                        [](app::App& app, std::string delivery_id) -> Result<app::RawJson> {
                          auto db = VL_TRY(meetings(app));
                          auto delivery = VL_TRY(read_webhook_delivery(*db, delivery_id));
                          return app::RawJson{delivery ? wire::dump(*delivery) : "null"};
                        }));
  registry.add(app::async_command(
      "send_test_webhook", {"routineId", "routineName", "url", "include", "triggerKind"},
      [](app::App& app, std::optional<std::string> routine_id, std::string routine_name,
         std::string url, std::vector<rt::PayloadPart> include,
         rt::TriggerKind trigger_kind) -> Result<WebhookTestResult> {
        WebhookTestServices services;
        // This uses try_get and not meetings(), because here a missing database is no failure.
        auto db = app.try_get<db::MeetingDatabase>();
        // The services hold raw pointers only. The shared pointers db and secrets own the objects
        // and have to stay in scope until send_test_webhook returns.
        services.db = db.get();
        auto secrets = settings::credential_store();
        services.secrets = secrets.get();
        if (auto scope = portable::user_scope_dir()) services.cache_root = *scope / "cache";
        return send_test_webhook({.routine_id = std::move(routine_id),
                                  .routine_name = std::move(routine_name),
                                  .url = std::move(url),
                                  .include = std::move(include),
                                  .trigger_kind = trigger_kind},
                                 services);
      }));
}

}  // namespace vellumio::commands::webhooks
