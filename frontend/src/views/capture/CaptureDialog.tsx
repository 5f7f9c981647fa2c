// The capture dialog: an address or a file into a vault folder, with the media question when
// the address turns out to be an audio or video file. Its open flag is the frame store's, which
// the sidebar, the palette, the Home tile and the tours set.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/ui/Dialog";
import { plugins } from "../../lib/plugins";
import { useFrameStore } from "../../stores/frameStore";
import { listenCaptureProgress, useCaptureStore } from "../../stores/captureStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { useVaultStore } from "../../stores/vaultStore";
import { INBOX_ID } from "../../stores/vaultTree";
import { captureAddress, classifyUrl, mediaSizeText } from "./captureRules";
import "./capture.css";

const FILE_EXTENSIONS = ["pdf", "docx", "md", "txt", "mp3", "m4a", "wav", "ogg", "mp4"];

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

type Phase = { kind: "inputs" } | { kind: "busy"; url: string | null; media: boolean } | { kind: "media"; url: string; size: string | null };

export function CaptureDialog() {
  const open = useFrameStore((s) => s.captureDialogOpen);
  // The progress listener and the first listing live as long as the main window.
  useEffect(() => {
    void useCaptureStore.getState().refresh();
    return listenCaptureProgress();
  }, []);
  if (!open) return null;
  return <CaptureDialogBody />;
}

