// The routines section's rules, free of the page: the defaults a routine is opened with, the
// When block's cron texts, the texts of a row (status, badge, trigger, schedule, timing), the
// webhook destination check, the bracketed placeholders that block a save and the payload
// example. Texts go through the `t` handed in, so the tables decide the words.
import type {
  ConnectorStatus,
  PayloadPart,
  RoutineFrontmatter,
  RoutineRun,
  RoutineView,
  Trigger,
  TriggerKind,
} from "../../gen/types";

export type Translate = (key: string, options?: Record<string, unknown>) => string;

// ---- Defaults ------------------------------------------------------------------------------

// Every field present, so the editor never has to ask whether a key is missing.
export type FullFrontmatter = Required<Omit<RoutineFrontmatter, "trigger" | "delivery">> & {
  trigger: Required<Omit<Trigger, "filters">> & { filters: Required<NonNullable<Trigger["filters"]>> };
  delivery: Required<NonNullable<RoutineFrontmatter["delivery"]>>;
};

export const PAYLOAD_PARTS: readonly PayloadPart[] = ["summary", "action_items", "attendees", "transcript", "notes", "links"];
export const DEFAULT_WEBHOOK_PARTS: readonly PayloadPart[] = ["summary", "action_items", "attendees"];

// The page's own zone, or "UTC" when the browser names none.
export function systemZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

// A routine record as the editor holds it: the fields the record has, the defaults for the rest.
export function withDefaults(fm: Partial<RoutineFrontmatter> | undefined, zone: string = systemZone()): FullFrontmatter {
  const f = fm ?? {};
  const trigger: Partial<Trigger> = f.trigger ?? {};
  const filters = trigger.filters ?? {};
  const delivery = f.delivery ?? {};
  const action: RoutineFrontmatter["action"] =
    f.action?.kind === "webhook"
      ? { kind: "webhook", url: f.action.url ?? "", secret_ref: f.action.secret_ref ?? null, include: [...(f.action.include ?? [])] }
      : { kind: "agent" };
  return {
    id: f.id ?? "",
    display_name: f.display_name ?? "",
    enabled: f.enabled ?? true,
    trigger: {
      kind: trigger.kind ?? "manual",
      lead_minutes: trigger.lead_minutes ?? null,
      quiet_hours: trigger.quiet_hours ?? null,
      min_gap_minutes: trigger.min_gap_minutes ?? null,
      filters: {
        external_guests_only: filters.external_guests_only ?? false,
        requires_conferencing_url: filters.requires_conferencing_url ?? false,
        title_matches: filters.title_matches ?? null,
        calendars: [...(filters.calendars ?? [])],
        skip_declined: filters.skip_declined ?? false,
      },
    },
    action,
    schedule: f.schedule ?? null,
    timezone: f.timezone || zone,
    tools: [...(f.tools ?? [])],
    sandbox: f.sandbox ?? "sandboxed",
    trust: f.trust ?? "read_only",
    autonomous_grants: [...(f.autonomous_grants ?? [])],
    model: f.model ?? null,
    delivery: {
      notify: delivery.notify ?? true,
      save_note_folder: delivery.save_note_folder ?? null,
      quiet_when_empty: delivery.quiet_when_empty ?? true,
      into_meeting: delivery.into_meeting ?? true,
      meeting_doc: delivery.meeting_doc ?? false,
    },
    on_failure: f.on_failure ?? "retry_twice_then_tell",
    shortcut: f.shortcut ?? null,
  };
}

export const blankRoutine = (zone?: string): FullFrontmatter => withDefaults({}, zone);

export function webhookRoutine(zone?: string): FullFrontmatter {
  return withDefaults(
    { trigger: { kind: "meeting_ended" }, action: { kind: "webhook", url: "", secret_ref: null, include: [...DEFAULT_WEBHOOK_PARTS] } },
    zone,
  );
}

