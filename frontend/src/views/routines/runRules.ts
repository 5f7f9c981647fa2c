// What the run log, the run detail, the deliveries and the approval cards show, free of the
// page: number, duration and time formats, run and delivery wording, the payload viewer's cut,
// the plain text of a notification and the reading of a parked run's request. Texts go through
// the `t` handed in, so the tables decide the words.
import type { RoutineRun, RunLogRow, RunStep, WebhookDeliverySummary } from "../../gen/types";
import type { Translate } from "./routineRules";
import { numberText } from "../../i18n/numbers";

// ---- Numbers ---------------------------------------------------------------------------------

// Statistics and usage: 999 as is, 12,345 as "12k", 1,234,567 as "1.23M" (decimals trailing
// zeros dropped, written as `locale` writes them: "1,23M" in German).
export function compactCount(n: number, locale = "en"): string {
  if (n < 1000) return numberText(n, locale);
  if (n < 1_000_000) return `${numberText(Math.round(n / 1000), locale)}k`;
  return `${numberText(n / 1_000_000, locale, 2)}M`;
}

// A row's token figure: 0 as "0", 1,234 as "1.2k", 234,567 as "235k", 1,250,000 as "1.3M".
export function rowTokens(n: number, locale = "en"): string {
  if (n === 0) return "0";
  if (n < 100_000) return `${numberText(n / 1000, locale, 1, 1)}k`;
  if (n < 1_000_000) return `${numberText(Math.round(n / 1000), locale)}k`;
  return `${numberText(n / 1_000_000, locale, 1)}M`;
}

// ---- Durations and times -----------------------------------------------------------------------

// A run's length: "4.2s" under a minute, else "2m 05s".
export function runDuration(seconds: number, locale = "en"): string {
  if (seconds < 60) return `${numberText(seconds, locale, 1, 1)}s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}m ${String(whole % 60).padStart(2, "0")}s`;
}

// finished − started, or null when either is unknown.
export function runSeconds(run: Pick<RoutineRun, "started_at" | "finished_at">): number | null {
  if (run.started_at == null || run.finished_at == null) return null;
  return Math.max(0, run.finished_at - run.started_at);
}

