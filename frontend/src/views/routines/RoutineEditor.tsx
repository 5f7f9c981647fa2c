// The full-page editor of one routine. It works on a copy of the record; nothing is stored before
// Save, and Cancel or the back button hand the section back its list.
import { isMac } from "../../lib/shortcuts";
import { useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../lib/commands";
import { toast } from "../../components/ui/Toaster";
import { copyText } from "../../components/copyText";
import type { ConnectorStatus, ConnectorToolInfo, Folder, PayloadPart, RoutineView, TriggerPreview, WebhookTestResult } from "../../gen/types";
import {
  PAYLOAD_PARTS,
  applyMode,
  clamp,
  cronTime,
  dailyCron,
  daysOf,
  hhmm,
  intervalHours,
  meetingTrigger,
  missingToolkits,
  modeOf,
  parseHhmm,
  payloadExample,
  placeholders,
  saveBlocker,
  scheduleText,
  systemZone,
  toAgent,
  toWebhook,
  webhookUrlProblem,
  weekdayCron,
} from "./routineRules";
import type { FullFrontmatter, Translate, WhenMode } from "./routineRules";
import { PayloadViewer } from "./RunLog";

export const PREVIEW_DELAY_MS = 400;
const AUTONOMY_RUNS = 3;

export interface EditorDraft {
  frontmatter: FullFrontmatter;
  instructions: string;
  isNew: boolean;
  // The stored routine behind an existing record (autonomy, the secret).
  view: RoutineView | null;
  focus?: "when";
  // Opened from a file: its sandbox and trust are shown first.
  imported?: boolean;
}

export interface RoutineEditorProps {
  draft: EditorDraft;
  connectors: ConnectorStatus[];
  onClose: () => void;
  onSaved: (saved: RoutineView) => void;
  onConnect: (toolkit: string) => void;
  // `paused` takes "Pause instead" into the editor's copy.
  onDelete: (view: RoutineView, paused: () => void) => void;
  onError: (text: string) => void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function RoutineEditor({ draft, connectors, onClose, onSaved, onConnect, onDelete, onError }: RoutineEditorProps) {
  const { t, i18n } = useTranslation();
  const [fm, setFm] = useState<FullFrontmatter>(draft.frontmatter);
  const [instructions, setInstructions] = useState(draft.instructions);
  const [saving, setSaving] = useState(false);
  const [forcedCron, setForcedCron] = useState(false);
  const whenRef = useRef<HTMLElement>(null);
  const webhook = fm.action.kind === "webhook";
  const blocker = saveBlocker(fm, instructions, connectors);
  const missing = webhook ? [] : missingToolkits(fm.tools, connectors);
  const left = webhook ? [] : placeholders(instructions);

  useEffect(() => {
    if (draft.focus === "when") whenRef.current?.scrollIntoView?.({ block: "center" });
  }, [draft.focus]);

  const save = async () => {
    if (saving || blocker) return;
    setSaving(true);
    try {
      const r = await commands.saveRoutine(fm, instructions);
      if (r.status === "ok") onSaved(r.data);
      else {
        onError(r.error);
        toast.error(r.error);
      }
    } catch (e) {
      onError(errorText(e));
      toast.error(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const accessText = `${t(fm.sandbox === "unrestricted" ? "routines.editor.unrestricted" : "routines.editor.sandboxed")} · ${t(
    fm.trust === "approval" ? "routines.editor.trustApproval" : fm.trust === "autonomous" ? "routines.editor.trustAutonomous" : "routines.editor.trustReadOnly",
  )}`;

  return (
    <div className="routine-editor" data-testid="routine-editor" data-new={draft.isNew}>
      <header className="routine-editor-header">
        <button type="button" className="routine-back" data-testid="routine-back" onClick={onClose}>
          ← {t("routines.title")}
        </button>
        <h1>
          {fm.display_name.trim() || t("routines.editor.untitled")}
          {draft.isNew && <span className="routine-chip">{t("routines.editor.draftChip")}</span>}
        </h1>
        <button type="button" onClick={onClose} data-testid="routine-cancel">
          {t("routines.editor.cancel")}
        </button>
        <button type="button" className="primary" data-testid="routine-save" disabled={saving || blocker !== null} data-blocker={blocker ?? ""} onClick={save}>
          {draft.isNew ? t("routines.editor.create") : t("routines.editor.saveChanges")}
        </button>
      </header>

      {draft.imported && (
        <p className={fm.sandbox === "unrestricted" ? "routine-imported danger" : "routine-imported"} data-testid="routine-imported" role="note">
          {t("routines.editor.importedNotice", { access: accessText })}
        </p>
      )}

      <Block title={t("routines.editor.whatItDoes")}>
        <div className="routine-choice" role="radiogroup">
          <label>
            <input type="radio" name="routine-kind" checked={!webhook} data-testid="routine-kind-agent" onChange={() => setFm(toAgent(fm))} />
            {t("routines.editor.runAgent")}
          </label>
          <label>
            <input type="radio" name="routine-kind" checked={webhook} data-testid="routine-kind-webhook" onChange={() => setFm(toWebhook(fm))} />
            {t("routines.editor.sendWebhook")}
          </label>
        </div>
        <p className="routine-hint">{webhook ? t("routines.editor.webhookHint") : t("routines.editor.agentHint")}</p>
      </Block>

      {missing.length > 0 && (
        <div className="routine-missing" data-testid="routine-missing">
          <p>{t("routines.editor.missing", { names: missing.join(", ") })}</p>
          {missing.map((k) => (
            <button key={k} type="button" onClick={() => onConnect(k)}>
              {t("routines.connect", { name: k })}
            </button>
          ))}
        </div>
      )}

      <Block title={t("routines.editor.name")}>
        <input
          className="routine-input"
          data-testid="routine-name"
          value={fm.display_name}
          placeholder={t("routines.editor.namePlaceholder")}
          onChange={(e) => setFm({ ...fm, display_name: e.target.value })}
        />
      </Block>

      <section ref={whenRef} className="routine-block" data-testid="routine-when" data-tour="routine-when">
        <h2>{t("routines.editor.when")}</h2>
        <WhenBlock fm={fm} setFm={setFm} forcedCron={forcedCron} setForcedCron={setForcedCron} webhook={webhook} language={i18n.language} />
      </section>

      {webhook ? (
        <>
          <WebhookDestination fm={fm} setFm={setFm} isNew={draft.isNew} stored={draft.view} />
          <PayloadBlock fm={fm} setFm={setFm} />
        </>
      ) : (
        <>
          <Block title={t("routines.editor.instructions")} hint={t("routines.editor.instructionsHint")}>
            <textarea
              className="routine-input"
              rows={5}
              data-testid="routine-instructions"
              value={instructions}
              placeholder={t("routines.editor.instructionsPlaceholder")}
              onChange={(e) => setInstructions(e.target.value)}
            />
            {left.length > 0 && (
              <p className="routine-warning" data-testid="routine-placeholders">
                {t("routines.editor.replace", { list: left.join(", ") })}
              </p>
            )}
          </Block>
          <ToolsBlock fm={fm} setFm={setFm} connectors={connectors} onConnect={onConnect} />
          <AccessBlock fm={fm} setFm={setFm} view={draft.view} />
          <DeliveryBlock fm={fm} setFm={setFm} />
        </>
      )}

      <AdvancedBlock fm={fm} setFm={setFm} webhook={webhook} />

      <footer className="routine-editor-footer" data-tour="routine-test">
        {!webhook && <TestRun id={draft.isNew ? null : fm.id} />}
        {!draft.isNew && draft.view && (
          <button type="button" className="danger" data-testid="routine-delete" onClick={() => onDelete(draft.view!, () => setFm((f) => ({ ...f, enabled: false })))}>
            {t("routines.menu.delete")}
          </button>
        )}
      </footer>
    </div>
  );
}

function Block({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="routine-block">
      <h2>{title}</h2>
      {hint && <p className="routine-hint">{hint}</p>}
      {children}
    </section>
  );
}

type SetFm = (fm: FullFrontmatter) => void;

// ---- When ---------------------------------------------------------------------------------------

const MODE_GROUPS: { group: "clock" | "event" | null; modes: (WhenMode | "soon-mail" | "soon-file" | "soon-note")[] }[] = [
  { group: "clock", modes: ["daily", "weekdays", "interval", "cron"] },
  { group: "event", modes: ["event_upcoming", "meeting_started", "meeting_ended", "soon-mail", "soon-file", "soon-note"] },
  { group: null, modes: ["manual"] },
];

function modeLabel(t: (k: string) => string, mode: string): string {
  switch (mode) {
    case "daily":
      return t("routines.when.daily");
    case "weekdays":
      return t("routines.when.weekdays");
    case "interval":
      return t("routines.when.interval");
    case "cron":
      return t("routines.when.cron");
    case "event_upcoming":
      return t("routines.when.upcoming");
    case "meeting_started":
      return t("routines.when.started");
    case "meeting_ended":
      return t("routines.when.ended");
    case "soon-mail":
      return `${t("routines.when.soonMail")} · ${t("routines.when.soon")}`;
    case "soon-file":
      return `${t("routines.when.soonFile")} · ${t("routines.when.soon")}`;
    case "soon-note":
      return `${t("routines.when.soonNote")} · ${t("routines.when.soon")}`;
    default:
      return t("routines.when.manual");
  }
}

function WhenBlock({
  fm,
  setFm,
  forcedCron,
  setForcedCron,
  webhook,
  language,
}: {
  fm: FullFrontmatter;
  setFm: SetFm;
  forcedCron: boolean;
  setForcedCron: (v: boolean) => void;
  webhook: boolean;
  language: string;
}) {
  const { t } = useTranslation();
  const recordMode = modeOf(fm);
  const mode: WhenMode = forcedCron && fm.trigger.kind === "schedule" ? "cron" : recordMode;
  const { hour, minute } = cronTime(fm.schedule);
  const days = daysOf(fm.schedule);
  const kind = fm.trigger.kind;

  const choose = (next: WhenMode) => {
    setForcedCron(next === "cron");
    setFm(applyMode(fm, next));
  };
  const setTime = (h: number, m: number) => {
    setFm({ ...fm, schedule: mode === "daily" ? dailyCron(h, m) : weekdayCron(h, m, days) });
  };
  const toggleDay = (d: number) => {
    const next = new Set(days);
    if (next.has(d)) next.delete(d);
    else next.add(d);
    setFm({ ...fm, schedule: weekdayCron(hour, minute, next) });
  };
  const setFilter = (key: "external_guests_only" | "skip_declined", value: boolean) =>
    setFm({ ...fm, trigger: { ...fm.trigger, filters: { ...fm.trigger.filters, [key]: value } } });
  const quiet = fm.trigger.quiet_hours;
  const setQuiet = (q: { start: string; end: string } | null) => setFm({ ...fm, trigger: { ...fm.trigger, quiet_hours: q } });

  const summary =
    mode === "interval"
      ? `→ ${t("routines.when.roughly", { n: intervalHours(fm.schedule) })}`
      : kind === "schedule"
        ? `→ ${scheduleText(fm.schedule, t as unknown as Translate, language).text}, ${fm.timezone}`
        : null;

  return (
    <>
      <select className="routine-input" data-testid="routine-trigger" aria-label={t("routines.when.choose")} value={mode} onChange={(e) => choose(e.target.value as WhenMode)}>
        {MODE_GROUPS.map(({ group, modes }) => {
          const options = modes.map((m) => (
            <option key={m} value={m} disabled={m.startsWith("soon-")}>
              {modeLabel(t, m)}
            </option>
          ));
          return group ? (
            <optgroup key={group} label={group === "clock" ? t("routines.when.onClock") : t("routines.when.onEvent")}>
              {options}
            </optgroup>
          ) : (
            options
          );
        })}
      </select>

      {(mode === "daily" || mode === "weekdays") && <TimePicker hour={hour} minute={minute} onChange={setTime} testid="routine-time" />}
      {mode === "weekdays" && (
        <div className="routine-days" role="group">
          {[0, 1, 2, 3, 4, 5, 6].map((d) => (
            <button key={d} type="button" aria-pressed={days.has(d)} data-testid={`routine-day-${d}`} onClick={() => toggleDay(d)}>
              {t(`routines.when.dayLetters.${d}`)}
            </button>
          ))}
        </div>
      )}
      {mode === "interval" && (
        <label className="routine-inline">
          <NumberField
            min={1}
            max={24}
            testid="routine-interval"
            value={intervalHours(fm.schedule)}
            onValue={(n) => setFm({ ...fm, schedule: `every ${n}h` })}
          />
          {t("routines.when.hours")}
        </label>
      )}
      {mode === "event_upcoming" && (
        <label className="routine-inline">
          <NumberField
            min={1}
            max={1440}
            testid="routine-lead"
            value={fm.trigger.lead_minutes ?? 30}
            onValue={(n) => setFm({ ...fm, trigger: { ...fm.trigger, lead_minutes: n } })}
          />
          {t("routines.when.minutesBefore")}
        </label>
      )}
      {mode === "cron" && (
        <input
          className="routine-input"
          data-testid="routine-cron"
          placeholder="0 8 * * 1-5"
          value={fm.schedule ?? ""}
          onChange={(e) => setFm({ ...fm, schedule: e.target.value })}
        />
      )}
      {mode === "manual" && (
        <label className="routine-inline">
          {t("routines.when.shortcut")}
          <input
            className="routine-input"
            data-testid="routine-shortcut"
            placeholder={isMac() ? "alt+cmd+1" : "ctrl+alt+1"}
            value={fm.shortcut ?? ""}
            onChange={(e) => setFm({ ...fm, shortcut: e.target.value.trim() ? e.target.value.trim() : null })}
          />
        </label>
      )}
      {(kind === "event_upcoming" || kind === "meeting_started" || kind === "meeting_ended") && (
        <>
          <label className="routine-check">
            <input type="checkbox" checked={fm.trigger.filters.external_guests_only} onChange={(e) => setFilter("external_guests_only", e.target.checked)} />
            {t("routines.when.externalOnly")}
          </label>
          {kind === "event_upcoming" && (
            <label className="routine-check">
              <input type="checkbox" checked={fm.trigger.filters.skip_declined} onChange={(e) => setFilter("skip_declined", e.target.checked)} />
              {t("routines.when.skipDeclined")}
            </label>
          )}
        </>
      )}
      {kind !== "manual" && !webhook && (
        <div className="routine-inline">
          <label className="routine-check">
            <input type="checkbox" data-testid="routine-quiet" checked={quiet !== null} onChange={(e) => setQuiet(e.target.checked ? { start: "20:00", end: "07:00" } : null)} />
            {t("routines.when.quietHours")}
          </label>
          {quiet && (
            <>
              <TimePicker {...parseHhmm(quiet.start)} onChange={(h, m) => setQuiet({ ...quiet, start: hhmm(h, m) })} testid="routine-quiet-start" />
              {t("routines.when.and")}
              <TimePicker {...parseHhmm(quiet.end)} onChange={(h, m) => setQuiet({ ...quiet, end: hhmm(h, m) })} testid="routine-quiet-end" />
            </>
          )}
        </div>
      )}
      {summary && (
        <p className="routine-summary" data-testid="routine-when-summary">
          {summary}
        </p>
      )}
      <TriggerPreviewLine fm={fm} />
    </>
  );
}

// A whole-number field whose text is the person's while they type: emptying it to type another
// number keeps it empty (the record keeps its value) instead of springing back to a number the
// next digits would be appended to. A readable number is stored clamped at once; leaving the
// field shows what was stored.
function NumberField({ value, min, max, onValue, testid }: { value: number; min: number; max: number; onValue: (n: number) => void; testid: string }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="number"
      min={min}
      max={max}
      data-testid={testid}
      value={text ?? String(value)}
      onChange={(e) => {
        const typed = e.target.value;
        setText(typed);
        const n = Number(typed);
        if (typed.trim() !== "" && Number.isFinite(n)) onValue(clamp(n, min, max));
      }}
      onBlur={() => setText(null)}
    />
  );
}

function TimePicker({ hour, minute, onChange, testid }: { hour: number; minute: number; onChange: (h: number, m: number) => void; testid: string }) {
  const h12 = hour % 12;
  const pm = hour >= 12;
  return (
    <span className="routine-time" data-testid={testid}>
      <select data-testid={`${testid}-hour`} value={h12} onChange={(e) => onChange(Number(e.target.value) + (pm ? 12 : 0), minute)}>
        {[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11].map((h) => (
          <option key={h} value={h}>
            {h === 0 ? 12 : h}
          </option>
        ))}
      </select>
      :
      <select data-testid={`${testid}-minute`} value={minute} onChange={(e) => onChange(hour, Number(e.target.value))}>
        {Array.from({ length: 60 }, (_, m) => (
          <option key={m} value={m}>
            {String(m).padStart(2, "0")}
          </option>
        ))}
      </select>
      <select data-testid={`${testid}-ampm`} value={pm ? "PM" : "AM"} onChange={(e) => onChange(h12 + (e.target.value === "PM" ? 12 : 0), minute)}>
        <option value="AM">AM</option>
        <option value="PM">PM</option>
      </select>
    </span>
  );
}

function TriggerPreviewLine({ fm }: { fm: FullFrontmatter }) {
  const { t } = useTranslation();
  const [preview, setPreview] = useState<TriggerPreview | null>(null);
  const key = JSON.stringify(fm);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      commands
        .previewRoutineTrigger(JSON.parse(key))
        .then((r) => live && setPreview(r.status === "ok" ? r.data : null))
        .catch(() => live && setPreview(null));
    }, PREVIEW_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key]);
  if (!preview) return null;
  return (
    <p className="routine-hint" data-testid="routine-preview">
      {preview.unavailable ? t("routines.when.cantPreview", { why: preview.unavailable }) : t("routines.when.preview", { count: preview.would_have_run })}
    </p>
  );
}

// ---- Webhook --------------------------------------------------------------------------------------

function urlMessage(t: (k: string) => string, url: string): string | null {
  switch (webhookUrlProblem(url)) {
    case "blank":
      return t("routines.webhook.urlBlank");
    case "not_url":
      return t("routines.webhook.urlNotUrl");
    case "plain_http":
      return t("routines.webhook.urlPlainHttp");
    case "bad_scheme":
      return t("routines.webhook.urlScheme");
    default:
      return null;
  }
}

function WebhookDestination({ fm, setFm, isNew, stored }: { fm: FullFrontmatter; setFm: SetFm; isNew: boolean; stored: RoutineView | null }) {
  const { t } = useTranslation();
  const action = fm.action.kind === "webhook" ? fm.action : { kind: "webhook" as const, url: "", secret_ref: null, include: [] };
  const [has, setHas] = useState<boolean | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [entry, setEntry] = useState("");
  const [generated, setGenerated] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<WebhookTestResult | null>(null);
  const message = urlMessage(t, action.url);
  const id = fm.id;

  const setAction = (patch: Partial<typeof action>) => setFm({ ...fm, action: { ...action, ...patch, kind: "webhook" } });
  // The secret is stored, or removed, the moment its button is pressed, and the delivery worker
  // finds it through the reference in the routine's file: that reference is written at once too
  // (into the stored record, the editor's other changes still waiting for Save). Left to Save,
  // a Cancel would leave deliveries unsigned after a secret was set, or held for a secret that
  // is gone after it was removed.
  const storedRef = useRef(stored);
  const writeRef = async (ref: string | null) => {
    const view = storedRef.current;
    if (!view || view.frontmatter.action?.kind !== "webhook") return;
    const frontmatter = { ...view.frontmatter, action: { ...view.frontmatter.action, secret_ref: ref } };
    const r = await commands.saveRoutine(frontmatter, view.instructions);
    if (r.status !== "ok") throw new Error(r.error);
    storedRef.current = r.data;
  };

  const refresh = async () => {
    if (isNew) return;
    try {
      const r = await commands.webhookHasSecret(id);
      if (r.status !== "ok") throw new Error(r.error);
      setHas(r.data);
      const h = r.data ? await commands.webhookSecretHint(id) : null;
      setHint(h && h.status === "ok" ? h.data : null);
    } catch (e) {
      toast.error(errorText(e));
    }
  };
  useEffect(() => {
    void refresh();
    // Asked once per routine.
  }, [id, isNew]);

  const run = async (work: () => Promise<void>) => {
    try {
      await work();
    } catch (e) {
      toast.error(errorText(e));
    }
  };
  const store = () =>
    run(async () => {
      const r = await commands.setWebhookSecret(id, entry);
      if (r.status !== "ok") throw new Error(r.error);
      setEntry("");
      setAction({ secret_ref: id });
      await writeRef(id);
      await refresh();
    });
  const generate = () =>
    run(async () => {
      const r = await commands.generateWebhookSecret(id);
      if (r.status !== "ok") throw new Error(r.error);
      setGenerated(r.data);
      setAction({ secret_ref: id });
      await writeRef(id);
      await refresh();
    });
  const remove = () =>
    run(async () => {
      const r = await commands.deleteWebhookSecret(id);
      if (r.status !== "ok") throw new Error(r.error);
      setAction({ secret_ref: null });
      setHas(false);
      setHint(null);
      await writeRef(null);
    });
  const copy = () => copyText(generated ?? "").then((done) => void (done && toast.success(t("routines.webhook.copied"))));
  const sendTest = () =>
    run(async () => {
      setSending(true);
      try {
        const r = await commands.sendTestWebhook(isNew ? null : id, fm.display_name, action.url, action.include ?? [], fm.trigger.kind);
        if (r.status !== "ok") throw new Error(r.error);
        setResult(r.data);
      } finally {
        setSending(false);
      }
    });

  return (
    <section className="routine-block" data-testid="routine-destination">
      <h2>{t("routines.webhook.where")}</h2>
      <p className="routine-hint">{t("routines.webhook.whereHint")}</p>
      <input
        className="routine-input"
        data-testid="routine-url"
        placeholder="https://hooks.example.com/catch/123"
        value={action.url}
        onChange={(e) => setAction({ url: e.target.value })}
      />
      {message && (
        <p className="routine-hint" data-testid="routine-url-message">
          {message}
        </p>
      )}

      <h3>{t("routines.webhook.secret")}</h3>
      {isNew ? (
        <>
          <div className="routine-inline">
            <input type="password" disabled placeholder={t("routines.webhook.pasteSecret")} />
            <button type="button" disabled>
              {t("routines.webhook.store")}
            </button>
            <button type="button" disabled>
              {t("routines.webhook.generate")}
            </button>
          </div>
          <p className="routine-hint">{t("routines.webhook.secretLater")}</p>
        </>
      ) : has ? (
        <div className="routine-inline" data-testid="routine-secret-set">
          <span className="routine-chip">{t("routines.webhook.set")}</span>
          <span>{hint ? t("routines.webhook.setHint", { hint }) : t("routines.webhook.setNoHint")}</span>
          <button type="button" onClick={() => setHas(false)}>
            {t("routines.webhook.replace")}
          </button>
          <button type="button" onClick={remove}>
            {t("routines.webhook.remove")}
          </button>
        </div>
      ) : (
        <>
          {has === false && action.secret_ref && <p className="routine-warning">{t("routines.webhook.secretMissing")}</p>}
          <div className="routine-inline">
            <input type="password" data-testid="routine-secret" autoComplete="off" placeholder={t("routines.webhook.pasteSecret")} value={entry} onChange={(e) => setEntry(e.target.value)} />
            <button type="button" data-testid="routine-secret-store" disabled={!entry.trim()} onClick={store}>
              {t("routines.webhook.store")}
            </button>
            <button type="button" data-testid="routine-secret-generate" onClick={generate}>
              {t("routines.webhook.generate")}
            </button>
          </div>
          <p className="routine-hint">{t("routines.webhook.optional")}</p>
        </>
      )}
      {generated && (
        <div className="routine-generated" data-testid="routine-secret-generated">
          <code>{generated}</code>
          <p>{t("routines.webhook.copyNow")}</p>
          <button type="button" onClick={() => void copy()}>
            {t("routines.webhook.copy")}
          </button>
          <button type="button" onClick={() => setGenerated(null)}>
            {t("routines.webhook.saved")}
          </button>
        </div>
      )}

      <div className="routine-inline">
        <button type="button" data-testid="routine-send-test" disabled={sending || message !== null} onClick={sendTest}>
          {t("routines.webhook.sendTest")}
        </button>
        <span className="routine-hint">{t("routines.webhook.sendTestHint")}</span>
      </div>
      {result && (
        <div className="routine-test-result" data-testid="routine-test-result">
          <p>
            {result.status != null ? t("routines.webhook.status", { code: result.status }) : t("routines.webhook.noResponse")} ·{" "}
            {result.signed ? t("routines.webhook.signed") : t("routines.webhook.unsigned")} ·{" "}
            {result.ok ? t("routines.webhook.accepted") : t("routines.webhook.notAccepted")}
          </p>
          {result.error && <p className="routine-warning">{result.error}</p>}
          {result.response_snippet && (
            <>
              <h4>{t("routines.webhook.answered")}</h4>
              <pre>{result.response_snippet}</pre>
            </>
          )}
          <PayloadViewer text={result.body} label={t("routines.webhook.bodySent")} />
        </div>
      )}
    </section>
  );
}

function partLabel(t: (k: string) => string, part: PayloadPart): string {
  switch (part) {
    case "summary":
      return t("routines.payload.summary");
    case "action_items":
      return t("routines.payload.actionItems");
    case "attendees":
      return t("routines.payload.attendees");
    case "transcript":
      return t("routines.payload.transcript");
    case "notes":
      return t("routines.payload.notes");
    default:
      return t("routines.payload.links");
  }
}

function PayloadBlock({ fm, setFm }: { fm: FullFrontmatter; setFm: SetFm }) {
  const { t } = useTranslation();
  if (fm.action.kind !== "webhook") return null;
  const action = fm.action;
  const include = action.include ?? [];
  // Stored in the fixed order of the six parts, whatever order they were ticked in.
  const toggle = (part: PayloadPart, on: boolean) =>
    setFm({ ...fm, action: { ...action, include: PAYLOAD_PARTS.filter((p) => (p === part ? on : include.includes(p))) } });
  return (
    <section className="routine-block" data-testid="routine-payload">
      <h2>{t("routines.payload.what")}</h2>
      <p className="routine-hint">{include.length === 0 ? t("routines.payload.envelope") : t("routines.payload.parts", { count: include.length })}</p>
      {PAYLOAD_PARTS.map((part) => (
        <label key={part} className="routine-check">
          <input type="checkbox" data-testid={`routine-part-${part}`} checked={include.includes(part)} onChange={(e) => toggle(part, e.target.checked)} />
          {partLabel(t, part)}
          {part === "transcript" && <span className="routine-hint"> {t("routines.payload.transcriptHint")}</span>}
          {part === "links" && <span className="routine-hint"> {t("routines.payload.linksHint")}</span>}
        </label>
      ))}
      {!meetingTrigger(fm.trigger.kind) && <p className="routine-hint">{t("routines.payload.noMeeting")}</p>}
      <h3>{t("routines.payload.receiverGets")}</h3>
      <pre className="routine-payload-example" data-testid="routine-payload-example">
        {payloadExample(fm)}
      </pre>
    </section>
  );
}

// ---- Tools, access, delivery ---------------------------------------------------------------------

const BUILT_IN: { key: string; writes: boolean; always: boolean }[] = [
  { key: "meetings", writes: false, always: true },
  { key: "notesRead", writes: false, always: true },
  { key: "calendar", writes: false, always: true },
  { key: "commitments", writes: false, always: true },
  { key: "people", writes: false, always: true },
  { key: "deliver", writes: true, always: false },
  { key: "notesWrite", writes: true, always: false },
];

function builtInText(t: (k: string) => string, key: string): [string, string] {
  switch (key) {
    case "meetings":
      return [t("routines.tools.meetings"), t("routines.tools.always")];
    case "notesRead":
      return [t("routines.tools.notesRead"), t("routines.tools.always")];
    case "calendar":
      return [t("routines.tools.calendar"), t("routines.tools.always")];
    case "commitments":
      return [t("routines.tools.commitments"), t("routines.tools.always")];
    case "people":
      return [t("routines.tools.people"), t("routines.tools.always")];
    case "deliver":
      return [t("routines.tools.deliver"), t("routines.tools.deliverHint")];
    default:
      return [t("routines.tools.notesWrite"), t("routines.tools.gated")];
  }
}

function ToolsBlock({ fm, setFm, connectors, onConnect }: { fm: FullFrontmatter; setFm: SetFm; connectors: ConnectorStatus[]; onConnect: (k: string) => void }) {
  const { t } = useTranslation();
  const configured = connectors.filter((c) => c.configured);
  const setTools = (tools: string[]) => setFm({ ...fm, tools, autonomous_grants: fm.autonomous_grants.filter((g) => tools.includes(g)) });
  return (
    <section className="routine-block" data-testid="routine-tools" data-tour="routine-tools">
      <h2>
        {t("routines.tools.title")}{" "}
        <span className="routine-hint">{fm.tools.length > 0 ? t("routines.tools.selected", { count: fm.tools.length }) : t("routines.tools.mineOnly")}</span>
      </h2>
      <h3>{t("routines.tools.builtIn")}</h3>
      <ul className="routine-list">
        {BUILT_IN.map((row) => {
          const [name, note] = builtInText(t, row.key);
          const gated = row.key === "notesWrite" && fm.trust === "read_only";
          return (
            <li key={row.key}>
              <span>{name}</span> <span className="routine-chip">{row.writes ? t("routines.tools.writes") : t("routines.tools.read")}</span>{" "}
              <span className="routine-hint">{gated ? t("routines.tools.needsApproval") : note}</span>
            </li>
          );
        })}
      </ul>
      {configured.length === 0 ? (
        <p className="routine-hint">{t("routines.tools.noConnectors")}</p>
      ) : (
        configured.map((c) => <ConnectorTools key={c.toolkit} connector={c} tools={fm.tools} setTools={setTools} onConnect={onConnect} />)
      )}
      {fm.trust === "read_only" && fm.tools.length > 0 && <p className="routine-hint">{t("routines.tools.readOnlyNote")}</p>}
    </section>
  );
}

function ConnectorTools({
  connector,
  tools,
  setTools,
  onConnect,
}: {
  connector: ConnectorStatus;
  tools: string[];
  setTools: (tools: string[]) => void;
  onConnect: (k: string) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<ConnectorToolInfo[] | null>(null);
  const active = connector.status.toUpperCase() === "ACTIVE";
  const prefix = `${connector.toolkit.toUpperCase()}_`;
  const on = tools.filter((s) => s.toUpperCase().startsWith(prefix)).length;

  const expand = async () => {
    setOpen(!open);
    if (list) return;
    try {
      const r = await commands.connectorTools(connector.toolkit, false);
      setList(r.status === "ok" ? r.data : []);
    } catch {
      setList([]);
    }
  };
  if (!active) {
    return (
      <div className="routine-connector">
        <span>{connector.display_name}</span> <span className="routine-hint">{t("routines.tools.notConnected")}</span>
        <button type="button" onClick={() => onConnect(connector.toolkit)}>
          {t("routines.connect", { name: connector.display_name })}
        </button>
      </div>
    );
  }
  const group = (access: "read" | "write") => (list ?? []).filter((x) => x.access === access);
  const setGroup = (items: ConnectorToolInfo[], on: boolean) => {
    const slugs = items.map((x) => x.slug);
    setTools(on ? [...new Set([...tools, ...slugs])] : tools.filter((s) => !slugs.includes(s)));
  };
  return (
    <div className="routine-connector">
      <button type="button" aria-expanded={open} onClick={expand}>
        {connector.display_name} {on > 0 && <span className="routine-chip">{t("routines.tools.on", { count: on })}</span>}
      </button>
      {open &&
        (list === null ? (
          <p className="routine-hint">{t("routines.tools.loading")}</p>
        ) : list.length === 0 ? (
          <p className="routine-hint">{t("routines.tools.none")}</p>
        ) : (
          (["read", "write"] as const).map((access) =>
            group(access).length === 0 ? null : (
              <div key={access}>
                <h4>
                  {access === "read" ? t("routines.tools.reads") : t("routines.tools.writesGroup")}{" "}
                  <button type="button" onClick={() => setGroup(group(access), true)}>
                    {t("routines.tools.selectAll")}
                  </button>
                  <button type="button" onClick={() => setGroup(group(access), false)}>
                    {t("routines.tools.clearAll")}
                  </button>
                </h4>
                {group(access).map((tool) => (
                  <label key={tool.slug} className="routine-check">
                    <input
                      type="checkbox"
                      checked={tools.includes(tool.slug)}
                      onChange={(e) => setTools(e.target.checked ? [...tools, tool.slug] : tools.filter((s) => s !== tool.slug))}
                    />
                    {tool.name} {tool.access === "write" && <span className="routine-chip">{t("routines.tools.writes")}</span>}
                    <span className="routine-hint"> {tool.description}</span>
                  </label>
                ))}
              </div>
            ),
          )
        ))}
    </div>
  );
}

function AccessBlock({ fm, setFm, view }: { fm: FullFrontmatter; setFm: SetFm; view: RoutineView | null }) {
  const { t } = useTranslation();
  const unlocked = view?.autonomy_unlocked === true;
  const done = view?.earned_autonomy_runs ?? 0;
  return (
    <section className="routine-block" data-testid="routine-access" data-tour="routine-access">
      <h2>{t("routines.editor.access")}</h2>
      <div className="routine-choice" role="radiogroup">
        {(["sandboxed", "unrestricted"] as const).map((mode) => (
          <label key={mode}>
            <input type="radio" name="routine-sandbox" data-testid={`routine-sandbox-${mode}`} checked={fm.sandbox === mode} onChange={() => setFm({ ...fm, sandbox: mode })} />
            {mode === "sandboxed" ? t("routines.editor.sandboxed") : t("routines.editor.unrestricted")}
          </label>
        ))}
      </div>
      <p className="routine-hint">{fm.sandbox === "sandboxed" ? t("routines.editor.sandboxedHint") : t("routines.editor.unrestrictedHint")}</p>
      <h3>{t("routines.editor.actions")}</h3>
      <div className="routine-choice" role="radiogroup">
        <label>
          <input type="radio" name="routine-trust" data-testid="routine-trust-read_only" checked={fm.trust === "read_only"} onChange={() => setFm({ ...fm, trust: "read_only", autonomous_grants: [] })} />
          {t("routines.editor.trustReadOnly")}
        </label>
        <label>
          <input type="radio" name="routine-trust" data-testid="routine-trust-approval" checked={fm.trust === "approval"} onChange={() => setFm({ ...fm, trust: "approval", autonomous_grants: [] })} />
          {t("routines.editor.trustApproval")}
        </label>
        <label title={unlocked ? undefined : t("routines.editor.autonomyLocked")}>
          <input
            type="radio"
            name="routine-trust"
            data-testid="routine-trust-autonomous"
            disabled={!unlocked}
            checked={fm.trust === "autonomous"}
            onChange={() => setFm({ ...fm, trust: "autonomous", autonomous_grants: fm.autonomous_grants.length > 0 ? fm.autonomous_grants : [...fm.tools] })}
          />
          {t("routines.editor.trustAutonomous")}
        </label>
      </div>
      <p className="routine-hint">
        {fm.trust === "approval" ? t("routines.editor.approvalHint") : fm.trust === "autonomous" ? t("routines.editor.autonomousHint") : t("routines.editor.readOnlyHint")}
      </p>
      {fm.trust === "approval" && !unlocked && <p className="routine-hint">{t("routines.editor.autonomyProgress", { done, total: AUTONOMY_RUNS })}</p>}
    </section>
  );
}

function DeliveryBlock({ fm, setFm }: { fm: FullFrontmatter; setFm: SetFm }) {
  const { t } = useTranslation();
  const [folders, setFolders] = useState<Folder[]>([]);
  useEffect(() => {
    commands
      .listFolders()
      .then((r) => r.status === "ok" && setFolders(r.data))
      .catch(() => undefined);
  }, []);
  const d = fm.delivery;
  const set = (patch: Partial<typeof d>) => setFm({ ...fm, delivery: { ...d, ...patch } });
  const meeting = fm.trigger.kind === "event_upcoming" || meetingTrigger(fm.trigger.kind);
  const inMeeting = meeting && d.into_meeting;
  const folder = folders.find((f) => f.id === d.save_note_folder);
  const section = fm.trigger.kind === "meeting_ended" ? t("routines.delivery.followUp") : t("routines.delivery.prep");
  return (
    <section className="routine-block" data-testid="routine-delivery">
      <h2>{t("routines.delivery.title")}</h2>
      <label className="routine-check">
        <input type="checkbox" checked={d.notify} onChange={(e) => set({ notify: e.target.checked })} />
        {t("routines.delivery.notify")} <span className="routine-hint">{t("routines.delivery.notifyHint")}</span>
      </label>
      {meeting && (
        <div>
          <label className="routine-check">
            <input type="checkbox" checked={d.into_meeting} onChange={(e) => set({ into_meeting: e.target.checked })} />
            {t("routines.delivery.intoMeeting")}
          </label>
          {d.into_meeting ? (
            <>
              <select value={d.meeting_doc ? "doc" : "section"} onChange={(e) => set({ meeting_doc: e.target.value === "doc" })}>
                <option value="section">{t("routines.delivery.asSection")}</option>
                <option value="doc">{t("routines.delivery.asDocument")}</option>
              </select>
              <p className="routine-hint">{d.meeting_doc ? t("routines.delivery.docHint") : t("routines.delivery.sectionHint", { section })}</p>
            </>
          ) : (
            <p className="routine-hint">{t("routines.delivery.keepsWithMeeting")}</p>
          )}
        </div>
      )}
      {!inMeeting && (
        <div>
          <label className="routine-check">
            <input
              type="checkbox"
              checked={d.save_note_folder !== null}
              onChange={(e) => set({ save_note_folder: e.target.checked ? (folders[0]?.id ?? null) : null })}
            />
            {t("routines.delivery.saveNote")}{" "}
            <span className="routine-hint">{folder ? t("routines.delivery.vaultFolder", { folder: folder.name }) : t("routines.delivery.saveNoteHint")}</span>
          </label>
          {d.save_note_folder !== null && (
            <select value={d.save_note_folder} onChange={(e) => set({ save_note_folder: e.target.value })}>
              {!folder && <option value={d.save_note_folder}>{t("routines.delivery.choose")}</option>}
              {folders.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.name}
                </option>
              ))}
            </select>
          )}
        </div>
      )}
      <label className="routine-check">
        <input type="checkbox" checked={d.quiet_when_empty} onChange={(e) => set({ quiet_when_empty: e.target.checked })} />
        {t("routines.delivery.quiet")} <span className="routine-hint">{t("routines.delivery.quietHint")}</span>
      </label>
    </section>
  );
}

