// The run log of the routines section: the runs with their statistics, filters, token usage and
// CSV export; one run's detail with its trace; the webhook deliveries with their detail. Event
// subscriptions and timers live only while it is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { numberText } from "../../i18n/numbers";
import { commands } from "../../lib/commands";
import { plugins } from "../../lib/plugins";
import { useEvent } from "../../lib/events";
import { toast } from "../../components/ui/Toaster";
import { copyText } from "../../components/copyText";
import { Markdown } from "../../components/Markdown";
import { openMeetingFolder, openNote } from "../../stores/openMeeting";
import type {
  RoutineRun,
  RoutineRunDetail,
  RoutineUsageRow,
  RoutineView,
  RunLogRow,
  RunLogStats,
  WebhookDelivery,
  WebhookDeliverySummary,
} from "../../gen/types";
import type { Translate } from "./routineRules";
import {
  MAX_ATTEMPTS,
  compactCount,
  cut,
  deliveryCounts,
  deliveryFacts,
  deliveryVerdict,
  firstLine,
  isLive,
  isRetrying,
  ladderText,
  lineCount,
  outputFolds,
  pageOf,
  payloadView,
  routineName,
  runDuration,
  runSeconds,
  runStatusText,
  runSubline,
  runTitle,
  runTokens,
  stepClock,
  stepFigure,
  stepText,
  traceRows,
  triggerLabel,
  usageBar,
  whenText,
} from "./runRules";
import type { TraceRow } from "./runRules";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const nowSeconds = () => Math.floor(Date.now() / 1000);

async function data<T>(call: Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>): Promise<T> {
  const r = await call;
  if (r.status !== "ok") throw new Error(r.error);
  return r.data;
}



export const LOG_LIMIT = 200;
export const LOG_STEP_TICK_MS = 1500;
export const DETAIL_STEP_TICK_MS = 1000;
export const DELIVERY_RELOAD_MS = 15_000;
const WINDOWS = [1, 7, 30, null] as const;
type Days = (typeof WINDOWS)[number];

export interface RunLogProps {
  routines: RoutineView[];
  initialRoutineId: string | null;
  initialRunId: string | null;
  onBack: () => void;
  // Opens a routine in the editor ("Change its model", "Lower the frequency").
  onEditRoutine: (routineId: string) => void;
}

