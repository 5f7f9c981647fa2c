// The home page's rules, kept free of React so the tests can table them: the greeting, the
// week's statistics, the hero sentence, the calendar's days, lanes and boxes, the colours by
// source and attendee, and the texts of the recent sessions. Times are the page's local time.
import type { LucideIcon } from "lucide-react";
import { FolderIcon, KeyboardIcon, MicIcon, NotebookPenIcon, UsersIcon } from "lucide-react";
import type { AppSettings, CalendarEventView, MeetingSession } from "../../gen/types";
import { hash31 } from "../../meeting/speakers";
import { elapsedClock } from "../../lib/clock";
import { numberText } from "../../i18n/numbers";

// The recent list names a session's folder the way the vault's pickers do.
export { folderPath } from "../../stores/vaultTree";

export const MINUTE_MS = 60_000;
export const HOUR_MS = 60 * MINUTE_MS;
export const DAY_MS = 24 * HOUR_MS;
export const WEEK_MS = 7 * DAY_MS;

// ---- greeting ----

export type Greeting = "morning" | "afternoon" | "evening";

export function greetingOf(hour: number): Greeting {
  if (hour < 5) return "evening";
  if (hour < 12) return "morning";
  if (hour < 18) return "afternoon";
  return "evening";
}

const capitalised = (word: string) => word.charAt(0).toUpperCase() + word.slice(1).toLowerCase();

// The first word of the full name; else the e-mail's local part cut at ".", "_", "-", "+" and
// digits, its first piece with only the first letter upper-case; else none.
export function greetingName(fullName: string | null | undefined, email: string | null | undefined): string | null {
  const first = (fullName ?? "").trim().split(/\s+/)[0];
  if (first) return first;
  const local = (email ?? "").split("@")[0] ?? "";
  const piece = local.split(/[._+\-0-9]+/).find((p) => p !== "");
  return piece ? capitalised(piece) : null;
}

// ---- week statistics ----

export interface WeekStats {
  meetings: number;
  seconds: number;
}

const parseMs = (text: string | null | undefined): number | null => {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
};

// Sessions that ended, did not fail and started at most seven days of 24 hours ago. Only the
// sessions the store holds count: the store reads the most recent few.
export function weekStats(sessions: readonly MeetingSession[], nowMs: number): WeekStats {
  let meetings = 0;
  let seconds = 0;
  for (const s of sessions) {
    const start = parseMs(s.started_at);
    if (s.status === "failed" || !s.ended_at || start === null || nowMs - start > WEEK_MS) continue;
    meetings += 1;
    seconds += Math.max(0, s.duration_seconds ?? 0);
  }
  return { meetings, seconds };
}

// Whether a list of the latest sessions (latest first, as the back end lists them), read with
// at most `asked` of them, holds every session of the week: it holds fewer than were asked for
// (all there are), or its last one started before the week began.
export function coversWeek(sessions: readonly MeetingSession[], asked: number, nowMs: number): boolean {
  if (sessions.length < asked) return true;
  const last = sessions[sessions.length - 1];
  const start = last ? parseMs(last.started_at) : null;
  return start === null || nowMs - start > WEEK_MS;
}

// "0 min" under a minute, whole minutes under an hour, else hours to one decimal without ".0",
// the decimal written as `locale` writes it ("1.5" in English, "1,5" in German).
export function capturedText(seconds: number, locale = "en"): { value: string; unit: "min" | "hrs" } {
  const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  if (s < 60) return { value: "0", unit: "min" };
  if (s < 3600) return { value: String(Math.floor(s / 60)), unit: "min" };
  const hours = Number((s / 3600).toFixed(1));
  return { value: numberText(hours, locale, 1), unit: "hrs" };
}

// ---- local days ----

export function localMidnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Midnight `days` local days after the day of `ms` (a day of a clock change is 23 or 25 hours).
export function addLocalDays(ms: number, days: number): number {
  const d = new Date(localMidnight(ms));
  d.setDate(d.getDate() + days);
  return d.getTime();
}