// Turns an agent routine into an empty webhook: no tools, no grants, sandboxed, read only, the
// default model, no quiet hours or minimum gap (the back end refuses a webhook with any of them).
export function toWebhook(fm: FullFrontmatter): FullFrontmatter {
  return {
    ...fm,
    action: { kind: "webhook", url: "", secret_ref: null, include: [...DEFAULT_WEBHOOK_PARTS] },
    tools: [],
    autonomous_grants: [],
    sandbox: "sandboxed",
    trust: "read_only",
    model: null,
    trigger: { ...fm.trigger, quiet_hours: null, min_gap_minutes: null },
  };
}

export const toAgent = (fm: FullFrontmatter): FullFrontmatter => ({ ...fm, action: { kind: "agent" } });

export const isWebhook = (fm: Pick<RoutineFrontmatter, "action">): boolean => fm.action?.kind === "webhook";

// ---- Cron texts of the When block ------------------------------------------------------------

const fields = (schedule: string | null | undefined): string[] => (schedule ?? "").trim().split(/\s+/).filter(Boolean);
const plainNumber = (s: string | undefined, max: number): number | null =>
  s !== undefined && /^\d{1,2}$/.test(s) && Number(s) <= max ? Number(s) : null;

// The days of a cron's day-of-week field, Sunday = 0: "*" is every day; items are single days 0
// to 7 (7 is Sunday again) or ranges "a-b" of single digits with a ≤ b; anything else is none.
export function readDays(field: string): Set<number> {
  if (field === "*") return new Set([0, 1, 2, 3, 4, 5, 6]);
  const days = new Set<number>();
  for (const item of field.split(",")) {
    const single = /^([0-7])$/.exec(item);
    const range = /^([0-7])-([0-7])$/.exec(item);
    if (single) days.add(Number(single[1]) % 7);
    else if (range && Number(range[1]) <= Number(range[2])) {
      for (let d = Number(range[1]); d <= Number(range[2]); d++) days.add(d % 7);
    } else return new Set();
  }
  return days;
}

// The day-of-week field for a set of days: none or all seven "*", Monday to Friday "1-5", else
// the day numbers in order.
export function buildDays(days: Iterable<number>): string {
  const set = new Set([...days].map((d) => ((d % 7) + 7) % 7));
  if (set.size === 0 || set.size === 7) return "*";
  const sorted = [...set].sort((a, b) => a - b);
  if (sorted.join(",") === "1,2,3,4,5") return "1-5";
  return sorted.join(",");
}

// Hour and minute of a five-field cron (fields two and one); 8:00 for anything else.
export function cronTime(schedule: string | null | undefined): { hour: number; minute: number } {
  const f = fields(schedule);
  const minute = plainNumber(f[0], 59);
  const hour = plainNumber(f[1], 23);
  if (f.length !== 5 || minute === null || hour === null) return { hour: 8, minute: 0 };
  return { hour, minute };
}

export const dailyCron = (hour: number, minute: number): string => `${minute} ${hour} * * *`;
export const weekdayCron = (hour: number, minute: number, days: Iterable<number>): string => `${minute} ${hour} * * ${buildDays(days)}`;

export type WhenMode =
  | "daily"
  | "weekdays"
  | "interval"
  | "cron"
  | "event_upcoming"
  | "meeting_started"
  | "meeting_ended"
  | "manual";

// A cron the time picker can show without losing anything: plain minute and hour, every day of
// the month, every month.
function pickerCron(schedule: string | null | undefined): string[] | null {
  const f = fields(schedule);
  if (f.length !== 5 || plainNumber(f[0], 59) === null || plainNumber(f[1], 23) === null) return null;
  return f[2] === "*" && f[3] === "*" ? f : null;
}

// The mode the When block shows for a record.
export function modeOf(fm: Pick<RoutineFrontmatter, "trigger" | "schedule">): WhenMode {
  const kind = fm.trigger.kind;
  if (kind !== "schedule") return kind;
  const schedule = (fm.schedule ?? "").trim();
  // The hours field shows 1 to 24 whole hours; any other interval ("every 30m", "every 2d") is
  // shown as the text it is rather than as an hour count it is not.
  if (/^every/i.test(schedule)) return pickerHours(schedule) !== null ? "interval" : "cron";
  const f = pickerCron(schedule);
  if (!f) return "cron";
  const days = readDays(f[4]!);
  if (days.size === 7) return "daily";
  return days.size > 0 ? "weekdays" : "cron";
}

