// The texts the layout step seeds into a vault: the agent guide (AGENTS.md), the pointer text
// of CLAUDE.md and GEMINI.md, and the welcome page of a new vault's Inbox. The guides are
// compared byte for byte at every start-up, so any change here rewrites them in every vault.
#include "vault/init.h"

namespace vellumio::vault {
namespace {

// One literal per line of the guide; CR LF line ends, the last line ended too.
// clang-format off
constexpr std::string_view kAgentGuide =
    "# Vellumio Vault \u2014 Agent Guide\r\n"
    "\r\n"
    "This vault is the canonical store for everything Vellumio records: meetings, people, notes, action items, chats and templates. Agents reading this file (Claude, Codex, Gemini or any other tool that opens the folder) should follow the conventions below to navigate it, and should prefer the cache indexes over walking the whole tree.\r\n"
    "\r\n"
    "## Layout\r\n"
    "\r\n"
    "```\r\n"
    "vault/\r\n"
    "  folders/<folder-path>/<meeting-slug>/\r\n"
    "    index.md            # YAML frontmatter + ## Summary + ## Notes sections\r\n"
    "                        # (older meetings may use meeting.md instead; treat both as the meeting marker file)\r\n"
    "    transcript.jsonl    # one segment per line: {i, start_ms, end_ms, speaker, text, confidence}\r\n"
    "    action-items.yml    # structured items: id, text, assignee, due, status\r\n"
    "    chat.jsonl          # per-meeting LLM chat history\r\n"
    "    <id>.wav            # recording (both sides)\r\n"
    "    <id>-mic.wav        # microphone track\r\n"
    "    <id>-mixed.wav      # mixed track\r\n"
    "    video.mp4           # screen recording, when one was made\r\n"
    "  people/<slug>.md      # attendees with voice embeddings (base64 f32 LE in frontmatter)\r\n"
    "  notes/<slug>.md       # user-authored notes\r\n"
    "  chats/knowledge.jsonl # global knowledge chat\r\n"
    "  .templates/<id>.md    # LLM processing templates\r\n"
    "```\r\n"
    "\r\n"
    "The leaf folder name of a meeting is a slug of its title. Slugs can collide and change when a meeting is renamed, so the folder name is NOT the meeting's stable ID. The stable ID has the form `meeting-<ms-timestamp>` (for example `meeting-1718036400000`); it is what `list_meetings` returns. Always look it up in `cache/meetings-index.json` to find the meeting's folder; never guess a folder from a title.\r\n"
    "\r\n"
    "## Frontmatter conventions\r\n"
    "\r\n"
    "- Every entity file carries a frontmatter `kind`:\r\n"
    "  - `page`: folders and notes are both pages; being a folder only means having children.\r\n"
    "  - `meeting`: a page that also owns recording and transcript artifacts.\r\n"
    "  - `person`: one person's file.\r\n"
    "- `kind` is authoritative. Never infer a file's type from its folder or its name.\r\n"
    "- A file without `kind` falls back structurally: under `people/` it is a person; a marker file (`index.md`, `meeting.md` or `meeting.yml`), or any file whose folder holds a meeting marker or `transcript.jsonl`, is a meeting; everything else is a page.\r\n"
    "- `[[slug]]` in any YAML value is a wikilink. It resolves first to `vault/people/<slug>.md` (people come first and win ties), otherwise to the first page-kind file whose file stem equals the slug.\r\n"
    "- `meeting.folder` is a path relative to `vault/folders/`.\r\n"
    "- `meeting.attendees[].person` is a wikilink to a person file.\r\n"
    "- `meeting.related_meetings` is computed by post-processing and names other meetings by id-slug.\r\n"
    "- All timestamps are ISO 8601 UTC.\r\n"
    "\r\n"
    "A meeting's `index.md` begins like this:\r\n"
    "\r\n"
    "```\r\n"
    "---\r\n"
    "kind: meeting\r\n"
    "title: Weekly sync\r\n"
    "date: 2025-03-07T14:05:00Z\r\n"
    "attendees:\r\n"
    "  - person: \"[[dana-lee]]\"\r\n"
    "---\r\n"
    "```\r\n"
    "\r\n"
    "## How to find things\r\n"
    "\r\n"
    "| Question | Approach |\r\n"
    "|---|---|\r\n"
    "| What did an attendee say about a topic? | Search the `transcript.jsonl` files for the topic and filter the lines by `speaker`. |\r\n"
    "| Which action items are open? | Walk the `action-items.yml` files and filter by `assignee` and `status: open`. |\r\n"
    "| Which meetings did I have with a person in a period? | Walk the meeting `index.md` frontmatter and filter by attendee e-mail and start time. |\r\n"
    "| How do I open a meeting by its ID? | Look the ID up in `cache/meetings-index.json`, follow its `path` and read `index.md` (or the legacy `meeting.md`). |\r\n"
    "| Where is the related context of a meeting? | Read the meeting's `related_meetings`, or search the transcripts for its topics. |\r\n"
    "| Which person has a given e-mail address? | Look it up in `by_email` of `cache/people-index.json`, then open `people/<slug>.md`. |\r\n"
    "\r\n"
    "## Cache files (rebuildable from vault/)\r\n"
    "\r\n"
    "- `cache/meetings-index.json`: one entry per meeting with its id, title, start time, duration, attendees and folder path. It is the source of truth for the id to path mapping.\r\n"
    "- `cache/people-index.json`: e-mail to slug, and slug to a person summary.\r\n"
    "- `cache/folders-index.json`: a summary of the whole folder tree.\r\n"
    "- `cache/calendar/events.json`: upcoming calendar events, filled from the cloud; a cache with an expiry.\r\n"
    "- `cache/fts.idx`: the full-text index over transcripts, notes and meeting pages.\r\n"
    "\r\n"
    "Everything under `cache/` can be deleted; the app rebuilds it from `vault/` the next time it starts, so never treat a cache file as the only copy of anything.\r\n"
    "\r\n"
    "## Schema notes (history)\r\n"
    "\r\n"
    "- The vault folder `meetings/` became `folders/` in migrations 034\u2013039. Examples that name `meetings/` are stale.\r\n"
    "- The meeting marker file `meeting.md` became `index.md` in the same window. Both are still recognised by classification (see `is_meeting_dir`); new writes use `index.md`.\r\n"
    "- When in doubt, trust the frontmatter `kind` over any path convention, and the meetings index over any folder name.\r\n"
    "\r\n"
    "Write to the vault only through the app's tools where possible: the app keeps its caches and indexes in step with the files it writes itself. Files you edit by hand are picked up by the app's file watcher and re-indexed shortly after.\r\n";
// clang-format on

constexpr std::string_view kGuidePointer =
    "This is a Vellumio vault. See [AGENTS.md](./AGENTS.md) for navigation conventions.\r\n";

// The lines end in LF alone, unlike the two texts above, which use CR LF. Adjacent literals are
// joined with nothing between them, so each line has to carry its own "\n". The opening "---" must
// stay the very first bytes, because frontmatter is recognised only at the top of a file. `kind:
// page` states the type outright: by the guide's own rules a file without `kind` is judged by its
// name and folder, and a marker name such as `index.md` would then make it a meeting.
constexpr std::string_view kWelcomePage =
    "---\n"
    "kind: page\n"
    "display_name: Welcome to Vellumio\n"
    "---\n"
    "\n"
    "# Welcome to Vellumio\n"
    "\n"
    "This is your vault \u2014 everything you capture lives here as plain files on disk.\n"
    "\n"
    "- **Inbox** \u2014 a catch-all for quick notes and new recordings.\n"
    "- The folders you picked during setup live alongside it.\n"
    "\n"
    "Rename, move, or delete any folder \u2014 they're yours.\n";

}  // namespace

// The view points into a string literal, so it stays valid for the whole run and the caller
// neither copies nor frees anything. The constant itself has internal linkage, which makes this
// function the way in for other source files. The text already holds its CR LF line ends and must
// reach the disk as raw bytes: a stream in Windows text mode would turn "\r\n" into "\r\r\n", and
// a later byte for byte comparison with this view would then find a difference.
std::string_view agent_guide_text() { return kAgentGuide; }
// The text is a single line ended by CR LF, with the same lifetime and the same need for raw
// output as the guide. Its link is relative, so it resolves only while the file holding it lies in
// the same folder as AGENTS.md. It repeats none of the guide's rules, so an edit to the guide
// needs no change here unless AGENTS.md is renamed or moved.
std::string_view guide_pointer_text() { return kGuidePointer; }
std::string_view welcome_page_text() { return kWelcomePage; }

}  // namespace vellumio::vault
