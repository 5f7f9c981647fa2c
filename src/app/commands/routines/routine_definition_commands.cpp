/*
 * Stores, lists, copies, shares and deletes routine definitions, which live as files under the
 * vault, and registers the commands that do so. The functions outside the anonymous namespace take
 * the vault path and any stores they need as arguments, while the command handlers fetch these
 * from the app. A changing command runs in a fixed order: resolve the context, change the file,
 * send the analytics event, then build the answer, so a failed change sends no event. Every write
 * here passes through write_checked. Deletion also clears the unsent deliveries and the signing
 * secret kept outside the folder.
 */
#include "commands/routines/routine_definition_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/command_registry.h"
#include "app_handle/app.h"
#include "commands/routines/frontmatter_arg.h"
#include "commands/routines/routine_file.h"
#include "commands/routines/routine_view.h"
#include "commands/routines/run_records.h"
#include "commands/webhooks/secrets.h"
#include "connectors/service.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "platform/secret_store/secret_store.h"
#include "routines/agent/manual_run.h"
#include "routines/runner.h"
#include "routines/vault_root.h"
#include "settings/store.h"
#include "telemetry/analytics.h"
#include "util/contained.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/meeting_docs.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
namespace rt = vellumio::routines;

constexpr log::Target kTarget{"vellumio_app_lib::commands::routines::definition"};

// The one gate before every write: the id about to name a folder must be a single folder name,
// whatever produced it (an argument, a saved frontmatter, or a stored file's own declaration).
Status write_checked(const fs::path& vault_root, const rt::Routine& routine) {
  VL_TRY(rt::check_routine_id(routine.frontmatter.id));
  return write_routine_md(vault_root, routine);
}

// Loads every routine in the vault to count them, so call it only when the number is needed.
size_t webhook_routine_count(const fs::path& vault_root) {
  const auto all = rt::load_routines(vault_root);
  return static_cast<size_t>(std::count_if(
      all.begin(), all.end(), [](const rt::Routine& r) { return r.frontmatter.webhook(); }));
}

// Deletes the routine's unsent deliveries: the worker finds a delivery's signing secret through
// the routine's file, so one left behind would go out unsigned.
Result<int64_t> cancel_pending_deliveries(const db::MeetingDatabase& db, std::string_view id) {
  // The steps sit in a lambda so that a failure in preparing, binding or running gets the same
  // context. changes() has to be asked on the connection that ran the DELETE, before it runs
  // another statement.
  db::Connection conn = VL_TRY(db.get_connection());
  auto dropped = [&]() -> Result<int64_t> {
    db::Statement st = VL_TRY(
        conn.prepare("DELETE FROM routine_deliveries WHERE routine_id = ?1 AND state = 'pending'"));
    VL_TRY(st.bind_all(id));
    VL_TRY(st.run());
    return conn.changes();
  }();
  return with_context(std::move(dropped), "cancel pending deliveries");
}

Result<std::shared_ptr<db::MeetingDatabase>> meetings(app::App& app) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return fail("the meetings database is not available");
  return db;
}

// The connected toolkits, none while the connectors service is absent or has never loaded its
// connection list (then nothing counts as disconnected).
std::optional<std::vector<std::string>> connected_toolkits(app::App& app) {
  auto service = app.try_get<connectors::ConnectorsService>();
  if (!service) return std::nullopt;
  return service->active_connector_toolkits();
}

// Asks for the connected toolkits on each call, which suits a single routine; list_routines asks
// once and reuses the answer for all its rows.
RoutineView view_of(app::App& app, const db::MeetingDatabase& db, const fs::path& vault_root,
                    const rt::Routine& routine) {
  return build_routine_view(db, connected_toolkits(app), routine, SystemClock::instance(),
                            vault_root);
}

void track(app::App& app, std::string_view event, const rt::RoutineFrontmatter& frontmatter) {
  // The properties go through text so that they arrive as a plain nlohmann::json value, whatever
  // JSON type the routines layer builds them in.
  telemetry::track_app_event(
      app, event, nlohmann::json::parse(rt::routine_analytics_props(frontmatter).dump()));
}