function CaptureDialogBody() {
  const { t, i18n } = useTranslation();
  const close = () => useFrameStore.getState().setCaptureDialogOpen(false);
  const [url, setUrl] = useState("");
  const [file, setFile] = useState<string | null>(null);
  const [dest, setDest] = useState(INBOX_ID);
  const [summarize, setSummarize] = useState(false);
  const [phase, setPhase] = useState<Phase>({ kind: "inputs" });
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const autoSummarize = useSettingsStore((s) => s.settings?.auto_summarize_captures === true);
  const folders = useVaultStore((s) => s.folders);
  const stages = useCaptureStore((s) => s.inFlight);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (useVaultStore.getState().folders.length === 0) void useVaultStore.getState().loadFolders();
    field.current?.focus();
  }, []);

  const kind = file ? "none" : classifyUrl(url);
  const targets = useMemo(() => folders.filter((f) => f.kind !== "meeting" && f.id !== INBOX_ID), [folders]);
  const summarizeNow = autoSummarize || summarize;
  const busy = phase.kind === "busy";
  const canCapture = (file !== null || (url.trim() !== "" && kind !== "refused")) && phase.kind === "inputs";

  const clearInputs = () => {
    setUrl("");
    setFile(null);
  };

  const failed = (e: unknown) => {
    const text = errorText(e);
    setError(text.includes("size cap") ? `${text} ${t("captureDialog.sizeCap")}` : text);
    setPhase({ kind: "inputs" });
  };

  const submit = async () => {
    if (!canCapture) return;
    setError(null);
    setNotice(null);
    const store = useCaptureStore.getState();
    if (file) {
      setPhase({ kind: "busy", url: null, media: false });
      try {
        const r = await store.captureFile(file, dest, summarizeNow);
        if (!r.degraded) return close();
        clearInputs();
        // Only a recording comes back thin from a file: no speech was heard in it.
        setNotice(t("captureDialog.noSpeech"));
        setPhase({ kind: "inputs" });
      } catch (e) {
        failed(e);
      }
      return;
    }
    const address = captureAddress(url);
    if (!address) {
      setError(t("captureDialog.refusedHint"));
      return;
    }
    const youtube = kind === "youtube";
    setPhase({ kind: "busy", url: address, media: false });
    try {
      const r = await store.captureUrl(address, dest, summarizeNow);
      if (!r.degraded) return close();
      clearInputs();
      setNotice(t(youtube ? "captureDialog.degradedYoutube" : "captureDialog.degradedPage"));
      setPhase({ kind: "inputs" });
    } catch (e) {
      if (errorText(e).includes("media_not_supported_yet")) {
        const probe = await store.probeMedia(address);
        setPhase({ kind: "media", url: address, size: mediaSizeText(probe?.size_bytes, i18n.language) });
        return;
      }
      failed(e);
    }
  };

  const downloadMedia = async (address: string) => {
    setPhase({ kind: "busy", url: address, media: true });
    try {
      const r = await useCaptureStore.getState().captureMediaUrl(address, dest, summarizeNow);
      if (!r.degraded) return close();
      clearInputs();
      setNotice(t("captureDialog.noSpeech"));
      setPhase({ kind: "inputs" });
    } catch (e) {
      failed(e);
    }
  };

  const chooseFile = async () => {
    try {
      const picked = await plugins.dialogOpen({
        options: { multiple: false, directory: false, filters: [{ name: t("captureDialog.fileFilter"), extensions: FILE_EXTENSIONS }] },
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      setFile(path);
      setUrl("");
    } catch (e) {
      setError(errorText(e));
    }
  };

  const busyText = () => {
    if (phase.kind !== "busy") return "";
    const stage = phase.url ? stages[phase.url] : undefined;
    if (phase.media && stage === "downloading") return t("captureDialog.downloading");
    if (phase.media && stage === "transcribing") return t("captureDialog.transcribing");
    return t("captureDialog.capturing");
  };

  if (phase.kind === "media") {
    return (
      <Dialog
        open
        title={t("captureDialog.title")}
        onClose={close}
        actions={
          <>
            <button type="button" className="btn" onClick={() => setPhase({ kind: "inputs" })}>
              {t("captureDialog.cancel")}
            </button>
            <button type="button" className="btn btn-primary" data-testid="capture-download" onClick={() => void downloadMedia(phase.url)}>
              {t("captureDialog.downloadTranscribe")}
            </button>
          </>
        }
      >
        <p data-testid="capture-media-question">{t("captureDialog.mediaQuestion", { size: phase.size ?? t("captureDialog.sizeUnknown") })}</p>
      </Dialog>
    );
  }

  return (
    <Dialog
      open
      title={t("captureDialog.title")}
      onClose={close}
      dismissible={!busy}
      actions={
        <>
          <button type="button" className="btn" onClick={close}>
            {t("captureDialog.cancel")}
          </button>
          <button type="button" className="btn btn-primary" data-testid="capture-submit" disabled={!canCapture} onClick={() => void submit()}>
            {busy ? busyText() : t("captureDialog.capture")}
          </button>
        </>
      }
    >
      <div className="capture-dialog" data-testid="capture-dialog">
        <p className="capture-muted">{t("captureDialog.subtitle")}</p>
        <div className="capture-url-row">
          <input
            ref={field}
            type="url"
            className="capture-url"
            data-testid="capture-url"
            data-tour="capture-url"
            aria-label={t("captureDialog.urlLabel")}
            placeholder={t("captureDialog.urlPlaceholder")}
            value={url}
            disabled={busy}
            onChange={(e) => {
              setUrl(e.target.value);
              if (e.target.value !== "") setFile(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void submit();
              }
            }}
          />
          {kind !== "none" ? (
            <span className={`capture-chip capture-chip-${kind}`} data-testid="capture-kind" data-kind={kind}>
              {t(`captureDialog.kinds.${kind}`)}
            </span>
          ) : null}
        </div>
        {kind === "refused" ? <p className="capture-hint">{t("captureDialog.refusedHint")}</p> : null}
        <div className="capture-file-row">
          <span className="capture-muted">{t("captureDialog.or")}</span>
          {file ? (
            <>
              <span className="capture-file" data-testid="capture-file">
                {fileName(file)}
              </span>
              <button type="button" className="btn" disabled={busy} onClick={() => setFile(null)}>
                {t("captureDialog.clear")}
              </button>
            </>
          ) : (
            <button type="button" className="btn" data-testid="capture-choose-file" disabled={busy} onClick={() => void chooseFile()}>
              {t("captureDialog.chooseFile")}
            </button>
          )}
        </div>
        <label className="capture-field" data-tour="capture-folder">
          <span>{t("captureDialog.saveTo")}</span>
          <select data-testid="capture-dest" value={dest} disabled={busy} onChange={(e) => setDest(e.target.value)}>
            <option value={INBOX_ID}>{t("captureDialog.inbox")}</option>
            {targets.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
          </select>
        </label>
        {autoSummarize ? null : (
          <label className="capture-check">
            <input type="checkbox" data-testid="capture-summarize" checked={summarize} disabled={busy} onChange={(e) => setSummarize(e.target.checked)} />
            <span>
              {t("captureDialog.summarizeNow")}
              <small className="capture-muted">{t("captureDialog.summarizeHint")}</small>
            </span>
          </label>
        )}
        {notice ? (
          <p className="capture-notice" data-testid="capture-notice" role="status">
            {notice}
          </p>
        ) : null}
        {error ? (
          <p className="capture-error" data-testid="capture-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
