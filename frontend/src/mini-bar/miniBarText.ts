// The mini bar's small rules: the meeting clock, the age of a recent dictation and the live
// transcript lines it keeps.
import { elapsedClock } from "../lib/clock";

// "H:MM:SS" from an hour on, else "M:SS".
export const formatMeetingElapsed = elapsedClock;

// Whole seconds from `startedAt` (a date text the back end sends) to `nowMs`; an unreadable
// date counts from now.
export function secondsSince(startedAt: string, nowMs: number): number {
  const start = Date.parse(startedAt);
  if (Number.isNaN(start)) return 0;
  return Math.max(0, Math.floor((nowMs - start) / 1000));
}

export type RelativeAge =
  | { kind: "justNow" }
  | { kind: "minutes"; minutes: number }
  | { kind: "hours"; hours: number }
  | { kind: "date"; date: Date };

// How long ago a dictation finished (`timestamp` in seconds since 1970): under a minute, under
// an hour, under a day, else its date.
export function relativeAge(timestamp: number, nowMs: number): RelativeAge {
  const seconds = Math.max(0, nowMs / 1000 - timestamp);
  if (seconds < 60) return { kind: "justNow" };
  if (seconds < 3600) return { kind: "minutes", minutes: Math.floor(seconds / 60) };
  if (seconds < 86_400) return { kind: "hours", hours: Math.floor(seconds / 3600) };
  return { kind: "date", date: new Date(timestamp * 1000) };
}

export interface LiveSegment {
  id: string;
  text: string;
  speaker?: string | null;
  is_final: boolean;
}

export const KEPT_SEGMENTS = 3;

// A segment replaces the one with its id (a partial line becoming final) or is appended; only
// the last three are kept.
export function mergeSegment(segments: readonly LiveSegment[], segment: LiveSegment): LiveSegment[] {
  const at = segments.findIndex((s) => s.id === segment.id);
  const next = at >= 0 ? segments.map((s, i) => (i === at ? segment : s)) : [...segments, segment];
  return next.slice(-KEPT_SEGMENTS);
}

// The segment of a "meeting-transcript-segment" payload, or null when it has none.
export function segmentOf(payload: unknown): { sessionId: string | null; segment: LiveSegment } | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const s = p.segment as Record<string, unknown> | undefined;
  if (!s || typeof s !== "object") return null;
  const id = typeof s.id === "string" || typeof s.id === "number" ? String(s.id) : null;
  if (id === null) return null;
  return {
    sessionId: typeof p.session_id === "string" ? p.session_id : null,
    segment: {
      id,
      text: typeof s.text === "string" ? s.text : "",
      speaker: typeof s.speaker === "string" ? s.speaker : null,
      is_final: s.is_final !== false,
    },
  };
}
