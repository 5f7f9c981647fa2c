// A meeting's notes are one markdown document. The back end writes some of its sections
// (summary, action items, chapters, routine output) and the user writes the rest; these pure
// functions split the body into sections, read it into the page's model and write it back, and
// merge a version the back end wrote while the page was open without touching the user's text.
import { mergeTexts } from "../lib/mergeText";

export interface Section {
  // null for the text before the first heading
  heading: string | null;
  body: string;
}

export interface RoutineMarker {
  id: string;
  run: string | null;
  at: string | null;
}

export interface RoutineSection extends RoutineMarker {
  name: string;
  body: string;
}

export interface MeetingDoc {
  prep: string;
  summary: string;
  actions: string;
  followUp: string;
  research: string;
  chapters: string;
  notes: string;
  routines: RoutineSection[];
}

export type FieldKey = "prep" | "summary" | "actions" | "followUp" | "research" | "notes" | "chapters";
export type SectionKey = FieldKey | `routine:${string}`;

export const HEADINGS = {
  summary: "Summary",
  actions: "Action Items",
  notes: "Notes",
  chapters: "Chapters",
  prep: "Prep",
  followUp: "Follow-up",
  research: "Research",
} as const satisfies Record<FieldKey, string>;

type ManagedField = Exclude<FieldKey, "notes">;
const MANAGED: readonly ManagedField[] = ["summary", "actions", "chapters", "prep", "followUp", "research"];
const MANAGED_HEADINGS: ReadonlySet<string> = new Set(MANAGED.map((key) => HEADINGS[key]));
const FIELD_OF_HEADING = new Map<string, ManagedField>(MANAGED.map((key) => [HEADINGS[key], key]));

// The keys a routine may write; the page treats them as optional tabs.
export const OPTIONAL_KEYS: readonly SectionKey[] = ["prep", "followUp", "research"];

export function isRoutineKey(key: string): key is `routine:${string}` {
  return key.startsWith("routine:");
}

export function isOptionalKey(key: string): boolean {
  return isRoutineKey(key) || (OPTIONAL_KEYS as readonly string[]).includes(key);
}

const HEADING_LINE = /^##\s+(.*)$/;

export function headingLine(heading: string): string {
  return `## ${heading}`;
}

// ---- sections -------------------------------------------------------------------------------

export function splitSections(text: string): Section[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const sections: { heading: string | null; lines: string[] }[] = [{ heading: null, lines: [] }];
  for (const line of lines) {
    const match = HEADING_LINE.exec(line);
    if (match) sections.push({ heading: match[1].trimEnd(), lines: [] });
    else sections[sections.length - 1].lines.push(line);
  }
  return sections.map((section) => ({ heading: section.heading, body: section.lines.join("\n") }));
}

// The inverse of splitSections: the pieces were separated by exactly one line feed, so they are
// joined by one. (Skipping the separator when a piece already ends with a line feed would drop
// one blank line before every heading on each merge.)
export function joinSections(sections: readonly Section[]): string {
  const pieces: string[] = [];
  sections.forEach((section, index) => {
    if (section.heading === null) {
      if (index === 0 && section.body === "") return;
      pieces.push(section.body);
    } else {
      pieces.push(`${headingLine(section.heading)}\n${section.body}`);
    }
  });
  return pieces.join("\n");
}

// ---- routine marker ---------------------------------------------------------------------------

export function routineMarkerLine(marker: RoutineMarker): string {
  return `<!-- vellumio:routine id="${marker.id}" run="${marker.run ?? ""}" at="${marker.at ?? ""}" -->`;
}

const MARKER = /^<!--\s*vellumio:routine\s+(.*?)\s*-->$/;

export function parseRoutineMarker(line: string): RoutineMarker | null {
  const match = MARKER.exec(line.trim());
  if (!match) return null;
  const attribute = (name: string): string | null => {
    const found = new RegExp(`(?:^|\\s)${name}="([^"]*)"`).exec(match[1]);
    return found && found[1] !== "" ? found[1] : null;
  };
  const id = attribute("id");
  if (id === null) return null;
  return { id, run: attribute("run"), at: attribute("at") };
}

