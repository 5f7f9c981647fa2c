/*
 * Changes a note page by rewriting its whole file: locate it, read it, parse it, let the callback
 * alter the frontmatter, write it back. A failed lookup or read returns before the write step.
 */
#include "vault/notes/note_chrome.h"

#include <algorithm>
#include <optional>
#include <string>

#include "vault/cache/index_file.h"
#include "vault/notes/notes.h"
#include "vault/notes/pages.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

Status change_note_chrome(const fs::path& user_scope, std::string_view note_id,
                          const std::function<void(NoteFrontmatter&)>& change) {
  std::optional<fs::path> found = VL_TRY(locate_note(user_scope, note_id));
  if (!found) return fail("note '{}' not found", note_id);
  auto text = cache::read_text_file(*found);
  if (!text) return fail("read note {}: {}", found->string(), text.error().message());

  NoteFrontmatter fm;
  std::string body;
  if (auto parsed = parse_note_frontmatter(*text)) {
    fm = std::move(parsed->frontmatter);
    body = std::move(parsed->body);
  } else {
    // A broken block stays readable as text: dropping it would lose what the user wrote.
    body = std::move(*text);
  }
  // Also runs when the block did not parse; `fm` is then empty, so `change` must not rely on a
  // field being set.
  change(fm);
  return write_note_page(*found, fm, body);
}

// For example -0.2 gives 0.0, 1.7 gives 1.0 and 0.3 stays.
double clamp_cover_position(double position) { return std::clamp(position, 0.0, 1.0); }

}  // namespace vellumio::vault
