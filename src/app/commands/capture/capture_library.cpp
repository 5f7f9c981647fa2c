// The library of capture notes: one capture's metadata, the list of all captures (the captures
// index), marking a capture read, and highlights from a web page.
#include <chrono>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/command_registry.h"
#include "commands/capture/capture_commands.h"
#include "mcp_core/notes_readers.h"
#include "portable/portable.h"
#include "util/http/http.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/captures_index.h"
#include "vault/cache/notes_index.h"
#include "vault/cache/url.h"
#include "vault/notes/capture.h"
#include "vault/paths.h"

namespace vellumio::commands::capture {

namespace fs = std::filesystem;
using vault::cache::CaptureEntry;
using vault::cache::CapturesIndex;

namespace {

// Both folders come from one scope directory, so the cached indexes in one describe the notes in
// the other.
struct Roots {
  fs::path vault;
  fs::path cache;
};

// Resolved anew on each call and not stored, so a command works with the scope as it stands when
// it runs.
Result<Roots> scope_roots() {
  fs::path scope = VL_TRY(with_prefix(portable::user_scope_dir(), "{}", portable::kAppDataError));
  return Roots{scope / "vault", scope / "cache"};
}

// A fresh index of the vault, written to the cache; a failed write only costs the next reader
// a rebuild.
CapturesIndex refresh_captures_index(const Roots& roots) {
  // The index just built is returned even when it could not be stored, so the caller's answer does
  // not depend on the cache being writable.
  CapturesIndex index = vault::cache::build_captures_index(roots.vault);
  if (auto written = vault::cache::write_captures_index(roots.cache, index); !written)
    log::warn("[capture] captures index not written: {}", written.error().full_message());
  return index;
}

// The stored index, or a rebuilt one when it is missing or does not read.
CapturesIndex load_captures_index(const Roots& roots) {
  // There are three outcomes: a stored index is returned, an absent one is rebuilt without a
  // message, and a read error is logged before the rebuild.
  auto stored = vault::cache::read_captures_index(roots.cache);
  if (stored && *stored) return std::move(**stored);
  if (!stored)
    log::warn("[capture] captures index unreadable, rebuilding: {}", stored.error().full_message());
  return refresh_captures_index(roots);
}

// Brings both listings' entries of one capture note up to date, without a walk of the vault.
void refresh_capture_entries(const Roots& roots, const fs::path& note) {
  Status captures = vault::cache::refresh_captures_index_entries(roots.cache, roots.vault, {note});
  if (!captures)
    log::warn("[capture] captures index not written: {}", captures.error().full_message());
}

}  // namespace

// Returns nothing because the note is already stored by the time this is called; a listing problem
// must not turn that success into an error. The two indexes are refreshed independently, so a
// failure of the first does not hold back the second.
void refresh_capture_listings(std::string_view rel_path) {
  auto roots = scope_roots();
  if (!roots) return;
  const fs::path note = roots->vault / fs::path(std::string(rel_path));
  refresh_capture_entries(*roots, note);
  Status written = vault::cache::refresh_notes_index_entries(roots->cache, roots->vault, {note});
  if (!written) log::warn("[capture] notes index not written: {}", written.error().full_message());
}

namespace {

// Built from the note on disk rather than from the captures index, so the answer does not depend
// on how recent the index is.
Result<app::RawJson> get_capture_meta(const std::string& rel_path) {
  const Roots roots = VL_TRY(scope_roots());
  vault::CaptureNote note = VL_TRY(mcp_core::read_capture_note(roots.vault, rel_path));
  const std::string rel = VL_TRY(vault::resolve_capture_path(roots.vault, rel_path));
  CaptureEntry entry = vault::cache::capture_entry_from_note(roots.vault, roots.vault / rel,
                                                             std::move(note.frontmatter));
  return app::RawJson{vault::cache::capture_entry_json(entry)};
}

// Keeps the first read time: marking a note twice succeeds both times, and the second call leaves
// the stored time alone. The two flags sort the outcomes, as the callback can report back only
// through its captures and its status.
Status mark_capture_read(const std::string& rel_path) {
  const std::string now = time::format_rfc3339_utc(std::chrono::system_clock::now());
  const Roots roots = VL_TRY(scope_roots());
  const fs::path note = roots.vault / VL_TRY(vault::resolve_capture_path(roots.vault, rel_path));
  bool read = false;
  bool already = false;
  Status marked = vault::update_capture_note(note, [&](vault::CaptureNote& capture) -> Status {
    read = true;
    if (capture.frontmatter.read_at) {
      // The first read time stays, and the file is not written again.
      already = true;
      // Returning an error is what makes the update stop before writing. It is turned back into
      // success below, so the caller does not see this text.
      return fail(Error("already read"));
    }
    capture.frontmatter.read_at = now;
    return {};
  });
  // Must come before the error checks, because in this case the status holds the deliberate
  // "already read" error.
  if (already) return {};
  if (!marked && !read)
    return fail(std::move(marked.error()).context("mark_read read {}", note.string()));
  VL_TRY(std::move(marked));
  refresh_capture_entries(roots, note);
  return {};
}

Result<app::RawJson> list_captures() {
  const Roots roots = VL_TRY(scope_roots());
  return app::RawJson{vault::cache::capture_entries_json(load_captures_index(roots).captures)};
}

// The title of a highlight's new note: the page's title, else the address's host, else the
// address itself.
std::string highlight_title(const std::string& url, const std::optional<std::string>& title) {
  // Trimming serves just to test for blankness; a title that has other characters is returned with
  // its surrounding spaces intact.
  if (title && !text::trim(*title).empty()) return *title;
  if (auto parts = http::parse_url(url); parts && !parts->host.empty()) return parts->host;
  return url;
}

Result<app::RawJson> capture_highlight(const std::string& text,
                                       const std::optional<std::string>& url,
                                       const std::optional<std::string>& title) {
  // The order of the checks decides the answer when several things are missing: a blank selection
  // without an address gives "no_selection", not "no_source_url".
  if (text::trim(text).empty()) return fail(Error("no_selection"));
  auto roots = scope_roots();
  if (!roots) return fail(Error("vault_root unavailable"));
  if (!url || text::trim(*url).empty()) return fail(Error("no_source_url"));
  const std::optional<std::string> normalized = vault::cache::normalize_url(*url);

  const CapturesIndex index = load_captures_index(*roots);
  // Pages are matched by normalized address, and the first matching entry gets the highlight. An
  // address that cannot be normalized is not compared at all and leads to a new note.
  if (normalized) {
    for (const CaptureEntry& entry : index.captures) {
      if (entry.normalized_url != normalized) continue;
      if (auto added = append_highlight(roots->vault, entry.path, text); !added)
        return fail(std::move(added.error()).context("append_highlight on {}", entry.path));
      const std::string& name = entry.title.empty() ? *url : entry.title;
      return app::RawJson{::vellumio::capture::capture_result_json({entry.path, name, false})};
    }
  }

  // No capture of this page is listed, so a note with placeholder text is created first and the
  // highlight is then added through the same path as for an existing note.
  vault::CaptureFrontmatter fm;
  fm.kind = "capture";
  fm.display_name = highlight_title(*url, title);
  fm.source_url = *url;
  fm.source_type = "web";
  fm.captured_at = time::format_rfc3339_utc(std::chrono::system_clock::now());
  const std::string rel_path = VL_TRY(
      vault::write_capture_note(roots->vault, kDefaultCaptureFolder, fm, kHighlightPlaceholder));
  // Listed before the highlight is added, so that a later highlight from this page can find the
  // note even if the append below fails.
  refresh_capture_entries(*roots, roots->vault / rel_path);
  if (auto added = append_highlight(roots->vault, rel_path, text); !added)
    return fail(std::move(added.error()).context("append_highlight on {}", rel_path));
  return app::RawJson{::vellumio::capture::capture_result_json({rel_path, fm.display_name, false})};
}

// "> " before every line of the highlight, joined by "\n".
std::string quote_block(std::string_view text) {
  std::vector<std::string_view> lines = text::split_lines(text);
  // A closing line break leaves an empty last piece, which would become a stray "> " line. The
  // size test keeps at least one line.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  std::string out;
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first pass puts "> " into the output even for an empty line, so a non-empty output
    // reliably means a line came before. Blank lines inside keep their marker, which holds the
    // quote together: "a", blank, "b" gives "> a", "> ", "> b".
    if (!out.empty()) out += '\n';
    out += "> ";
    out += line;
  }
  return out;
}

std::string with_highlight(std::string_view body, std::string_view quote) {
  if (auto section = vault::find_markdown_section(body, kHighlightsHeading)) {
    // Trailing breaks are stripped so that the new quote directly follows the last one: a section
    // ending in "> a" and a blank line continues with "> b" on the very next line.
    std::string_view head = body.substr(0, section->end);
    while (head.ends_with('\n')) head.remove_suffix(1);
    return std::string(head) + "\n" + std::string(quote) + "\n" +
           std::string(body.substr(section->end));
  }
  if (auto notes = vault::find_markdown_section(body, "## Notes")) {
    return std::string(body.substr(0, notes->start)) + std::string(kHighlightsHeading) + "\n\n" +
           std::string(quote) + "\n\n" + std::string(body.substr(notes->start));
  }
  // Trailing white space is removed first, so exactly one blank line separates the text from the
  // new heading however the body ended.
  return std::string(text::trim_end(body)) + "\n\n" + std::string(kHighlightsHeading) + "\n\n" +
         std::string(quote) + "\n";
}

}  // namespace