// The marker on the first non-blank line of a section body, and the text after that line.
function markerOf(body: string): { marker: RoutineMarker; rest: string } | null {
  const lines = body.split("\n");
  const first = lines.findIndex((line) => line.trim() !== "");
  if (first < 0) return null;
  const marker = parseRoutineMarker(lines[first]);
  return marker ? { marker, rest: lines.slice(first + 1).join("\n") } : null;
}

// ---- document model -------------------------------------------------------------------------

export function emptyDoc(): MeetingDoc {
  return { prep: "", summary: "", actions: "", followUp: "", research: "", chapters: "", notes: "", routines: [] };
}

export function parseMeetingDoc(text: string): MeetingDoc {
  const doc = emptyDoc();
  const taken = new Set<ManagedField>();
  const routineIds = new Set<string>();
  const notes: Section[] = [];
  let notesSeen = false;
  for (const section of splitSections(text)) {
    const marked = section.heading === null ? null : markerOf(section.body);
    if (section.heading !== null && marked && !routineIds.has(marked.marker.id)) {
      routineIds.add(marked.marker.id);
      doc.routines.push({ ...marked.marker, name: section.heading, body: marked.rest.trim() });
      continue;
    }
    const field = section.heading === null ? undefined : FIELD_OF_HEADING.get(section.heading);
    if (field && !marked && !taken.has(field)) {
      taken.add(field);
      doc[field] = section.body.trim();
      continue;
    }
    if (section.heading === HEADINGS.notes && !notesSeen) {
      notesSeen = true;
      notes.push({ heading: null, body: section.body });
      continue;
    }
    notes.push(section);
  }
  doc.notes = joinSections(notes).trim();
  return doc;
}

function block(heading: string, text: string): string {
  const body = text === "" || text.endsWith("\n") ? text : `${text}\n`;
  return `${headingLine(heading)}\n${body}`;
}

export function serializeMeetingDoc(doc: MeetingDoc): string {
  let out = "";
  if (doc.prep !== "") out += block(HEADINGS.prep, doc.prep);
  out += block(HEADINGS.summary, doc.summary);
  if (doc.chapters !== "") out += block(HEADINGS.chapters, doc.chapters);
  out += block(HEADINGS.actions, doc.actions);
  if (doc.followUp !== "") out += block(HEADINGS.followUp, doc.followUp);
  if (doc.research !== "") out += block(HEADINGS.research, doc.research);
  for (const routine of doc.routines) {
    if (routine.body === "") continue;
    out += block(routine.name, `${routineMarkerLine(routine)}\n\n${routine.body}`);
  }
  out += `${headingLine(HEADINGS.notes)}\n${doc.notes}`;
  return out;
}

export function readSection(doc: MeetingDoc, key: SectionKey): string {
  if (isRoutineKey(key)) {
    const id = key.slice("routine:".length);
    return doc.routines.find((routine) => routine.id === id)?.body ?? "";
  }
  return doc[key];
}

export function replaceSection(doc: MeetingDoc, key: SectionKey, text: string): MeetingDoc {
  if (isRoutineKey(key)) {
    const id = key.slice("routine:".length);
    return { ...doc, routines: doc.routines.map((routine) => (routine.id === id ? { ...routine, body: text } : routine)) };
  }
  return { ...doc, [key]: text };
}

// The tab keys the document has content for, in the order the page shows them.
export function presentKeys(doc: MeetingDoc): SectionKey[] {
  const keys: SectionKey[] = [];
  if (doc.prep !== "") keys.push("prep");
  keys.push("summary", "actions");
  if (doc.followUp !== "") keys.push("followUp");
  if (doc.research !== "") keys.push("research");
  for (const routine of doc.routines) keys.push(`routine:${routine.id}`);
  keys.push("notes");
  if (doc.chapters !== "") keys.push("chapters");
  return keys;
}

// ---- merging the back end's rewrite ------------------------------------------------------------