// How long until a delivery's next attempt: "45s", "3m", "2h 15m", "2h", "3d".
export function untilText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.ceil(s / 60)}m`;
  if (s < 86_400) {
    let hours = Math.floor(s / 3600);
    let minutes = Math.round((s % 3600) / 60);
    // 1 h 59 m 40 s is two hours, not "1h 60m".
    if (minutes === 60) {
      hours += 1;
      minutes = 0;
    }
    return minutes === 0 ? `${hours}h` : `${hours}h ${minutes}m`;
  }
  return `${Math.floor(s / 86_400)}d`;
}

const clock = (d: Date, language: string, seconds: boolean) =>
  new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", ...(seconds ? { second: "2-digit" } : {}), hourCycle: "h23" }).format(d);

// HH:MM:SS of a trace step, 24-hour.
export const stepClock = (at: number, language = "en"): string => clock(new Date(at * 1000), language, true);
// HH:MM of a notification, 24-hour.
export const shortClock = (at: Date, language = "en"): string => clock(at, language, false);

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// "today 14:02:11", "yesterday 09:00:00", "Monday 08:15:00" within the last week, else
// "3 May 14:02:11". `at` and `now` in seconds since the epoch, local time.
export function whenText(at: number, now: number, t: Translate, language = "en"): string {
  const d = new Date(at * 1000);
  const days = Math.round((dayStart(new Date(now * 1000)) - dayStart(d)) / 86_400_000);
  const day =
    days === 0
      ? t("routineRuns.time.today")
      : days === 1
        ? t("routineRuns.time.yesterday")
        : days > 1 && days < 7
          ? new Intl.DateTimeFormat(language, { weekday: "long" }).format(d)
          : new Intl.DateTimeFormat(language, { day: "numeric", month: "short" }).format(d);
  return `${day} ${clock(d, language, true)}`;
}

// The retry ladder as the user is told it: the delays of the back end's queue.
export const RETRY_LADDER_SECONDS = [0, 30, 120, 600, 3600, 21_600] as const;
export const MAX_ATTEMPTS = RETRY_LADDER_SECONDS.length;

// "30 seconds, 2 minutes, 10 minutes, 1 hour, 6 hours": the non-zero steps in long units.
export function ladderText(language = "en"): string {
  const unit = (n: number, u: "second" | "minute" | "hour") =>
    new Intl.NumberFormat(language, { style: "unit", unit: u, unitDisplay: "long" }).format(n);
  return RETRY_LADDER_SECONDS.filter((s) => s > 0)
    .map((s) => (s < 60 ? unit(s, "second") : s < 3600 ? unit(s / 60, "minute") : unit(s / 3600, "hour")))
    .join(", ");
}

// ---- Text ------------------------------------------------------------------------------------

// `text` cut to `max` characters (code points), with "…" when it was longer.
export function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? `${chars.slice(0, max).join("")}…` : text;
}

// The first non-blank line, without leading heading marks.
export function firstLine(text: string | null | undefined): string {
  const line = (text ?? "").split("\n").find((l) => l.trim() !== "") ?? "";
  return line.replace(/^\s*#+\s*/, "").trim();
}

// Markdown read as plain text for a notification: code blocks, inline code marks, heading marks,
// list bullets, bold and italic marks and link targets gone, white space collapsed, cut at `max`.
export function plainText(markdown: string, max = 190): string {
  const text = markdown
    .replace(/```[\s\S]*?(```|$)/g, " ")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/^\s{0,3}#{1,6}\s+/gm, "")
    .replace(/^\s*(?:[-*+]|\d+[.)])\s+/gm, "")
    .replace(/(\*\*|__)(.*?)\1/g, "$2")
    .replace(/(\*|_)(.*?)\1/g, "$2")
    .replace(/\s+/g, " ")
    .trim();
  return cut(text, max);
}

// ---- Runs ------------------------------------------------------------------------------------

export function triggerLabel(kind: string, t: Translate): string {
  switch (kind) {
    case "schedule":
      return t("routineRuns.trigger.schedule");
    case "event_upcoming":
      return t("routineRuns.trigger.calendar");
    case "meeting_ended":
      return t("routineRuns.trigger.meeting");
    case "manual":
      return t("routineRuns.trigger.manual");
    default:
      return kind;
  }
}

export const isLive = (run: Pick<RoutineRun, "state">): boolean => run.state === "running" || run.state === "queued";

// What a run came to, after the routine's name and an em dash.
export function runStatusText(run: RoutineRun, t: Translate): string {
  if (run.state === "failed") return t("routineRuns.status.failed", { reason: run.error?.trim() || t("routineRuns.status.unknownError") });
  if (run.state === "waiting_for_user") return t("routineRuns.status.waiting");
  if (isLive(run)) return t("routineRuns.status.running");
  if (run.state === "cancelled") return t("routineRuns.status.cancelled");
  const line = firstLine(run.answer);
  if (line) return cut(line, 90);
  return run.tool_calls === 0 ? t("routineRuns.status.nothingToDo") : t("routineRuns.status.ranClean");
}

export const routineName = (name: string | null | undefined, t: Translate): string => name ?? t("routineRuns.deletedRoutine");

export function runTitle(row: RunLogRow, t: Translate): string {
  return `${routineName(row.routine_name, t)} — ${runStatusText(row.run, t)}`;
}

// The part of a row's sub-line after the queued time, or null.
export function runSubline(run: RoutineRun, t: Translate): string | null {
  if (run.state === "failed") return run.writes > 0 ? t("routineRuns.sub.writesBeforeStop", { count: run.writes }) : t("routineRuns.sub.noWrites");
  if (run.state === "waiting_for_user") return t("routineRuns.sub.paused");
  if (run.writes > 0) return t("routineRuns.sub.writes", { count: run.writes });
  if (run.tool_calls === 0 && !isLive(run)) return t("routineRuns.sub.noToolCall");
  return null;
}

// "1.2k/340", or null when the provider reported nothing.
export function runTokens(run: Pick<RoutineRun, "input_tokens" | "output_tokens">, locale = "en"): string | null {
  if (run.input_tokens == null && run.output_tokens == null) return null;
  return `${rowTokens(run.input_tokens ?? 0, locale)}/${rowTokens(run.output_tokens ?? 0, locale)}`;
}

// The pages of a list: how many, and the rows of page `page` (1-based).
export const PAGE_SIZE = 25;
export function pageOf<T>(rows: readonly T[], page: number, size = PAGE_SIZE): { rows: T[]; total: number; page: number } {
  const total = Math.max(1, Math.ceil(rows.length / size));
  const p = Math.min(Math.max(1, page), total);
  return { rows: rows.slice((p - 1) * size, p * size), total, page: p };
}

// An answer is folded when longer than 600 characters or 10 lines.
export const OUTPUT_FOLD_CHARS = 600;
export const OUTPUT_FOLD_LINES = 10;
export const lineCount = (text: string): number => text.replace(/\n+$/, "").split("\n").length;
export const outputFolds = (text: string): boolean => text.length > OUTPUT_FOLD_CHARS || lineCount(text) > OUTPUT_FOLD_LINES;

// ---- Trace -----------------------------------------------------------------------------------

export interface TraceRow {
  step: RunStep;
  // The result paired with a tool call by its id.
  result: RunStep | null;
}

// One row per step; a tool result joins the call with the same id (a result without its call
// keeps a row of its own). Usage steps carry no text and are left out.
export function traceRows(steps: readonly RunStep[]): TraceRow[] {
  const rows: TraceRow[] = [];
  const calls = new Map<string, TraceRow>();
  for (const step of steps) {
    const s = step.step;
    if (s.type === "usage") continue;
    if (s.type === "tool_result") {
      const call = calls.get(s.id);
      if (call && !call.result) {
        call.result = step;
        continue;
      }
    }
    const row: TraceRow = { step, result: null };
    if (s.type === "tool_call") calls.set(s.id, row);
    rows.push(row);
  }
  return rows;
}

export function stepText(row: TraceRow): string {
  const s = row.step.step;
  switch (s.type) {
    case "tool_call":
      return s.name;
    case "tool_result":
      return s.preview;
    case "message":
    case "done":
    case "thinking":
      return s.text;
    case "error":
      return s.message;
    default:
      return "";
  }
}

// The right-hand figure of a trace row: the duration, else the output tokens, else the input.
export function stepFigure(step: RunStep, locale = "en"): string | null {
  if (step.ms != null) return step.ms < 1000 ? `${step.ms}ms` : runDuration(step.ms / 1000, locale);
  if (step.tokens_out != null) return `${compactCount(step.tokens_out, locale)} out`;
  if (step.tokens_in != null) return `${compactCount(step.tokens_in, locale)} in`;
  return null;
}

// ---- Deliveries --------------------------------------------------------------------------------

type Delivery = Pick<WebhookDeliverySummary, "state" | "attempt" | "next_attempt_at">;

export function deliveryVerdict(d: Delivery, t: Translate): string {
  if (d.state === "delivered") return t("routineRuns.deliveries.verdict.delivered");
  if (d.state === "failed") {
    return d.attempt >= MAX_ATTEMPTS ? t("routineRuns.deliveries.verdict.gaveUp", { count: d.attempt }) : t("routineRuns.deliveries.verdict.refused");
  }
  return d.attempt > 0 ? t("routineRuns.deliveries.verdict.retrying") : t("routineRuns.deliveries.verdict.queued");
}

export const isRetrying = (d: Delivery): boolean => d.state === "pending" && d.attempt > 0;

export function deliveryFacts(d: Delivery, now: number, t: Translate): string[] {
  if (d.state === "pending") {
    if (d.attempt === 0) return [t("routineRuns.deliveries.facts.notAttempted")];
    const wait = d.next_attempt_at - now;
    return [
      t("routineRuns.deliveries.facts.attempt", { n: d.attempt, max: MAX_ATTEMPTS }),
      wait <= 0 ? t("routineRuns.deliveries.facts.dueNow") : t("routineRuns.deliveries.facts.nextIn", { in: untilText(wait) }),
    ];
  }
  if (d.state === "failed") return [t("routineRuns.deliveries.facts.noFurther")];
  return d.attempt > 1 ? [t("routineRuns.deliveries.facts.onAttempt", { n: d.attempt })] : [];
}

export interface DeliveryCounts {
  sent: number;
  delivered: number;
  retrying: number;
  failed: number;
}

export function deliveryCounts(list: readonly Pick<WebhookDeliverySummary, "state">[]): DeliveryCounts {
  const delivered = list.filter((d) => d.state === "delivered").length;
  const failed = list.filter((d) => d.state === "failed").length;
  return { sent: list.length, delivered, failed, retrying: list.length - delivered - failed };
}

// ---- Payload viewer ----------------------------------------------------------------------------

export const PAYLOAD_SHOWN = 20_000;

// JSON pretty-printed with two-space indent when it parses, else the text as is.
export function prettyPayload(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export function payloadView(text: string, all: boolean): { shown: string; total: number; cut: boolean } {
  const pretty = prettyPayload(text);
  if (all || pretty.length <= PAYLOAD_SHOWN) return { shown: pretty, total: pretty.length, cut: false };
  return { shown: pretty.slice(0, PAYLOAD_SHOWN), total: pretty.length, cut: true };
}

// ---- Approvals ---------------------------------------------------------------------------------

export interface ApprovalRequest {
  tool: string;
  args: unknown;
}

// A parked run's request: JSON with a text `tool` (and `args`); anything else is no request.
export function approvalRequest(pending: string | null | undefined): ApprovalRequest | null {
  if (!pending) return null;
  try {
    const value: unknown = JSON.parse(pending);
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    const tool = (value as Record<string, unknown>).tool;
    if (typeof tool !== "string") return null;
    return { tool, args: (value as Record<string, unknown>).args ?? null };
  } catch {
    return null;
  }
}

// "GMAIL_CREATE_EMAIL_DRAFT" -> "create email draft"; "create_note" -> "create note".
export function actionWording(tool: string | null | undefined, t: Translate): string {
  const slug = (tool ?? "").replace(/^[A-Z][A-Z0-9]*_/, "").toLowerCase().replace(/_/g, " ").trim();
  return slug || t("routineRuns.approvals.anAction");
}

export function argsText(args: unknown, max = 160): string {
  const text = typeof args === "string" ? args : JSON.stringify(args ?? {});
  return cut(text, max);
}

export interface ApprovalGroup {
  routineId: string;
  name: string;
  runs: RoutineRun[];
  oldest: number;
}

// Waiting runs grouped by routine, in the order their routines first appear.
export function approvalGroups(runs: readonly RoutineRun[], nameOf: (routineId: string) => string): ApprovalGroup[] {
  const groups = new Map<string, ApprovalGroup>();
  for (const run of runs) {
    const g = groups.get(run.routine_id);
    if (g) {
      g.runs.push(run);
      g.oldest = Math.min(g.oldest, run.queued_at);
    } else groups.set(run.routine_id, { routineId: run.routine_id, name: nameOf(run.routine_id), runs: [run], oldest: run.queued_at });
  }
  return [...groups.values()];
}

// ---- Notifications -----------------------------------------------------------------------------

export function approvalNoticeKey(tool: string | null | undefined): string {
  switch (tool) {
    case "create_note":
      return "routineRuns.notify.createNote";
    case "create_folder":
      return "routineRuns.notify.createFolder";
    case "update_note":
      return "routineRuns.notify.updateNote";
    case "run_command":
      return "routineRuns.notify.runCommand";
    case null:
    case undefined:
    case "":
      return "routineRuns.notify.change";
    default:
      return "routineRuns.notify.connected";
  }
}

// ---- Usage -------------------------------------------------------------------------------------

// A bar's width in percent: the routine's share of the tokens, at least 2 %.
export const usageBar = (tokens: number, total: number): number => (total > 0 ? Math.max(2, (tokens / total) * 100) : 2);
