// The meeting page's pure rules: its three load steps raced against a time-out, the header's
// facts, the extra section tabs with their overflow menu, action-item counts, the transcript
// header, history ages and diff lines. No store and no command is touched here.
import type { MeetingDoc as RoutineDoc, MeetingSession, TranscriptSegment } from "../../gen/types";
import { OPTIONAL_KEYS, readSection } from "../../meeting/sections";
import { mergeSegments } from "../../meeting/transcript";
import type { MeetingDoc, SectionKey } from "../../meeting/sections";

// ---- loading --------------------------------------------------------------------------------

export const LOAD_STEP_MS = 20_000;

export type LoadStep = "session" | "record" | "notes";

// The words the time-out message names each step with.
export const STEP_WHAT: Record<LoadStep, string> = {
  session: "finding this meeting's session",
  record: "loading the meeting session",
  notes: "loading the meeting notes",
};

export class TimedOut extends Error {
  constructor(readonly step: LoadStep) {
    super(`Timed out ${STEP_WHAT[step]}. The app may be busy — retry.`);
  }
}

// `work` raced against a timer of `ms`: a timer that fires first rejects with the step's
// time-out; the timer never outlives the race.
export function raceStep<T>(step: LoadStep, work: Promise<T>, ms = LOAD_STEP_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expiry = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(new TimedOut(step)), ms);
  });
  return Promise.race([work, expiry]).finally(() => clearTimeout(timer));
}

export const DEFAULT_BODY = "## Summary\n\n## Action Items\n\n## Notes\n";

export function initialBody(text: string): string {
  return text.trim() === "" ? DEFAULT_BODY : text;
}

// ---- header facts ---------------------------------------------------------------------------

// "45s", "12 min", "1h 5m"; "—" when missing or not positive.
export function durationText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return "—";
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

// A language tag Intl accepts, else English.
function intlLocale(language: string): string {
  try {
    return Intl.DateTimeFormat.supportedLocalesOf([language]).length > 0 ? language : "en-US";
  } catch {
    return "en-US";
  }
}