// What a routine command needs before it touches anything: the vault and the database.
struct Context {
  fs::path vault;
  std::shared_ptr<db::MeetingDatabase> db;
};

// The vault is resolved first, so when both it and the database are unavailable the caller hears
// about the vault.
Result<Context> context(app::App& app) {
  fs::path vault = VL_TRY(rt::routines_vault_root());
  return Context{std::move(vault), VL_TRY(meetings(app))};
}

}  // namespace

// Tells whether a save that asks for autonomy must fall back to approval because what the routine
// does has changed since it was stored. Instructions, tools and sandbox count whatever the stored
// trust was. Grants count only if the routine was already autonomous, so turning autonomy on with
// new grants and nothing else changed is kept. Tool and grant lists compare in order: [a, b]
// against [b, a] is a change.
bool autonomy_reset_needed(const rt::Routine& stored, const rt::Routine& incoming) {
  if (incoming.frontmatter.trust != rt::TrustMode::Autonomous) return false;
  const rt::RoutineFrontmatter& was = stored.frontmatter;
  const rt::RoutineFrontmatter& now = incoming.frontmatter;
  // Trimming both sides keeps a trailing newline, added or lost on the way through the editor or
  // the file, from costing the routine its autonomy.
  return text::trim(stored.instructions) != text::trim(incoming.instructions) ||
         was.tools != now.tools || was.sandbox != now.sandbox ||
         (was.trust == rt::TrustMode::Autonomous && was.autonomous_grants != now.autonomous_grants);
}

// Turns a definition into a new, paused routine in place; nothing is written until the caller does
// so. Tools, sandbox and model stay as they were. Set display_name beforehand, because the new id
// is made from it.
void adopt_as_copy(const fs::path& vault_root, rt::RoutineFrontmatter& fm) {
  fm.id = unique_routine_id(vault_root, fm.display_name);
  fm.enabled = false;
  // Only autonomy is lowered; another trust mode is carried over unchanged.
  if (fm.trust == rt::TrustMode::Autonomous) fm.trust = rt::TrustMode::Approval;
  fm.autonomous_grants.clear();
  fm.shortcut.reset();
  // The secret is looked up by this reference: a copy keeping another routine's reference would
  // sign its deliveries, to a destination the copy may name, with that routine's secret.
  if (auto* hook = std::get_if<rt::WebhookAction>(&fm.action)) hook->secret_ref.reset();
}

Result<SavedRoutine> save_routine(const fs::path& vault_root, rt::Routine incoming) {
  rt::RoutineFrontmatter& fm = incoming.frontmatter;
  // An id of nothing but spaces also counts as blank. The flag is taken before the id is filled
  // in, since afterwards the two cases look alike, and the command uses it to choose its analytics
  // event.
  const bool created = text::trim(fm.id).empty();
  if (created) {
    fm.id = unique_routine_id(vault_root, fm.display_name);
  } else {
    VL_TRY(rt::check_routine_id(fm.id));
  }
  // Must come after the id is settled and before the write, which would replace the very version
  // the new one is compared with.
  auto stored = rt::load_routine(vault_root, fm.id);
  // The limit applies only when nothing is stored under this id, so an existing webhook routine
  // can still be edited once the limit is reached. Testing in this order also spares other saves
  // the scan of the whole vault.
  if (fm.webhook() && !stored && webhook_routine_count(vault_root) >= kWebhookRoutineLimit)
    return fail("You can have {} webhook routines. Delete one to add another.",
                kWebhookRoutineLimit);
  // Lowered before writing, so autonomy never reaches the file for changed content. The returned
  // routine carries the lowered trust too, and the front-end's view is built from that.
  if (stored && autonomy_reset_needed(*stored, incoming)) {
    fm.trust = rt::TrustMode::Approval;
    fm.autonomous_grants.clear();
  }
  VL_TRY(write_checked(vault_root, incoming));
  return SavedRoutine{std::move(incoming), created};
}

