/*
 * Stores a routine under its id inside the vault and finds ids that are not yet taken.
 */
#include "commands/routines/routine_file.h"

#include <fmt/format.h>

#include <system_error>

#include "util/atomic.h"
#include "vault/paths.h"

namespace vellumio::commands::routines {

namespace fs = std::filesystem;
namespace rt = vellumio::routines;

Status write_routine_md(const fs::path& vault_root, const rt::Routine& routine) {
  // Validation precedes the folder's creation, so a routine refused here leaves no empty folder
  // behind.
  VL_TRY(rt::validate_routine(routine.frontmatter, routine.instructions));
  const fs::path file = rt::routine_md_path(vault_root, routine.frontmatter.id);
  const fs::path dir = file.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec).context("creating routine dir {}", dir.string()));
  std::string text = VL_TRY(rt::routine_md_text(routine.frontmatter, routine.instructions));
  return atomic_write(file, text);
}

std::string unique_routine_id(const fs::path& vault_root, std::string_view display_name) {
  const std::string base = vault::slugify(display_name);
  const fs::path dir = vault_root / ".routines";
  // Tries the plain slug, then numbered ones: "digest", "digest-1", "digest-2". Nothing is
  // reserved, so the id is free only until another writer takes it.
  for (uint64_t n = 0;; ++n) {
    std::string candidate = n == 0 ? base : fmt::format("{}-{}", base, n);
    std::error_code ec;
    // symlink_status: a dangling link is an entry too.
    if (!fs::exists(fs::symlink_status(dir / candidate, ec))) return candidate;
  }
}

}  // namespace vellumio::commands::routines