export function startText(startedAt: string | null | undefined, language = "en-US"): string {
  if (!startedAt) return "";
  const at = new Date(startedAt);
  if (Number.isNaN(at.getTime())) return startedAt;
  return at.toLocaleString(intlLocale(language), { weekday: "short", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

// The speech service's name, or a key of the page's table for the two words it translates.
export type TranscribedBy = { key: "unknown" | "local" } | { name: string };

const PROVIDER_NAMES: Record<string, string> = {
  deepgram: "Deepgram",
  deepgram_live: "Deepgram",
  groq: "Groq",
  openai: "OpenAI",
  openai_stt: "OpenAI",
  vellumio_cloud: "Vellumio Cloud",
};

export function transcribedBy(provider: string | null | undefined): TranscribedBy {
  const id = (provider ?? "").trim();
  if (id === "" || id === "pending" || id === "unresolved") return { key: "unknown" };
  if (id.startsWith("local")) return { key: "local" };
  return { name: PROVIDER_NAMES[id] ?? id.replace(/_/g, " ") };
}

export function speakerNames(segments: readonly TranscriptSegment[]): string[] {
  const names: string[] = [];
  for (const s of segments) {
    const name = (s.speaker ?? "").trim();
    if (name !== "" && !names.includes(name)) names.push(name);
  }
  return names;
}

// A scheduled session: "scheduled" until its calendar end has passed, then "notRecorded";
// null for every other status.
export function scheduledFact(session: Pick<MeetingSession, "status" | "metadata">, nowMs: number): "scheduled" | "notRecorded" | null {
  if (session.status !== "scheduled") return null;
  let endsAt: unknown = undefined;
  try {
    const meta = session.metadata ? (JSON.parse(session.metadata) as { calendar_event?: { ends_at_ms?: unknown } }) : null;
    endsAt = meta?.calendar_event?.ends_at_ms;
  } catch {
    endsAt = undefined;
  }
  return typeof endsAt === "number" && Number.isFinite(endsAt) && endsAt < nowMs ? "notRecorded" : "scheduled";
}

// Why the transcript file brought with a recording was not imported, while the meeting stays
// failed: null for every other meeting.
export function transcriptImportError(session: Pick<MeetingSession, "status" | "metadata">): string | null {
  if (session.status !== "failed" || !session.metadata) return null;
  try {
    const reason = (JSON.parse(session.metadata) as { transcript_import_error?: unknown } | null)?.transcript_import_error;
    return typeof reason === "string" && reason.trim() !== "" ? reason : null;
  } catch {
    return null;
  }
}

// ---- section tabs -----------------------------------------------------------------------------

export type EditorTab = SectionKey;

// The Summary tab is missing while a live recording runs with live summaries off.
export function hasSummaryTab(status: string | null | undefined, liveSummaries: boolean): boolean {
  return !(status === "recording" && !liveSummaries);
}

export interface ExtraTab {
  // a section key, or "doc:<file>" for a routine-written meeting document
  id: string;
  label: string | { key: "prep" | "followUp" | "research" };
}

export const MAX_EXTRA_TABS = 4;

export function extraTabs(doc: MeetingDoc, docs: readonly RoutineDoc[], current: string): ExtraTab[] {
  const tabs: ExtraTab[] = [];
  for (const key of OPTIONAL_KEYS as readonly ("prep" | "followUp" | "research")[]) {
    if (readSection(doc, key) !== "" || current === key) tabs.push({ id: key, label: { key } });
  }
  for (const routine of doc.routines) tabs.push({ id: `routine:${routine.id}`, label: routine.name });
  for (const d of docs) tabs.push({ id: `doc:${d.file}`, label: d.title });
  return tabs;
}

// At most four shown; an active tab in the overflow takes the fourth place and the one it
// displaces leads the overflow.
export function splitTabs<T extends { id: string }>(tabs: readonly T[], active: string): { shown: T[]; more: T[] } {
  const shown = tabs.slice(0, MAX_EXTRA_TABS);
  const more = tabs.slice(MAX_EXTRA_TABS);
  const at = more.findIndex((t) => t.id === active);
  if (at < 0) return { shown, more };
  const chosen = more[at]!;
  const displaced = shown[MAX_EXTRA_TABS - 1]!;
  const rest = more.filter((_t, i) => i !== at);
  return { shown: [...shown.slice(0, MAX_EXTRA_TABS - 1), chosen], more: [displaced, ...rest] };
}

// The tab to open on the first parse of a folder's body.
export function firstTab(doc: MeetingDoc, current: EditorTab): EditorTab {
  if (doc.summary === "" && doc.prep !== "") return "prep";
  if (doc.summary === "" && doc.routines.length > 0) return `routine:${doc.routines[0]!.id}`;
  const optional = current.startsWith("routine:") || (OPTIONAL_KEYS as readonly string[]).includes(current);
  if (optional && readSection(doc, current) === "") return "summary";
  return current;
}

// ---- action items -----------------------------------------------------------------------------

export function actionCounts(body: string): { open: number; done: number } {
  let open = 0;
  let done = 0;
  for (const line of body.split(/\r?\n/)) {
    if (/^\s*[-*]\s*\[ \]/.test(line)) open++;
    else if (/^\s*[-*]\s*\[[xX]\]/.test(line)) done++;
  }
  return { open, done };
}

// ---- transcript -------------------------------------------------------------------------------

// The texts of the transcript header in the page's language; English without a table.
export interface HeaderTexts {
  speakers(count: number): string;
  confidence(percent: number): string;
}
const ENGLISH_HEADER: HeaderTexts = {
  speakers: (count) => `${count} ${count === 1 ? "SPEAKER" : "SPEAKERS"}`,
  confidence: (percent) => `${percent}% confidence`,
};

// "2 SPEAKERS · 12:04 · 91% confidence"; null without segments.
export function transcriptHeader(segments: readonly TranscriptSegment[], texts: HeaderTexts = ENGLISH_HEADER): string | null {
  if (segments.length === 0) return null;
  const speakers = Math.max(1, speakerNames(segments).length);
  const endMs = Math.max(0, ...segments.map((s) => (Number.isFinite(s.end_time_ms) ? s.end_time_ms : 0)));
  const total = Math.floor(endMs / 1000);
  const parts = [texts.speakers(speakers), `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`];
  const scored = segments.map((s) => s.confidence).filter((c): c is number => typeof c === "number" && Number.isFinite(c));
  if (scored.length > 0) parts.push(texts.confidence(Math.floor((scored.reduce((a, b) => a + b, 0) / scored.length) * 100)));
  return parts.join(" · ");
}

// Live segments replace a stored one of the same id, else join in time order.
export function mergeSegment(segments: readonly TranscriptSegment[], segment: TranscriptSegment): TranscriptSegment[] {
  return mergeSegments(segments, [segment]);
}

// ---- history ---------------------------------------------------------------------------------

export type Age = { unit: "none" } | { unit: "raw"; text: string } | { unit: "now" } | { unit: "m" | "h" | "d"; count: number } | { unit: "date"; text: string };

export function commitAge(timestamp: string | null | undefined, nowMs: number, language = "en-US"): Age {
  if (!timestamp) return { unit: "none" };
  const at = Date.parse(timestamp);
  if (Number.isNaN(at)) return { unit: "raw", text: timestamp };
  const seconds = Math.max(0, (nowMs - at) / 1000);
  if (seconds < 45) return { unit: "now" };
  if (seconds < 3600) return { unit: "m", count: Math.max(1, Math.round(seconds / 60)) };
  if (seconds < 36 * 3600) return { unit: "h", count: Math.max(1, Math.round(seconds / 3600)) };
  if (seconds < 14 * 86400) return { unit: "d", count: Math.max(1, Math.round(seconds / 86400)) };
  return { unit: "date", text: new Date(at).toLocaleDateString(intlLocale(language), { month: "short", day: "numeric", year: "numeric" }) };
}

export function diffLineKind(line: string): "add" | "remove" | "meta" | "plain" {
  if (line.startsWith("+") && !line.startsWith("+++")) return "add";
  if (line.startsWith("-") && !line.startsWith("---")) return "remove";
  if (line.startsWith("@@") || line.startsWith("diff --git")) return "meta";
  return "plain";
}

export function meetingFilePath(folderId: string): string {
  return `folders/${folderId}/index.md`;
}

// The meeting id of a routine event, with backslashes read as folder separators.
export function sameFolder(meetingId: unknown, folderId: string): boolean {
  return typeof meetingId === "string" && meetingId.replace(/\\/g, "/") === folderId;
}

// The rail's transcript badge.
export function segmentBadge(count: number): string {
  return count > 99 ? "99+" : String(count);
}
