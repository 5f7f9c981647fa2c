/*
 * Answers the commands that read and write the workspace's identity and that create the folders
 * chosen during onboarding. The ArgCodec specializations turn the JSON arguments into vault types
 * for the handlers. Folder setup stores the choice before it creates anything, so the choice can
 * outlast a failed creation.
 */
#include "commands/vault/workspace_commands.h"

#include <filesystem>
#include <system_error>

#include "app/command.h"
#include "portable/portable.h"
#include "telemetry/analytics.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/folders/default_folders.h"
#include "vault/workspace.h"

namespace vellumio::app {

// Must stay in this namespace and ahead of the registrations below, because a specialization has
// to be declared before the use that would instantiate it.
template <>
struct ArgCodec<vault::WorkspaceIdentity> {
  static Result<vault::WorkspaceIdentity> decode(const json::Json& v) {
    return vault::workspace_identity_from_json(v);
  }
};

// Decodes a single element; setup_workspace_folders takes a vector of them.
template <>
struct ArgCodec<vault::WorkspaceFolderSpec> {
  static Result<vault::WorkspaceFolderSpec> decode(const json::Json& v) {
    return vault::workspace_folder_spec_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::pages {
namespace {

namespace fs = std::filesystem;

Result<fs::path> user_scope() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return scope;
}

// The outermost message alone reaches the front-end.
template <class T>
Result<T> outermost(Result<T> r) {
  if (r) return r;
  // A new Error made from the message alone drops the causes. Unlike shown, this logs nothing.
  return fail(Error(r.error().message()));
}

// Keeps the onboarding choice for the start-up that follows a sign-in: replaced by a non-empty
// list, removed by an empty one. Best effort: failures are logged.
void buffer_onboarding_folders(const std::vector<vault::WorkspaceFolderSpec>& folders) {
  // The buffer goes to the app data directory and not to the user scope that the handlers resolve.
  auto app_data = portable::resolve_app_data_dir();
  if (!app_data) {
    log::warn("[vault] failed to resolve shared app data dir: {}", app_data.error().message());
    return;
  }
  if (auto buffered = vault::write_pending_workspace_buffer(*app_data, folders); !buffered) {
    log::warn("[vault] failed to buffer onboarding folders: {}", buffered.error().full_message());
  }
}

}  // namespace

void register_workspace_commands(app::CommandRegistry& registry) {
  registry.add(
      app::sync_command("get_workspace_identity", {}, []() -> Result<vault::WorkspaceIdentity> {
        return outermost(vault::read_workspace_identity(VL_TRY(user_scope())));
      }));

  registry.add(app::sync_command(
      "set_workspace_identity", {"identity"}, [](vault::WorkspaceIdentity identity) -> Status {
        return outermost(vault::write_workspace_identity(VL_TRY(user_scope()), identity));
      }));

  registry.add(app::sync_command(
      "setup_workspace_folders", {"folders"},
      [](app::App& app, std::vector<vault::WorkspaceFolderSpec> folders) -> Result<uint32_t> {
        auto scope = user_scope();
        if (!scope) return fail("Failed to resolve vault root: {}", scope.error().message());
        // Runs for an empty list too, which is what removes an earlier choice. Without a user
        // scope the handler has already returned and the buffer stays untouched.
        buffer_onboarding_folders(folders);
        auto created = vault::create_onboarding_folders(*scope / "vault", folders);
        if (!created) {
          return fail("Failed to create workspace folders: {}", created.error().message());
        }
        // The event and the reply both carry the count the vault reports, not the length of the
        // list.
        telemetry::track_app_event(app, "onboarding_folders_created", {{"count", *created}});
        return static_cast<uint32_t>(*created);
      }));
}

}  // namespace vellumio::commands::pages
