// The rules of the integration pages that need no page: connect polling, the "when" texts of
// calendar accounts, the folder select's entries, the filter record a change writes, and the
// web app addresses the calendar buttons open.
import type { EventFilters, Folder } from "../gen/types";

export const POLL_FIRST_MS = 400;
export const POLL_GROWTH = 1.6;
export const POLL_MAX_MS = 3_000;
export const POLL_LIMIT_MS = 30_000;

// A connector status after which polling stops.
export const SETTLED_STATUSES = ["ACTIVE", "FAILED", "INACTIVE", "EXPIRED"] as const;

// The waits between the reads of one connect: 400 ms, growing by ×1.6 up to 3 s each, for as
// long as the waits fit within 30 s.
export function connectPollDelays(): number[] {
  const out: number[] = [];
  let wait = POLL_FIRST_MS;
  let total = 0;
  while (total + wait <= POLL_LIMIT_MS) {
    out.push(wait);
    total += wait;
    wait = Math.min(Math.round(wait * POLL_GROWTH), POLL_MAX_MS);
  }
  return out;
}

// Polls `read` after each wait until it gives a settled status or the waits run out; answers
// the last status seen (null when none was read).
export async function pollUntilSettled(
  read: () => Promise<string | null>,
  sleep: (ms: number) => Promise<void>,
  stopped: () => boolean = () => false,
): Promise<string | null> {
  let last: string | null = null;
  for (const wait of connectPollDelays()) {
    await sleep(wait);
    if (stopped()) return last;
    try {
      last = await read();
    } catch {
      // A failed read is one more try lost, not the end of the wait.
      continue;
    }
    if (last !== null && (SETTLED_STATUSES as readonly string[]).includes(last)) return last;
  }
  return last;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// A time in ms as the calendar rows show it, relative to `now`.
export function whenText(ms: number, now: number): string {
  const diff = ms - now;
  const abs = Math.abs(diff);
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;
  if (abs < minute) return "just now";
  let amount: string;
  if (abs < hour) amount = `${Math.round(abs / minute)}m`;
  else if (abs < day) amount = `${Math.round(abs / hour)}h`;
  else if (abs < 30 * day) amount = `${Math.round(abs / day)}d`;
  else {
    const d = new Date(ms);
    return `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  }
  return diff > 0 ? `in ${amount}` : `${amount} ago`;
}

export interface FolderOption {
  value: string;
  label: string;
}

// The folders a meeting can be filed in: every folder but the meeting folders, by id, indented
// two spaces per level; the current value first when it is not among them (a folder that has
// gone still shows as chosen).
export function folderOptions(folders: readonly Folder[], current: string): FolderOption[] {
  const own = folders
    .filter((f) => f.kind !== "meeting")
    .map((f) => f.id)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((id) => ({ value: id, label: `${"  ".repeat(id.split("/").length - 1)}${id.split("/").at(-1)}` }));
  if (current !== "" && !own.some((o) => o.value === current)) own.unshift({ value: current, label: current });
  return own;
}

// The whole filter record a change writes: the stored fields with the changed one replaced.
export function filtersWith(stored: EventFilters | undefined, change: Partial<EventFilters>): EventFilters {
  const merged: EventFilters = {
    external_guests_only: stored?.external_guests_only ?? false,
    requires_conferencing_url: stored?.requires_conferencing_url ?? false,
    title_matches: stored?.title_matches ?? null,
    calendars: stored?.calendars ?? [],
    skip_declined: stored?.skip_declined ?? false,
    ...change,
  };
  if (typeof merged.title_matches === "string" && merged.title_matches.trim() === "") merged.title_matches = null;
  return merged;
}

// The web app's pages for calendar accounts, under its base address.
export function calendarConnectUrl(base: string, provider: string): string {
  return `${base.replace(/\/+$/, "")}/api/integrations/${encodeURIComponent(provider)}/start?flow=desktop`;
}

export function calendarManageUrl(base: string): string {
  return `${base.replace(/\/+$/, "")}/dashboard/integrations?flow=desktop`;
}