function mergeKey(section: Section): string | null {
  if (section.heading === null) return null;
  const marked = markerOf(section.body);
  if (marked) return `routine:${marked.marker.id}`;
  return section.heading;
}

function isManaged(key: string | null): key is string {
  return key !== null && (isRoutineKey(key) || MANAGED_HEADINGS.has(key));
}

export function mergeRemote(local: string, remote: string): string {
  if (local === remote) return local;
  const localSections = splitSections(local);
  const remoteSections = splitSections(remote);
  const remoteByKey = new Map<string, Section>();
  for (const section of remoteSections) {
    const key = mergeKey(section);
    if (isManaged(key) && !remoteByKey.has(key)) remoteByKey.set(key, section);
  }
  const localKeys = new Set<string>();
  const merged = localSections.map((section) => {
    const key = mergeKey(section);
    if (!isManaged(key)) return section;
    localKeys.add(key);
    const theirs = remoteByKey.get(key);
    return theirs && theirs.body.trim() !== "" ? theirs : section;
  });
  for (const [key, section] of remoteByKey) {
    if (!localKeys.has(key)) merged.push(section);
  }
  return joinSections(merged);
}

// The page's text after a save was refused because the file was written since `base` (the body
// the page's edit started from) and now holds `newer`: a three-way merge. A managed section the
// back end rewrote since `base` comes from `newer`, one it left alone keeps the page's text (the
// user may have edited it); a managed section only `newer` has is added. The user's own
// sections can have been changed by another program too (a text editor saving the meeting's
// file): what it changed in them is merged line by line with what the page changed, and a
// section it added is added, one it removed that the page left alone is removed.
// An empty `newer` is taken as a file that is not there, whose text tells nothing; with `emptied`
// it is a file another program emptied, and every section the page left alone goes with it.
export function mergeOverNewer(local: string, base: string, newer: string, emptied = false): string {
  const byKey = (text: string, managed: boolean) => {
    const map = new Map<string, Section>();
    for (const section of splitSections(text)) {
      const key = mergeKey(section);
      if (isManaged(key) !== managed) continue;
      const k = key ?? "";
      if (!map.has(k)) map.set(k, section);
    }
    return map;
  };
  const baseByKey = byKey(base, true);
  const newerByKey = byKey(newer, true);
  const baseOwn = byKey(base, false);
  const newerOwn = byKey(newer, false);
  const seen = new Set<string>();
  const seenOwn = new Set<string>();
  const merged = splitSections(local).flatMap((section): Section[] => {
    const key = mergeKey(section);
    if (!isManaged(key)) {
      const k = key ?? "";
      // An empty file is what a missing one reads as: nothing of the user's is taken from it.
      if (seenOwn.has(k) || (newer.trim() === "" && !emptied)) return [section];
      seenOwn.add(k);
      const before = baseOwn.get(k);
      const theirs = newerOwn.get(k);
      if (!theirs) return before && before.body === section.body && before.heading !== null ? [] : [section];
      return [{ heading: section.heading, body: mergeTexts(before?.body ?? "", section.body, theirs.body) }];
    }
    seen.add(key);
    const theirs = newerByKey.get(key);
    const before = baseByKey.get(key);
    if (emptied && !theirs) return before && before.body.trim() === section.body.trim() ? [] : [section];
    const rewritten = (theirs?.body.trim() ?? "") !== (before?.body.trim() ?? "");
    return [rewritten && theirs ? theirs : section];
  });
  for (const [key, section] of newerByKey) {
    if (!seen.has(key)) merged.push(section);
  }
  for (const [key, section] of newerOwn) {
    if (!seenOwn.has(key) && !baseOwn.has(key)) merged.push(section);
  }
  return joinSections(merged);
}

// The sections the user owns (every section whose key is not managed), trimmed, in order: what
// a merge keeps from the open text. Two texts with the same user sections differ only in what
// the back end writes, so a merged text need not be written back over the file.
export function userSections(text: string): Section[] {
  return splitSections(text)
    .filter((section) => !isManaged(mergeKey(section)))
    .map((section) => ({ heading: section.heading, body: section.body.trim() }))
    .filter((section) => section.heading !== null || section.body !== "");
}

