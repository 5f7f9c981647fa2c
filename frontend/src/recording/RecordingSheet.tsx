// The recording sheet: a walkthrough (screen and microphone) or a voice note that becomes a
// document in the vault. The sheet cannot be closed while its start runs.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../components/ui/Dialog";
import { useVaultStore } from "../stores/vaultStore";
import { sheetFolders } from "./pickerChoices";
import { useRecordingSheetStore } from "../stores/recordingSheetStore";
import type { SheetMode } from "../stores/recordingSheetStore";
import "./recording.css";

const closeSheet = () => useRecordingSheetStore.getState().closeSheet();

function SheetBody() {
  const { t } = useTranslation();
  const initialFolderId = useRecordingSheetStore((s) => s.initialFolderId);
  const submitting = useRecordingSheetStore((s) => s.submitting);
  const error = useRecordingSheetStore((s) => s.error);
  const folders = useVaultStore((s) => s.folders);
  const [mode, setMode] = useState<SheetMode>("screen");
  const [title, setTitle] = useState("");
  const options = sheetFolders(folders);
  const [folder, setFolder] = useState<string>(initialFolderId ?? "Inbox");
  // A folder asked for that the list does not offer falls back to the Inbox.
  const shown = options.some((o) => o.value === folder) ? folder : "Inbox";

  const titleField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    // After the dialog's own focus (its effect runs first): the title takes it.
    titleField.current?.focus();
    if (useVaultStore.getState().folders.length === 0) void useVaultStore.getState().loadFolders();
  }, []);

  const start = () => void useRecordingSheetStore.getState().start(mode, shown, title);

  return (
    <Dialog
      open
      dismissible={!submitting}
      onClose={closeSheet}
      title={t("recordingFlow.sheet.title")}
      actions={
        <>
          <button type="button" className="btn" disabled={submitting} onClick={closeSheet}>
            {t("recordingFlow.sheet.cancel")}
          </button>
          <button type="button" className="btn btn-primary" data-testid="sheet-start" disabled={submitting} onClick={start}>
            {submitting ? t("recordingFlow.sheet.starting") : t("recordingFlow.sheet.start")}
          </button>
        </>
      }
    >
      <div className="recording-sheet" data-testid="recording-sheet">
        <p className="picker-hint">{t("recordingFlow.sheet.subtitle")}</p>
        <div className="sheet-modes" role="radiogroup">
          {(["screen", "audio"] as const).map((m) => (
            <label key={m} className={mode === m ? "sheet-mode selected" : "sheet-mode"}>
              <input
                type="radio"
                name="sheet-mode"
                data-testid={`sheet-mode-${m}`}
                checked={mode === m}
                disabled={submitting}
                onChange={() => setMode(m)}
              />
              <strong>{m === "screen" ? t("recordingFlow.sheet.modeScreen") : t("recordingFlow.sheet.modeAudio")}</strong>
              <span>{m === "screen" ? t("recordingFlow.sheet.modeScreenHint") : t("recordingFlow.sheet.modeAudioHint")}</span>
            </label>
          ))}
        </div>
        <label className="picker-label" htmlFor="sheet-title">
          {t("recordingFlow.sheet.titleLabel")}
        </label>
        <input
          id="sheet-title"
          data-testid="sheet-title"
          type="text"
          ref={titleField}
          value={title}
          disabled={submitting}
          placeholder={t("recordingFlow.sheet.titlePlaceholder")}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              if (!submitting) start();
            }
          }}
        />
        <label className="picker-label" htmlFor="sheet-folder">
          {t("recordingFlow.sheet.destination")}
        </label>
        <select id="sheet-folder" data-testid="sheet-folder" value={shown} disabled={submitting} onChange={(e) => setFolder(e.target.value)}>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.name ?? t("recordingFlow.sheet.inbox")}
            </option>
          ))}
        </select>
        {error !== null && (
          <p className="sheet-error" role="alert" data-testid="sheet-error">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}

export function RecordingSheet() {
  const open = useRecordingSheetStore((s) => s.sheetOpen);
  return open ? <SheetBody /> : null;
}
