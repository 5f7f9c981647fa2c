// The Connectors page: the outside accounts routines and chat may reach (connected in the system
// browser through the product's cloud), one account's detail with its limits and what a
// disconnect would stop, and the usage report counted from the run traces.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { Dialog } from "../components/ui/Dialog";
import { toast } from "../components/ui/Toaster";
import { commands } from "../lib/commands";
import { listen } from "../lib/shell";
import type { ConnectorDependants, ConnectorDetail, ConnectorStatus, ConnectorUsageReport, Dependant, RoutineView } from "../gen/types";
import { useAuthStore } from "../stores/authStore";
import { Group, PageHeader, Select } from "./blocks";
import { CHAT_CALLER, barPercent, busiestDay, dayBars, isApiKeyAuth, isOwnAccount, needsReauth, pausedBy, toolkitIcon, weekdayOf } from "./connectors";
import { pollUntilSettled } from "./integrations";
import { Tabs } from "./modelsWidgets";

const K = "integrationPages.connectors";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

type Envelope<T> = { status: "ok"; data: T } | { status: "error"; error: string };
const unwrap = <T,>(r: Envelope<T>): T => {
  if (r.status === "error") throw new Error(r.error);
  return r.data;
};

const authText = (auth: string, t: TFunction) => (isApiKeyAuth(auth) ? t("integrationPages.connectors.apiKey") : t("integrationPages.connectors.oauth"));

function Icon({ toolkit }: { toolkit: string }) {
  return (
    <span className="settings-connector-icon" aria-hidden="true">
      {toolkitIcon(toolkit)}
    </span>
  );
}

interface ConnectorData {
  connectors: ConnectorStatus[];
  chatEnabled: string[];
  dependants: Record<string, Dependant[]>;
  routines: RoutineView[];
}

