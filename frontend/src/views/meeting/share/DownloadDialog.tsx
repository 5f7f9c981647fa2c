// The dialog that saves a copy of a meeting to a file the user picks (markdown, plain text or a
// Word document), says where it was written and shows it, or the meeting's recordings, in the
// file manager.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ExportFormat } from "../../../gen/types";
import { Dialog } from "../../../components/ui/Dialog";
import { toast } from "../../../components/ui/Toaster";
import { commands } from "../../../lib/commands";
import { plugins } from "../../../lib/plugins";
import { DOWNLOAD_BOXES, FORMATS, downloadOptions, saveFilter } from "./shareRules";
import type { SectionBox } from "./shareRules";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const BOX_LABEL: Record<SectionBox, string> = {
  include_summary: "includeSummary",
  include_transcript: "includeTranscript",
  include_notes: "includeNotes",
  include_actions: "includeActions",
  include_decisions: "includeDecisions",
  include_chapters: "includeChapters",
};

const ALL_TICKED = Object.fromEntries(DOWNLOAD_BOXES.map((b) => [b, true])) as Record<SectionBox, boolean>;

const reveal = (path: string) => plugins.openerRevealItemInDir({ paths: [path] });

export function DownloadDialog({ open, sessionId, audioFile, onClose }: { open: boolean; sessionId: string; audioFile: string | null; onClose(): void }) {
  const { t } = useTranslation();
  const [boxes, setBoxes] = useState(ALL_TICKED);
  const [format, setFormat] = useState<ExportFormat>("markdown");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [revealing, setRevealing] = useState(false);
  const [revealError, setRevealError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setError(null);
    setRevealError(null);
  }, [open]);

  const save = async () => {
    setError(null);
    setSaving(true);
    try {
      const suggested = await commands.suggestedExportFilename(sessionId, format);
      if (suggested.status === "error") {
        setError(suggested.error);
        return;
      }
      const path = await plugins.dialogSave({
        options: { defaultPath: suggested.data, filters: [saveFilter(suggested.data, t(`shareDialog.download.format.${format}`))] },
      });
      if (!path) return;
      const written = await commands.exportMeetingDocument(sessionId, downloadOptions(boxes, format), path);
      if (written.status === "error") {
        setError(written.error);
        return;
      }
      // Written: that is what the user hears first. Showing the file is a courtesy; a desktop
      // without a file manager gets a note beside the news, not a failure.
      let note: string | null = null;
      try {
        await reveal(path);
      } catch (e) {
        note = t("shareDialog.download.revealFailed", { error: errorText(e) });
      }
      toast.success(t("shareDialog.download.saved", { path }), note ? { description: note, duration: 10_000 } : undefined);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const revealAssets = async () => {
    if (!audioFile || revealing) return;
    setRevealing(true);
    setRevealError(null);
    try {
      const found = await commands.getMeetingAssetFilePath(sessionId, audioFile);
      if (found.status === "error") {
        setRevealError(found.error);
        return;
      }
      await reveal(found.data);
    } catch (e) {
      setRevealError(errorText(e));
    } finally {
      setRevealing(false);
    }
  };

  const none = DOWNLOAD_BOXES.every((b) => !boxes[b]);
  return (
    <Dialog
      open={open}
      title={t("shareDialog.download.title")}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t("shareDialog.cancel")}
          </button>
          <button type="button" className="btn btn-primary" data-testid="download-save" disabled={saving || none} onClick={() => void save()}>
            {saving ? t("shareDialog.download.saving") : t("shareDialog.download.save")}
          </button>
        </>
      }
    >
      <div className="ma-dialog" data-testid="download-dialog">
        <p className="dialog-description">{t("shareDialog.download.description")}</p>
        <fieldset className="share-boxes">
          <legend>{t("shareDialog.download.include")}</legend>
          {DOWNLOAD_BOXES.map((b) => (
            <label key={b} className="ma-check">
              <input type="checkbox" data-testid={`download-${b}`} checked={boxes[b]} onChange={(e) => setBoxes((x) => ({ ...x, [b]: e.target.checked }))} />
              {t(`shareDialog.share.${BOX_LABEL[b]}`)}
            </label>
          ))}
        </fieldset>
        <fieldset className="ma-scopes">
          <legend>{t("shareDialog.download.format.label")}</legend>
          {FORMATS.map((f) => (
            <label key={f} className="ma-radio">
              <input type="radio" name="download-format" value={f} data-testid={`download-format-${f}`} checked={format === f} onChange={() => setFormat(f)} />
              {t(`shareDialog.download.format.${f}`)}
            </label>
          ))}
        </fieldset>
        <div className="ma-reveal">
          <button
            type="button"
            className="btn"
            data-testid="download-reveal"
            aria-busy={revealing}
            disabled={!audioFile || revealing}
            title={audioFile ? undefined : t("shareDialog.download.revealAssetsUnavailable")}
            onClick={() => void revealAssets()}
          >
            {t("shareDialog.download.revealAssets")}
          </button>
          <p className="ma-hint">{t("shareDialog.download.revealAssetsHint")}</p>
          {revealError ? (
            <p className="mp-error" role="alert" data-testid="download-reveal-error">
              {revealError}
            </p>
          ) : null}
        </div>
        {error ? (
          <p className="mp-error" role="alert" data-testid="download-error">
            {error}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
