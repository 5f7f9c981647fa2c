// The Calendar page: automatic recording of calendar meetings with its filters, the calendar
// accounts (managed on the web app, opened in the system browser) and Apple's calendar access.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { commands } from "../lib/commands";
import { listen, platform } from "../lib/shell";
import type { AppleCalendarStatus, EventFilters, Folder, IntegrationSummary } from "../gen/types";
import { useSettingsStore } from "../stores/settingsStore";
import { Group, PageHeader, Row, Select, Switch, useSettingBusy } from "./blocks";
import { calendarConnectUrl, calendarManageUrl, filtersWith, folderOptions, whenText } from "./integrations";

export const CALENDAR_REFRESH_MS = 90_000;
export const SYNC_AGAIN_MS = 5_000;
const INBOX = "Inbox";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The web app's base address: the cloud address the program uses (settings or VELLUMIO_API_URL),
// which the share links are built on.
export async function webAppBase(): Promise<string> {
  const share = await commands.getShareBaseUrl();
  return share.replace(/\/share\/?$/, "");
}

async function openWebPage(build: (base: string) => string): Promise<string | null> {
  try {
    const r = await commands.openUrlChecked(build(await webAppBase()));
    return r.status === "error" ? r.error : null;
  } catch (e) {
    return message(e);
  }
}

interface CalendarData {
  integrations: IntegrationSummary[];
  apple: AppleCalendarStatus | null;
}

async function readCalendarData(): Promise<CalendarData> {
  const unwrap = <T,>(r: { status: "ok"; data: T } | { status: "error"; error: string }): T => {
    if (r.status === "error") throw new Error(r.error);
    return r.data;
  };
  const [events, integrations, apple] = await Promise.all([commands.listUpcomingCalendarEvents(1440), commands.listCalendarIntegrations(), commands.appleCalendarStatus()]);
  unwrap(events);
  return { integrations: unwrap(integrations), apple };
}

function accountStatus(a: IntegrationSummary, t: TFunction): string {
  if (a.status === "active" && a.sync_disabled_at !== null) return `${t("integrationPages.calendar.status.paused")} ${t("integrationPages.calendar.status.pressRefresh")}`;
  if (a.status === "active") return t("integrationPages.calendar.status.active");
  if (a.status === "needs_reauth") return t("integrationPages.calendar.status.needsReauth");
  if (a.status === "revoked") return t("integrationPages.calendar.status.revoked");
  return a.status;
}

function accountLine(a: IntegrationSummary, now: number, t: TFunction): string {
  const parts = [accountStatus(a, t)];
  if (a.last_synced_at !== null) parts.push(t("integrationPages.calendar.synced", { when: whenText(a.last_synced_at, now) }));
  if (a.next_event_at !== null) parts.push(t("integrationPages.calendar.nextEvent", { when: whenText(a.next_event_at, now) }));
  if (a.last_sync_error) parts.push(a.last_sync_error);
  return parts.join(" · ");
}

function ProviderGroup({ provider, accounts, loading }: { provider: "google" | "microsoft"; accounts: IntegrationSummary[]; loading: boolean }) {
  const { t } = useTranslation();
  const [error, setError] = useState<string | null>(null);
  const now = Date.now();
  const connect = async () => setError(await openWebPage((b) => calendarConnectUrl(b, provider)));
  const manage = async () => setError(await openWebPage(calendarManageUrl));
  const k = `integrationPages.calendar.${provider}`;
  return (
    <Group title={t(`${k}.group`)}>
      {loading && accounts.length === 0 ? (
        <p>{t("integrationPages.loading")}</p>
      ) : accounts.length === 0 ? (
        <Row name={t("integrationPages.calendar.notConnected")} description={t(`${k}.connectHint`)}>
          <button type="button" className="settings-button" onClick={() => void connect()}>
            {t("integrationPages.calendar.connect")}
          </button>
        </Row>
      ) : (
        <>
          {accounts.map((a) => (
            <Row key={a.id} name={a.email} description={accountLine(a, now, t)}>
              {a.status === "needs_reauth" ? (
                <button type="button" className="settings-button" onClick={() => void connect()}>
                  {t("integrationPages.calendar.reconnect")}
                </button>
              ) : null}
              <button type="button" className="settings-button" onClick={() => void manage()}>
                {t("integrationPages.calendar.manage")}
              </button>
            </Row>
          ))}
          <Row name={t(`${k}.addAnother`)} description={t("integrationPages.calendar.addAnotherHint")}>
            <button type="button" className="settings-button" onClick={() => void connect()}>
              {t("integrationPages.calendar.addAccount")}
            </button>
          </Row>
        </>
      )}
      {error ? <p className="settings-error">✗ {error}</p> : null}
    </Group>
  );
}

const APPLE_STATUS: Record<AppleCalendarStatus, string> = {
  not_determined: "integrationPages.calendar.apple.notDetermined",
  authorized: "integrationPages.calendar.apple.authorized",
  write_only: "integrationPages.calendar.apple.writeOnly",
  denied: "integrationPages.calendar.apple.denied",
  restricted: "integrationPages.calendar.apple.restricted",
  unsupported_platform: "integrationPages.calendar.apple.unsupported",
};