// Whole local days from the day of `thenMs` to the day of `nowMs`.
export function daysBetween(thenMs: number, nowMs: number): number {
  return Math.round((localMidnight(nowMs) - localMidnight(thenMs)) / DAY_MS);
}

// ---- hero sentence ----

export type Hero =
  | { kind: "oneLeft"; next: CalendarEventView }
  | { kind: "manyLeft"; count: number; next: CalendarEventView }
  | { kind: "doneWithItems"; count: number }
  | { kind: "done" }
  | { kind: "clearLoops"; count: number }
  | { kind: "clearCaptured"; count: number }
  | { kind: "cleanSlate" };

// Timed events starting today (local), by start.
export function todaysTimedEvents(events: readonly CalendarEventView[], nowMs: number): CalendarEventView[] {
  const from = localMidnight(nowMs);
  const to = addLocalDays(nowMs, 1);
  return events.filter((e) => !e.is_all_day && e.starts_at_ms >= from && e.starts_at_ms < to).sort((a, b) => a.starts_at_ms - b.starts_at_ms);
}

export function heroOf(events: readonly CalendarEventView[], nowMs: number, openLoops: number, weekMeetings: number): Hero {
  const today = todaysTimedEvents(events, nowMs);
  const ahead = today.filter((e) => e.ends_at_ms > nowMs);
  if (ahead.length === 1) return { kind: "oneLeft", next: ahead[0]! };
  if (ahead.length > 1) return { kind: "manyLeft", count: ahead.length, next: ahead[0]! };
  if (today.length > 0) return openLoops > 0 ? { kind: "doneWithItems", count: openLoops } : { kind: "done" };
  if (openLoops > 0) return { kind: "clearLoops", count: openLoops };
  if (weekMeetings > 0) return { kind: "clearCaptured", count: weekMeetings };
  return { kind: "cleanSlate" };
}

// ---- relative time of the last sync ----

export type Relative = { kind: "now" } | { kind: "past" | "future"; amount: number; unit: "m" | "h" | "d" };

export function relativeTime(ms: number, nowMs: number): Relative {
  const diff = ms - nowMs;
  const kind = diff > 0 ? "future" : "past";
  const abs = Math.abs(diff);
  const minutes = Math.round(abs / MINUTE_MS);
  if (minutes < 1) return { kind: "now" };
  if (minutes < 60) return { kind, amount: minutes, unit: "m" };
  const hours = Math.round(abs / HOUR_MS);
  if (hours < 24) return { kind, amount: hours, unit: "h" };
  return { kind, amount: Math.round(abs / DAY_MS), unit: "d" };
}

// ---- calendar days ----

export interface CalendarDay {
  startMs: number;
  endMs: number;
  allDay: CalendarEventView[];
  timed: CalendarEventView[];
}

// An event covers [start, end); one without length covers its start instant.
const overlaps = (e: CalendarEventView, from: number, to: number) => e.starts_at_ms < to && Math.max(e.ends_at_ms, e.starts_at_ms + 1) > from;

export function calendarDays(events: readonly CalendarEventView[], nowMs: number, count = 7): CalendarDay[] {
  const days: CalendarDay[] = [];
  for (let i = 0; i < count; i++) {
    const startMs = addLocalDays(nowMs, i);
    const endMs = addLocalDays(nowMs, i + 1);
    const mine = events.filter((e) => overlaps(e, startMs, endMs)).sort((a, b) => a.starts_at_ms - b.starts_at_ms);
    days.push({ startMs, endMs, allDay: mine.filter((e) => e.is_all_day), timed: mine.filter((e) => !e.is_all_day) });
  }
  return days;
}

export const isLive = (e: CalendarEventView, nowMs: number) => !e.is_all_day && e.starts_at_ms <= nowMs && nowMs < e.ends_at_ms;

