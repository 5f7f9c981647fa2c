// The Updates page and the main window's update toast, both over the update store.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { useUpdateStore, FREQUENCIES } from "../stores/updateStore";
import type { CheckFrequency, UpdateStoreState } from "../stores/updateStore";
import { Group, PageHeader, Row, Select, Switch } from "./blocks";
import { numberText } from "../i18n/numbers";

// The update-signing key's identifier, shown so a user can match it against the release notes.
export const UPDATE_KEY_ID = "5F3A9C71E2B84D06";

// Sizes in MB with one decimal (bytes / 1,000,000).
export function megabytes(bytes: number, locale = "en"): string {
  return numberText(bytes / 1_000_000, locale, 1, 1);
}

// "Not checked yet.", "Just now.", "We last checked 5 min ago" or "… 2 hours ago".
export function lastCheckedText(at: number | null, now: number, t: TFunction): string {
  if (at === null) return t("systemPages.updates.notChecked");
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return t("systemPages.updates.justNow");
  if (minutes < 60) return t("systemPages.updates.minutesAgo", { count: minutes });
  return t("systemPages.updates.hoursAgo", { count: Math.round(minutes / 60) });
}

function useNow(every = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(timer);
  }, [every]);
  return now;
}

function StatusCard() {
  const { t, i18n } = useTranslation();
  const s = useUpdateStore();
  const now = useNow();
  const next = s.nextVersion ?? "";
  const size = `${megabytes(s.bytesTotal, i18n.language)} MB`;
  let title: string;
  let line: string;
  let buttons: React.ReactNode;
  const button = (label: string, onClick: () => void, disabled = false) => (
    <button key={label} type="button" className="settings-button" disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
  switch (s.state) {
    case "checking":
      title = t("systemPages.updates.checking.title");
      line = t("systemPages.updates.checking.line");
      buttons = button(t("systemPages.updates.checking.button"), () => undefined, true);
      break;
    case "uptodate":
      title = t("systemPages.updates.uptodate.title");
      line = t("systemPages.updates.uptodate.line");
      buttons = button(t("systemPages.updates.uptodate.button"), () => void s.checkNow());
      break;
    case "available":
      title = t("systemPages.updates.available.title", { next });
      line = t("systemPages.updates.available.line", { current: s.currentVersion ?? "0.0.1", size });
      buttons = [button(t("systemPages.updates.available.later"), s.remindLater), button(t("systemPages.updates.available.install"), () => void s.download())];
      break;
    case "downloading":
      title = t("systemPages.updates.downloading.title", { next });
      line = t("systemPages.updates.downloading.line", { x: megabytes(s.bytesDownloaded, i18n.language), size });
      buttons = button(t("systemPages.updates.downloading.cancel"), s.cancel);
      break;
    case "ready":
      title = t("systemPages.updates.ready.title", { next });
      line = t("systemPages.updates.ready.line");
      buttons = button(t("systemPages.updates.ready.button"), () => void s.install());
      break;
    case "failed":
      title = t("systemPages.updates.failed.title");
      line = s.errorMessage ?? t("systemPages.updates.failed.line");
      buttons = button(t("systemPages.updates.failed.button"), () => void (s.nextVersion ? s.download() : s.checkNow()));
      break;
    case "nofeed":
      title = t("systemPages.updates.nofeed.title");
      line = t("systemPages.updates.nofeed.line");
      buttons = null;
      break;
    default:
      title = t("systemPages.updates.idle.title");
      line = lastCheckedText(s.lastCheckedAt, now, t);
      buttons = button(t("systemPages.updates.idle.button"), () => void s.checkNow());
  }
  return (
    <div className="settings-row" data-testid="update-card" data-state={s.state}>
      <div className="settings-row-text">
        <span className="settings-row-name">{title}</span>
        <p className="settings-row-description" data-testid="update-line">
          {line}
        </p>
        {s.state === "downloading" ? (
          <div role="progressbar" aria-valuenow={s.progress} aria-valuemin={0} aria-valuemax={100} className="settings-progress">
            <div style={{ width: `${s.progress}%` }} />
            <span>
              {s.progress} % · {megabytes(s.bytesDownloaded, i18n.language)} / {megabytes(s.bytesTotal, i18n.language)} MB
            </span>
          </div>
        ) : null}
      </div>
      <div className="settings-row-control">{buttons}</div>
    </div>
  );
}

const FREQUENCY_KEYS: Record<CheckFrequency, string> = {
  "on-launch": "systemPages.updates.frequency.onLaunch",
  "every-hour": "systemPages.updates.frequency.hour",
  "every-4-hours": "systemPages.updates.frequency.hours4",
  "every-day": "systemPages.updates.frequency.day",
  manual: "systemPages.updates.frequency.manual",
};

export function UpdatesPage() {
  const { t } = useTranslation();
  const prefs = useUpdateStore((s) => s.prefs);
  const setPref = useUpdateStore((s) => s.setPref);
  const state = useUpdateStore((s) => s.state);
  const notes = useUpdateStore((s) => s.releaseNotes);
  const next = useUpdateStore((s) => s.nextVersion);
  const loadVersion = useUpdateStore((s) => s.loadVersion);
  useEffect(() => {
    if (useUpdateStore.getState().currentVersion === null) void loadVersion();
  }, [loadVersion]);
  return (
    <div data-testid="updates-page">
      <PageHeader title={t("systemPages.updates.title")} description={t("systemPages.updates.description")} />
      <StatusCard />
      {state === "available" && notes?.headline ? (
        <div className="settings-row stacked" data-testid="release-notes">
          <span className="settings-row-name">{t("systemPages.updates.whatsNew", { next: next ?? "" })}</span>
          {notes.date ? <p className="settings-row-description">{t("systemPages.updates.released", { date: notes.date })}</p> : null}
          <p>{notes.headline}</p>
        </div>
      ) : null}
      <Group title={t("systemPages.updates.behaviour")}>
        <Row name={t("systemPages.updates.autoDownload.name")} description={t("systemPages.updates.autoDownload.description")}>
          <Switch checked={prefs.autoDownload} label={t("systemPages.updates.autoDownload.name")} onChange={(v) => setPref("autoDownload", v)} />
        </Row>
        <Row name={t("systemPages.updates.frequency.name")} description={t("systemPages.updates.frequency.description")}>
          <Select
            label={t("systemPages.updates.frequency.name")}
            value={prefs.checkFrequency}
            options={FREQUENCIES.map((f) => ({ value: f, label: t(FREQUENCY_KEYS[f]) }))}
            onChange={(v) => setPref("checkFrequency", v as CheckFrequency)}
          />
        </Row>
      </Group>
      <Group title={t("systemPages.updates.history")}>
        <p className="settings-muted">{t("systemPages.updates.noHistory")}</p>
      </Group>
      <p className="settings-muted">{t("systemPages.updates.verified")}</p>
      <p className="settings-muted">
        {t("systemPages.updates.keyId")} <code>{UPDATE_KEY_ID}</code>
      </p>
    </div>
  );
}

// The toast's last line while an update failed: the retry, else when the next try comes.
export function failedFooter(s: Pick<UpdateStoreState, "retryScheduledAt" | "prefs">, t: TFunction): string {
  if (s.retryScheduledAt !== null) return t("systemPages.toast.retrying");
  switch (s.prefs.checkFrequency) {
    case "on-launch":
      return t("systemPages.toast.nextLaunch");
    case "every-hour":
      return t("systemPages.toast.inHour");
    case "every-4-hours":
      return t("systemPages.toast.in4Hours");
    case "every-day":
      return t("systemPages.toast.tomorrow");
    default:
      return t("systemPages.toast.manual");
  }
}

// The update toast in the main window's bottom corner; a click on it opens the Updates page.
export function UpdateToast({ openUpdates }: { openUpdates(): void }) {
  const { t, i18n } = useTranslation();
  const s = useUpdateStore();
  const shown = !s.toastDismissed && (s.state === "available" || s.state === "downloading" || s.state === "ready" || s.state === "failed");
  if (!shown) return null;
  const version = s.nextVersion ?? "";
  let title: string;
  let body: string;
  let foot: string | null = null;
  let action: React.ReactNode = null;
  const act = (label: string, run: () => void) => (
    <button
      type="button"
      className="settings-button"
      onClick={(e) => {
        e.stopPropagation();
        run();
      }}
    >
      {label}
    </button>
  );
  if (s.state === "available") {
    title = t("systemPages.toast.available.title");
    body = t("systemPages.toast.available.body", { version });
    foot = `${t("systemPages.toast.available.size", { size: megabytes(s.bytesTotal, i18n.language) })} ${t("systemPages.toast.available.note")}`;
    action = act(t("systemPages.toast.available.button"), () => void s.download());
  } else if (s.state === "downloading") {
    title = t("systemPages.toast.downloading.title");
    body = t("systemPages.toast.downloading.body", { version });
    foot = t("systemPages.toast.downloading.sizes", { done: megabytes(s.bytesDownloaded, i18n.language), total: megabytes(s.bytesTotal, i18n.language) });
  } else if (s.state === "ready") {
    title = t("systemPages.toast.ready.title");
    body = t("systemPages.toast.ready.body", { version });
    foot = t("systemPages.toast.ready.note");
    action = act(t("systemPages.toast.ready.button"), () => void s.install());
  } else {
    title = t("systemPages.toast.failed.title");
    body = s.errorMessage ?? t("systemPages.toast.failed.signature");
    foot = failedFooter(s, t);
    action = act(t("systemPages.toast.failed.button"), () => void (s.nextVersion ? s.download() : s.checkNow()));
  }
  return (
    <div className="update-toast" role="status" data-testid="update-toast" data-state={s.state} onClick={openUpdates}>
      <button
        type="button"
        className="update-toast-close"
        aria-label={t("systemPages.toast.dismiss")}
        onClick={(e) => {
          e.stopPropagation();
          s.dismissToast();
        }}
      >
        ×
      </button>
      <strong>{title}</strong>
      <p>{body}</p>
      {s.state === "downloading" ? <progress max={100} value={s.progress} /> : null}
      {foot ? <p className="settings-muted">{foot}</p> : null}
      {action}
    </div>
  );
}
