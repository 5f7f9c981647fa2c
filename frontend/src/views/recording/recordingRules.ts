// What the recording page decides without the screen: its time texts, when it asks for the
// metadata again, and what the media column shows.
import type { RecordingMeta } from "../../gen/types";

// How often the metadata is read again while the recording has no playable media yet.
export const META_POLL_MS = 5_000;

const two = (value: number) => String(value).padStart(2, "0");

// mm:ss, or h:mm:ss from one hour on; nothing for a missing or unreadable length.
export function durationClock(seconds: number | null | undefined): string | null {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return null;
  const total = Math.floor(seconds);
  const hours = Math.floor(total / 3600);
  const rest = `${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

// The recording's date with a numeric year, a short month and a numeric day; the stored text
// itself when it is no time.
export function recordedDate(recordedAt: string, locale: string): string {
  const at = Date.parse(recordedAt);
  if (Number.isNaN(at)) return recordedAt;
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric" }).format(at);
}

// The metadata is read again while no media has been written yet. Media removed to free space
// never come back by themselves, so a removed recording is not asked about again and again.
export function waitsForMedia(meta: RecordingMeta | null): boolean {
  return meta !== null && meta.media_path === null && !meta.media_evicted_at;
}

export type MediaView = "player" | "removed" | "processing";

export function mediaView(meta: RecordingMeta | null, url: string | null): MediaView {
  if (url !== null && meta?.media_path) return "player";
  if (meta?.media_evicted_at) return "removed";
  return "processing";
}

// A player's time for a start in milliseconds.
export const seekSeconds = (ms: number) => Math.max(0, ms) / 1000;

// The sections the program writes into a recording's page after it stops: its document, then
// its chapters. Each runs from its heading line to the next heading of level one or two.
const DOC = "## Doc";
const CHAPTERS = "## Chapters";
const NOTES = "## Notes";
export const PROGRAM_SECTIONS = [DOC, CHAPTERS] as const;

const isBoundary = (line: string) => /^#{1,2}\s/.test(line);

// The line range [start, end) of the section under `heading`, or null.
function sectionLines(lines: string[], heading: string): [number, number] | null {
  const start = lines.findIndex((line) => line.trimEnd() === heading);
  if (start < 0) return null;
  let end = start + 1;
  while (end < lines.length && !isBoundary(lines[end])) end += 1;
  return [start, end];
}

export function sectionText(text: string, heading: string): string | null {
  const lines = text.split("\n");
  const span = sectionLines(lines, heading);
  return span ? lines.slice(span[0], span[1]).join("\n").trim() : null;
}

// `text` with the section under `heading` replaced by `section` (or taken out, for null). A
// section it lacks goes where the program puts it: the document before the first section, the
// chapters after the document, else before the notes.
function withSection(text: string, heading: string, section: string | null): string {
  const lines = text.split("\n");
  const span = sectionLines(lines, heading);
  const added = section === null ? [] : [...section.split("\n"), ""];
  if (span) {
    lines.splice(span[0], span[1] - span[0], ...added);
    return lines.join("\n");
  }
  if (section === null) return text;
  let at = lines.length;
  if (heading === CHAPTERS) {
    const doc = sectionLines(lines, DOC);
    const notes = sectionLines(lines, NOTES);
    if (doc) at = doc[1];
    else if (notes) at = notes[0];
  } else {
    const first = lines.findIndex((line) => /^##\s/.test(line));
    if (first >= 0) at = first;
  }
  if (at > 0 && lines[at - 1].trim() !== "") added.unshift("");
  lines.splice(at, 0, ...added);
  return lines.join("\n");
}

// What the page should hold when the program wrote its document or chapters into the page
// (`disk`, against `base`, the text last known on disk) while the person's edit (`mine`) still
// waits to be saved: the person's text with each section the program changed and the person
// left alone taken from the disk. Saved as it is, the edit would write the document over.
export function withProgramSections(base: string, disk: string, mine: string): string {
  let out = mine;
  for (const heading of PROGRAM_SECTIONS) {
    const written = sectionText(disk, heading);
    const before = sectionText(base, heading);
    if (written === before) continue;
    if (sectionText(mine, heading) !== before) continue;
    out = withSection(out, heading, written);
  }
  return out;
}