// The record after choosing a mode in the trigger menu. A shortcut belongs to a manual routine
// only (the back end refuses it on any other trigger), and its field is shown only there.
export function applyMode(current: FullFrontmatter, mode: WhenMode): FullFrontmatter {
  const fm = mode === "manual" ? current : { ...current, shortcut: null };
  const { hour, minute } = cronTime(fm.schedule);
  const schedule = (s: string): FullFrontmatter => ({ ...fm, schedule: s, trigger: { ...fm.trigger, kind: "schedule", lead_minutes: null } });
  switch (mode) {
    case "daily":
      return schedule(dailyCron(hour, minute));
    case "weekdays":
      return schedule(`${minute} ${hour} * * 1-5`);
    case "interval":
      return schedule("every 6h");
    case "cron":
      return schedule(fields(fm.schedule).length === 5 ? fm.schedule!.trim() : dailyCron(hour, minute));
    case "event_upcoming":
      return { ...fm, schedule: null, trigger: { ...fm.trigger, kind: "event_upcoming", lead_minutes: fm.trigger.lead_minutes ?? 30 } };
    default:
      return { ...fm, schedule: null, trigger: { ...fm.trigger, kind: mode, lead_minutes: null } };
  }
}

// The days a weekdays-mode record has ticked.
export function daysOf(schedule: string | null | undefined): Set<number> {
  const f = fields(schedule);
  return f.length === 5 ? readDays(f[4]!) : new Set();
}

// The unit words of an interval ("every 30m", "every 2 hours", "every1d"), as the back end
// reads them, with their length in minutes.
const INTERVAL_UNITS: Record<string, number> = {
  m: 1, min: 1, mins: 1, minute: 1, minutes: 1,
  h: 60, hr: 60, hrs: 60, hour: 60, hours: 60,
  d: 1440, day: 1440, days: 1440,
};

// The minutes of an interval text, or null when it is none.
export function intervalMinutes(schedule: string | null | undefined): number | null {
  const m = /^every\s*(\d+)\s*([a-z]+)$/i.exec((schedule ?? "").trim());
  const unit = m ? INTERVAL_UNITS[m[2]!.toLowerCase()] : undefined;
  const count = m ? Number(m[1]) : 0;
  return unit !== undefined && count >= 1 ? count * unit : null;
}

// The whole hours 1 … 24 of an interval the hours field can show, else null.
function pickerHours(schedule: string | null | undefined): number | null {
  const minutes = intervalMinutes(schedule);
  return minutes !== null && minutes % 60 === 0 && minutes <= 24 * 60 ? minutes / 60 : null;
}

// The hours of an "every <n>h" text, 6 when the hours field cannot show it.
export function intervalHours(schedule: string | null | undefined): number {
  return pickerHours(schedule) ?? 6;
}

export const clamp = (n: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, Math.round(n)));

// "HH:MM" of an hour and minute, and back.
export const hhmm = (hour: number, minute: number): string => `${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`;
export function parseHhmm(text: string): { hour: number; minute: number } {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return { hour: 0, minute: 0 };
  return { hour: Number(m[1]), minute: Number(m[2]) };
}

// ---- Row texts ---------------------------------------------------------------------------

export type RoutineStatus = "needs_attention" | "active" | "paused";
export const STATUS_ORDER: readonly RoutineStatus[] = ["needs_attention", "active", "paused"];

export function routineStatus(v: RoutineView): RoutineStatus {
  if (v.blocked_reason) return "needs_attention";
  return v.frontmatter.enabled !== false ? "active" : "paused";
}

export type RunBadge = "running" | "waiting" | "stopped" | null;

export function runBadge(v: RoutineView): RunBadge {
  const state = v.last_run?.state;
  if (state === "running" || state === "queued") return "running";
  if (state === "waiting_for_user") return "waiting";
  return v.blocked_reason ? "stopped" : null;
}

export const isRunning = (v: RoutineView): boolean => v.last_run?.state === "running" || v.last_run?.state === "queued";