// Minutes (rounded up) until a start at most ten minutes away; else none.
export function minutesUntil(e: CalendarEventView, nowMs: number): number | null {
  const left = e.starts_at_ms - nowMs;
  if (e.is_all_day || left <= 0 || left > 10 * MINUTE_MS) return null;
  return Math.ceil(left / MINUTE_MS);
}

// ---- time grid ----

export const HOUR_ROW_PX = 36;
export const MIN_EVENT_PX = 22;

export interface Lane {
  lane: number;
  lanes: number;
}

// Events sorted by start, then end, form clusters of overlapping events; each takes the first
// lane free at its start, and every event of a cluster is 1/(the cluster's lanes) wide. The
// result is in the order of `events`.
export function layoutLanes(events: readonly { starts_at_ms: number; ends_at_ms: number }[]): Lane[] {
  const order = events.map((_, i) => i).sort((a, b) => events[a]!.starts_at_ms - events[b]!.starts_at_ms || events[a]!.ends_at_ms - events[b]!.ends_at_ms);
  const out: Lane[] = events.map(() => ({ lane: 0, lanes: 1 }));
  let cluster: number[] = [];
  let laneEnds: number[] = [];
  let clusterEnd = -Infinity;
  const close = () => {
    for (const i of cluster) out[i]!.lanes = laneEnds.length;
    cluster = [];
    laneEnds = [];
  };
  for (const i of order) {
    const e = events[i]!;
    if (cluster.length > 0 && e.starts_at_ms >= clusterEnd) close();
    let lane = laneEnds.findIndex((end) => end <= e.starts_at_ms);
    if (lane < 0) {
      lane = laneEnds.length;
      laneEnds.push(e.ends_at_ms);
    } else laneEnds[lane] = e.ends_at_ms;
    out[i]!.lane = lane;
    cluster.push(i);
    clusterEnd = cluster.length === 1 ? e.ends_at_ms : Math.max(clusterEnd, e.ends_at_ms);
  }
  close();
  return out;
}

export interface HourRange {
  first: number;
  last: number;
}

// From an hour before the earliest start to an hour after the latest end (an end with minutes
// counts as the next hour), within 0–24; 09:00–17:00 without timed events.
export function hourRange(days: readonly CalendarDay[]): HourRange {
  let first = Infinity;
  let last = -Infinity;
  for (const day of days) {
    for (const e of day.timed) {
      const start = e.starts_at_ms <= day.startMs ? 0 : (e.starts_at_ms - day.startMs) / HOUR_MS;
      const end = e.ends_at_ms >= day.endMs ? 24 : Math.ceil((e.ends_at_ms - day.startMs) / HOUR_MS);
      first = Math.min(first, Math.floor(start));
      last = Math.max(last, end);
    }
  }
  if (first === Infinity) return { first: 9, last: 17 };
  return { first: Math.max(0, first - 1), last: Math.min(24, Math.max(last + 1, first + 1)) };
}

export interface EventBox {
  top: number;
  height: number;
}

// Where an event sits in a day's column: its start's fraction of the visible span (clamped to
// 0–1) and the larger of 22 px and its duration's fraction (0.02 at least, at most what is
// left below its top) of the grid's height.
export function eventBox(e: { starts_at_ms: number; ends_at_ms: number }, dayStartMs: number, range: HourRange): EventBox {
  const spanMs = (range.last - range.first) * HOUR_MS;
  const gridPx = (range.last - range.first) * HOUR_ROW_PX;
  const from = dayStartMs + range.first * HOUR_MS;
  const top = Math.min(1, Math.max(0, (e.starts_at_ms - from) / spanMs));
  // An event that began before the span (yesterday's, running past midnight) is measured from
  // the span's start, so that its block ends where the event does.
  const fraction = Math.min(Math.max(0.02, (e.ends_at_ms - Math.max(e.starts_at_ms, from)) / spanMs), 1 - top);
  return { top: top * gridPx, height: Math.max(MIN_EVENT_PX, fraction * gridPx) };
}