function AppleGroup({ status, onStatus }: { status: AppleCalendarStatus | null; onStatus(s: AppleCalendarStatus): void }) {
  const { t } = useTranslation();
  const [asking, setAsking] = useState(false);
  let button;
  if (status === "unsupported_platform" || status === null) {
    button = <button type="button" className="settings-button" disabled>{t("integrationPages.calendar.apple.unavailable")}</button>;
  } else if (status === "authorized") {
    button = <button type="button" className="settings-button" disabled>{t("integrationPages.calendar.apple.authorized")}</button>;
  } else if (status === "denied" || status === "restricted") {
    button = (
      <button type="button" className="settings-button" onClick={() => void commands.openUrlChecked("x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars")}>
        {t("integrationPages.calendar.apple.openSettings")}
      </button>
    );
  } else {
    button = (
      <button
        type="button"
        className="settings-button"
        disabled={asking}
        onClick={async () => {
          setAsking(true);
          const r = await commands.appleCalendarRequestAccess().catch(() => null);
          if (r && r.status === "ok") onStatus(r.data);
          setAsking(false);
        }}
      >
        {asking ? t("integrationPages.calendar.apple.requesting") : t("integrationPages.calendar.apple.request")}
      </button>
    );
  }
  return (
    <Group title={t("integrationPages.calendar.apple.group")}>
      <Row name={t("integrationPages.calendar.apple.name")} description={t("integrationPages.calendar.apple.description")}>
        <span data-testid="apple-status">{status ? t(APPLE_STATUS[status]) : "…"}</span>
        {button}
      </Row>
    </Group>
  );
}

function FolderSelect({ label, value, folders, onChange, disabled }: { label: string; value: string; folders: Folder[]; onChange(v: string): void; disabled?: boolean }) {
  const options = folderOptions(folders, value);
  if (!options.some((o) => o.value === INBOX)) options.push({ value: INBOX, label: INBOX });
  return <Select label={label} value={value} options={options} disabled={disabled} onChange={onChange} />;
}

function AutoRecord({ accounts }: { accounts: IntegrationSummary[] }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const modeBusy = useSettingBusy("autorecord_mode");
  const filtersBusy = useSettingBusy("calendar_auto_record_filters");
  const folderBusy = useSettingBusy("autorecord_default_folder");
  const accountBusy = useSettingBusy("autorecord_account_folders");
  const impromptuBusy = useSettingBusy("autorecord_impromptu");
  const joinBusy = useSettingBusy("calendar_auto_join");
  const [folders, setFolders] = useState<Folder[]>([]);
  const mode = settings?.autorecord_mode ?? "prompt";
  const filters = settings?.calendar_auto_record_filters;
  const [title, setTitle] = useState(filters?.title_matches ?? "");
  useEffect(() => setTitle(filters?.title_matches ?? ""), [filters?.title_matches]);
  useEffect(() => {
    void commands.listFolders().then((r) => r.status === "ok" && setFolders(r.data), () => undefined);
  }, []);
  // "Record without asking" needs macOS; elsewhere the program asks first.
  const autoAllowed = platform() === "macos";
  const setFilter = (change: Partial<EventFilters>) => void update("calendar_auto_record_filters", filtersWith(useSettingsStore.getState().settings?.calendar_auto_record_filters, change));
  const defaultFolder = settings?.autorecord_default_folder || INBOX;
  const accountFolders = (settings?.autorecord_account_folders ?? {}) as Record<string, string>;
  const emails = [...new Set(accounts.map((a) => a.email))];
  const modes = [
    ["off", "never"],
    ["prompt", "prompt"],
    ["auto", "auto"],
  ] as const;
  return (
    <Group title={t("integrationPages.calendar.autoRecord.group")}>
      <div role="radiogroup" aria-label={t("integrationPages.calendar.autoRecord.group")} className="settings-radio-list">
        {modes.map(([value, key]) => {
          const disabled = modeBusy || (value === "auto" && !autoAllowed);
          return (
            <label key={value} className={`settings-radio${disabled ? " disabled" : ""}`}>
              <input type="radio" name="autorecord-mode" value={value} checked={mode === value} disabled={disabled} onChange={() => void update("autorecord_mode", value)} />
              <span className="settings-row-name">{t(`integrationPages.calendar.autoRecord.${key}.name`)}</span>
              <span className="settings-row-description">
                {value === "auto" && !autoAllowed ? t("integrationPages.calendar.autoRecord.needsMac") : t(`integrationPages.calendar.autoRecord.${key}.description`)}
              </span>
            </label>
          );
        })}
      </div>
      {mode !== "off" ? (
        <>
          <Row name={t("integrationPages.calendar.impromptu.name")} description={t("integrationPages.calendar.impromptu.description")}>
            <Switch checked={settings?.autorecord_impromptu ?? true} label={t("integrationPages.calendar.impromptu.name")} disabled={impromptuBusy} onChange={(v) => void update("autorecord_impromptu", v)} />
          </Row>
          <Row name={t("integrationPages.calendar.saveTo.name")} description={t("integrationPages.calendar.saveTo.description")}>
            <FolderSelect label={t("integrationPages.calendar.saveTo.name")} value={defaultFolder} folders={folders} disabled={folderBusy} onChange={(v) => void update("autorecord_default_folder", v)} />
          </Row>
          {emails.length > 0 ? (
            <Row name={t("integrationPages.calendar.perAccount.name")} description={t("integrationPages.calendar.perAccount.description")} stacked>
              {emails.map((email) => (
                <label key={email} className="settings-account-folder">
                  <span>{email}</span>
                  <FolderSelect
                    label={email}
                    value={accountFolders[email] ?? defaultFolder}
                    folders={folders}
                    disabled={accountBusy}
                    onChange={(v) => void update("autorecord_account_folders", { ...accountFolders, [email]: v })}
                  />
                </label>
              ))}
            </Row>
          ) : null}
          <Row name={t("integrationPages.calendar.autoJoin.name")} description={t("integrationPages.calendar.autoJoin.description")}>
            <Switch checked={settings?.calendar_auto_join ?? false} label={t("integrationPages.calendar.autoJoin.name")} disabled={joinBusy} onChange={(v) => void update("calendar_auto_join", v)} />
          </Row>
          <Row name={t("integrationPages.calendar.external.name")} description={t("integrationPages.calendar.external.description")}>
            <Switch checked={filters?.external_guests_only ?? false} label={t("integrationPages.calendar.external.name")} disabled={filtersBusy} onChange={(v) => setFilter({ external_guests_only: v })} />
          </Row>
          <Row name={t("integrationPages.calendar.declined.name")} description={t("integrationPages.calendar.declined.description")}>
            <Switch checked={filters?.skip_declined ?? false} label={t("integrationPages.calendar.declined.name")} disabled={filtersBusy} onChange={(v) => setFilter({ skip_declined: v })} />
          </Row>
          <Row name={t("integrationPages.calendar.titles.name")} description={t("integrationPages.calendar.titles.description")}>
            <input
              className="settings-input"
              aria-label={t("integrationPages.calendar.titles.name")}
              placeholder={t("integrationPages.calendar.titles.placeholder")}
              value={title}
              disabled={filtersBusy}
              onChange={(e) => setTitle(e.target.value)}
              onBlur={() => title !== (filters?.title_matches ?? "") && setFilter({ title_matches: title })}
            />
          </Row>
        </>
      ) : null}
    </Group>
  );
}