export function sameUserSections(a: string, b: string): boolean {
  const x = userSections(a);
  const y = userSections(b);
  return x.length === y.length && x.every((section, i) => section.heading === y[i]!.heading && section.body === y[i]!.body);
}

// ---- placeholders while processing runs ------------------------------------------------------

const PLACEHOLDERS = {
  summary: { empty: "_Generating summary…_", partial: "_Still writing the rest of the summary…_" },
  actions: { empty: "_Extracting action items…_", partial: "_Still pulling out action items…_" },
} as const;

const PLACEHOLDER_TEXTS = new Set<string>(
  Object.values(PLACEHOLDERS).flatMap((pair) => [pair.empty, pair.partial]),
);

export function showsPlaceholders(status: string | null | undefined): boolean {
  return status === "enhancing" || status === "finalizing";
}

export function addPlaceholders(text: string): string {
  const sections = splitSections(text);
  return joinSections(
    sections.map((section) => {
      const kind =
        section.heading === HEADINGS.summary ? PLACEHOLDERS.summary : section.heading === HEADINGS.actions ? PLACEHOLDERS.actions : null;
      if (!kind) return section;
      const lines = section.body.split("\n");
      if (lines.every((line) => line.trim() === "")) return { ...section, body: ["", kind.empty].join("\n") };
      while (lines.length > 0 && lines[lines.length - 1].trim() === "") lines.pop();
      return { ...section, body: [...lines, "", kind.partial, ""].join("\n") };
    }),
  );
}

// Placeholders never reach the file, in the form shown or as the editor writes emphasis back.
export function stripPlaceholders(text: string): string {
  return text
    .split("\n")
    .map((line) => {
      const asShown = /^\*(.*)\*$/.test(line) ? `_${line.slice(1, -1)}_` : line;
      return PLACEHOLDER_TEXTS.has(asShown) ? "" : line;
    })
    .join("\n");
}

// ---- chapters ---------------------------------------------------------------------------------

export interface Chapter {
  startMs: number;
  title: string;
}

const CHAPTER_LINE = /^-\s*\[(?:(\d+):)?(\d{1,2}):(\d{2})\]\s*(.*)$/;

export function parseChapterLine(line: string): Chapter | null {
  const match = CHAPTER_LINE.exec(line.trim());
  if (!match) return null;
  const hours = match[1] ? Number(match[1]) : 0;
  const seconds = hours * 3600 + Number(match[2]) * 60 + Number(match[3]);
  return { startMs: seconds * 1000, title: match[4].trim() };
}

export function parseChapters(text: string): Chapter[] {
  return text
    .split("\n")
    .map(parseChapterLine)
    .filter((chapter): chapter is Chapter => chapter !== null);
}

// The recording page keeps its chapters under any heading named "Chapters", at any level.
export function chaptersUnderHeadings(text: string): Chapter[] {
  const chapters: Chapter[] = [];
  let inside = false;
  for (const line of text.replace(/\r\n/g, "\n").split("\n")) {
    const heading = /^#{1,6}\s+(.*?)\s*$/.exec(line);
    if (heading) {
      inside = heading[1].toLowerCase() === "chapters";
      continue;
    }
    if (!inside) continue;
    const chapter = parseChapterLine(line);
    if (chapter) chapters.push(chapter);
  }
  return chapters;
}

const two = (value: number) => String(value).padStart(2, "0");

// minutes:seconds, minutes past 59 allowed
export function chapterTime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${two(Math.floor(total / 60))}:${two(total % 60)}`;
}

// [mm:ss] or [h:mm:ss]
export function chapterClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const rest = `${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
  return hours > 0 ? `[${hours}:${rest}]` : `[${rest}]`;
}

// ---- media links ------------------------------------------------------------------------------

// The page's own media links: one implementation, shared with the editor.
export { mediaLinksForDisplay, mediaLinksForSave } from "../editor/mediaLinks";