Status append_highlight(const fs::path& vault_root, std::string_view rel_path,
                        std::string_view text) {
  // Checked here as well as in capture_highlight, since this function is also declared for other
  // callers.
  if (text::trim(text).empty()) return fail(Error("append_highlight: empty highlight text"));
  const fs::path note = vault_root / VL_TRY(vault::resolve_capture_path(vault_root, rel_path));
  const std::string quote = quote_block(text);
  // Set once the callback runs, that is, after the note was read. It limits the "append_highlight
  // read" context to read failures, while a failed write keeps its own message.
  bool read = false;
  Status stored = vault::update_capture_note(note, [&](vault::CaptureNote& capture) -> Status {
    read = true;
    capture.body = with_highlight(capture.body, quote);
    return {};
  });
  if (!stored && !read)
    return fail(std::move(stored.error()).context("append_highlight read {}", note.string()));
  return stored;
}

void register_capture_library_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("get_capture_meta", {"relPath"},
                                 [](std::string rel_path) { return get_capture_meta(rel_path); }));
  registry.add(app::sync_command("mark_capture_read", {"relPath"},
                                 [](std::string rel_path) { return mark_capture_read(rel_path); }));
  registry.add(app::sync_command("list_captures", {}, [] { return list_captures(); }));
  // The address and title are optional here, so a request without an address reaches
  // capture_highlight and gets its "no_source_url" answer.
  registry.add(app::sync_command(
      "capture_highlight", {"text", "url", "title"},
      [](std::string text, std::optional<std::string> url, std::optional<std::string> title) {
        return capture_highlight(text, url, title);
      }));
}

}  // namespace vellumio::commands::capture