const ZONES = ["UTC", "America/New_York", "America/Los_Angeles", "Europe/London", "Europe/Berlin", "Asia/Tokyo"];

function failureLabel(t: (k: string) => string, policy: string): string {
  return policy === "tell_me" ? t("routines.advanced.tellMe") : policy === "stay_quiet" ? t("routines.advanced.stayQuiet") : t("routines.advanced.retry");
}

function AdvancedBlock({ fm, setFm, webhook }: { fm: FullFrontmatter; setFm: SetFm; webhook: boolean }) {
  const { t } = useTranslation();
  const zones = useMemo(() => [...new Set([fm.timezone, systemZone(), ...ZONES])], [fm.timezone]);
  const line = [
    t("routines.advanced.zoneLine", { value: fm.timezone }),
    t("routines.advanced.failureLine", { value: failureLabel(t, fm.on_failure) }),
    ...(webhook ? [] : [t("routines.advanced.modelLine", { value: fm.model ?? t("routines.advanced.defaultModel") })]),
  ].join(" · ");
  return (
    <details className="routine-block" data-testid="routine-advanced" data-tour="routine-advanced">
      <summary>
        {t("routines.advanced.title")} <span className="routine-hint">{line}</span>
      </summary>
      <label className="routine-inline">
        {t("routines.advanced.zone")}
        <select value={fm.timezone} onChange={(e) => setFm({ ...fm, timezone: e.target.value })}>
          {zones.map((z) => (
            <option key={z} value={z}>
              {z}
            </option>
          ))}
        </select>
      </label>
      <label className="routine-inline">
        {t("routines.advanced.onFailure")}
        <select value={fm.on_failure} onChange={(e) => setFm({ ...fm, on_failure: e.target.value as FullFrontmatter["on_failure"] })}>
          {(["retry_twice_then_tell", "tell_me", "stay_quiet"] as const).map((p) => (
            <option key={p} value={p}>
              {failureLabel(t, p)}
            </option>
          ))}
        </select>
      </label>
      {!webhook && (
        <label className="routine-inline">
          {t("routines.advanced.model")}
          <select value="" onChange={() => setFm({ ...fm, model: null })}>
            <option value="">{t("routines.advanced.defaultModel")}</option>
          </select>
        </label>
      )}
    </details>
  );
}

function TestRun({ id }: { id: string | null }) {
  const { t } = useTranslation();
  const [note, setNote] = useState<string | null>(null);
  if (!id) return <p className="routine-hint">{t("routines.testRun.createFirst")}</p>;
  const start = async () => {
    try {
      const r = await commands.testRunRoutine(id);
      if (r.status !== "ok") throw new Error(r.error);
      setNote(r.data ? t("routines.testRun.started") : t("routines.alreadyRunning"));
    } catch (e) {
      toast.error(errorText(e));
    }
  };
  return (
    <div className="routine-inline">
      <button type="button" data-testid="routine-test-run" onClick={start}>
        {t("routines.testRun.button")}
      </button>
      <span className="routine-hint" data-testid="routine-test-run-note">
        {note ?? t("routines.testRun.hint")}
      </span>
    </div>
  );
}