// The page's data: the connector list with its dependants (re-read with every list), the
// toolkits allowed in chat and the routines (for names).
function useConnectorData() {
  const [data, setData] = useState<ConnectorData>({ connectors: [], chatEnabled: [], dependants: {}, routines: [] });
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Re-reads the list and its dependants; answers the list (null when the read failed).
  const reload = useCallback(async (): Promise<ConnectorStatus[] | null> => {
    try {
      const connectors = unwrap(await commands.listConnectors());
      const dependants = await commands.connectorDependants().catch((): ConnectorDependants[] => []);
      if (mounted.current) {
        setData((d) => ({ ...d, connectors, dependants: Object.fromEntries(dependants.map((x) => [x.toolkit, x.dependants])) }));
        setError(null);
      }
      return connectors;
    } catch (e) {
      if (mounted.current) setError(message(e));
      return null;
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
    void commands.connectorsEnabledInChat().then((chatEnabled) => mounted.current && setData((d) => ({ ...d, chatEnabled })), () => undefined);
    void commands.listRoutines().then((r) => r.status === "ok" && mounted.current && setData((d) => ({ ...d, routines: r.data })), () => undefined);
  }, [reload]);

  const setChatEnabled = useCallback((chatEnabled: string[]) => setData((d) => ({ ...d, chatEnabled })), []);
  return { data, loading, error, reload, setChatEnabled, mounted };
}

type Connect = (c: ConnectorStatus, apiKey?: string) => Promise<void>;

// Connecting: the cloud answers an address to finish in the browser (or none), then the list is
// polled until the toolkit settles. The toolkits being waited for and the errors of each card.
function useConnecting(reload: () => Promise<ConnectorStatus[] | null>, mounted: { current: boolean }) {
  const [waiting, setWaiting] = useState<Record<string, boolean>>({});
  const [cardErrors, setCardErrors] = useState<Record<string, string | null>>({});
  const setWait = (toolkit: string, on: boolean) => {
    if (mounted.current) setWaiting((w) => ({ ...w, [toolkit]: on }));
  };
  const setCardError = (toolkit: string, e: string | null) => {
    if (mounted.current) setCardErrors((all) => ({ ...all, [toolkit]: e }));
  };

  const poll = useCallback(
    async (toolkit: string) => {
      setWait(toolkit, true);
      try {
        await pollUntilSettled(
          async () => (await reload())?.find((c) => c.toolkit === toolkit)?.status ?? null,
          sleep,
          () => !mounted.current,
        );
      } finally {
        setWait(toolkit, false);
      }
    },
    [reload],
  );

  const connect: Connect = async (c, apiKey) => {
    setCardError(c.toolkit, null);
    setWait(c.toolkit, true);
    try {
      const r = await commands.connectConnector(c.toolkit, apiKey && apiKey !== "" ? apiKey : null);
      if (r.status === "error") return setCardError(c.toolkit, r.error);
      if (r.data) {
        const opened = await commands.openUrlChecked(r.data).catch((e: unknown): Envelope<null> => ({ status: "error", error: message(e) }));
        // Without the browser step nothing will change: waiting would only hold the button.
        if (opened.status === "error") return setCardError(c.toolkit, opened.error);
      }
      await poll(c.toolkit);
    } catch (e) {
      setCardError(c.toolkit, message(e));
    } finally {
      setWait(c.toolkit, false);
    }
  };
  return { waiting, cardErrors, connect, poll };
}

function CardError({ error }: { error: string | null | undefined }) {
  return error ? <p className="settings-error">✗ {error}</p> : null;
}

function AccountCard({ c, dependants, waiting, error, onConnect, onManage }: { c: ConnectorStatus; dependants: Dependant[]; waiting: boolean; error?: string | null; onConnect(): void; onManage(): void }) {
  const { t } = useTranslation();
  const lost = needsReauth(c);
  const paused = new Set(pausedBy(dependants).map((d) => d.routine_id));
  const facts = [authText(c.auth, t), dependants.length === 0 ? t("integrationPages.connectors.noRoutines") : t("integrationPages.connectors.routineCount", { count: dependants.length })].join(" · ");
  const names = dependants.map((d) => (lost && paused.has(d.routine_id) ? `${d.routine_name} ${t("integrationPages.connectors.pausedMark")}` : d.routine_name));
  return (
    <div className="settings-row settings-connector" data-testid={`connector-account-${c.toolkit}`}>
      <Icon toolkit={c.toolkit} />
      <div className="settings-row-text">
        <span className="settings-row-name">
          {c.display_name} <span className="settings-muted" data-testid="connector-state">{lost ? t("integrationPages.connectors.needsReauth") : t("integrationPages.connectors.connected")}</span>
        </span>
        <p className="settings-row-description">
          {facts}
          {lost && paused.size > 0 ? ` · ${t("integrationPages.connectors.pausedCount", { count: paused.size })}` : null}
        </p>
        <p className="settings-row-description" data-testid="connector-used-by">
          {names.length > 0 ? t("integrationPages.connectors.usedBy", { names: names.join(", ") }) : t("integrationPages.connectors.unused")}
        </p>
        <CardError error={error} />
      </div>
      <div className="settings-row-control">
        {lost ? (
          <button type="button" className="settings-button" disabled={waiting} onClick={onConnect}>
            {waiting ? t("integrationPages.connectors.waiting") : t("integrationPages.connectors.reconnect")}
          </button>
        ) : (
          <button type="button" className="settings-button" onClick={onManage}>
            {t("integrationPages.connectors.manage")}
          </button>
        )}
      </div>
    </div>
  );
}

function AvailableCard({ c, waiting, error, onConnect }: { c: ConnectorStatus; waiting: boolean; error?: string | null; onConnect(key: string): void }) {
  const { t } = useTranslation();
  const [key, setKey] = useState("");
  const keyed = c.needs_user_api_key === true;
  return (
    <div className="settings-row settings-connector" data-testid={`connector-available-${c.toolkit}`}>
      <Icon toolkit={c.toolkit} />
      <div className="settings-row-text">
        <span className="settings-row-name">{c.display_name}</span>
        <p className="settings-row-description">{[keyed ? t("integrationPages.connectors.ownKey") : null, authText(c.auth, t)].filter(Boolean).join(" · ")}</p>
        {keyed && c.configured ? (
          <>
            <input className="settings-input" type="password" autoComplete="off" aria-label={t("integrationPages.connectors.keyPlaceholder")} placeholder={t("integrationPages.connectors.keyPlaceholder")} value={key} onChange={(e) => setKey(e.target.value)} />
            <p className="settings-row-description">{t("integrationPages.connectors.keyNote")}</p>
          </>
        ) : null}
        <CardError error={error} />
      </div>
      <div className="settings-row-control">
        {c.configured ? (
          <button type="button" className="settings-button" disabled={waiting || (keyed && key.trim() === "")} onClick={() => onConnect(keyed ? key.trim() : "")}>
            {waiting ? t("integrationPages.connectors.waiting") : t("integrationPages.connectors.connect")}
          </button>
        ) : (
          <span className="settings-muted">{t("integrationPages.connectors.notYet")}</span>
        )}
      </div>
    </div>
  );
}

function SoonCard({ icon, name, description }: { icon: string; name: string; description: string }) {
  const { t } = useTranslation();
  return (
    <div className="settings-row settings-connector disabled">
      <Icon toolkit={icon} />
      <div className="settings-row-text">
        <span className="settings-row-name">{name}</span>
        <p className="settings-row-description">{description}</p>
      </div>
      <div className="settings-row-control">
        <span className="settings-muted">{t("integrationPages.connectors.soon")}</span>
      </div>
    </div>
  );
}

function AccountsTab({ data, loading, error, waiting, cardErrors, connect, onManage }: {
  data: ConnectorData;
  loading: boolean;
  error: string | null;
  waiting: Record<string, boolean>;
  cardErrors: Record<string, string | null>;
  connect: Connect;
  onManage(toolkit: string): void;
}) {
  const { t } = useTranslation();
  const own = data.connectors.filter(isOwnAccount);
  const available = data.connectors.filter((c) => !isOwnAccount(c));
  const lost = own.filter(needsReauth);
  return (
    <div data-testid="connectors-accounts">
      {lost.map((c) => {
        const paused = pausedBy(data.dependants[c.toolkit] ?? []);
        return (
          <div key={c.toolkit} className="settings-banner" role="alert" data-testid={`connector-lost-${c.toolkit}`}>
            <p>
              {t("integrationPages.connectors.lost", { name: c.display_name })}
              {paused.length > 0 ? ` ${t("integrationPages.connectors.lostPaused", { count: paused.length, names: paused.map((d) => d.routine_name).join(", ") })}` : null}
            </p>
            <button type="button" className="settings-button" disabled={waiting[c.toolkit]} onClick={() => void connect(c)}>
              {waiting[c.toolkit] ? t("integrationPages.connectors.waiting") : t("integrationPages.connectors.reconnect")}
            </button>
          </div>
        );
      })}
      {error !== null ? <p className="settings-error" data-testid="connectors-error">✗ {error}</p> : null}
      {loading && data.connectors.length === 0 ? <p>{t("integrationPages.loading")}</p> : null}
      {own.length > 0 ? (
        <Group title={t("integrationPages.connectors.yours")}>
          {own.map((c) => (
            <AccountCard
              key={c.toolkit}
              c={c}
              dependants={data.dependants[c.toolkit] ?? []}
              waiting={waiting[c.toolkit] === true}
              error={cardErrors[c.toolkit]}
              onConnect={() => void connect(c)}
              onManage={() => onManage(c.toolkit)}
            />
          ))}
        </Group>
      ) : null}
      {!loading || data.connectors.length > 0 ? (
        <Group title={t("integrationPages.connectors.available")}>
          {available.map((c) => (
            <AvailableCard key={c.toolkit} c={c} waiting={waiting[c.toolkit] === true} error={cardErrors[c.toolkit]} onConnect={(key) => void connect(c, key)} />
          ))}
          <SoonCard icon="SLACK" name="Slack" description={t("integrationPages.connectors.slack")} />
          <SoonCard icon="MCP" name={t("integrationPages.connectors.mcpServer")} description={t("integrationPages.connectors.mcpServerHint")} />
        </Group>
      ) : null}
      <Group title={t("integrationPages.connectors.ownTools")}>
        <SoonCard icon="MCP" name={t("integrationPages.connectors.mcpServers")} description={t("integrationPages.connectors.mcpServersHint")} />
      </Group>
    </div>
  );
}

function DisconnectDialog({ detail, open, onClose, onDone }: { detail: ConnectorDetail; open: boolean; onClose(): void; onDone(): Promise<void> }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = detail.display_name;
  const go = async () => {
    const id = detail.status.connected_account_id;
    if (!id) return;
    setBusy(true);
    setError(null);
    const r = await commands.disconnectConnector(id).catch((e: unknown): Envelope<null> => ({ status: "error", error: message(e) }));
    setBusy(false);
    if (r.status === "error") return setError(r.error);
    await onDone();
  };
  return (
    <Dialog
      open={open}
      title={t("integrationPages.connectors.disconnect.title", { name })}
      onClose={onClose}
      actions={
        <>
          <button type="button" onClick={onClose}>
            {t("integrationPages.connectors.disconnect.cancel")}
          </button>
          <button type="button" className="danger" disabled={busy} onClick={() => void go()}>
            {t("integrationPages.connectors.disconnect.confirm", { name })}
          </button>
        </>
      }
    >
      <div data-testid="connector-disconnect-dialog">
        {detail.dependants.length === 0 ? (
          <p>{t("integrationPages.connectors.disconnect.noDependants")}</p>
        ) : (
          <>
            <p>{t("integrationPages.connectors.disconnect.dependants")}</p>
            <ul>
              {detail.dependants.map((d) => (
                <li key={d.routine_id}>
                  {d.routine_name} — {d.effect === "pauses" ? t("integrationPages.connectors.disconnect.pauses") : t("integrationPages.connectors.disconnect.degrades")}
                </li>
              ))}
            </ul>
          </>
        )}
        {detail.pending_approvals > 0 ? <p>{t("integrationPages.connectors.disconnect.approvals", { count: detail.pending_approvals })}</p> : null}
        <p>{t("integrationPages.connectors.disconnect.stays", { name })}</p>
        <CardError error={error} />
      </div>
    </Dialog>
  );
}

function DetailView({ toolkit, chatEnabled, onChatEnabled, onBack, onDisconnected, connect, waiting, cardError, statusOf }: {
  toolkit: string;
  chatEnabled: string[];
  onChatEnabled(list: string[]): void;
  onBack(): void;
  onDisconnected(): Promise<void>;
  connect: Connect;
  waiting: boolean;
  cardError?: string | null;
  statusOf?: ConnectorStatus;
}) {
  const { t } = useTranslation();
  const [detail, setDetail] = useState<ConnectorDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [chatError, setChatError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    commands.connectorDetail(toolkit).then(
      (r) => !gone && (r.status === "ok" ? setDetail(r.data) : setError(r.error)),
      (e) => !gone && setError(message(e)),
    );
    return () => {
      gone = true;
    };
  }, [toolkit]);

  const back = (
    <button type="button" className="settings-link" onClick={onBack}>
      ← {t("integrationPages.connectors.title")}
    </button>
  );
  if (error !== null)
    return (
      <div data-testid="connector-detail">
        {back}
        <p className="settings-error">✗ {error}</p>
      </div>
    );
  if (detail === null)
    return (
      <div data-testid="connector-detail">
        {back}
        <p>{t("integrationPages.loading")}</p>
      </div>
    );

  const status = statusOf ?? detail.status;
  const lost = needsReauth(status);
  const paused = pausedBy(detail.dependants);
  const setChat = async (enabled: boolean) => {
    setChatError(null);
    const r = await commands.setConnectorChatEnabled(detail.toolkit, enabled).catch((e: unknown): Envelope<string[]> => ({ status: "error", error: message(e) }));
    if (r.status === "ok") onChatEnabled(r.data);
    else setChatError(r.error);
  };
  const setLimit = async (key: string, enabled: boolean) => {
    const r = await commands.setConnectorLimit(detail.toolkit, key, enabled).catch((e: unknown): Envelope<never> => ({ status: "error", error: message(e) }));
    if (r.status === "ok") setDetail((d) => (d ? { ...d, limits: r.data } : d));
    else toast.error(r.error);
  };
  return (
    <div data-testid="connector-detail">
      {back}
      <header className="settings-page-header settings-connector">
        <Icon toolkit={detail.toolkit} />
        <div>
          <h1>{detail.display_name}</h1>
          <p>
            {authText(status.auth, t)} · {t("integrationPages.connectors.capabilityCount", { count: detail.capabilities.length })}
          </p>
        </div>
        <span data-testid="connector-detail-status">{lost ? t("integrationPages.connectors.needsReauth") : status.status === "ACTIVE" ? t("integrationPages.connectors.connected") : status.status}</span>
      </header>
      <Group title={t("integrationPages.connectors.detail.can")}>
        <ul className="settings-capabilities" data-testid="connector-capabilities">
          {detail.capabilities.map((c) => (
            <li key={c.label}>
              {c.label}
              {c.used_by.length > 0 ? ` — ${t("integrationPages.connectors.detail.usedBy", { names: c.used_by.join(", ") })}` : null}{" "}
              <span className="settings-muted">{c.access === "write" ? t("integrationPages.connectors.detail.write") : t("integrationPages.connectors.detail.read")}</span>
            </li>
          ))}
          {detail.never_granted ? <li className="settings-muted">{t("integrationPages.connectors.detail.notGranted", { what: detail.never_granted })}</li> : null}
        </ul>
      </Group>
      <label className="settings-check">
        <input type="checkbox" checked={chatEnabled.includes(detail.toolkit)} onChange={(e) => void setChat(e.target.checked)} />
        <span className="settings-row-name">{t("integrationPages.connectors.detail.chat")}</span>
        <span className="settings-row-description">{t("integrationPages.connectors.detail.chatHint")}</span>
      </label>
      <CardError error={chatError} />
      {detail.limits.length > 0 ? (
        <Group title={t("integrationPages.connectors.detail.limits")}>
          {detail.limits.map((l) => (
            <label key={l.key} className="settings-check">
              <input type="checkbox" checked={l.enabled} onChange={(e) => void setLimit(l.key, e.target.checked)} />
              <span className="settings-row-name">{l.label}</span>
              <span className="settings-row-description">{l.description}</span>
            </label>
          ))}
        </Group>
      ) : null}
      <footer className="settings-connector-footer" data-testid="connector-detail-footer">
        <p>
          {detail.dependants.length === 0 ? t("integrationPages.connectors.detail.noDependants") : t("integrationPages.connectors.detail.wouldPause", { paused: paused.length, total: detail.dependants.length })}
          {detail.pending_approvals > 0 ? ` ${t("integrationPages.connectors.detail.approvals", { count: detail.pending_approvals })}` : null}
        </p>
        <CardError error={cardError} />
        {lost ? (
          <button type="button" className="settings-button" disabled={waiting} onClick={() => void connect(status)}>
            {waiting ? t("integrationPages.connectors.waiting") : t("integrationPages.connectors.reconnect")}
          </button>
        ) : null}
        <button type="button" className="settings-button danger" disabled={!detail.status.connected_account_id} onClick={() => setAsking(true)}>
          {t("integrationPages.connectors.detail.disconnect")}
        </button>
      </footer>
      <DisconnectDialog detail={detail} open={asking} onClose={() => setAsking(false)} onDone={onDisconnected} />
    </div>
  );
}