export function RunLog({ routines, initialRoutineId, initialRunId, onBack, onEditRoutine }: RunLogProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<"runs" | "deliveries">("runs");
  const [routineId, setRoutineId] = useState<string | null>(initialRoutineId);
  const [days, setDays] = useState<Days>(7);
  const [page, setPage] = useState(1);
  const [rows, setRows] = useState<RunLogRow[] | null>(null);
  const [stats, setStats] = useState<RunLogStats | null>(null);
  const [usage, setUsage] = useState<RoutineUsageRow[]>([]);
  const [openRun, setOpenRun] = useState<string | null>(initialRunId);
  const [openDelivery, setOpenDelivery] = useState<string | null>(null);
  const stepSeen = useRef(false);

  const load = useCallback(async () => {
    // Each load keeps what was shown when it fails.
    await Promise.all([
      data(commands.routineRunLog(routineId, days, LOG_LIMIT)).then(setRows, () => setRows((r) => r ?? [])),
      data(commands.routineRunLogStats(routineId, days)).then(setStats, () => undefined),
    ]);
  }, [routineId, days]);
  useEffect(() => void load(), [load]);
  useEffect(() => {
    data(commands.routineUsageByRoutine(days)).then(setUsage, () => undefined);
  }, [days]);

  useEvent("routines://run", () => void load());
  useEvent("routines://result", () => void load());
  useEvent("routines://step", () => (stepSeen.current = true));
  useEffect(() => {
    const timer = setInterval(() => {
      if (!stepSeen.current) return;
      stepSeen.current = false;
      void load();
    }, LOG_STEP_TICK_MS);
    return () => clearInterval(timer);
  }, [load]);

  const filter = (id: string | null) => {
    setRoutineId(id);
    setPage(1);
  };
  const exportCsv = async () => {
    try {
      const path = await plugins.dialogSave({
        options: { defaultPath: "vellumio-run-log.csv", filters: [{ name: "CSV", extensions: ["csv"] }] },
      });
      if (!path) return;
      const csv = await data(commands.routineRunLogCsv(routineId, days));
      await plugins.fsWriteTextFile({ path, data: csv });
      toast.success(t("routineRuns.exported"));
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  if (openRun) {
    const known = rows?.find((r) => r.run.id === openRun) ?? null;
    return (
      <RunDetail
        runId={openRun}
        known={known}
        routines={routines}
        onBack={() => {
          setOpenRun(null);
          void load();
        }}
        onEditRoutine={onEditRoutine}
      />
    );
  }
  if (openDelivery) return <DeliveryDetail id={openDelivery} onBack={() => setOpenDelivery(null)} />;

  const routineFilter = (
    <label className="run-log-filter">
      <span className="visually-hidden">{t("routineRuns.filterRoutine")}</span>
      <select
        aria-label={t("routineRuns.filterRoutine")}
        data-testid="run-log-routine"
        value={routineId ?? ""}
        onChange={(e) => filter(e.target.value || null)}
      >
        <option value="">{t("routineRuns.allRoutines")}</option>
        {routines.map((r) => (
          <option key={r.frontmatter.id} value={r.frontmatter.id}>
            {r.frontmatter.display_name}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <div className="run-log" data-testid="run-log" data-tab={tab}>
      <header className="routines-header">
        <div>
          <button type="button" className="run-back" data-testid="run-log-back" onClick={onBack}>
            ← {t("routines.title")}
          </button>
          <h1>{tab === "runs" ? t("routineRuns.title") : t("routineRuns.deliveries.title")}</h1>
          <p className="routine-hint">{tab === "runs" ? t("routineRuns.description") : t("routineRuns.deliveries.description")}</p>
        </div>
        {tab === "runs" && (
          <button type="button" data-testid="run-log-export" onClick={() => void exportCsv()}>
            {t("routineRuns.exportCsv")}
          </button>
        )}
      </header>
      <div className="routines-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "runs"} data-testid="run-log-tab-runs" onClick={() => setTab("runs")}>
          {t("routineRuns.tabRuns")}
        </button>
        <button type="button" role="tab" aria-selected={tab === "deliveries"} data-testid="run-log-tab-deliveries" onClick={() => setTab("deliveries")}>
          {t("routineRuns.deliveries.title")}
        </button>
      </div>
      {tab === "deliveries" ? (
        <Deliveries routineId={routineId} filter={routineFilter} onOpen={setOpenDelivery} />
      ) : (
        <>
          <div className="routines-toolbar">
            {routineFilter}
            <select
              aria-label={t("routineRuns.window")}
              data-testid="run-log-window"
              value={days === null ? "all" : String(days)}
              onChange={(e) => {
                setDays(e.target.value === "all" ? null : (Number(e.target.value) as Days));
                setPage(1);
              }}
            >
              {WINDOWS.map((d) => (
                <option key={String(d)} value={d === null ? "all" : String(d)}>
                  {windowLabel(d, t as unknown as Translate)}
                </option>
              ))}
            </select>
          </div>
          <StatsStrip stats={stats} />
          <RunRows rows={rows} page={page} setPage={setPage} onOpen={setOpenRun} />
          <UsagePanel usage={usage} days={days} onFilter={filter} onEditRoutine={onEditRoutine} />
        </>
      )}
    </div>
  );
}

function windowLabel(d: Days, t: Translate): string {
  return d === 1 ? t("routineRuns.window24h") : d === 7 ? t("routineRuns.window7d") : d === 30 ? t("routineRuns.window30d") : t("routineRuns.windowAll");
}

function Fact({ label, value, testId }: { label: string; value: ReactNode; testId?: string }) {
  return (
    <div className="run-fact" data-testid={testId}>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

function StatsStrip({ stats }: { stats: RunLogStats | null }) {
  const { t, i18n } = useTranslation();
  const v = (n: number | undefined) => (n === undefined ? "—" : compactCount(n, i18n.language));
  return (
    <dl className="run-stats" data-testid="run-log-stats">
      <Fact label={t("routineRuns.stats.runs")} value={v(stats?.runs)} testId="run-stat-runs" />
      <Fact label={t("routineRuns.stats.failed")} value={v(stats?.failed)} testId="run-stat-failed" />
      <Fact label={t("routineRuns.stats.toolCalls")} value={v(stats?.tool_calls)} testId="run-stat-tool-calls" />
      <Fact
        label={t("routineRuns.stats.tokens")}
        value={stats ? `${compactCount(stats.input_tokens, i18n.language)} · ${compactCount(stats.output_tokens, i18n.language)}` : "—"}
        testId="run-stat-tokens"
      />
      <Fact label={t("routineRuns.stats.cached")} value={v(stats?.cached_tokens)} testId="run-stat-cached" />
    </dl>
  );
}

function Pager({ page, total, count, label, setPage }: { page: number; total: number; count: number; label: string; setPage: (p: number) => void }) {
  const { t } = useTranslation();
  if (total <= 1) return null;
  return (
    <div className="run-pager" data-testid="run-pager">
      <button type="button" aria-label={t("routineRuns.previous")} disabled={page <= 1} onClick={() => setPage(page - 1)}>
        ‹
      </button>
      <span>{t(label, { page, total, count })}</span>
      <button type="button" aria-label={t("routineRuns.next")} disabled={page >= total} onClick={() => setPage(page + 1)}>
        ›
      </button>
    </div>
  );
}

function RunRows({ rows, page, setPage, onOpen }: { rows: RunLogRow[] | null; page: number; setPage: (p: number) => void; onOpen: (id: string) => void }) {
  const { t, i18n } = useTranslation();
  if (rows === null) return <p className="routine-hint">{t("routineRuns.loading")}</p>;
  if (rows.length === 0)
    return (
      <p className="routine-hint" data-testid="run-log-empty">
        {t("routineRuns.empty")}
      </p>
    );
  const shown = pageOf(rows, page);
  const now = nowSeconds();
  const tr = t as unknown as Translate;
  return (
    <>
      <table className="run-table">
        <thead>
          <tr>
            <th>{t("routineRuns.col.run")}</th>
            <th>{t("routineRuns.col.trigger")}</th>
            <th>{t("routineRuns.col.duration")}</th>
            <th>{t("routineRuns.col.tools")}</th>
          </tr>
        </thead>
        <tbody>
          {shown.rows.map((row) => {
            const run = row.run;
            const seconds = runSeconds(run);
            const sub = runSubline(run, tr);
            return (
              <tr key={run.id} className="run-row" data-testid="run-row" data-run-id={run.id} data-state={run.state} onClick={() => onOpen(run.id)}>
                <td>
                  <button type="button" className="run-row-title" data-testid="run-row-title">
                    {runTitle(row, tr)}
                  </button>
                  {run.state === "waiting_for_user" && <span className="routine-badge routine-badge-waiting">{t("routineRuns.waitingBadge")}</span>}
                  <div className="routine-hint" data-testid="run-row-sub">
                    {whenText(run.queued_at, now, tr, i18n.language)}
                    {sub && ` · ${sub}`}
                  </div>
                </td>
                <td>{triggerLabel(run.trigger_kind, tr)}</td>
                <td data-testid="run-row-duration">{seconds === null ? "—" : runDuration(seconds, i18n.language)}</td>
                <td data-testid="run-row-tools">
                  {run.tool_calls} · {runTokens(run, i18n.language) ?? "—"}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Pager page={shown.page} total={shown.total} count={rows.length} label="routineRuns.page" setPage={setPage} />
    </>
  );
}

function UsagePanel({
  usage,
  days,
  onFilter,
  onEditRoutine,
}: {
  usage: RoutineUsageRow[];
  days: Days;
  onFilter: (id: string) => void;
  onEditRoutine: (id: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const total = usage.reduce((s, u) => s + u.usage.tokens, 0);
  if (usage.length === 0 || total === 0) return null;
  const calls = usage.reduce((s, u) => s + u.usage.tool_calls, 0);
  const top = usage.slice(0, 3);
  const rest = usage.slice(3).reduce((s, u) => s + u.usage.tokens, 0);
  const first = usage[0]!;
  const name = (u: RoutineUsageRow) => routineName(u.routine_name, t as unknown as Translate);
  return (
    <section className="run-usage" data-testid="run-usage">
      <h2>{days === null ? t("routineRuns.usage.allTime") : t("routineRuns.usage.lastDays", { count: days })}</h2>
      <p className="routine-hint">{t("routineRuns.usage.total", { tokens: compactCount(total, i18n.language), calls: compactCount(calls, i18n.language) })}</p>
      {top.map((u) => (
        <div key={u.usage.routine_id} className="run-usage-row">
          <button type="button" disabled={u.routine_name === null} onClick={() => onFilter(u.usage.routine_id)}>
            {name(u)}
          </button>
          <span className="routine-hint">{t("routineRuns.usage.row", { tokens: compactCount(u.usage.tokens, i18n.language), runs: u.usage.runs })}</span>
          <span className="run-usage-bar" style={{ width: `${usageBar(u.usage.tokens, total)}%` }} />
        </div>
      ))}
      {rest > 0 && (
        <div className="run-usage-row">
          <span>{t("routineRuns.usage.rest")}</span>
          <span className="run-usage-bar" style={{ width: `${usageBar(rest, total)}%` }} />
        </div>
      )}
      {first.usage.tokens * 2 > total && first.routine_name !== null && (
        <p data-testid="run-usage-heavy">
          {t("routineRuns.usage.heavy", { name: first.routine_name })}{" "}
          <button type="button" onClick={() => onEditRoutine(first.usage.routine_id)}>
            {t("routineRuns.usage.changeModel")}
          </button>
        </p>
      )}
    </section>
  );
}

// ---- One run -------------------------------------------------------------------------------------

// A run opened before the log knows it: filled in when the detail answers.
function placeholderRun(runId: string, routineId: string): RoutineRun {
  return {
    id: runId,
    routine_id: routineId,
    state: "succeeded",
    trigger_kind: "manual",
    trigger_context: null,
    agent_chat_id: null,
    pending_approval: null,
    had_write_decision: false,
    queued_at: nowSeconds(),
    started_at: null,
    finished_at: null,
    error: null,
    answer: null,
    input_tokens: null,
    output_tokens: null,
    cached_tokens: null,
    tool_calls: 0,
    writes: 0,
    model: null,
    delivered_to: null,
  };
}

function RunDetail({
  runId,
  known,
  routines,
  onBack,
  onEditRoutine,
}: {
  runId: string;
  known: RunLogRow | null;
  routines: RoutineView[];
  onBack: () => void;
  onEditRoutine: (id: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const tr = t as unknown as Translate;
  const [detail, setDetail] = useState<RoutineRunDetail>(() => ({ run: known?.run ?? placeholderRun(runId, ""), steps: [] }));
  const [failure, setFailure] = useState<string | null>(null);
  const stepSeen = useRef(false);

  const load = useCallback(async () => {
    try {
      setDetail(await data(commands.routineRunDetail(runId)));
      setFailure(null);
    } catch (e) {
      setFailure(errorText(e));
    }
  }, [runId]);
  useEffect(() => void load(), [load]);
  // Events of other runs are not this view's business.
  useEvent("routines://run", (p) => {
    if (p.run_id === runId) void load();
  });
  useEvent("routines://step", (p) => {
    if (p.run_id === runId) stepSeen.current = true;
  });
  useEffect(() => {
    const timer = setInterval(() => {
      if (!stepSeen.current) return;
      stepSeen.current = false;
      void load();
    }, DETAIL_STEP_TICK_MS);
    return () => clearInterval(timer);
  }, [load]);

  const run = detail.run;
  const name =
    routines.find((r) => r.frontmatter.id === run.routine_id)?.frontmatter.display_name ?? (known?.routine_name !== undefined ? known.routine_name : null);
  const answer = run.answer ?? "";
  const seconds = runSeconds(run);
  const copyTrace = () =>
    copyText(JSON.stringify({ run, steps: detail.steps }, null, 2)).then((done) => done && toast.success(t("routineRuns.detail.traceCopied")));
  const runAgain = async () => {
    try {
      await data(commands.runRoutineNow(run.routine_id));
      onBack();
    } catch (e) {
      toast.error(errorText(e));
    }
  };
  const rows = traceRows(detail.steps);
  return (
    <div className="run-detail" data-testid="run-detail" data-run-id={runId} data-state={run.state}>
      <button type="button" className="run-back" data-testid="run-detail-back" onClick={onBack}>
        ← {t("routineRuns.title")}
      </button>
      <p className="routine-hint">
        {routineName(name, tr)} / {whenText(run.queued_at, nowSeconds(), tr, i18n.language)}
      </p>
      <h1 data-testid="run-detail-title">{firstLine(answer) ? cut(firstLine(answer), 120) : t("routineRuns.detail.noAnswer")}</h1>
      <p className="routine-hint" data-testid="run-detail-id">
        {run.id.slice(0, 8)} · {run.writes > 0 ? t("routineRuns.detail.writes", { count: run.writes }) : t("routineRuns.detail.readOnly")}
        {" · "}
        <span data-testid="run-detail-state">{runStatusText(run, tr)}</span>
      </p>
      <div className="routine-inline">
        <button type="button" data-testid="run-copy-trace" onClick={() => void copyTrace()}>
          {t("routineRuns.detail.copyTrace")}
        </button>
        <button type="button" data-testid="run-again" disabled={isLive(run)} onClick={() => void runAgain()}>
          {t("routineRuns.detail.runAgain")}
        </button>
      </div>
      {failure && (
        <p className="routines-error" role="alert" data-testid="run-detail-error">
          {failure}
        </p>
      )}
      <dl className="run-stats">
        <Fact label={t("routineRuns.detail.duration")} value={seconds === null ? "—" : runDuration(seconds, i18n.language)} />
        <Fact label={t("routineRuns.stats.toolCalls")} value={run.tool_calls} />
        <Fact label={t("routineRuns.detail.tokensIn")} value={run.input_tokens == null ? t("routineRuns.detail.notReported") : compactCount(run.input_tokens, i18n.language)} />
        <Fact label={t("routineRuns.detail.tokensOut")} value={run.output_tokens == null ? t("routineRuns.detail.notReported") : compactCount(run.output_tokens, i18n.language)} />
        <Fact label={t("routineRuns.stats.cached")} value={run.cached_tokens == null ? "—" : compactCount(run.cached_tokens, i18n.language)} />
        <Fact label={t("routineRuns.detail.model")} value={run.model ?? t("routineRuns.detail.notRecorded")} />
      </dl>
      {run.error && (
        <p className="routines-error" data-testid="run-error">
          {run.error}
        </p>
      )}
      {answer.trim() !== "" && <RunOutput run={run} answer={answer} />}
      <section className="run-trace" data-testid="run-trace">
        <h2>{t("routineRuns.detail.trace")}</h2>
        {rows.length === 0 ? (
          <p className="routine-hint" data-testid="run-trace-empty">
            {t("routineRuns.detail.noTrace")}
          </p>
        ) : (
          rows.map((row, i) => <TraceLine key={i} row={row} />)
        )}
      </section>
      {run.state === "failed" && (
        <div className="run-failed" data-testid="run-failed">
          <p>{run.writes > 0 ? t("routineRuns.detail.stoppedAfter", { count: run.writes }) : t("routineRuns.detail.stoppedClean")}</p>
          <div className="routine-inline">
            <button type="button" onClick={() => void runAgain()}>
              {t("routineRuns.detail.runAgain")}
            </button>
            <button type="button" onClick={() => onEditRoutine(run.routine_id)}>
              {t("routineRuns.detail.lowerFrequency")}
            </button>
            <button type="button" onClick={() => void copyTrace()}>
              {t("routineRuns.detail.copyTrace")}
            </button>
          </div>
        </div>
      )}
      {rows.length > 0 && (
        <p className="routine-hint" data-testid="run-trace-footer">
          {run.writes > 0 ? t("routineRuns.detail.writesFooter", { count: run.writes }) : t("routineRuns.detail.nothingWritten")}
        </p>
      )}
    </div>
  );
}

function RunOutput({ run, answer }: { run: RoutineRun; answer: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const folds = outputFolds(answer);
  const target = run.delivered_to;
  const where =
    target?.kind === "meeting_section"
      ? t("routineRuns.detail.intoSection", { section: target.section })
      : target?.kind === "meeting_doc"
        ? t("routineRuns.detail.withMeeting", { title: target.title })
        : target?.kind === "note"
          ? t("routineRuns.detail.savedAs", { title: target.title })
          : null;
  const openTarget = () => {
    if (!target) return;
    void (target.kind === "note" ? openNote(target.note_id) : openMeetingFolder(target.meeting_id)).catch((e: unknown) => toast.error(errorText(e)));
  };
  return (
    <section className="run-output" data-testid="run-output" data-folded={folds && !open}>
      <div className="routine-inline">
        <h2>{t("routineRuns.detail.output")}</h2>
        <button
          type="button"
          onClick={() =>
            void copyText(answer).then((done) => done && toast.success(t("routineRuns.detail.outputCopied")))
          }
        >
          {t("routineRuns.detail.copyOutput")}
        </button>
      </div>
      {where && (
        <p className="routine-hint" data-testid="run-delivered">
          {where}{" "}
          <button type="button" onClick={openTarget}>
            {t("routineRuns.detail.open")}
          </button>
        </p>
      )}
      <div className={folds && !open ? "run-output-body folded" : "run-output-body"}>
        {/* Model output is outside input: markdown through the one safe view, never HTML. */}
        <Markdown>{answer}</Markdown>
      </div>
      {folds && (
        <button type="button" data-testid="run-output-fold" onClick={() => setOpen(!open)}>
          {open ? t("routineRuns.detail.showLess") : t("routineRuns.detail.showFull", { count: lineCount(answer) })}
        </button>
      )}
    </section>
  );
}

const STEP_ICONS: Record<string, string> = { tool_call: "»", tool_result: "←", message: "✎", done: "✓", error: "✕", thinking: "…" };

function TraceLine({ row }: { row: TraceRow }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const s = row.step.step;
  const access = row.step.access;
  const figure = stepFigure(row.step, i18n.language);
  const args = s.type === "tool_call" ? s.args : "";
  const reply = row.result?.step.type === "tool_result" ? row.result.step.preview : null;
  const unfolds = s.type === "tool_call" && (args.trim() !== "{}" || reply !== null);
  return (
    <div className="run-step" data-testid="run-step" data-step={s.type}>
      <span className="run-step-time">{row.step.at != null ? stepClock(row.step.at, i18n.language) : ""}</span>
      <span aria-hidden="true">{STEP_ICONS[s.type] ?? "·"}</span>
      <span className="run-step-text" data-testid="run-step-text">
        {stepText(row)}
      </span>
      {access === "read" && (
        <span className="routine-badge" title={t("routineRuns.detail.readHint")}>
          {t("routineRuns.detail.read")}
        </span>
      )}
      {access === "write" && (
        <span className="routine-badge" title={t("routineRuns.detail.writeHint")}>
          {t("routineRuns.detail.write")}
        </span>
      )}
      {figure && <span className="routine-hint">{figure}</span>}
      {unfolds && (
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
          {t("routineRuns.detail.argsReply")}
        </button>
      )}
      {open && (
        <pre className="run-step-args" data-testid="run-step-args">
          {args}
          {reply !== null && `\n→ ${reply}`}
        </pre>
      )}
    </div>
  );
}

// ---- Deliveries ------------------------------------------------------------------------------------

function Deliveries({ routineId, filter, onOpen }: { routineId: string | null; filter: ReactNode; onOpen: (id: string) => void }) {
  const { t, i18n } = useTranslation();
  const tr = t as unknown as Translate;
  const [list, setList] = useState<WebhookDeliverySummary[] | null>(null);
  const [page, setPage] = useState(1);
  const [now, setNow] = useState(nowSeconds);
  const load = useCallback(() => {
    data(commands.webhookDeliveries(routineId, LOG_LIMIT)).then(setList, () => setList((l) => l ?? []));
  }, [routineId]);
  useEffect(() => {
    setPage(1);
    load();
  }, [load]);
  const pending = (list ?? []).some((d) => d.state === "pending");
  // While anything is pending the times count down every second and the list is read again.
  useEffect(() => {
    if (!pending) return;
    const tick = setInterval(() => setNow(nowSeconds()), 1000);
    const reload = setInterval(load, DELIVERY_RELOAD_MS);
    return () => {
      clearInterval(tick);
      clearInterval(reload);
    };
  }, [pending, load]);

  const counts = deliveryCounts(list ?? []);
  const shown = pageOf(list ?? [], page);
  return (
    <div className="run-deliveries" data-testid="deliveries">
      <div className="routines-toolbar">{filter}</div>
      <dl className="run-stats" data-testid="delivery-stats">
        <Fact label={t("routineRuns.deliveries.sent")} value={list ? counts.sent : "—"} />
        <Fact label={t("routineRuns.deliveries.delivered")} value={list ? counts.delivered : "—"} />
        <Fact label={t("routineRuns.deliveries.retrying")} value={list ? counts.retrying : "—"} />
        <Fact label={t("routineRuns.deliveries.failed")} value={list ? counts.failed : "—"} />
      </dl>
      {list === null ? (
        <p className="routine-hint">{t("routineRuns.loading")}</p>
      ) : list.length === 0 ? (
        <p className="routine-hint" data-testid="deliveries-empty">
          {t("routineRuns.deliveries.empty")}
        </p>
      ) : (
        <>
          <table className="run-table">
            <thead>
              <tr>
                <th>{t("routineRuns.deliveries.col.destination")}</th>
                <th>{t("routineRuns.deliveries.col.event")}</th>
                <th>{t("routineRuns.deliveries.col.attempt")}</th>
                <th>{t("routineRuns.deliveries.col.status")}</th>
              </tr>
            </thead>
            <tbody>
              {shown.rows.map((d) => {
                const facts = deliveryFacts(d, now, tr);
                const error = d.last_error ? cut(firstLine(d.last_error), 80) : null;
                return (
                  <tr key={d.id} className="run-row" data-testid="delivery-row" data-delivery-id={d.id} data-state={d.state} onClick={() => onOpen(d.id)}>
                    <td>
                      <button type="button" className="run-row-title" data-testid="delivery-title">
                        {d.host} — {deliveryVerdict(d, tr)}
                      </button>
                      {isRetrying(d) && <span className="routine-badge">{t("routineRuns.deliveries.retrying")}</span>}
                      <div className="routine-hint" data-testid="delivery-sub">
                        {[whenText(d.created_at, now, tr, i18n.language), ...facts].join(" · ")}
                        {error && ` · ${error}`}
                      </div>
                    </td>
                    <td>{d.event}</td>
                    <td data-testid="delivery-attempt">
                      {d.attempt}/{MAX_ATTEMPTS}
                    </td>
                    <td data-testid="delivery-status">{d.last_status ?? "—"}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <Pager page={shown.page} total={shown.total} count={list.length} label="routineRuns.deliveries.page" setPage={setPage} />
        </>
      )}
      <p className="routine-hint" data-testid="deliveries-footer">
        {t("routineRuns.deliveries.footer", { count: MAX_ATTEMPTS, ladder: ladderText(i18n.language) })}
      </p>
    </div>
  );
}

function DeliveryDetail({ id, onBack }: { id: string; onBack: () => void }) {
  const { t, i18n } = useTranslation();
  const tr = t as unknown as Translate;
  const [delivery, setDelivery] = useState<WebhookDelivery | null | undefined>(undefined);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    data(commands.webhookDeliveryDetail(id)).then(setDelivery, (e: unknown) => setFailure(errorText(e)));
  }, [id]);
  const back = (
    <button type="button" className="run-back" data-testid="delivery-back" onClick={onBack}>
      ← {t("routineRuns.deliveries.title")}
    </button>
  );
  if (failure || delivery === null || delivery === undefined) {
    return (
      <div className="run-detail" data-testid="delivery-detail">
        {back}
        {failure ? (
          <p className="routines-error">{failure}</p>
        ) : delivery === null ? (
          <p className="routine-hint" data-testid="delivery-pruned">
            {t("routineRuns.deliveries.pruned")}
          </p>
        ) : (
          <p className="routine-hint">{t("routineRuns.loading")}</p>
        )}
      </div>
    );
  }
  const d = delivery;
  let host = d.url;
  try {
    host = new URL(d.url).host;
  } catch {
    // A destination that is no URL is shown as it is stored.
  }
  const now = nowSeconds();
  const headers: [string, string][] = [
    ["Content-Type", "application/json"],
    ["X-Vellumio-Event", d.event],
    ["X-Vellumio-Delivery", d.id],
    ["X-Vellumio-Timestamp", String(d.created_at)],
  ];
  return (
    <div className="run-detail" data-testid="delivery-detail" data-state={d.state}>
      {back}
      <p className="routine-hint">
        {host} / {whenText(d.created_at, now, tr, i18n.language)}
      </p>
      <h1>{d.event}</h1>
      <p className="routine-hint" data-testid="delivery-detail-line">
        {d.id.slice(0, 8)} · {deliveryVerdict(d, tr)} · {t("routineRuns.deliveries.attempts", { count: d.attempt })}
      </p>
      <button
        type="button"
        onClick={() =>
          void copyText(d.payload).then((done) => done && toast.success(t("routineRuns.deliveries.payloadCopied")))
        }
      >
        {t("routineRuns.deliveries.copyPayload")}
      </button>
      <dl className="run-stats">
        <Fact label={t("routineRuns.deliveries.col.status")} value={d.last_status ?? "—"} />
        <Fact label={t("routineRuns.deliveries.col.attempt")} value={`${d.attempt}/${MAX_ATTEMPTS}`} />
        <Fact label={t("routineRuns.deliveries.col.destination")} value={host} />
        <Fact label={t("routineRuns.deliveries.sentAt")} value={whenText(d.created_at, now, tr, i18n.language)} />
        <Fact label={t("routineRuns.deliveries.landed")} value={d.delivered_at != null ? whenText(d.delivered_at, now, tr, i18n.language) : "—"} />
      </dl>
      {d.last_error && <p className="routines-error">{d.last_error}</p>}
      <h2>{t("routineRuns.deliveries.headers")}</h2>
      <pre className="run-headers" data-testid="delivery-headers">
        {["POST", ...headers.map(([k, v]) => `${k}: ${v}`)].join("\n")}
      </pre>
      <p className="routine-hint">{t("routineRuns.deliveries.signatureNote")}</p>
      <h2>{t("routineRuns.deliveries.body")}</h2>
      <PayloadViewer text={d.payload} open label={t("routineRuns.deliveries.body")} />
      <h2>{t("routineRuns.deliveries.response")}</h2>
      <p>{d.last_status ?? "—"}</p>
      {/* The back end keeps a body only with a failed attempt; a delivered row's snippet is an
          earlier failure's, so it is not shown as the answer to the post that landed. */}
      {d.response_snippet && d.state !== "delivered" ? (
        <pre data-testid="delivery-response">{d.response_snippet}</pre>
      ) : (
        <p className="routine-hint" data-testid="delivery-no-response">
          {t("routineRuns.deliveries.noResponse")}
        </p>
      )}
    </div>
  );
}

// ---- Payload viewer -------------------------------------------------------------------------------

// A body as text: pretty JSON when it parses, at most 20,000 characters until "Show all". Bodies
// and replies come from outside, so they are text in a <pre>, never markup.
export function PayloadViewer({ text, open = false, label }: { text: string; open?: boolean; label: string }) {
  const { t, i18n } = useTranslation();
  const [all, setAll] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  const view = payloadView(text, all);
  return (
    <details className="payload-viewer" data-testid="payload-viewer" open={open || undefined}>
      <summary>{label}</summary>
      <button type="button" data-testid="payload-copy" onClick={() => void copyText(text).then((done) => done && setCopied(true))}>
        {copied ? t("routineRuns.payload.copied") : t("routineRuns.payload.copy")}
      </button>
      <pre className="routine-payload-example" data-testid="payload-text">
        {view.shown}
      </pre>
      {view.cut && (
        <p className="routine-hint" data-testid="payload-cut">
          {t("routineRuns.payload.showing", { shown: numberText(view.shown.length, i18n.language), total: numberText(view.total, i18n.language) })}{" "}
          <button type="button" data-testid="payload-show-all" onClick={() => setAll(true)}>
            {t("routineRuns.payload.showAll")}
          </button>
        </p>
      )}
    </details>
  );
}