// The list with each routine's run in progress, if it has one, in place of its last finished
// run: a routine's view names only runs that have ended, so without this a run under way would
// show no badge, no Stop and no "started … ago". `runs` are recent runs of any routine.
export function withRunsInProgress(list: readonly RoutineView[], runs: readonly RoutineRun[]): RoutineView[] {
  const live = new Map<string, RoutineRun>();
  for (const run of runs) {
    if (run.state !== "running" && run.state !== "queued") continue;
    const known = live.get(run.routine_id);
    if (!known || run.queued_at > known.queued_at) live.set(run.routine_id, run);
  }
  return list.map((v) => {
    const run = live.get(v.frontmatter.id);
    return run ? { ...v, last_run: run } : v;
  });
}

// The clock text of an hour and minute in the language's own form ("9:30 AM", "09:30", "9:30 ص").
export function clockText(hour: number, minute: number, language = "en"): string {
  let format: Intl.DateTimeFormat;
  try {
    format = new Intl.DateTimeFormat(language, { hour: "numeric", minute: "2-digit", timeZone: "UTC" });
  } catch {
    format = new Intl.DateTimeFormat("en", { hour: "numeric", minute: "2-digit", timeZone: "UTC" });
  }
  return format.format(Date.UTC(2000, 0, 1, hour, minute));
}

// A schedule in words, with whether it was recognised (the raw text is shown otherwise).
export function scheduleText(schedule: string | null | undefined, t: Translate, language = "en"): { text: string; recognised: boolean } {
  const s = (schedule ?? "").trim();
  if (!s) return { text: t("routines.schedule.none"), recognised: true };
  const every = /^every\s*(\d+)\s*([a-z]+)$/i.exec(s);
  if (every && intervalMinutes(s) !== null) {
    const unit = every[2]!.toLowerCase();
    const key = unit.startsWith("m") ? "everyMinutes" : unit.startsWith("h") ? "everyHours" : "everyDays";
    return { text: t(`routines.schedule.${key}`, { count: Number(every[1]) }), recognised: true };
  }
  if (s.includes("T")) {
    const date = new Date(s);
    if (!Number.isNaN(date.getTime())) {
      const when = new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(date);
      return { text: t("routines.schedule.once", { when }), recognised: true };
    }
    return { text: s, recognised: false };
  }
  const f = pickerCron(s);
  if (!f) return { text: s, recognised: false };
  const time = clockText(Number(f[1]), Number(f[0]), language);
  const dow = f[4]!;
  if (dow === "*") return { text: t("routines.schedule.daily", { time }), recognised: true };
  if (dow === "1-5") return { text: t("routines.schedule.weekdays", { time }), recognised: true };
  if (dow === "0,6" || dow === "6,0") return { text: t("routines.schedule.weekends", { time }), recognised: true };
  if (/^[0-7]$/.test(dow)) return { text: t(`routines.schedule.weekly.${Number(dow) % 7}`, { time }), recognised: true };
  return { text: s, recognised: false };
}

export function triggerDescription(fm: RoutineFrontmatter, t: Translate, language = "en"): string {
  const external = fm.trigger.filters?.external_guests_only === true;
  switch (fm.trigger.kind) {
    case "schedule": {
      const s = scheduleText(fm.schedule, t, language);
      return s.recognised ? s.text : t("routines.trigger.onSchedule", { cron: (fm.schedule ?? "").trim() });
    }
    case "event_upcoming":
      return t(external ? "routines.trigger.beforeExternal" : "routines.trigger.before", { n: fm.trigger.lead_minutes ?? 30 });
    case "meeting_started":
      return t(external ? "routines.trigger.startedExternal" : "routines.trigger.started");
    case "meeting_ended":
      return t(external ? "routines.trigger.endedExternal" : "routines.trigger.ended");
    default:
      return fm.shortcut ? t("routines.trigger.shortcut", { keys: fm.shortcut }) : t("routines.trigger.manual");
  }
}

// Seconds as "<n>s", "<n>m", "<n>h" (under 48 hours) or "<n>d", each rounded.
export function shortDuration(seconds: number): string {
  const s = Math.max(0, seconds);
  if (Math.round(s) < 60) return `${Math.round(s)}s`;
  if (Math.round(s / 60) < 60) return `${Math.round(s / 60)}m`;
  if (s < 48 * 3600) return `${Math.round(s / 3600)}h`;
  return `${Math.round(s / 86400)}d`;
}