// What a block has room for: the title only, the title and avatars, or everything.
export function blockDetail(heightPx: number): "title" | "avatars" | "full" {
  if (heightPx < 28) return "title";
  if (heightPx < 54) return "avatars";
  return "full";
}

// ---- colours ----

const SOURCE_HUE: Record<string, number> = { google: 210, microsoft: 28, apple: 142 };

export function sourceHue(source: string, integrationEmail: string | null | undefined): number {
  const base = SOURCE_HUE[source] ?? SOURCE_HUE.google!;
  if (!integrationEmail) return base;
  return base + (Math.abs(hash31(integrationEmail)) % 30) - 15;
}

export const sourceColour = (source: string, email: string | null | undefined) => `hsl(${sourceHue(source, email)} 60% 55%)`;

export function attendeeInitials(email: string): string {
  const local = email.split("@")[0] ?? "";
  const pieces = local.split(/[._+-]/).filter((p) => p !== "");
  const letters = pieces.length >= 2 ? `${Array.from(pieces[0]!)[0]}${Array.from(pieces[1]!)[0]}` : Array.from(local).slice(0, 2).join("");
  return letters.toUpperCase();
}

export const attendeeColour = (email: string) => `hsl(${Math.abs(hash31(email)) % 360} 55% 48%)`;

// ---- recent sessions ----

export type SessionFallback = "voiceMemo" | "dictation" | "untitled";

// The trimmed title; else a name by kind, with the start date when it parses.
export function sessionTitle(s: Pick<MeetingSession, "title" | "kind" | "started_at">, names: Record<SessionFallback, string>, locale: string): string {
  const title = (s.title ?? "").trim();
  if (title) return title;
  const name = s.kind === "voice_memo" ? names.voiceMemo : s.kind === "dictation" ? names.dictation : names.untitled;
  const start = parseMs(s.started_at);
  if (start === null) return name;
  return `${name}, ${new Date(start).toLocaleDateString(locale, { month: "short", day: "numeric" })}`;
}

export const timeText = (ms: number, locale: string) => new Date(ms).toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });

// "Today, <time>"; the short weekday and the time for one to six days ago; else month and day.
export function sessionTime(startedAt: string, nowMs: number, todayWord: string, locale: string): string {
  const start = parseMs(startedAt);
  if (start === null) return "";
  const days = daysBetween(start, nowMs);
  if (days === 0) return `${todayWord}, ${timeText(start, locale)}`;
  if (days >= 1 && days <= 6) return `${new Date(start).toLocaleDateString(locale, { weekday: "short" })}, ${timeText(start, locale)}`;
  return new Date(start).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export function sessionDuration(seconds: number | null | undefined): string {
  if (!seconds || !Number.isFinite(seconds) || seconds <= 0) return "—";
  return elapsedClock(seconds);
}

// The icon set's glyph of a session row by its kind.
export function sessionIcon(kind: string): LucideIcon {
  if (kind === "meeting") return UsersIcon;
  if (kind === "voice_memo") return MicIcon;
  if (kind === "dictation") return KeyboardIcon;
  if (kind === "recorded_import") return FolderIcon;
  return NotebookPenIcon;
}

// ---- action items ----

// The first letters of the assignee's words, at most two, upper-case.
export function assigneeInitials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 2)
    .map((w) => Array.from(w)[0])
    .join("")
    .toUpperCase();
}

// ---- event popover ----

export const POPOVER_WIDTH = 260;
export const POPOVER_ROOM = 196;
export const POPOVER_MARGIN = 8;

