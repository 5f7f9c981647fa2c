// Versions of the meeting file in the vault's git history: the list, the diff of the chosen
// commit, and restoring it (the autosave commits the restored text a few seconds later, so a
// restore can itself be undone from here).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CommitEntry } from "../../gen/types";
import { commands } from "../../lib/commands";
import { askYesNo } from "../vault/dialogs";
import { commitAge, diffLineKind, meetingFilePath } from "./meetingRules";

export const RELOAD_AFTER_RESTORE_MS = 6_500;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function AgeText({ timestamp }: { timestamp: string }) {
  const { t, i18n } = useTranslation();
  const age = commitAge(timestamp, Date.now(), i18n.language);
  switch (age.unit) {
    case "none":
      return <>—</>;
    case "raw":
    case "date":
      return <>{age.text}</>;
    case "now":
      return <>{t("meetingPage.history.justNow")}</>;
    default:
      return <>{t(`meetingPage.history.ago_${age.unit}`, { n: age.count })}</>;
  }
}

export function HistoryTab({ folderId, onRestored }: { folderId: string | null; onRestored(): void }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<CommitEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [diff, setDiff] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const path = folderId ? meetingFilePath(folderId) : null;

  const load = useCallback(async () => {
    if (!path) return;
    setLoading(true);
    try {
      const result = await commands.vaultGitLog(path, 50);
      if (result.status === "error") {
        setError(result.error);
        setEntries([]);
      } else {
        setError(null);
        setEntries(result.data);
        setSelected((s) => (s && result.data.some((e) => e.sha === s) ? s : (result.data[0]?.sha ?? null)));
      }
    } catch (e) {
      setError(errorText(e));
      setEntries([]);
    } finally {
      setLoading(false);
    }
  }, [path]);

  useEffect(() => {
    setEntries([]);
    setSelected(null);
    void load();
  }, [load]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  useEffect(() => {
    setDiff(null);
    if (!path || !selected) return;
    let live = true;
    void commands
      .vaultGitDiffFile(path, selected)
      .then((r) => (r.status === "ok" ? r.data : `[diff failed: ${r.error}]`))
      .catch((e: unknown) => `[diff failed: ${errorText(e)}]`)
      .then((text) => live && setDiff(text));
    return () => {
      live = false;
    };
  }, [path, selected]);

  if (!path) return <p className="mp-muted">{t("meetingPage.history.empty")}</p>;

  const restore = async () => {
    if (!selected || restoring) return;
    const yes = await askYesNo(t("meetingPage.history.restoreConfirm"), t("meetingPage.history.restoreTitle"));
    if (!yes) return;
    setRestoring(true);
    try {
      const result = await commands.vaultGitRestoreFile(path, selected);
      if (result.status === "error") {
        setError(result.error);
        return;
      }
      onRestored();
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => void load(), RELOAD_AFTER_RESTORE_MS);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRestoring(false);
    }
  };

  return (
    <div className="mp-history" data-testid="meeting-history">
      <div className="mp-history-list">
        <div className="mp-history-head">
          <strong>{t("meetingPage.history.versions")}</strong>
          <button type="button" className="mp-icon-button" aria-label={t("meetingPage.history.refresh")} title={t("meetingPage.history.refresh")} onClick={() => void load()}>
            ↻
          </button>
        </div>
        {error ? (
          <p className="mp-error" role="alert" data-testid="history-error">
            {error}
          </p>
        ) : null}
        {loading && entries.length === 0 ? <p className="mp-muted">{t("meetingPage.history.loading")}</p> : null}
        {!loading && !error && entries.length === 0 ? <p className="mp-muted">{t("meetingPage.history.noHistory")}</p> : null}
        <ul>
          {entries.map((e) => (
            <li key={e.sha}>
              <button
                type="button"
                className="mp-history-entry"
                data-testid="history-entry"
                data-sha={e.sha}
                aria-pressed={e.sha === selected}
                onClick={() => setSelected(e.sha)}
              >
                <span className="mp-history-summary">{e.summary.trim() !== "" ? e.summary : t("meetingPage.history.noMessage")}</span>
                <span className="mp-muted">
                  {e.short_sha} · <AgeText timestamp={e.timestamp} />
                </span>
              </button>
            </li>
          ))}
        </ul>
      </div>
      <div className="mp-history-diff">
        <div className="mp-history-head">
          <strong>{t("meetingPage.history.diff")}</strong>
          <button type="button" className="btn" data-testid="history-restore" disabled={!selected || restoring} onClick={() => void restore()}>
            {restoring ? t("meetingPage.history.restoring") : t("meetingPage.history.restore")}
          </button>
        </div>
        {!selected ? (
          <p className="mp-muted">{t("meetingPage.history.selectVersion")}</p>
        ) : diff === null ? null : diff.trim() === "" ? (
          <p className="mp-muted">{t("meetingPage.history.noChanges")}</p>
        ) : (
          <pre className="mp-diff" data-testid="history-diff">
            {diff.split("\n").map((line, i) => (
              <span key={i} className={`mp-diff-${diffLineKind(line)}`}>
                {line}
                {"\n"}
              </span>
            ))}
          </pre>
        )}
      </div>
    </div>
  );
}
