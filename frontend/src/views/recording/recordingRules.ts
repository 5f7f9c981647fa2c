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
