// The routines section: the user's routines with their state, the ways to start a new one
// (templates, the plain-language composer, blank, webhook, a file), the row operations and the
// pending approvals. One view at a time: the list, the editor of one routine or the run log.
import type { LucideIcon } from "lucide-react";
import { BrushCleaningIcon, CalendarIcon, ChartColumnIcon, DownloadIcon, MailIcon, NotebookIcon, RepeatIcon, SearchIcon, SunriseIcon, UsersIcon, WebhookIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../lib/commands";
import { plugins } from "../../lib/plugins";
import { useEvent } from "../../lib/events";
import { toast } from "../../components/ui/Toaster";
import { Dialog } from "../../components/ui/Dialog";
import { Menu } from "../../components/ui/Menu";
import type { MenuEntry } from "../../components/ui/Menu";
import { useNavigationStore } from "../../stores/navigationStore";
import type { ConnectorStatus, RoutineDraft, RoutineRun, RoutineView } from "../../gen/types";
import {
  STATUS_ORDER,
  SORT_KEYS,
  blankRoutine,
  isRunning,
  metaLine,
  routineStatus,
  rowIcon,
  runBadge,
  sortRoutines,
  systemZone,
  webhookLine,
  webhookRoutine,
  withDefaults,
  withRunsInProgress,
} from "./routineRules";
import type { RoutineStatus, RowIcon, SortKey, Translate } from "./routineRules";
import { ROUTINE_TEMPLATES, TEMPLATE_CATEGORIES, templateRecord, templateTrust } from "./routineTemplates";
import type { RoutineTemplate } from "./routineTemplates";
import { RoutineEditor } from "./RoutineEditor";
import type { EditorDraft } from "./RoutineEditor";
import { RunLog } from "./RunLog";
import { Approvals } from "./Approvals";
import "./routines.css";
import { shortcutText } from "../../lib/shortcuts";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const nowSeconds = () => Date.now() / 1000;

// A command's data, or its error thrown.
async function data<T>(call: Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>): Promise<T> {
  const r = await call;
  if (r.status !== "ok") throw new Error(r.error);
  return r.data;
}

const ICONS: Record<RowIcon, LucideIcon> = {
  webhook: WebhookIcon,
  mail: MailIcon,
  search: SearchIcon,
  notion: NotebookIcon,
  sunrise: SunriseIcon,
  broom: BrushCleaningIcon,
  chart: ChartColumnIcon,
  download: DownloadIcon,
  calendar: CalendarIcon,
  meeting: UsersIcon,
  default: RepeatIcon,
};

const RowGlyph = ({ icon: Icon }: { icon: LucideIcon }) => <Icon size={16} />;

type Filter = "all" | RoutineStatus;

export function RoutinesView() {
  const { t, i18n } = useTranslation();
  const [routines, setRoutines] = useState<RoutineView[] | null>(null);
  const [approvals, setApprovals] = useState<RoutineRun[]>([]);
  const [connectors, setConnectors] = useState<ConnectorStatus[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [editor, setEditor] = useState<EditorDraft | null>(null);
  // The routine asked to be deleted; from the editor, with how its open copy takes a pause.
  const [deleting, setDeleting] = useState<{ view: RoutineView; paused?: () => void } | null>(null);
  const [gallery, setGallery] = useState(false);
  const [composer, setComposer] = useState(false);
  const [newMenu, setNewMenu] = useState<{ x: number; y: number } | null>(null);
  // `opened` counts the openings: a run opened while the log is already shown (a notification's
  // Review) starts the log anew on that run, where the shown log would keep its own.
  const [log, setLogState] = useState<{ routineId: string | null; runId: string | null; opened: number } | null>(null);
  const openings = useRef(0);
  const setLog = (next: { routineId: string | null; runId: string | null } | null) =>
    setLogState(next && { ...next, opened: ++openings.current });
  const approvalsRef = useRef<HTMLElement>(null);
  const [scrollToApprovals, setScrollToApprovals] = useState(false);

  // Approvals answered and not yet through the back end: kept out of the list while it reloads.
  const answering = useRef(new Set<string>());
  const reload = useCallback(async () => {
    try {
      const [list, pending, recent] = await Promise.all([
        data(commands.listRoutines()),
        data(commands.routinePendingApprovals()).catch(() => []),
        // The runs of the last day, for the ones still under way (a run's lease is minutes).
        data(commands.routineRunLog(null, 1, 200)).catch(() => []),
      ]);
      setRoutines(withRunsInProgress(list, recent.map((row) => row.run)));
      setApprovals(pending.filter((r) => !answering.current.has(r.id)));
    } catch (e) {
      setError(errorText(e));
      setRoutines((r) => r ?? []);
    }
  }, []);
  const loadConnectors = useCallback(() => {
    commands
      .listConnectors()
      .then((r) => r.status === "ok" && setConnectors(r.data))
      .catch(() => undefined);
  }, []);

  useEffect(() => void reload(), [reload]);
  // A one-shot target from elsewhere in the window (a notification, a tour), taken when the
  // section opens and whenever one is set while it is shown.
  const target = useNavigationStore((s) => s.routineTarget);
  useEffect(() => {
    if (!target) return;
    useNavigationStore.getState().consumeRoutineTarget();
    setEditor(null);
    if (target.kind === "draft") {
      setLog(null);
      setEditor({ frontmatter: blankRoutine(), instructions: "", isNew: true, view: null });
    } else if (target.kind === "run") setLog({ routineId: target.routineId || null, runId: target.runId });
    else if (target.kind === "log") setLog({ routineId: target.routineId || null, runId: null });
    else {
      setLog(null);
      if (target.kind !== "index") setScrollToApprovals(true);
    }
  }, [target]);
  useEffect(() => {
    if (!scrollToApprovals || !approvalsRef.current) return;
    setScrollToApprovals(false);
    approvalsRef.current.scrollIntoView?.({ behavior: "smooth", block: "center" });
  }, [scrollToApprovals, approvals]);
  // The connectors again on every change of view: a connection made in the browser shows up.
  useEffect(loadConnectors, [loadConnectors, editor === null]);
  useEvent("routines://run", () => void reload());
  useEvent("routines://approval-needed", () => void reload());
  useEvent("routines://approval-resolved", () => void reload());

  // Runs an operation; a failure goes to the error line; the list is read again either way.
  const operate = async (work: () => Promise<void>) => {
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    }
    await reload();
  };

  const connect = (toolkit: string) =>
    void (async () => {
      try {
        const url = await data(commands.connectConnector(toolkit, null));
        if (url) await data(commands.openUrlChecked(url));
      } catch (e) {
        toast.error(errorText(e));
      }
    })();

  const openNew = (draft: Omit<EditorDraft, "isNew" | "view">) => setEditor({ ...draft, isNew: true, view: null });
  const openExisting = (v: RoutineView, imported = false) =>
    setEditor({ frontmatter: withDefaults(v.frontmatter), instructions: v.instructions, isNew: false, view: v, imported });
  const openById = (id: string) => {
    const v = routines?.find((r) => r.frontmatter.id === id);
    if (!v) return;
    setLog(null);
    openExisting(v);
  };
  // The answered runs leave the approvals at once: the back end answers only when the resumed
  // run has ended, and until then their buttons would look untaken. They are answered one after
  // another, so that each resumed run starts from the state the one before left; a failure goes
  // to the error line and the reload shows what still waits.
  const resolveApprovals = async (runIds: string[], approved: boolean) => {
    for (const runId of runIds) answering.current.add(runId);
    setApprovals((list) => list.filter((r) => !runIds.includes(r.id)));
    for (const runId of runIds) {
      try {
        await data(commands.resolveRoutineApproval(runId, approved));
      } catch (e) {
        setError(errorText(e));
      } finally {
        answering.current.delete(runId);
      }
    }
    await reload();
  };

  const runNow = (v: RoutineView) =>
    operate(async () => {
      if (!(await data(commands.runRoutineNow(v.frontmatter.id)))) toast(t("routines.alreadyRunning"));
    });
  const stop = (v: RoutineView) =>
    operate(async () => {
      if (v.last_run) await data(commands.cancelRoutineRun(v.last_run.id));
    });
  const setEnabled = (v: RoutineView, enabled: boolean) => {
    // The row changes at once; the reload afterwards shows what was stored.
    setRoutines((list) => list?.map((r) => (r.frontmatter.id === v.frontmatter.id ? { ...r, frontmatter: { ...r.frontmatter, enabled } } : r)) ?? null);
    return operate(async () => void (await data(commands.setRoutineEnabled(v.frontmatter.id, enabled))));
  };
  const duplicate = (v: RoutineView) =>
    operate(async () => {
      const copy = await data(commands.duplicateRoutine(v.frontmatter.id));
      toast.success(t("routines.duplicated", { name: copy.frontmatter.display_name }));
    });
  const exportRoutine = (v: RoutineView) =>
    operate(async () => {
      const text = await data(commands.exportRoutine(v.frontmatter.id));
      const path = await plugins.dialogSave({
        options: { defaultPath: `${v.frontmatter.id}.md`, filters: [{ name: t("routines.fileFilter"), extensions: ["md"] }] },
      });
      if (!path) return;
      await plugins.fsWriteTextFile({ path, data: text });
      toast.success(t("routines.exported", { name: v.frontmatter.display_name }));
    });
  const importRoutine = () =>
    void (async () => {
      let contents: string;
      try {
        const picked = await plugins.dialogOpen({
          options: { multiple: false, directory: false, filters: [{ name: t("routines.fileFilter"), extensions: ["md"] }] },
        });
        const path = Array.isArray(picked) ? picked[0] : picked;
        if (!path) return;
        contents = await plugins.fsReadTextFile({ path });
      } catch (e) {
        setError(errorText(e));
        return;
      }
      const r = await commands.importRoutine(contents).catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
      if (r.status !== "ok") {
        // The back end's own words; the list stays as it was.
        setError(r.error);
        toast.error(r.error);
        return;
      }
      await reload();
      openExisting(r.data, true);
    })();
  const remove = (v: RoutineView) =>
    operate(async () => {
      setDeleting(null);
      await data(commands.deleteRoutine(v.frontmatter.id));
      if (editor?.view?.frontmatter.id === v.frontmatter.id) setEditor(null);
    });

  const openTemplate = (template: RoutineTemplate) => {
    setGallery(false);
    openNew({ frontmatter: templateRecord(template), instructions: template.instructions });
  };
  const openDraft = (draft: RoutineDraft, focus?: "when") => {
    setComposer(false);
    openNew({ frontmatter: withDefaults(draft.frontmatter), instructions: draft.instructions, focus });
  };

  const errorLine = error && (
    <p className="routines-error" data-testid="routines-error" role="alert">
      {error}
    </p>
  );
  const deleteDialog = deleting && (
    <DeleteDialog
      routine={deleting.view}
      onCancel={() => setDeleting(null)}
      onPause={() => {
        const { view: v, paused } = deleting;
        setDeleting(null);
        // The editor's copy is paused too: saved later, it would otherwise switch the routine on
        // again.
        paused?.();
        void setEnabled(v, false);
      }}
      onDelete={() => void remove(deleting.view)}
    />
  );

  if (log && !editor) {
    return (
      <div className="routines-view" data-testid="routines-view" data-view="log">
        <RunLog
          key={log.opened}
          routines={routines ?? []}
          initialRoutineId={log.routineId}
          initialRunId={log.runId}
          onBack={() => {
            setLog(null);
            void reload();
          }}
          onEditRoutine={openById}
        />
      </div>
    );
  }

  if (editor) {
    return (
      <div className="routines-view" data-testid="routines-view" data-view="editor">
        {errorLine}
        <RoutineEditor
          key={`${editor.view?.frontmatter.id ?? "new"}`}
          draft={editor}
          connectors={connectors}
          onClose={() => {
            // The secret buttons write the stored record at once: the list reads it again.
            setEditor(null);
            void reload();
          }}
          onSaved={() => {
            setError(null);
            setEditor(null);
            void reload();
          }}
          onConnect={connect}
          onDelete={(view, paused) => setDeleting({ view, paused })}
          onError={setError}
        />
        {deleteDialog}
      </div>
    );
  }

  const newItems: MenuEntry[] = [
    {
      id: "template",
      label: <MenuText title={t("routines.new.template")} hint={t("routines.new.templateHint", { count: ROUTINE_TEMPLATES.length })} />,
      onSelect: () => setGallery(true),
    },
    { id: "describe", label: <MenuText title={t("routines.new.describe")} hint={t("routines.new.describeHint")} />, onSelect: () => setComposer(true) },
    {
      id: "blank",
      label: <MenuText title={t("routines.new.blank")} hint={t("routines.new.blankHint")} />,
      onSelect: () => openNew({ frontmatter: blankRoutine(), instructions: "" }),
    },
    {
      id: "webhook",
      label: <MenuText title={t("routines.new.webhook")} hint={t("routines.new.webhookHint")} />,
      onSelect: () => openNew({ frontmatter: webhookRoutine(), instructions: "" }),
    },
    { kind: "separator", id: "sep" },
    { id: "import", label: t("routines.new.import"), onSelect: importRoutine },
  ];

  const names = new Set((routines ?? []).map((r) => r.frontmatter.display_name));
  return (
    <div className="routines-view" data-testid="routines-view" data-view="list">
      <header className="routines-header" data-tour="routines-header">
        <div>
          <h1>{t("routines.title")}</h1>
          <p className="routine-hint">{t("routines.description")}</p>
        </div>
        {routines && routines.length > 0 && (
          <button type="button" data-testid="routines-run-log" data-tour="routines-log" onClick={() => setLog({ routineId: null, runId: null })}>
            {t("routineRuns.title")}
          </button>
        )}
        <button
          type="button"
          className="primary"
          data-testid="routines-new"
          data-tour="routines-new"
          onClick={(e: ReactMouseEvent<HTMLButtonElement>) => {
            const box = e.currentTarget.getBoundingClientRect();
            setNewMenu({ x: box.left, y: box.bottom + 4 });
          }}
        >
          {t("routines.new.button")}
        </button>
        <Menu open={newMenu !== null} at={newMenu ?? { x: 0, y: 0 }} items={newItems} onClose={() => setNewMenu(null)} label={t("routines.new.button")} />
      </header>
      {errorLine}
      <Approvals
        ref={approvalsRef}
        runs={approvals}
        now={nowSeconds()}
        nameOf={(id) => routines?.find((r) => r.frontmatter.id === id)?.frontmatter.display_name ?? t("routineRuns.deletedRoutine")}
        onResolve={resolveApprovals}
      />
      {routines === null ? null : routines.length === 0 ? (
        <div className="routines-empty" data-testid="routines-empty">
          <h2>{t("routines.empty.title")}</h2>
          <p>{t("routines.empty.body")}</p>
          <h3>{t("routines.empty.fromTemplate")}</h3>
          <ul className="routine-list">
            {ROUTINE_TEMPLATES.filter((x) => !names.has(x.name))
              .slice(0, 3)
              .map((x) => (
                <li key={x.key}>
                  <button type="button" className="routines-starter" onClick={() => openTemplate(x)}>
                    <strong>{x.name}</strong> <span className="routine-hint">{t(`routines.templates.${x.key}`)}</span>
                  </button>
                </li>
              ))}
          </ul>
          <Composer onDraft={openDraft} onConnect={connect} />
        </div>
      ) : (
        <RoutineList
          routines={routines}
          language={i18n.language}
          actions={{
            runNow,
            stop,
            setEnabled,
            duplicate,
            exportRoutine,
            edit: (v) => openExisting(v),
            history: (v) => setLog({ routineId: v.frontmatter.id, runId: null }),
            remove: (view) => setDeleting({ view }),
            connect,
          }}
        />
      )}
      {gallery && <Gallery names={names} onClose={() => setGallery(false)} onOpen={openTemplate} />}
      <Dialog open={composer} title={t("routines.composer.title")} onClose={() => setComposer(false)}>
        <Composer onDraft={openDraft} onConnect={connect} />
      </Dialog>
      {deleteDialog}
    </div>
  );
}

function MenuText({ title, hint }: { title: string; hint: string }) {
  return (
    <span className="routines-menu-text">
      <span>{title}</span>
      <span className="routine-hint">{hint}</span>
    </span>
  );
}

interface RowActions {
  runNow: (v: RoutineView) => void;
  stop: (v: RoutineView) => void;
  setEnabled: (v: RoutineView, enabled: boolean) => void;
  duplicate: (v: RoutineView) => void;
  exportRoutine: (v: RoutineView) => void;
  edit: (v: RoutineView) => void;
  history: (v: RoutineView) => void;
  remove: (v: RoutineView) => void;
  connect: (toolkit: string) => void;
}

function RoutineList({ routines, language, actions }: { routines: RoutineView[]; language: string; actions: RowActions }) {
  const { t } = useTranslation();
  const [filter, setFilter] = useState<Filter>("all");
  const [sort, setSort] = useState<SortKey>("next");
  const [sortMenu, setSortMenu] = useState<{ x: number; y: number } | null>(null);
  const count = (f: Filter) => routines.filter((r) => f === "all" || routineStatus(r) === f).length;
  const shown = sortRoutines(
    routines.filter((r) => filter === "all" || routineStatus(r) === filter),
    sort,
    language,
  );
  const sortLabel = (k: SortKey) =>
    k === "next" ? t("routines.sort.next") : k === "last" ? t("routines.sort.last") : k === "name" ? t("routines.sort.name") : t("routines.sort.edited");
  const filterLabel = (f: Filter) =>
    f === "all" ? t("routines.filter.all") : f === "active" ? t("routines.filter.active") : f === "paused" ? t("routines.filter.paused") : t("routines.filter.attention");
  const now = nowSeconds();
  return (
    <>
      <div className="routines-toolbar">
        <div className="routines-tabs" role="tablist">
          {(["all", "active", "paused", "needs_attention"] as const).map((f) => (
            <button key={f} type="button" role="tab" aria-selected={filter === f} data-testid={`routines-filter-${f}`} onClick={() => setFilter(f)}>
              {filterLabel(f)} <span className="routine-hint">{count(f)}</span>
            </button>
          ))}
        </div>
        <button
          type="button"
          data-testid="routines-sort"
          onClick={(e) => {
            const box = e.currentTarget.getBoundingClientRect();
            setSortMenu({ x: box.left, y: box.bottom + 4 });
          }}
        >
          {t("routines.sort.label", { value: sortLabel(sort) })}
        </button>
        <Menu
          open={sortMenu !== null}
          at={sortMenu ?? { x: 0, y: 0 }}
          items={SORT_KEYS.map((k) => ({ id: k, label: sortLabel(k), onSelect: () => setSort(k) }))}
          onClose={() => setSortMenu(null)}
        />
      </div>
      {shown.length === 0 ? (
        <p className="routine-hint" data-testid="routines-nothing">
          {t("routines.nothing")}
        </p>
      ) : (
        STATUS_ORDER.map((status) => {
          const group = shown.filter((r) => routineStatus(r) === status);
          if (group.length === 0) return null;
          return (
            <section key={status} className="routines-group" data-testid={`routines-group-${status}`}>
              <h2>
                {status === "active" ? t("routines.filter.active") : status === "paused" ? t("routines.filter.paused") : t("routines.filter.attention")} ·{" "}
                {group.length}
              </h2>
              {group.map((v) => (
                <RoutineRow key={v.frontmatter.id} routine={v} now={now} language={language} actions={actions} />
              ))}
            </section>
          );
        })
      )}
    </>
  );
}

function RoutineRow({ routine: v, now, language, actions }: { routine: RoutineView; now: number; language: string; actions: RowActions }) {
  const { t } = useTranslation();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const fm = v.frontmatter;
  const enabled = fm.enabled !== false;
  const badge = runBadge(v);
  const running = isRunning(v);
  const collapsed = !enabled && !v.blocked_reason;
  const blocked = v.blocked_reason;
  const items: MenuEntry[] = [
    { id: "run", label: `${t("routines.menu.runNow")}  ${shortcutText("Mod+R")}`, disabled: running, onSelect: () => actions.runNow(v) },
    { id: "pause", label: enabled ? t("routines.menu.pause") : t("routines.menu.resume"), onSelect: () => actions.setEnabled(v, !enabled) },
    { id: "edit", label: t("routines.menu.edit"), onSelect: () => actions.edit(v) },
    { id: "history", label: t("routineRuns.viewHistory"), onSelect: () => actions.history(v) },
    { id: "duplicate", label: t("routines.menu.duplicate"), onSelect: () => actions.duplicate(v) },
    { id: "export", label: t("routines.menu.export"), onSelect: () => actions.exportRoutine(v) },
    { kind: "separator", id: "sep" },
    { id: "delete", label: t("routines.menu.delete"), danger: true, onSelect: () => actions.remove(v) },
  ];
  return (
    <article
      className="routine-row"
      data-testid="routine-row"
      data-routine-id={fm.id}
      data-status={routineStatus(v)}
      // The keys the menu shows beside "Run now" run the routine while its row or its open menu
      // (portalled, its keys still pass through the row) holds the keys.
      onKeyDown={(e) => {
        if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "r") return;
        e.preventDefault();
        setMenu(null);
        if (!running) actions.runNow(v);
      }}
    >
      <span className="routine-icon" aria-hidden="true">
        <RowGlyph icon={ICONS[rowIcon(fm)]} />
      </span>
      <div className="routine-row-body">
        <div className="routine-row-title">
          <button type="button" className="routine-name" data-testid="routine-row-name" onClick={() => actions.edit(v)}>
            {fm.display_name}
          </button>
          {badge && (
            <span className={`routine-badge routine-badge-${badge}`} data-testid="routine-row-badge">
              {badge === "running" ? t("routines.badge.running") : badge === "waiting" ? t("routines.badge.waiting") : t("routines.badge.stopped")}
            </span>
          )}
        </div>
        {!collapsed && (
          <p className="routine-row-what" data-testid="routine-row-what">
            {fm.action?.kind === "webhook" ? webhookLine(fm.action.url, t as unknown as Translate) : v.instructions.trim()}
          </p>
        )}
        {blocked && (
          <p className="routine-warning" data-testid="routine-row-blocked">
            {blocked.kind === "disconnected"
              ? t("routines.row.revoked", { names: blocked.toolkits.join(", ") })
              : t("routines.row.failed", { detail: blocked.detail ?? t("routines.row.unknownError") })}
          </p>
        )}
        <p className="routine-row-meta" data-testid="routine-row-meta">
          {metaLine(v, now, t as unknown as Translate, language)}
        </p>
      </div>
      <div className="routine-row-actions">
        {!collapsed && blocked?.kind === "disconnected" && blocked.toolkits[0] && (
          <button type="button" onClick={() => actions.connect(blocked.toolkits[0]!)}>
            {t("routines.row.reconnect")}
          </button>
        )}
        {!collapsed && running && (
          <button type="button" data-testid="routine-row-stop" onClick={() => actions.stop(v)}>
            {t("routines.row.stop")}
          </button>
        )}
        <label className="routine-switch">
          <input
            type="checkbox"
            role="switch"
            data-testid="routine-row-enabled"
            aria-label={t("routines.row.enable", { name: fm.display_name })}
            checked={enabled}
            onChange={(e) => actions.setEnabled(v, e.target.checked)}
          />
        </label>
        {!collapsed && (
          <button
            type="button"
            data-testid="routine-row-menu"
            aria-label={t("routines.row.more")}
            onClick={(e) => {
              const box = e.currentTarget.getBoundingClientRect();
              setMenu({ x: box.right - 200, y: box.bottom + 4 });
            }}
          >
            ⋯
          </button>
        )}
        <Menu open={menu !== null} at={menu ?? { x: 0, y: 0 }} items={items} onClose={() => setMenu(null)} />
      </div>
    </article>
  );
}