const WINDOWS = [
  ["7", "last7"],
  ["30", "last30"],
  ["all", "all"],
] as const;

function UsageTab({ routines }: { routines: RoutineView[] }) {
  const { t } = useTranslation();
  const [window, setWindow] = useState<string>("30");
  const [report, setReport] = useState<ConnectorUsageReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    commands.connectorUsageReport(window === "all" ? null : Number(window)).then(
      (r) => {
        if (gone) return;
        if (r.status === "ok") {
          setReport(r.data);
          setError(null);
        } else setError(r.error);
      },
      (e) => !gone && setError(message(e)),
    );
    return () => {
      gone = true;
    };
  }, [window]);

  const routineName = (id: string) => (id === CHAT_CALLER ? t("integrationPages.connectors.usage.chat") : (routines.find((r) => r.frontmatter.id === id)?.frontmatter.display_name ?? id));
  const busiest = report?.by_connector[0];
  const day = report ? busiestDay(report.per_day) : null;
  const bars = report ? dayBars(report.per_day) : [];
  const largestDay = Math.max(0, ...bars.map((b) => b.calls));
  const largestConnector = Math.max(0, ...(report?.by_connector ?? []).map((c) => c.calls));
  return (
    <div data-testid="connectors-usage">
      <header className="settings-group-head">
        <div>
          <h2>{t("integrationPages.connectors.usage.title")}</h2>
          <p className="settings-muted">{t("integrationPages.connectors.usage.description")}</p>
        </div>
        <Select
          label={t("integrationPages.connectors.usage.window")}
          value={window}
          options={WINDOWS.map(([value, key]) => ({ value, label: t(`${K}.usage.${key}`) }))}
          onChange={setWindow}
        />
      </header>
      {error !== null ? <p className="settings-error">✗ {error}</p> : null}
      {report === null && error === null ? <p>{t("integrationPages.loading")}</p> : null}
      {report !== null && report.total_calls === 0 ? <p data-testid="connectors-usage-empty">{t("integrationPages.connectors.usage.none")}</p> : null}
      {report !== null && report.total_calls > 0 ? (
        <>
          <div className="settings-tiles" data-testid="connectors-usage-tiles">
            <div className="settings-tile">
              <span>{t("integrationPages.connectors.usage.calls")}</span>
              <strong>{report.total_calls}</strong>
            </div>
            <div className="settings-tile">
              <span>{t("integrationPages.connectors.usage.readsWrites")}</span>
              <strong>
                {report.reads} · {report.writes}
              </strong>
            </div>
            <div className="settings-tile">
              <span>{t("integrationPages.connectors.usage.rejected")}</span>
              <strong>{report.rejected}</strong>
            </div>
            <div className="settings-tile">
              <span>{t("integrationPages.connectors.usage.busiestDay")}</span>
              <strong>{day ? `${weekdayOf(day.day)} · ${day.calls}` : "—"}</strong>
            </div>
          </div>
          {bars.length > 0 ? (
            <div className="settings-day-bars" aria-hidden="true">
              {bars.map((b) => (
                <div key={b.day} title={`${b.day} · ${b.calls}`} style={{ height: `${barPercent(b.calls, largestDay)}%` }} />
              ))}
            </div>
          ) : null}
          <Group title={t("integrationPages.connectors.usage.byConnector")}>
            {report.by_connector.map((c) => (
              <div key={c.toolkit} className="settings-bar-row" data-testid={`connector-usage-${c.toolkit}`}>
                <span>
                  {c.display_name} · {c.calls}
                  {c.rejected > 0 ? ` · ${t("integrationPages.connectors.usage.rejectedCount", { count: c.rejected })}` : null}
                </span>
                <div className="settings-bar" style={{ width: `${barPercent(c.calls, largestConnector)}%` }} />
              </div>
            ))}
          </Group>
          {busiest ? (
            <>
              <Group title={t("integrationPages.connectors.usage.callers", { name: busiest.display_name })}>
                <ul data-testid="connector-usage-callers">
                  {busiest.by_routine.map((r) => (
                    <li key={r.routine_id}>
                      {routineName(r.routine_id)} — {t("integrationPages.connectors.usage.callCount", { count: r.calls })}
                    </li>
                  ))}
                </ul>
              </Group>
              <Group title={t("integrationPages.connectors.usage.tools", { name: busiest.display_name })}>
                <ul data-testid="connector-usage-tools">
                  {busiest.by_tool.slice(0, 6).map((x) => (
                    <li key={x.tool}>
                      {x.tool} — {x.calls} <span className="settings-muted">{x.access === "write" ? t("integrationPages.connectors.detail.write") : t("integrationPages.connectors.detail.read")}</span>
                    </li>
                  ))}
                </ul>
              </Group>
              {busiest.rejected > 0 ? <p data-testid="connector-usage-rejections">{t("integrationPages.connectors.usage.rejections", { name: busiest.display_name, count: busiest.rejected })}</p> : null}
            </>
          ) : null}
          <p className="settings-muted">{t("integrationPages.connectors.usage.counted")}</p>
        </>
      ) : null}
    </div>
  );
}