export function CalendarPage() {
  const { t } = useTranslation();
  const [data, setData] = useState<CalendarData | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      const next = await readCalendarData();
      if (mounted.current) {
        setData(next);
        setError(null);
      }
    } catch (e) {
      // The last good state stays, behind the banner.
      if (mounted.current) setError(message(e));
    } finally {
      running.current = false;
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), CALENDAR_REFRESH_MS);
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen("integrations-changed", () => void refresh()).then((fn) => (gone ? fn() : (unlisten = fn)), () => undefined);
    return () => {
      mounted.current = false;
      gone = true;
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      unlisten?.();
    };
  }, [refresh]);

  const syncNow = async () => {
    setSyncing(true);
    setSyncError(null);
    try {
      const r = await commands.refreshCalendarNow();
      if (r.status === "error") setSyncError(r.error);
      await refresh();
      await new Promise((resolve) => setTimeout(resolve, SYNC_AGAIN_MS));
      await refresh();
    } finally {
      if (mounted.current) setSyncing(false);
    }
  };

  const accounts = data?.integrations ?? [];
  return (
    <div data-testid="calendar-page">
      <PageHeader title={t("integrationPages.calendar.title")} description={t("integrationPages.calendar.description")} />
      {error !== null ? (
        <div className="settings-banner" role="alert" data-testid="calendar-stale">
          <strong>{t("integrationPages.calendar.stale.title")}</strong>
          <p>{t("integrationPages.calendar.stale.description")}</p>
          <p>{error}</p>
          <button type="button" className="settings-button" onClick={() => void refresh()}>
            {t("integrationPages.retry")}
          </button>
        </div>
      ) : null}
      <AutoRecord accounts={accounts} />
      <ProviderGroup provider="google" accounts={accounts.filter((a) => a.provider === "google")} loading={loading} />
      <ProviderGroup provider="microsoft" accounts={accounts.filter((a) => a.provider === "microsoft")} loading={loading} />
      <Group title={t("integrationPages.calendar.syncGroup")}>
        <Row name={t("integrationPages.calendar.sync.name")} description={syncError !== null ? t("integrationPages.calendar.sync.failed", { error: syncError }) : t("integrationPages.calendar.sync.description")}>
          <button type="button" className="settings-button" disabled={syncing} onClick={() => void syncNow()}>
            {syncing ? t("integrationPages.calendar.sync.syncing") : t("integrationPages.calendar.sync.button")}
          </button>
        </Row>
      </Group>
      <AppleGroup status={data?.apple ?? null} onStatus={(apple) => setData((d) => (d ? { ...d, apple } : d))} />
    </div>
  );
}
