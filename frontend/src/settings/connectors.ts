// The rules of the Connectors page that need no page: which accounts are the user's, how an
// account authenticates, who a disconnect would pause, and the figures of the usage report.
import type { ConnectorStatus, DayCount, Dependant } from "../gen/types";

// The statuses of an account the user has (working or not); every other toolkit is offered.
const OWN_STATUSES = ["ACTIVE", "EXPIRED", "FAILED"];
const LOST_STATUSES = ["EXPIRED", "FAILED"];

export const isOwnAccount = (c: Pick<ConnectorStatus, "status">) => OWN_STATUSES.includes(c.status);
export const needsReauth = (c: Pick<ConnectorStatus, "status">) => LOST_STATUSES.includes(c.status);
// The cloud's scheme names an API key with the word; anything else is a browser sign-in.
export const isApiKeyAuth = (auth: string) => /key/i.test(auth);

// The routines a disconnect (or a lost grant) stops: enabled, with nothing else to reach.
export function pausedBy(dependants: readonly Dependant[]): Dependant[] {
  return dependants.filter((d) => d.enabled && d.effect === "pauses");
}

// The chat sessions' entry in the report's callers.
export const CHAT_CALLER = "__chat__";

// A small glyph per toolkit; an unknown one shows its first letter.
const ICONS: Record<string, string> = { GMAIL: "@", OUTLOOK: "@", NOTION: "N", TAVILY: "⌕", SLACK: "#" };
export const toolkitIcon = (toolkit: string) => ICONS[toolkit.toUpperCase()] ?? (toolkit.slice(0, 1).toUpperCase() || "?");

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

// The weekday of a "YYYY-MM-DD" day, read as a calendar date (no time zone shifts it).
export function weekdayOf(day: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  return WEEKDAYS[new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))).getUTCDay()]!;
}

// The day with the most calls (the earliest of equals), or null for an empty window.
export function busiestDay(perDay: readonly DayCount[]): DayCount | null {
  let best: DayCount | null = null;
  for (const d of perDay) if (best === null || d.calls > best.calls) best = d;
  return best;
}

export const DAY_BARS = 14;
export const DAY_BARS_MIN_DAYS = 3;

// The bars of the day chart: the last 14 days that had calls, oldest first; none unless at
// least three days had any (fewer make no shape).
export function dayBars(perDay: readonly DayCount[]): DayCount[] {
  if (perDay.length < DAY_BARS_MIN_DAYS) return [];
  return [...perDay].sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0)).slice(-DAY_BARS);
}

// A bar's length as a share of the largest, in percent (at least a sliver for a non-zero value).
export function barPercent(value: number, largest: number): number {
  if (largest <= 0 || value <= 0) return 0;
  return Math.max(2, Math.round((value / largest) * 100));
}