// Removes the folder first and cleans up after it. If the folder cannot be removed, the function
// fails with deliveries and secret still in place. Once it is gone the routine counts as deleted,
// so later failures are only logged and the answer stays true.
Result<bool> delete_routine(const fs::path& vault_root, const db::MeetingDatabase& db,
                            platform::SecretStore& secrets, std::string_view id) {
  // The id becomes part of a path given to remove_all, so this check must stay ahead of everything
  // else: an id that climbed out of the folder would delete other files.
  VL_TRY(rt::check_routine_id(id));
  const fs::path dir = vault_root / ".routines" / fs::path(std::string(id));
  std::error_code ec;
  // symlink_status: a link in the folder's place is removed itself, never what it leads to.
  const fs::file_status status = fs::symlink_status(dir, ec);
  // Nothing at that path is an answer, not an error: deleting the same id twice gives true, then
  // false.
  if (ec || !fs::exists(status)) return false;
  fs::remove_all(dir, ec);
  if (ec) return fail(os_error(ec).context("deleting routine {}", dir.string()));

  if (auto dropped = cancel_pending_deliveries(db, id); !dropped) {
    log::warn(kTarget, "[routines] {}: could not cancel deliveries: {}", id,
              dropped.error().full_message());
  } else if (*dropped > 0) {
    log::info(kTarget, "[routines] {}: dropped {} unsent deliver(ies)", id, *dropped);
  }
  // A secret left behind would sign for whichever later routine lands on this id.
  if (auto removed = webhooks::remove_webhook_secret(db, secrets, id); !removed) {
    log::warn(kTarget, "[routines] '{}': could not delete the webhook secret: {}", id,
              removed.error().full_message());
  }
  return true;
}

// Rewrites the whole file with one field changed. An id with no stored routine fails at the load,
// so this never creates one.
Result<rt::Routine> set_routine_enabled(const fs::path& vault_root, std::string_view id,
                                        bool enabled) {
  VL_TRY(rt::check_routine_id(id));
  rt::Routine routine = VL_TRY(rt::load_routine(vault_root, id));
  routine.frontmatter.enabled = enabled;
  VL_TRY(write_checked(vault_root, routine));
  return routine;
}

Result<rt::Routine> duplicate_routine(const fs::path& vault_root, std::string_view id) {
  VL_TRY(rt::check_routine_id(id));
  rt::Routine copy = VL_TRY(rt::load_routine(vault_root, id));
  // Renamed before adopt_as_copy, which derives the new id from the name: a copy of "Standup" gets
  // its id from "Standup copy", not from the original's name.
  copy.frontmatter.display_name = fmt::format("{} copy", copy.frontmatter.display_name);
  adopt_as_copy(vault_root, copy.frontmatter);
  VL_TRY(write_checked(vault_root, copy));
  return copy;
}

// Returns the stored text itself instead of parsing and writing it again, so the exported file
// matches the one in the vault. The read is confined to the vault root.
Result<std::string> export_routine(const fs::path& vault_root, std::string_view id) {
  VL_TRY(rt::check_routine_id(id));
  auto text = read_utf8_within(vault_root, rt::routine_md_path(vault_root, id));
  // The system's text alone: the front-end shows it as it is.
  if (!text) return fail(Error(text.error().message()));
  return text;
}

Result<rt::Routine> import_routine(const fs::path& vault_root, std::string_view contents) {
  // Parsed in full before anything else happens, so a file that is not a routine leaves the vault
  // untouched.
  auto parsed = rt::parse_routine_md(contents);
  if (!parsed) return fail("That file is not a routine: {}", parsed.error().message());
  rt::Routine routine = std::move(*parsed);
  // A shared file may ask for anything (an unrestricted sandbox included): it is stored paused
  // until the user has seen what it does and enables it.
  adopt_as_copy(vault_root, routine.frontmatter);
  VL_TRY(write_checked(vault_root, routine));
  return routine;
}

