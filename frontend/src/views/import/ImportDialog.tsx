// The import dialog: files chosen through the shell's open dialog, options by the kinds present,
// and a run that imports them one after another with a status per file. A failed file keeps its
// place and its error; importing again takes only what is not done yet.
import { useCallback, useEffect, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/ui/Dialog";
import { toast } from "../../components/ui/Toaster";
import type { PersonListEntry, ProcessingTemplate } from "../../gen/types";
import { commands } from "../../lib/commands";
import { plugins } from "../../lib/plugins";
import { useMeetingRecordingStore } from "../../stores/meetingRecordingStore";
import { rereadVault } from "../../stores/vaultEvents";
import { useVaultStore } from "../../stores/vaultStore";
import { useImportDialogStore } from "../../stores/importDialogStore";
import {
  AUDIO_EXTENSIONS,
  DOCUMENT_EXTENSIONS,
  IMAGE_EXTENSIONS,
  TRANSCRIPT_EXTENSIONS,
  addFiles,
  audioOptions,
  baseName,
  destinations,
  pickedPaths,
  runImport,
  summaryTemplates,
  takesTranscript,
} from "./importRules";
import type { ContentType, FileKind, FileStatus, ImportFile, Outcome, ProcessingMode } from "./importRules";
import "./import.css";

// People offered as chips; the rest are reachable from the meeting page later.
const MAX_PEOPLE_CHIPS = 24;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const GLYPHS: Record<FileKind | Exclude<FileStatus, "queued">, string> = {
  audio: "M9 18V5l12-2v13M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM21 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z",
  document: "M6 3h8l4 4v14H6zM14 3v4h4M9 13h6M9 17h6",
  image: "M3 5h18v14H3zM3 16l5-5 4 4 3-3 6 6M15 9h.01",
  importing: "M12 3a9 9 0 1 0 9 9",
  done: "M5 12l5 5L20 7",
  failed: "M12 8v5M12 16h.01M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z",
};

function FileGlyph({ name }: { name: keyof typeof GLYPHS }) {
  return (
    <svg className={`imp-glyph imp-glyph-${name}`} width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={GLYPHS[name]} />
    </svg>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="imp-field">
      <span className="imp-field-label">{label}</span>
      {children}
    </label>
  );
}

export function ImportDialog() {
  const open = useImportDialogStore((s) => s.open);
  // The dialog's state lives in the body, so that closing discards all of it.
  return open ? <ImportDialogBody /> : null;
}

function ImportDialogBody() {
  const { t } = useTranslation();
  const initialFolderId = useImportDialogStore((s) => s.initialFolderId);
  const folders = useVaultStore((s) => s.folders);
  const [files, setFiles] = useState<ImportFile[]>([]);
  const [destination, setDestination] = useState(initialFolderId ?? "");
  const [type, setType] = useState<ContentType>("auto");
  const [summaryTemplate, setSummaryTemplate] = useState("");
  const [mode, setMode] = useState<ProcessingMode>("transcribe_summarize");
  const [transcriptPath, setTranscriptPath] = useState("");
  const [participants, setParticipants] = useState<string[]>([]);
  const [summarizeDocs, setSummarizeDocs] = useState(true);
  const [importing, setImporting] = useState(false);
  const [templates, setTemplates] = useState<ProcessingTemplate[]>([]);
  const [people, setPeople] = useState<PersonListEntry[]>([]);
  const [pickError, setPickError] = useState<string | null>(null);

  useEffect(() => {
    if (useVaultStore.getState().folders.length === 0) void useVaultStore.getState().loadFolders();
    let live = true;
    // A list that cannot be read leaves its option empty.
    void commands
      .listProcessingTemplates("meeting")
      .then((r) => live && r.status === "ok" && setTemplates(summaryTemplates(r.data)))
      .catch(() => undefined);
    void commands
      .listPeople(200)
      .then((r) => live && r.status === "ok" && setPeople(r.data))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  // Kept stable: the dialog moves the focus again whenever its close handler changes.
  const close = useCallback(() => {
    if (!importing) useImportDialogStore.getState().closeDialog();
  }, [importing]);

  const chooseFiles = async () => {
    if (importing) return;
    setPickError(null);
    try {
      const answer = await plugins.dialogOpen({
        options: {
          multiple: true,
          directory: false,
          filters: [
            { name: t("importDialog.filesFilter"), extensions: [...AUDIO_EXTENSIONS, ...DOCUMENT_EXTENSIONS, ...IMAGE_EXTENSIONS] },
            { name: t("importDialog.audioFilter"), extensions: [...AUDIO_EXTENSIONS] },
            { name: t("importDialog.docFilter"), extensions: [...DOCUMENT_EXTENSIONS] },
            { name: t("importDialog.imageFilter"), extensions: [...IMAGE_EXTENSIONS] },
          ],
        },
      });
      const paths = pickedPaths(answer);
      if (paths.length > 0) setFiles((list) => addFiles(list, paths));
    } catch (error) {
      setPickError(errorText(error));
    }
  };

  const chooseTranscript = async () => {
    setPickError(null);
    try {
      const answer = await plugins.dialogOpen({
        options: { multiple: false, directory: false, filters: [{ name: t("importDialog.transcriptFilter"), extensions: [...TRANSCRIPT_EXTENSIONS] }] },
      });
      const [path] = pickedPaths(answer);
      if (path) setTranscriptPath(path);
    } catch (error) {
      setPickError(errorText(error));
    }
  };

  const setStatus = (path: string, status: FileStatus, error: string | null) =>
    setFiles((list) => list.map((f) => (f.path === path ? { ...f, status, error } : f)));

  const importAll = async () => {
    if (importing || files.length === 0) return;
    setImporting(true);
    const choices = { destination, type, summaryTemplate, mode, transcriptPath, participants };
    const importOne = async (file: ImportFile): Promise<Outcome> => {
      const r =
        file.kind === "audio"
          ? await commands.importAudio(audioOptions(file, files, choices))
          : await commands.captureFile(file.path, destination === "" ? null : destination, summarizeDocs);
      return r.status === "ok" ? { ok: true } : { ok: false, error: r.error };
    };
    const { done, failed } = await runImport(files, importOne, setStatus);
    // What was brought in shows in the tree and the workspace without a click.
    if (done > 0) rereadVault();
    await useMeetingRecordingStore
      .getState()
      .refresh()
      .catch(() => undefined);
    setImporting(false);
    if (failed === 0 && done > 0) {
      toast.success(t("importDialog.imported", { count: done }));
      useImportDialogStore.getState().closeDialog();
    }
  };

  const kinds = (kind: FileKind) => files.filter((f) => f.kind === kind).length;
  const audioCount = kinds("audio");
  const docCount = kinds("document");
  const imageCount = kinds("image");
  const doneCount = files.filter((f) => f.status === "done").length;
  const allDone = files.length > 0 && doneCount === files.length;
  const kindLabel = (kind: FileKind) =>
    kind === "audio" ? t("importDialog.kindAudio") : kind === "image" ? t("importDialog.kindImage") : t("importDialog.kindDoc");
  const toggleParticipant = (slug: string) =>
    setParticipants((list) => (list.includes(slug) ? list.filter((s) => s !== slug) : [...list, slug]));

  const actions = allDone ? (
    <button type="button" className="btn btn-primary" data-testid="import-done" onClick={() => useImportDialogStore.getState().closeDialog()}>
      {t("importDialog.done")}
    </button>
  ) : (
    <>
      <button type="button" className="btn" data-testid="import-cancel" disabled={importing} onClick={close}>
        {t("importDialog.cancel")}
      </button>
      <button type="button" className="btn btn-primary" data-testid="import-run" disabled={importing || files.length === 0} onClick={() => void importAll()}>
        {importing
          ? t("importDialog.importingCount", { done: doneCount, total: files.length })
          : t("importDialog.importCount", { count: files.length - doneCount })}
      </button>
    </>
  );

  return (
    <Dialog open title={t("importDialog.title")} onClose={close} dismissible={!importing} actions={actions}>
      <div className="imp" data-testid="import-dialog" data-importing={importing || undefined}>
        <p className="imp-subtitle">{t("importDialog.subtitle")}</p>
        <div className="imp-picker" data-tour="import-picker">
          {files.length === 0 ? (
            <button type="button" className="imp-drop" data-testid="import-choose" onClick={() => void chooseFiles()}>
              <span className="imp-drop-glyphs">
                <FileGlyph name="audio" />
                <FileGlyph name="document" />
                <FileGlyph name="image" />
              </span>
              <strong>{t("importDialog.addFiles")}</strong>
              <span className="imp-muted">{t("importDialog.formats")}</span>
            </button>
          ) : (
            <>
              <ul className="imp-files" data-testid="import-files">
                {files.map((f) => (
                  <li
                    key={f.path}
                    className={`imp-file imp-file-${f.status}`}
                    data-testid="import-file"
                    data-name={f.name}
                    data-status={f.status}
                    title={f.status === "failed" && f.error ? f.error : undefined}
                  >
                    <FileGlyph name={f.status === "queued" ? f.kind : f.status} />
                    <span className="imp-file-name">{f.name}</span>
                    <span className="imp-file-kind">{kindLabel(f.kind)}</span>
                    {f.status === "failed" && f.error ? (
                      <span className="imp-file-error" data-testid="import-file-error">
                        {f.error}
                      </span>
                    ) : null}
                    {!importing && f.status !== "done" ? (
                      <button
                        type="button"
                        className="imp-remove"
                        aria-label={t("importDialog.remove")}
                        title={t("importDialog.remove")}
                        onClick={() => setFiles((list) => list.filter((x) => x.path !== f.path))}
                      >
                        ×
                      </button>
                    ) : null}
                  </li>
                ))}
              </ul>
              <button type="button" className="btn imp-add-more" data-testid="import-add-more" disabled={importing} onClick={() => void chooseFiles()}>
                {t("importDialog.addMore")}
              </button>
            </>
          )}
          {pickError ? (
            <p className="imp-error" role="alert">
              {pickError}
            </p>
          ) : null}
        </div>
        {files.length > 0 ? (
          <div className="imp-options" data-tour="import-options">
            <Field label={t("importDialog.destination")}>
              <select data-testid="import-destination" value={destination} disabled={importing} onChange={(e) => setDestination(e.target.value)}>
                {/* Audio lands at the vault's root; documents and images without a folder go to the Inbox. */}
                <option value="">{audioCount === files.length ? t("importDialog.rootLanding") : t("importDialog.rootFolder")}</option>
                {destinations(folders).map((d) => (
                  <option key={d.id} value={d.id}>
                    {d.label}
                  </option>
                ))}
              </select>
            </Field>
            {audioCount > 0 ? (
              <fieldset className="imp-group" data-testid="import-audio-group">
                <legend>{t("importDialog.audioGroup", { count: audioCount })}</legend>
                <Field label={t("importDialog.type")}>
                  <select data-testid="import-type" value={type} disabled={importing} onChange={(e) => setType(e.target.value as ContentType)}>
                    <option value="auto">{t("importDialog.typeAuto")}</option>
                    <option value="meeting">{t("importDialog.typeMeeting")}</option>
                    <option value="voice_memo">{t("importDialog.typeMemo")}</option>
                  </select>
                </Field>
                <Field label={t("importDialog.template")}>
                  <select data-testid="import-template" value={summaryTemplate} disabled={importing} onChange={(e) => setSummaryTemplate(e.target.value)}>
                    <option value="">{t("importDialog.templateDefault")}</option>
                    <option value="none">{t("importDialog.templateNone")}</option>
                    {templates.map((tpl) => (
                      <option key={tpl.id} value={tpl.id}>
                        {tpl.name}
                      </option>
                    ))}
                  </select>
                </Field>
                <Field label={t("importDialog.mode")}>
                  <select data-testid="import-mode" value={mode} disabled={importing} onChange={(e) => setMode(e.target.value as ProcessingMode)}>
                    <option value="transcribe_summarize">{t("importDialog.modeFull")}</option>
                    <option value="transcribe_only">{t("importDialog.modeTranscribe")}</option>
                    <option value="store_only">{t("importDialog.modeStore")}</option>
                  </select>
                </Field>
                {takesTranscript(files) ? (
                  <div className="imp-field" data-testid="import-transcript">
                    <span className="imp-field-label">{t("importDialog.transcript")}</span>
                    {transcriptPath !== "" ? (
                      <span className="imp-transcript">
                        <span data-testid="import-transcript-name">{baseName(transcriptPath)}</span>
                        <button type="button" className="imp-remove" aria-label={t("importDialog.remove")} title={t("importDialog.remove")} disabled={importing} onClick={() => setTranscriptPath("")}>
                          ×
                        </button>
                      </span>
                    ) : (
                      <button type="button" className="btn" data-testid="import-attach-transcript" disabled={importing} onClick={() => void chooseTranscript()}>
                        {t("importDialog.attachTranscript")}
                      </button>
                    )}
                  </div>
                ) : null}
                {people.length > 0 ? (
                  <div className="imp-field">
                    <span className="imp-field-label">{t("importDialog.participants")}</span>
                    <div className="imp-chips">
                      {people.slice(0, MAX_PEOPLE_CHIPS).map((p) => (
                        <button
                          key={p.slug}
                          type="button"
                          className="imp-chip"
                          data-testid="import-person"
                          aria-pressed={participants.includes(p.slug)}
                          disabled={importing}
                          onClick={() => toggleParticipant(p.slug)}
                        >
                          {p.name}
                        </button>
                      ))}
                    </div>
                  </div>
                ) : null}
              </fieldset>
            ) : null}
            {docCount > 0 ? (
              <fieldset className="imp-group" data-testid="import-doc-group">
                <legend>{t("importDialog.docGroup", { count: docCount })}</legend>
                <label className="imp-check">
                  <input type="checkbox" data-testid="import-summarize-docs" checked={summarizeDocs} disabled={importing} onChange={(e) => setSummarizeDocs(e.target.checked)} />
                  <span>{t("importDialog.summarizeDocs")}</span>
                </label>
                <p className="imp-muted">{t("importDialog.summarizeDocsHint")}</p>
              </fieldset>
            ) : null}
            {imageCount > 0 ? (
              <fieldset className="imp-group" data-testid="import-image-group">
                <legend>{t("importDialog.imageGroup", { count: imageCount })}</legend>
                <p className="imp-muted">{t("importDialog.imageNote")}</p>
              </fieldset>
            ) : null}
          </div>
        ) : null}
      </div>
    </Dialog>
  );
}