// Under the row, or above it when less than 196 px remain below and more above; at least 8 px
// from the window's edges.
export function popoverPlacement(
  row: { left: number; top: number; bottom: number },
  viewport: { width: number; height: number },
  height: number,
): { left: number; top: number; above: boolean } {
  const below = viewport.height - row.bottom;
  const above = below < POPOVER_ROOM && row.top > below;
  const left = Math.max(POPOVER_MARGIN, Math.min(row.left, viewport.width - POPOVER_WIDTH - POPOVER_MARGIN));
  const rawTop = above ? row.top - height : row.bottom;
  const top = Math.max(POPOVER_MARGIN, Math.min(rawTop, viewport.height - height - POPOVER_MARGIN));
  return { left, top, above };
}

// The window event "Record & join" dispatches: the event, and the seconds until its start
// (rounded, never below 0).
export interface StartMeetingRecordingDetail {
  event_id: string;
  provider_event_id: string;
  source: string;
  title: string;
  conferencing_url: string;
  starts_at_ms: number;
  seconds_until_start: number;
}

export const START_RECORDING_EVENT = "vellumio:start-meeting-recording";

export function startRecordingDetail(e: CalendarEventView, nowMs: number): StartMeetingRecordingDetail {
  return {
    event_id: e.id,
    provider_event_id: e.provider_event_id,
    source: e.source,
    title: e.title ?? "",
    conferencing_url: e.conferencing_url ?? "",
    starts_at_ms: e.starts_at_ms,
    seconds_until_start: Math.max(0, Math.round((e.starts_at_ms - nowMs) / 1000)),
  };
}

// ---- The start tile's line ----

type StartLineSettings = Pick<
  AppSettings,
  "meeting_stt_provider_id" | "meeting_stt_providers" | "meeting_processing_provider_id" | "post_process_provider_id" | "post_process_providers"
>;

const LOCAL_SPEECH = new Set(["local", "local_batch"]);
const LOCAL_LANGUAGE = new Set(["ollama", "lmstudio", "custom"]);

// What the start tile may promise, from what meetings are configured with: "all offline" only
// when both the transcription and the summary stay on this computer; with no language model
// yet it says where to choose one; with a service it names the services instead.
export type StartLine =
  | { kind: "offline" }
  | { kind: "noLanguageModel" }
  | { kind: "services"; services: string[] };

export function startLine(s: Partial<StartLineSettings> | null | undefined): StartLine {
  const speech = (s?.meeting_stt_provider_id ?? "local_batch").trim() || "local_batch";
  const language = ((s?.meeting_processing_provider_id ?? "").trim() || (s?.post_process_provider_id ?? "").trim());
  const services: string[] = [];
  if (!LOCAL_SPEECH.has(speech)) {
    const shown = speech === "deepgram_live" ? "deepgram" : speech;
    const entry = s?.meeting_stt_providers?.find((p) => p.id === shown);
    services.push(entry?.label || shown);
  }
  if (language !== "" && !LOCAL_LANGUAGE.has(language)) {
    const entry = s?.post_process_providers?.find((p) => p.id === language);
    const label = entry?.label || language;
    if (!services.includes(label)) services.push(label);
  }
  if (services.length > 0) return { kind: "services", services };
  return language === "" ? { kind: "noLanguageModel" } : { kind: "offline" };
}

// ---- Recent sessions ----

// Every meetings database holds one row for the vault-wide chat; it is no one's meeting.
export const KNOWLEDGE_CHAT_SESSION_ID = "__knowledge__";

// The newest sessions the Recent card lists, the chat's own row left out.
export function recentSessions(sessions: readonly MeetingSession[], count: number): MeetingSession[] {
  return sessions.filter((s) => s.id !== KNOWLEDGE_CHAT_SESSION_ID).slice(0, count);
}

// ---- calendar reads ----

// What a calendar read leaves: the state it found when the read changed none of its values, so
// that the page's poll of an unchanged calendar (every 90 s, twice: today's and the week's)
// draws nothing again.
export function afterCalendarRead<S extends object>(state: S, change: Partial<S>): S {
  const changed = (Object.keys(change) as (keyof S)[]).some((key) => JSON.stringify(change[key]) !== JSON.stringify(state[key]));
  return changed ? { ...state, ...change } : state;
}