// The timing part of a row's meta line, "" when there is nothing to say; `now` in seconds.
export function timingText(v: RoutineView, now: number, t: Translate): string {
  const run = v.last_run;
  if (run && isRunning(v)) {
    return run.started_at ? t("routines.timing.started", { ago: shortDuration(now - run.started_at) }) : t("routines.timing.runningNow");
  }
  if (v.next_run_at != null) return t("routines.timing.next", { when: shortDuration(v.next_run_at - now) });
  if (run?.finished_at != null) return t("routines.timing.ran", { ago: shortDuration(now - run.finished_at) });
  return "";
}

export function accessBadge(fm: RoutineFrontmatter, t: Translate): string {
  if (fm.sandbox === "unrestricted") return t("routines.access.unrestricted");
  const trust = fm.trust ?? "read_only";
  return t(trust === "approval" ? "routines.access.asksFirst" : trust === "autonomous" ? "routines.access.actsAlone" : "routines.access.readOnly");
}

export function metaLine(v: RoutineView, now: number, t: Translate, language = "en"): string {
  const parts = [triggerDescription(v.frontmatter, t, language)];
  const timing = timingText(v, now, t);
  if (timing) parts.push(timing);
  if (!isWebhook(v.frontmatter)) parts.push(accessBadge(v.frontmatter, t));
  return parts.join(" · ");
}

export type RowIcon = "webhook" | "mail" | "search" | "notion" | "sunrise" | "broom" | "chart" | "download" | "calendar" | "meeting" | "default";

export function rowIcon(fm: RoutineFrontmatter): RowIcon {
  if (isWebhook(fm)) return "webhook";
  const tools = fm.tools ?? [];
  if (tools.some((s) => s.startsWith("GMAIL_") || s.startsWith("OUTLOOK_"))) return "mail";
  if (tools.some((s) => s.startsWith("TAVILY_"))) return "search";
  if (tools.some((s) => s.startsWith("NOTION_"))) return "notion";
  const name = fm.display_name.toLowerCase();
  if (/morning|brief/.test(name)) return "sunrise";
  if (/memory|tidy/.test(name)) return "broom";
  if (/usage|digest/.test(name)) return "chart";
  if (name.includes("download")) return "download";
  if (/review|weekly/.test(name)) return "calendar";
  if (fm.trigger.kind !== "schedule" && fm.trigger.kind !== "manual") return "meeting";
  return "default";
}

// ---- Sorting and grouping -----------------------------------------------------------------

export type SortKey = "next" | "last" | "name" | "edited";
export const SORT_KEYS: readonly SortKey[] = ["next", "last", "name", "edited"];

const lastRunAt = (v: RoutineView): number => v.last_run?.finished_at ?? v.last_run?.started_at ?? 0;

export function sortRoutines(list: readonly RoutineView[], key: SortKey, language = "en"): RoutineView[] {
  const collator = new Intl.Collator(language);
  const byName = (a: RoutineView, b: RoutineView) => collator.compare(a.frontmatter.display_name, b.frontmatter.display_name);
  const out = [...list];
  if (key === "name") return out.sort(byName);
  if (key === "next") {
    return out.sort((a, b) => {
      const x = a.next_run_at ?? Infinity;
      const y = b.next_run_at ?? Infinity;
      return x !== y ? (x < y ? -1 : 1) : byName(a, b);
    });
  }
  // The files carry no edit time: "Recently edited" orders like "Last run".
  return out.sort((a, b) => lastRunAt(b) - lastRunAt(a) || byName(a, b));
}

// ---- Webhook destination -------------------------------------------------------------------

export type UrlProblem = "blank" | "not_url" | "plain_http" | "bad_scheme";

function loopbackHost(host: string): boolean {
  const h = host.toLowerCase();
  if (h === "localhost" || h === "::1" || h === "[::1]" || h.endsWith(".localhost")) return true;
  const parts = h.split(".");
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255) && parts[0] === "127";
}