export function ConnectorsPage() {
  const { t } = useTranslation();
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  if (!signedIn)
    return (
      <div data-testid="connectors-page" data-signed-in="false">
        <PageHeader title={t("integrationPages.connectors.title")} description={t("integrationPages.connectors.signedOut")} />
      </div>
    );
  return <SignedInConnectors />;
}

function SignedInConnectors() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<"accounts" | "usage">("accounts");
  const [detail, setDetail] = useState<string | null>(null);
  const { data, loading, error, reload, setChatEnabled, mounted } = useConnectorData();
  const { waiting, cardErrors, connect, poll } = useConnecting(reload, mounted);

  // A connection finished in the browser comes back as a deep link: poll for its toolkit.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen<{ kind?: string }>("integrations-changed", (e) => {
      const kind = typeof e.payload?.kind === "string" ? e.payload.kind.toUpperCase() : "";
      if (kind !== "" && data.connectors.some((c) => c.toolkit === kind)) void poll(kind);
      else void reload();
    }).then((fn) => (gone ? fn() : (unlisten = fn)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [data.connectors, poll, reload]);

  return (
    <div data-testid="connectors-page" data-signed-in="true">
      {detail !== null ? (
        <DetailView
          key={detail}
          toolkit={detail}
          chatEnabled={data.chatEnabled}
          onChatEnabled={setChatEnabled}
          onBack={() => setDetail(null)}
          onDisconnected={async () => {
            await reload();
            setDetail(null);
          }}
          connect={connect}
          waiting={waiting[detail] === true}
          cardError={cardErrors[detail]}
          statusOf={data.connectors.find((c) => c.toolkit === detail)}
        />
      ) : (
        <>
          <PageHeader title={t("integrationPages.connectors.title")} description={t("integrationPages.connectors.description")} />
          <Tabs
            label={t("integrationPages.connectors.title")}
            value={tab}
            options={[
              ["accounts", t("integrationPages.connectors.tabs.accounts")],
              ["usage", t("integrationPages.connectors.tabs.usage")],
            ]}
            onChange={setTab}
          />
          {tab === "accounts" ? (
            <AccountsTab data={data} loading={loading} error={error} waiting={waiting} cardErrors={cardErrors} connect={connect} onManage={setDetail} />
          ) : (
            <UsageTab routines={data.routines} />
          )}
        </>
      )}
    </div>
  );
}
