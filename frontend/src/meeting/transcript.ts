// The transcript as the Transcript tab shows it: live segments merged into the held list by id,
// a freshly loaded transcript combined with the live lines that came after it, and the tab's
// search, speaker filter, footer counts and copied text. Pure functions; the store and the
// views call them.
import type { TranscriptSegment } from "../gen/types";
import { chapterTime } from "./sections";
import { speakerLabel } from "./speakers";

// A start that is not a number sorts as 0: one odd segment must not scramble the whole order.
const startOf = (s: TranscriptSegment) => (Number.isFinite(s.start_time_ms) ? s.start_time_ms : 0);
const endOf = (s: TranscriptSegment) => (Number.isFinite(s.end_time_ms) ? s.end_time_ms : 0);

// By start, ties by `created_at` compared as text.
export function compareSegments(a: TranscriptSegment, b: TranscriptSegment): number {
  const d = startOf(a) - startOf(b);
  if (d !== 0) return d;
  const ca = a.created_at ?? "";
  const cb = b.created_at ?? "";
  return ca < cb ? -1 : ca > cb ? 1 : 0;
}

// Every incoming segment replaces the held one of its id or joins the list; the result sorted.
export function mergeSegments(held: readonly TranscriptSegment[], incoming: readonly TranscriptSegment[]): TranscriptSegment[] {
  const byId = new Map<string, TranscriptSegment>();
  for (const s of held) byId.set(s.id, s);
  for (const s of incoming) byId.set(s.id, s);
  return [...byId.values()].sort(compareSegments);
}

// A stored transcript replaces the live lines it covers. Held lines it lacks that start at or
// after its last end came in after it was written and stay; an empty load keeps what is held.
export function combineLoaded(held: readonly TranscriptSegment[], loaded: readonly TranscriptSegment[]): TranscriptSegment[] {
  if (loaded.length === 0) return [...held];
  const end = Math.max(...loaded.map(endOf));
  const ids = new Set(loaded.map((s) => s.id));
  const later = held.filter((s) => !ids.has(s.id) && startOf(s) >= end);
  return mergeSegments(loaded, later);
}

// The segment of a "meeting-transcript-segment" payload, or null when it carries none with an id.
export function liveSegment(payload: unknown): TranscriptSegment | null {
  if (typeof payload !== "object" || payload === null) return null;
  const s = (payload as { segment?: unknown }).segment;
  if (typeof s !== "object" || s === null || typeof (s as { id?: unknown }).id !== "string") return null;
  return s as TranscriptSegment;
}

// The distinct non-empty speaker names in order of first appearance.
export function speakersInOrder(segments: readonly TranscriptSegment[]): string[] {
  const seen = new Set<string>();
  for (const s of segments) {
    const name = (s.speaker ?? "").trim();
    if (name !== "") seen.add(name);
  }
  return [...seen];
}

// The turns whose speaker is the filter (when set) and whose text holds the trimmed search text,
// both compared in lower case.
export function visibleSegments(segments: readonly TranscriptSegment[], search: string, speaker: string | null): readonly TranscriptSegment[] {
  const query = search.trim().toLowerCase();
  if (query === "" && speaker === null) return segments;
  return segments.filter((s) => (speaker === null || (s.speaker ?? "").trim() === speaker) && (query === "" || (s.text ?? "").toLowerCase().includes(query)));
}

export interface TranscriptCounts {
  turns: number;
  speakers: number;
  // Only while a search or filter narrows the list.
  matching: number | null;
}

export function transcriptCounts(all: readonly TranscriptSegment[], shown: readonly TranscriptSegment[], narrowed: boolean): TranscriptCounts {
  return { turns: all.length, speakers: Math.max(1, speakersInOrder(all).length), matching: narrowed ? shown.length : null };
}

// One line per turn: "[mm:ss] Speaker: text", the raw speaker name or "Speaker".
export function copiedText(segments: readonly TranscriptSegment[]): string {
  return segments.map((s) => `[${chapterTime(s.start_time_ms)}] ${s.speaker ? s.speaker : "Speaker"}: ${s.text}`).join("\n");
}

// The row's label: the shown form of the speaker's name.
export const turnLabel = (s: TranscriptSegment) => speakerLabel(s.speaker);

// Rows fade in one after another, 22 ms apart, never later than 220 ms.
export function fadeDelayMs(position: number): number {
  return Math.min(220, Math.max(0, position) * 22);
}