// Why a destination cannot be posted to, or null when it can.
export function webhookUrlProblem(url: string): UrlProblem | null {
  const text = url.trim();
  if (!text) return "blank";
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    return "not_url";
  }
  if (!parsed.hostname) return "not_url";
  if (parsed.protocol === "https:") return null;
  if (parsed.protocol === "http:") return loopbackHost(parsed.hostname) ? null : "plain_http";
  return "bad_scheme";
}

// The destination line of a webhook row.
export function webhookLine(url: string, t: Translate): string {
  const text = url.trim();
  if (!text) return t("routines.row.postNowhere");
  try {
    const host = new URL(text).host;
    if (host) return t("routines.row.postTo", { host });
  } catch {
    // Shown as "not a URL" below.
  }
  return t("routines.row.postNotUrl");
}

// ---- Instructions and tools ------------------------------------------------------------------

// The bracketed placeholders left in the instructions, each once, in order.
export function placeholders(instructions: string): string[] {
  return [...new Set([...instructions.matchAll(/\[[^[\]\n]+\]/g)].map((m) => m[0]))];
}

const TOOLKITS = ["GMAIL", "OUTLOOK", "NOTION", "TAVILY"];

export function toolkitsOfTools(tools: readonly string[]): string[] {
  return TOOLKITS.filter((k) => tools.some((s) => s.startsWith(`${k}_`)));
}

export function missingToolkits(tools: readonly string[], connectors: readonly ConnectorStatus[]): string[] {
  const active = new Set(connectors.filter((c) => c.status.toUpperCase() === "ACTIVE").map((c) => c.toolkit.toUpperCase()));
  return toolkitsOfTools(tools).filter((k) => !active.has(k));
}

// Why Save is off, or null when it may go.
export function saveBlocker(fm: FullFrontmatter, instructions: string, connectors: readonly ConnectorStatus[]): string | null {
  if (!fm.display_name.trim()) return "name";
  if (fm.action.kind === "webhook") return webhookUrlProblem(fm.action.url) ? "url" : null;
  if (missingToolkits(fm.tools, connectors).length > 0) return "toolkits";
  if (placeholders(instructions).length > 0) return "placeholders";
  return instructions.trim() ? null : "instructions";
}

// ---- Payload example ---------------------------------------------------------------------------

export function payloadEvent(kind: TriggerKind): string {
  return kind === "meeting_started" ? "meeting.started" : kind === "meeting_ended" ? "meeting.ended" : "routine.run";
}

export const meetingTrigger = (kind: TriggerKind): boolean => kind === "meeting_started" || kind === "meeting_ended";

// What a receiver gets, with placeholder values, as two-space JSON.
export function payloadExample(fm: FullFrontmatter): string {
  const include = fm.action.kind === "webhook" ? (fm.action.include ?? []) : [];
  const data: Record<string, unknown> = {};
  if (meetingTrigger(fm.trigger.kind)) {
    data.meeting = {
      id: "mtg_01",
      title: "Weekly sync",
      started_at: "2025-01-06T09:30:00Z",
      ended_at: "2025-01-06T10:00:00Z",
      duration_seconds: 1800,
    };
    for (const part of PAYLOAD_PARTS) {
      if (!include.includes(part)) continue;
      if (part === "summary") data.summary = "What was decided, in a few lines.";
      if (part === "action_items") data.action_items = [{ text: "Send the draft", owner: "Sam", due: "2025-01-08", status: "open" }];
      if (part === "attendees") data.attendees = [{ email: "sam@example.com", name: "Sam" }];
      if (part === "transcript") {
        data.transcript = { segments: [{ start_ms: 0, end_ms: 4200, speaker: "Sam", text: "Let's start." }], truncated: false };
      }
      if (part === "notes") data.notes = "Notes taken during the meeting.";
      if (part === "links") {
        data.links = { folder: "file:///…/Weekly sync", note: "file:///…/notes.md", audio: "file:///…/audio.m4a", conferencing_url: "https://meet.example.com/abc" };
      }
    }
  }
  const body = {
    event: payloadEvent(fm.trigger.kind),
    id: "dlv_01",
    timestamp: "2025-01-06T10:00:05Z",
    routine: { id: fm.id || "new-routine", name: fm.display_name || "Untitled routine" },
    data,
  };
  return JSON.stringify(body, null, 2);
}