function DeleteDialog({ routine, onCancel, onPause, onDelete }: { routine: RoutineView; onCancel: () => void; onPause: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const [pending, setPending] = useState(0);
  useEffect(() => {
    commands
      .routinePendingApprovals()
      .then((r) => r.status === "ok" && setPending(r.data.filter((x) => x.routine_id === routine.frontmatter.id).length))
      .catch(() => undefined);
  }, [routine.frontmatter.id]);
  const enabled = routine.frontmatter.enabled !== false;
  return (
    <Dialog
      open
      title={t("routines.delete.title", { name: routine.frontmatter.display_name })}
      onClose={onCancel}
      actions={
        <>
          {enabled && (
            <button type="button" data-testid="routine-delete-pause" onClick={onPause}>
              {t("routines.delete.pause")}
            </button>
          )}
          <button type="button" data-testid="routine-delete-cancel" onClick={onCancel}>
            {t("routines.editor.cancel")}
          </button>
          <button type="button" className="danger" data-testid="routine-delete-confirm" onClick={onDelete}>
            {t("routines.menu.delete")}
          </button>
        </>
      }
    >
      <div data-testid="routine-delete-dialog">
        <p>{t("routines.delete.runs", { count: routine.run_stats.total })}</p>
        {pending > 0 && <p>{t("routines.delete.approvals", { count: pending })}</p>}
        {routine.required_toolkits.length > 0 && <p>{t("routines.delete.accounts")}</p>}
      </div>
    </Dialog>
  );
}

function Gallery({ names, onClose, onOpen }: { names: Set<string>; onClose: () => void; onOpen: (x: RoutineTemplate) => void }) {
  const { t } = useTranslation();
  const [category, setCategory] = useState<(typeof TEMPLATE_CATEGORIES)[number]>("all");
  const [selected, setSelected] = useState<RoutineTemplate | null>(null);
  const shown = ROUTINE_TEMPLATES.filter((x) => category === "all" || x.category === category);
  const trustLabel = (x: RoutineTemplate) => {
    const trust = templateTrust(x);
    return trust === "sends_out"
      ? t("routines.gallery.sendsOut")
      : trust === "approval"
        ? t("routines.gallery.approval")
        : trust === "autonomous"
          ? t("routines.gallery.autonomous")
          : t("routines.gallery.readOnly");
  };
  return (
    <Dialog
      open
      title={t("routines.gallery.title")}
      onClose={onClose}
      actions={
        <>
          <span className="routine-hint">{selected ? t("routines.gallery.selected", { name: selected.name }) : t("routines.gallery.pick")}</span>
          <button type="button" onClick={onClose}>
            {t("routines.editor.cancel")}
          </button>
          <button type="button" className="primary" data-testid="routines-gallery-open" disabled={!selected} onClick={() => selected && onOpen(selected)}>
            {t("routines.gallery.open")}
          </button>
        </>
      }
    >
      <div className="routines-gallery" data-testid="routines-gallery">
        <p className="routine-hint">{t("routines.gallery.subtitle")}</p>
        <div className="routines-tabs" role="tablist">
          {TEMPLATE_CATEGORIES.map((c) => (
            <button key={c} type="button" role="tab" aria-selected={category === c} data-testid={`routines-gallery-tab-${c}`} onClick={() => setCategory(c)}>
              {t(`routines.gallery.categories.${c}`)}
            </button>
          ))}
        </div>
        {shown.length === 0 ? (
          <p className="routine-hint" data-testid="routines-gallery-empty">
            {t("routines.gallery.empty")}
          </p>
        ) : (
          <div className="routines-cards">
            {shown.map((x) => (
              <button
                key={x.key}
                type="button"
                className={selected?.key === x.key ? "routines-card selected" : "routines-card"}
                data-testid="routines-gallery-card"
                data-template={x.key}
                onClick={() => setSelected(x)}
                onDoubleClick={() => onOpen(x)}
              >
                <strong>{x.name}</strong> <span className="routine-chip">{trustLabel(x)}</span>
                <span className="routine-hint">{t(`routines.templates.${x.key}`)}</span>
                <span className="routine-hint">
                  {x.required.length > 0 ? t("routines.gallery.needs", { list: x.required.join(", ") }) : t("routines.gallery.needsNothing")}
                </span>
                {names.has(x.name) && <span className="routine-hint">{t("routines.gallery.have")}</span>}
              </button>
            ))}
          </div>
        )}
      </div>
    </Dialog>
  );
}

const EXAMPLES = ["routines.composer.example1", "routines.composer.example2", "routines.composer.example3"] as const;

function Composer({ onDraft, onConnect }: { onDraft: (d: RoutineDraft, focus?: "when") => void; onConnect: (toolkit: string) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [draft, setDraft] = useState<RoutineDraft | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const busyRef = useRef(false);
  const examples = [t("routines.composer.example1"), t("routines.composer.example2"), t("routines.composer.example3")];

  const submit = async () => {
    if (!text.trim() || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setFailure(null);
    try {
      setDraft(await data(commands.draftRoutineFromPrompt(text.trim(), systemZone())));
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  if (draft) {
    const missing = draft.missing_toolkits;
    return (
      <div className="routines-draft" data-testid="routines-draft">
        <p>{t("routines.composer.draftIntro")}</p>
        <h3>{draft.frontmatter.display_name}</h3>
        <dl>
          <dt>{t("routines.composer.when")}</dt>
          <dd>{draft.when_summary}</dd>
          <dt>{t("routines.composer.does")}</dt>
          <dd>{draft.does_summary}</dd>
          <dt>{t("routines.editor.access")}</dt>
          <dd>{t("routines.composer.access")}</dd>
          {missing.length > 0 && (
            <>
              <dt>{t("routines.composer.needs")}</dt>
              <dd>{t("routines.composer.notConnected", { list: missing.join(", ") })}</dd>
            </>
          )}
        </dl>
        <div className="routine-inline">
          <button type="button" className="primary" data-testid="routines-draft-review" onClick={() => onDraft(draft)}>
            {t("routines.composer.review")}
          </button>
          <button type="button" onClick={() => onDraft(draft, "when")}>
            {t("routines.composer.changeSchedule")}
          </button>
          {missing[0] && (
            <button type="button" onClick={() => onConnect(missing[0]!)}>
              {t("routines.connect", { name: missing[0] })}
            </button>
          )}
          <button type="button" onClick={() => setDraft(null)}>
            {t("routines.composer.discard")}
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="routines-composer" data-testid="routines-composer">
      <textarea
        className="routine-input"
        rows={3}
        data-testid="routines-composer-text"
        placeholder={t("routines.composer.placeholder")}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void submit();
          }
        }}
      />
      <div className="routine-inline">
        <span className="routine-chip">{t("routines.editor.sandboxed")}</span>
        <button type="button" className="primary" data-testid="routines-composer-submit" disabled={busy} onClick={() => void submit()}>
          {t("routines.composer.submit")}
        </button>
      </div>
      {failure && (
        <p className="routines-error" data-testid="routines-composer-error">
          {failure}
        </p>
      )}
      {!text && (
        <div>
          <p className="routine-hint">{t("routines.composer.examples")}</p>
          {examples.map((example, i) => (
            <button key={EXAMPLES[i]} type="button" className="routines-example" onClick={() => setText(example)}>
              {example}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
