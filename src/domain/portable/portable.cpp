/*
 * Resolves where the program keeps its data, from two pieces of process-wide state with separate
 * locks: the portable decision and the active user slug. The base folder comes from the portable
 * decision or else the platform, and the user scope adds "users" and the slug. The slug is read at
 * each call, so a path resolved before a slug change still points into the earlier scope.
 */
#include "portable/portable.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "platform/known_folders.h"
#include "util/crypto.h"
#include "util/replace_file.h"

namespace vellumio::portable {
namespace fs = std::filesystem;
namespace {

// The once flag settles who decides; the mutex guards dir, which set_portable_data_dir may replace
// at a later time.
struct PortableState {
  std::once_flag decided;
  std::mutex mutex;
  std::optional<fs::path> dir;
};

PortableState& portable_state() {
  static PortableState s;
  return s;
}

std::shared_mutex g_slug_mutex;
std::optional<std::string> g_slug;  // guarded by g_slug_mutex

}  // namespace

std::optional<fs::path> detect_portable_data_dir(const fs::path& exe_dir) {
  std::error_code ec;
  // A marker whose status cannot be read counts as absent.
  if (!fs::exists(exe_dir / "portable", ec) || ec) return std::nullopt;
  fs::path data = exe_dir / "Data";
  fs::create_directories(data, ec);
  if (ec || !fs::is_directory(data, ec)) return std::nullopt;
  std::fprintf(stderr, "[portable] data dir: %s\n", data.string().c_str());
  return data;
}

std::optional<fs::path> portable_data_dir() {
  auto& s = portable_state();
  std::call_once(s.decided, [&] {
    auto exe = platform::executable_dir();
    auto dir = exe ? detect_portable_data_dir(*exe) : std::nullopt;
    std::lock_guard lock(s.mutex);
    s.dir = dir;
  });
  std::lock_guard lock(s.mutex);
  return s.dir;
}

fs::path webview_data_dir() {
  if (auto data = portable_data_dir()) return *data / "webview";
  return {};
}

void set_portable_data_dir(std::optional<fs::path> dir) {
  auto& s = portable_state();
  // Uses up the once flag with an empty call: otherwise a later first call of portable_data_dir
  // would run the detection and overwrite the value set here.
  std::call_once(s.decided, [] {});
  std::lock_guard lock(s.mutex);
  s.dir = std::move(dir);
}

std::string user_slug_for(std::string_view user_id) {
  auto digest = crypto::sha256(user_id);
  // Eight of the digest's 32 bytes give 16 digits: the id "abc" becomes "ba7816bf8f01cfea".
  return crypto::to_hex(digest.data(), 8);
}

std::string slug_for_account(std::string_view user_id) {
  return user_id.empty() ? std::string("anon") : user_slug_for(user_id);
}

std::string current_user_slug() {
  std::shared_lock lock(g_slug_mutex);
  return g_slug.value_or("anon");
}

void set_current_user_slug(std::string slug) {
  std::unique_lock lock(g_slug_mutex);
  g_slug = std::move(slug);
}

std::optional<std::string> active_user_slug() {
  std::shared_lock lock(g_slug_mutex);
  return g_slug;
}

void clear_active_user_slug() {
  std::unique_lock lock(g_slug_mutex);
  g_slug.reset();
}

Result<fs::path> resolve_app_data_dir() {
  if (auto p = portable_data_dir()) return *p;
  return platform::app_data_dir();
}

Result<fs::path> user_scope_dir() {
  fs::path scope = VL_TRY(resolve_app_data_dir()) / "users" / current_user_slug();
  std::error_code ec;
  (void)fs::status(scope, ec);
  // Private: the scope holds the user's vault, databases and recordings. A failure shows up at
  // the caller's next step.
  if (ec) (void)create_private_directories(scope);
  return scope;
}

Result<fs::path> knowledge_chat_path() {
  auto scope = user_scope_dir();
  if (!scope) {
    // The last prefix ends up outermost: "vault_root: Failed to resolve app data dir: <cause>".
    return fail(std::move(scope.error()).prefixed(kAppDataError).prefixed("vault_root"));
  }
  fs::path chats = *scope / "vault" / "chats";
  std::error_code ec;
  fs::create_directories(chats, ec);
  if (ec) return fail(os_error(ec).prefixed("create chats dir"));
  return chats / "knowledge.jsonl";
}

}  // namespace vellumio::portable