void register_routine_definition_commands(app::CommandRegistry& registry) {
  registry.add(
      app::sync_command("list_routines", {}, [](app::App& app) -> Result<std::vector<RoutineView>> {
        const Context c = VL_TRY(context(app));
        // Fetched once ahead of the loop, so all rows are judged against the same set of
        // connections.
        const auto connected = connected_toolkits(app);
        std::vector<RoutineView> views;
        for (const rt::Routine& routine : rt::load_routines(c.vault))
          views.push_back(
              build_routine_view(*c.db, connected, routine, SystemClock::instance(), c.vault));
        return views;
      }));

  registry.add(app::sync_command(
      "save_routine", {"frontmatter", "instructions"},
      [](app::App& app, rt::RoutineFrontmatter frontmatter,
         std::string instructions) -> Result<RoutineView> {
        const Context c = VL_TRY(context(app));
        SavedRoutine saved = VL_TRY(
            save_routine(c.vault, rt::Routine{std::move(frontmatter), std::move(instructions)}));
        track(app, saved.created ? "routine_created" : "routine_updated",
              saved.routine.frontmatter);
        // Built from the saved routine and not from the arguments, so the editor learns the new id
        // and any lowered trust.
        return view_of(app, *c.db, c.vault, saved.routine);
      }));

  registry.add(app::sync_command(
      "delete_routine", {"id"}, [](app::App& app, std::string id) -> Result<bool> {
        const Context c = VL_TRY(context(app));
        const auto secrets = settings::credential_store();
        // Checked before the deletion starts; otherwise the folder could be gone with no store at
        // hand to remove its secret from.
        if (!secrets) return fail("the credential store is not available");
        const bool deleted = VL_TRY(delete_routine(c.vault, *c.db, *secrets, id));
        // An id that had no folder answers false and is not counted as a deletion.
        if (deleted) telemetry::track_app_event(app, "routine_deleted", nlohmann::json::object());
        return deleted;
      }));

  registry.add(
      app::sync_command("set_routine_enabled", {"id", "enabled"},
                        [](app::App& app, std::string id, bool enabled) -> Result<RoutineView> {
                          const Context c = VL_TRY(context(app));
                          rt::Routine routine = VL_TRY(set_routine_enabled(c.vault, id, enabled));
                          track(app, "routine_enabled_toggled", routine.frontmatter);
                          return view_of(app, *c.db, c.vault, routine);
                        }));

  registry.add(app::sync_command("duplicate_routine", {"id"},
                                 [](app::App& app, std::string id) -> Result<RoutineView> {
                                   const Context c = VL_TRY(context(app));
                                   rt::Routine copy = VL_TRY(duplicate_routine(c.vault, id));
                                   track(app, "routine_duplicated", copy.frontmatter);
                                   return view_of(app, *c.db, c.vault, copy);
                                 }));

  registry.add(app::sync_command("export_routine", {"id"},
                                 [](app::App&, std::string id) -> Result<std::string> {
                                   // Export needs the vault alone, so it asks for no Context and
                                   // still works while the meetings database is unavailable.
                                   const fs::path vault = VL_TRY(rt::routines_vault_root());
                                   return export_routine(vault, id);
                                 }));

  registry.add(app::sync_command("import_routine", {"contents"},
                                 [](app::App& app, std::string contents) -> Result<RoutineView> {
                                   const Context c = VL_TRY(context(app));
                                   rt::Routine routine = VL_TRY(import_routine(c.vault, contents));
                                   track(app, "routine_imported", routine.frontmatter);
                                   return view_of(app, *c.db, c.vault, routine);
                                 }));

  registry.add(app::sync_command(
      "list_meeting_docs", {"folderId"},
      [](app::App&, std::string folder_id) -> Result<std::vector<vault::MeetingDoc>> {
        const fs::path meeting_dir = VL_TRY(db::folder_dir_for_id(folder_id));
        std::vector<vault::MeetingDoc> docs = VL_TRY(vault::list_meeting_docs(meeting_dir));
        // Sorts in place, so the front-end gets the documents in the order set here, not in the
        // order the listing returned them.
        sort_meeting_docs(docs);
        return docs;
      }));
}

}  // namespace vellumio::commands::routines
