// The dictation section: the shortcuts in use, the recordings folder, the permissions dictation
// needs, and the history of dictations as cards with copy, save, delete and a player. How
// dictation behaves is set on the settings' Dictation page.
import { CheckIcon, CopyIcon, TrashIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/ui/Toaster";
import type { HistoryEntry } from "../../gen/types";
import { commands } from "../../lib/commands";
import { useEvent } from "../../lib/events";
import { plugins } from "../../lib/plugins";
import { formatBinding } from "../../settings/keys";
import { PermissionsPanel } from "../../settings/PermissionsPanel";
import { useNavigationStore } from "../../stores/navigationStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { entryDate } from "./dictationText";
import { HistoryPlayer } from "./HistoryPlayer";
import "./dictation.css";

const COPIED_MS = 2000;

// The hero's chips: the binding's id and its label.
const CHIPS = [
  ["transcribe", "settings.dictation.hub.dictateLabel"],
  ["transcribe_with_post_process", "settings.dictation.hub.postProcessLabel"],
] as const;

function Hero() {
  const { t } = useTranslation();
  const bindings = useSettingsStore((s) => s.settings?.bindings);
  const openSettingsPage = useNavigationStore((s) => s.openSettingsPage);
  // Why the folder did not open (no file manager on this desktop, no dictation recorded yet),
  // said beside the button; null once it opened.
  const [openFailed, setOpenFailed] = useState<string | null>(null);
  const openFolder = async () => {
    setOpenFailed(null);
    try {
      const result = await commands.openRecordingsFolder();
      if (result.status === "error") {
        console.error("Failed to open recordings folder:", result.error);
        setOpenFailed(result.error);
      }
    } catch (error) {
      console.error("Failed to open recordings folder:", error);
      setOpenFailed(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <section className="dictation-hero" data-testid="dictation-hero" data-tour="dictation-hub-hero">
      <h1>{t("settings.dictation.hub.title")}</h1>
      <p>{t("settings.dictation.hub.description")}</p>
      <div className="dictation-chips">
        {CHIPS.map(([id, labelKey]) => {
          const binding = bindings?.[id]?.current_binding ?? "";
          if (binding === "") return null;
          return (
            <span key={id} className="dictation-chip" data-testid={`dictation-chip-${id}`}>
              <span className="dictation-chip-label">{t(labelKey)}</span>
              <kbd>{formatBinding(binding)}</kbd>
            </span>
          );
        })}
      </div>
      <div className="dictation-hero-actions">
        <button type="button" data-testid="dictation-open-folder" onClick={() => void openFolder()}>
          {t("settings.history.openFolder")}
        </button>
        <button type="button" className="dictation-link" data-testid="dictation-edit-shortcuts" onClick={() => openSettingsPage("dictation")}>
          {t("settings.dictation.hub.editHint")}
        </button>
      </div>
      {openFailed !== null ? (
        <p className="dictation-open-failed" role="alert" data-testid="dictation-open-folder-failed">
          {t("settings.history.openFolderFailed", { error: openFailed })}
        </p>
      ) : null}
    </section>
  );
}

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));

function Card({ entry }: { entry: HistoryEntry }) {
  const { t, i18n } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  // What did not happen, said where the person looks, with the reason.
  const failed = (what: string, error: unknown) => toast.error(t(what), { description: reason(error) });
  const copy = async () => {
    try {
      await plugins.clipboardManagerWriteText({ text: entry.transcription_text });
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      failed("settings.history.copyFailed", error);
    }
  };
  const toggleSaved = async () => {
    try {
      const result = await commands.toggleHistoryEntrySaved(entry.id);
      if (result.status === "error") failed("settings.history.saveFailed", result.error);
    } catch (error) {
      failed("settings.history.saveFailed", error);
    }
  };
  const remove = async () => {
    try {
      const result = await commands.deleteHistoryEntry(entry.id);
      if (result.status === "error") failed("settings.history.deleteFailed", result.error);
    } catch (error) {
      failed("settings.history.deleteFailed", error);
    }
  };

  const saveLabel = entry.saved ? t("settings.history.unsave") : t("settings.history.save");
  const copyLabel = t("settings.history.copyToClipboard");
  const deleteLabel = t("settings.history.delete");
  return (
    <li className="dictation-card" data-testid="dictation-card" data-entry-id={entry.id} data-saved={entry.saved}>
      <p className="dictation-card-text" data-testid="dictation-card-text">
        {entry.transcription_text}
      </p>
      <div className="dictation-card-foot">
        <time className="dictation-card-date" data-testid="dictation-card-date">
          {entryDate(entry.timestamp, i18n.language)}
        </time>
        <span className="dictation-card-buttons">
          <button type="button" data-testid="dictation-copy" data-copied={copied} aria-label={copyLabel} title={copyLabel} onClick={() => void copy()}>
            {copied ? <CheckIcon size={15} aria-hidden="true" /> : <CopyIcon size={15} aria-hidden="true" />}
          </button>
          <button
            type="button"
            data-testid="dictation-save"
            aria-label={saveLabel}
            title={saveLabel}
            aria-pressed={entry.saved}
            onClick={() => void toggleSaved()}
          >
            <span aria-hidden="true">{entry.saved ? "★" : "☆"}</span>
          </button>
          <button type="button" data-testid="dictation-delete" aria-label={deleteLabel} title={deleteLabel} onClick={() => void remove()}>
            <TrashIcon size={15} aria-hidden="true" />
          </button>
        </span>
      </div>
      <HistoryPlayer fileName={entry.file_name} />
    </li>
  );
}

function History() {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  // Answers may come back out of order; only the latest request's answer is shown.
  const latest = useRef(0);

  const load = useCallback(async () => {
    const ask = ++latest.current;
    try {
      const result = await commands.getHistoryEntries();
      if (ask !== latest.current) return;
      if (result.status === "ok") {
        setEntries(result.data);
        setLoadError(null);
      } else setLoadError(result.error);
    } catch (error) {
      if (ask === latest.current) setLoadError(reason(error));
    }
    if (ask === latest.current) setLoading(false);
  }, []);

  useEffect(() => {
    void load();
    return () => {
      // An answer arriving after the section closed is dropped.
      latest.current++;
    };
  }, [load]);
  useEvent("history-updated", () => void load());

  let body;
  if (loading) body = <p data-testid="dictation-loading">{t("settings.history.loading")}</p>;
  else if (loadError !== null && entries.length === 0)
    // Not "no dictations yet": the history could not be read, which says nothing of what it holds.
    body = (
      <p className="dictation-open-failed" role="alert" data-testid="dictation-history-failed">
        {t("settings.history.loadFailed", { error: loadError })}{" "}
        <button type="button" className="dictation-link" onClick={() => void load()}>
          {t("settings.history.retry")}
        </button>
      </p>
    );
  else if (entries.length === 0) body = <p data-testid="dictation-empty">{t("settings.dictation.hub.empty")}</p>;
  else
    body = (
      <ul className="dictation-cards" data-testid="dictation-cards">
        {entries.map((entry) => (
          <Card key={entry.id} entry={entry} />
        ))}
      </ul>
    );
  return (
    <section className="dictation-history">
      <h2>{t("settings.dictation.hub.recentTitle")}</h2>
      {body}
    </section>
  );
}

export function DictationView() {
  const { t } = useTranslation();
  return (
    <div className="dictation-view" data-testid="dictation-view">
      <Hero />
      <section className="dictation-permissions">
        <PermissionsPanel permissions={["accessibility", "microphone"]} title={t("settings.dictation.sectionPermissions")} />
      </section>
      <History />
    </div>
  );
}
