// The search palette's lists: the five fixed actions, recent items for an empty query, note and
// meeting hits for a query, and the subtitle a meeting hit shows.
import type { MeetingSession, NoteSearchResult, SearchMatch, SearchResultGroup } from "../../gen/types";

export type ActionId = "start-meeting" | "start-dictation" | "new-note" | "capture" | "new-recording";

export type PaletteItem =
  | { kind: "action"; id: ActionId; icon: string }
  | {
      kind: "note";
      noteId: string;
      folderId: string;
      folderName: string;
      title: string;
      isMeetingCanonical: boolean;
      updatedAt: string;
      // For a note found by its text: the words around the match.
      excerpt: string | null;
    }
  | {
      kind: "meeting";
      sessionId: string;
      folderId: string | null;
      title: string;
      subtitle: string | null;
      startedAt: string | null;
    };

export const DEBOUNCE_MS = 150;
export const RECENT_LIMIT = 7;
export const SEARCH_LIMIT = 20;
export const EXCERPT_LIMIT = 140;

export const ACTIONS: readonly PaletteItem[] = [
  { kind: "action", id: "start-meeting", icon: "mic" },
  { kind: "action", id: "start-dictation", icon: "keyboard" },
  { kind: "action", id: "new-note", icon: "plus" },
  { kind: "action", id: "capture", icon: "plus" },
  { kind: "action", id: "new-recording", icon: "video" },
];

function noteItem(n: NoteSearchResult): PaletteItem {
  return {
    kind: "note",
    noteId: n.note_id,
    folderId: n.folder_id,
    folderName: n.folder_name,
    title: n.title,
    isMeetingCanonical: n.kind === "meeting_canonical",
    updatedAt: n.updated_at,
    excerpt: n.excerpt ? Array.from(n.excerpt).slice(0, EXCERPT_LIMIT).join("") : null,
  };
}

// `untitled` is the text shown for a meeting without a title.
export function recentList(notes: NoteSearchResult[], sessions: MeetingSession[], untitled: string): PaletteItem[] {
  const recent: PaletteItem[] = [
    ...notes.map(noteItem),
    ...sessions.map(
      (s): PaletteItem => ({
        kind: "meeting",
        sessionId: s.id,
        folderId: s.folder_id,
        title: s.title?.trim() || untitled,
        subtitle: null,
        startedAt: s.started_at,
      }),
    ),
  ].slice(0, RECENT_LIMIT);
  return [...ACTIONS, ...recent];
}

export function searchList(
  notes: NoteSearchResult[],
  groups: SearchResultGroup[],
  untitled: string,
  onScreen?: string,
): PaletteItem[] {
  return [
    ...notes.map(noteItem),
    ...groups.map(
      (g): PaletteItem => ({
        kind: "meeting",
        sessionId: g.session_id,
        // A meeting found in the vault's files says where it lives; otherwise opening it asks.
        folderId: g.folder_id ?? null,
        title: g.session_title || untitled,
        subtitle: matchSubtitle(g.matches, onScreen),
        startedAt: g.session_started_at,
      }),
    ),
  ].slice(0, SEARCH_LIMIT);
}

const SOURCE_ORDER = ["transcript", "screen", "notes", "artifact", "title"];
const rank = (source: string) => {
  const i = SOURCE_ORDER.indexOf(source);
  return i < 0 ? SOURCE_ORDER.length : i;
};

// The most telling match: by source order, anything but the title first; its text cut to 140
// characters (whole code points), "On screen: " before text read from the screen.
export function matchSubtitle(matches: SearchMatch[], onScreen = "On screen: "): string | null {
  if (matches.length === 0) return null;
  const sorted = [...matches].sort((a, b) => rank(a.source) - rank(b.source));
  const best = sorted.find((m) => m.source !== "title") ?? sorted[0]!;
  const text = Array.from(best.matched_text).slice(0, EXCERPT_LIMIT).join("");
  return best.source === "screen" ? `${onScreen}${text}` : text;
}
