// The page of one capture note: the meta bar with the source and the summary action, the Ask
// pane, and the tabs for the kept original, the notes and the captured content. The note's
// markdown is read as sections and written back whole after every edit; captured text and
// summaries reach the page only through the editor and the safe markdown view, both sanitising.
import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Editor } from "@tiptap/core";
import { Markdown } from "../../components/Markdown";
import { PageChromeChips, PageHeader, usePageChrome } from "../../components/page/PageHeader";
import { FormattingBar, RichEditor } from "../../editor";
import { useFolderAssetBase } from "../../editor/useFolderAssetBase";
import type { OverflowAction } from "../../editor";
import type { CaptureEntry, NoteWithContent } from "../../gen/types";
import { commands } from "../../lib/commands";
import { convertFileSrc } from "../../lib/shell";
import { plugins } from "../../lib/plugins";
import { useCaptureStore } from "../../stores/captureStore";
import { useVaultStore } from "../../stores/vaultStore";
import { pageFolderId } from "../../stores/vaultTree";
import { deleteNoteAction, shareNoteAction, useNoteShareHint } from "../vault/noteActions";
import { NoteSaver } from "../vault/noteSaver";
import type { SaveStatus } from "../vault/noteSaver";
import { SaveReason } from "../vault/SaveReason";
import { NoteShareDialog } from "../vault/NoteShareDialog";
import { TopBar } from "../vault/TopBar";
import type { VaultViewProps } from "../vault/VaultWorkspace";
import { CaptureAsk } from "./CaptureAsk";
import { originalKind, originalVaultPath, readSections, sourceHost, summaryOf, writeSections } from "./captureRules";
import type { CaptureSections, OriginalKind } from "./captureRules";
import "./capture.css";
import { linkNotOpened } from "../../components/openLink";

// The PDF renderer is large: it loads with the first document shown, not with the window.
const PdfViewer = lazy(() => import("./PdfViewer").then((m) => ({ default: m.PdfViewer })));

export const CAPTURE_AUTOSAVE_MS = 800;
const EDITOR_REPORT_MS = 300;

type Tab = "document" | "notes" | "content";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The note's body: a block the reader left in front is not part of the sections.
function bodyOf(markdown: string): string {
  const m = /^---\r?\n[\s\S]*?\r?\n---\r?\n?/.exec(markdown);
  return m ? markdown.slice(m[0].length) : markdown;
}

function openAddress(url: string) {
  plugins.openerOpenUrl({ url }).catch((e: unknown) => linkNotOpened(url, e));
}

// The meta of the capture at `relPath`, read again for every path; a late answer for an
// earlier path is dropped. null while unknown, "failed" when it could not be read.
function useCaptureMeta(relPath: string): [CaptureEntry | null | "failed", () => Promise<void>] {
  const [meta, setMeta] = useState<{ path: string; entry: CaptureEntry | null | "failed" }>({ path: relPath, entry: null });
  const latest = useRef(relPath);
  latest.current = relPath;
  const load = useCallback(async () => {
    const asked = relPath;
    let entry: CaptureEntry | "failed";
    try {
      const r = await commands.getCaptureMeta(asked);
      entry = r.status === "ok" ? r.data : "failed";
    } catch {
      entry = "failed";
    }
    if (latest.current === asked) setMeta({ path: asked, entry });
  }, [relPath]);
  useEffect(() => {
    void load();
  }, [load]);
  return [meta.path === relPath ? meta.entry : null, load];
}

function SavePill({ status }: { status: SaveStatus }) {
  const { t } = useTranslation();
  const text = status === "saving" ? t("capturePage.saving") : status === "error" ? t("capturePage.saveError") : status === "saved" ? t("capturePage.saved") : "";
  return (
    <span className={`note-pill${status === "error" ? " note-pill-error" : ""}`} data-testid="capture-save-state" data-state={status}>
      {text}
    </span>
  );
}

function MetaBar({ meta, run, onSummarized }: { meta: CaptureEntry; run(): Promise<void>; onSummarized(): Promise<void> }) {
  const { t, i18n } = useTranslation();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const host = sourceHost(meta.source_url);
  const at = Date.parse(meta.captured_at);
  const date = Number.isNaN(at) ? null : new Date(at).toLocaleDateString(i18n.language, { year: "numeric", month: "short", day: "numeric" });

  const summarize = async () => {
    setRunning(true);
    setFailure(null);
    try {
      await run();
      await onSummarized();
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="capture-meta" data-testid="capture-meta">
      {host && meta.source_url ? (
        <a
          className="capture-source"
          data-testid="capture-source"
          href={meta.source_url}
          title={t("capturePage.openOriginal")}
          rel="noreferrer noopener"
          onClick={(e) => {
            e.preventDefault();
            openAddress(meta.source_url!);
          }}
        >
          {host}
        </a>
      ) : null}
      {date ? <span className="capture-muted">{t("capturePage.captured", { date })}</span> : null}
      {meta.author ? <span className="capture-muted" data-testid="capture-author">{meta.author}</span> : null}
      {meta.summarized ? null : (
        <button type="button" className="btn" data-testid="capture-summarize-now" disabled={running} onClick={() => void summarize()}>
          {running ? t("capturePage.summarizing") : t("capturePage.summarize")}
        </button>
      )}
      {failure ? (
        <span className="capture-error" role="alert">
          {failure}
        </span>
      ) : null}
    </div>
  );
}

function Original({ kind, vaultPath }: { kind: OriginalKind; vaultPath: string }) {
  const { t } = useTranslation();
  const [path, setPath] = useState<string | null | "failed">(null);
  useEffect(() => {
    let live = true;
    setPath(null);
    void commands
      .resolveVaultAsset(vaultPath)
      .then((r) => live && setPath(r.status === "ok" ? r.data : "failed"))
      .catch(() => live && setPath("failed"));
    return () => {
      live = false;
    };
  }, [vaultPath]);
  const openExternally = () => {
    if (typeof path === "string" && path !== "failed")
      plugins.openerOpenPath({ path }).catch((e: unknown) => console.warn("could not open the document", e));
  };
  if (path === null) return <p className="capture-muted">{t("capturePage.loadingDocument")}</p>;
  if (path === "failed") return <p className="capture-error">{t("capturePage.pdfFailed")}</p>;
  if (kind === "image") return <img className="capture-image" data-testid="capture-image" src={convertFileSrc(path)} alt="" />;
  return (
    <Suspense fallback={<p className="capture-muted">{t("capturePage.loadingDocument")}</p>}>
      <PdfViewer url={convertFileSrc(path)} onOpenExternally={openExternally} />
    </Suspense>
  );
}

export function CapturePage(props: VaultViewProps) {
  const note = props.route.note as NoteWithContent;
  // A summary rewrites the note behind the page: its text is read again, and the tabs with it.
  const [generation, setGeneration] = useState(0);
  return <CaptureBody key={`${note.id}#${generation}`} {...props} reloaded={() => setGeneration((g) => g + 1)} />;
}

function CaptureBody({ route, crumbs, topBar, reloaded }: VaultViewProps & { reloaded(): void }) {
  const { t } = useTranslation();
  const note = route.note as NoteWithContent;
  const relPath = useMemo(() => useCaptureStore.getState().relPathOf(note.file_path), [note.file_path]);
  // Pictures put into the notes become files of the capture's folder, linked relatively.
  const assetFolder = pageFolderId(note.file_path);
  const assetBase = useFolderAssetBase(assetFolder);
  const upload = useMemo(() => (assetFolder === null ? null : { folderId: assetFolder, assetBase }), [assetFolder, assetBase]);
  const [meta, reloadMeta] = useCaptureMeta(relPath);
  const sections = useRef<CaptureSections>(readSections(bodyOf(note.markdown)));
  const [highlights] = useState(sections.current.highlights);
  const [tab, setTab] = useState<Tab>(sections.current.notes.trim() !== "" ? "notes" : "content");
  const chose = useRef(false);
  const [status, setStatus] = useState<SaveStatus>("idle");
  const [saveReason, setSaveReason] = useState<string | undefined>(undefined);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [sharing, setSharing] = useState(false);
  const chrome = usePageChrome(note.id);
  const shareHint = useNoteShareHint(t);

  const saver = useMemo(
    () =>
      new NoteSaver(
        async (id, markdown) => useVaultStore.getState().updateNote(id, await withSummaryBehind(id, markdown), null),
        (_id, s, reason) => {
          setStatus(s);
          setSaveReason(reason);
        },
        CAPTURE_AUTOSAVE_MS,
      ),
    [],
  );
  useEffect(() => {
    saver.open(note.id, writeSections(sections.current));
    return () => void saver.flush(note.id);
  }, [saver, note.id]);

  const original = meta && meta !== "failed" ? originalKind(meta.original) : null;
  // Once there is an original and nothing was chosen, the page shows it (once).
  useEffect(() => {
    if (original && !chose.current) {
      chose.current = true;
      setTab("document");
    }
  }, [original]);

  // The summary the back end wrote into the note while this page was open: the notes this page
  // writes from then on carry it in front, as the page reads a summary, so that no edit of the
  // text the page still shows writes the note over without it.
  const summary = useRef<string | null>(null);
  const noteText = () => {
    const s = sections.current;
    if (summary.current === null) return writeSections(s);
    return writeSections({ ...s, notes: [summary.current.trim(), s.notes.trim()].filter((t) => t !== "").join("\n\n") });
  };

  // A summary asked for with the capture is written by the back end while the page may already
  // be open and typed into; the page never saw it. Each save first reads the note: a summary
  // there that the page did not open with is carried in front of the notes, as above, instead
  // of being written over.
  const openedSummary = useRef(summaryOf(bodyOf(note.markdown)));
  const withSummaryBehind = async (id: string, markdown: string) => {
    const r = await commands.getNote(id);
    if (r.status !== "ok") return markdown;
    const behind = summaryOf(bodyOf(r.data.markdown));
    if (behind === null || behind === "" || behind === openedSummary.current || behind === summary.current?.trim()) return markdown;
    summary.current = behind;
    return noteText();
  };

  const edit = (which: "notes" | "content") => (markdown: string) => {
    sections.current = { ...sections.current, [which]: markdown };
    saver.change(note.id, noteText());
  };

  // The back end writes the summary into the note. It runs in the saver's turn, so an edit made
  // meanwhile waits for it and is then saved with the summary.
  const summarize = () =>
    saver.exclusive(note.id, async () => {
      const before = writeSections(sections.current);
      const r = await commands.runCaptureSummarize(relPath, null);
      if (r.status === "error") throw new Error(r.error);
      summary.current = r.data;
      if (writeSections(sections.current) !== before) saver.change(note.id, noteText());
    });

  const summarized = async () => {
    await saver.flush(note.id);
    await reloadMeta();
    await useVaultStore.getState().selectNote(note.id);
    reloaded();
  };

  const choose = (next: Tab) => {
    chose.current = true;
    setTab(next);
  };

  const overflow: OverflowAction[] = [shareNoteAction(shareHint, t, () => setSharing(true)), deleteNoteAction(note, t)];

  const tabs: Tab[] = original ? ["document", "notes", "content"] : ["notes", "content"];
  const label = (which: Tab) =>
    which === "document" ? (original === "image" ? t("capturePage.tabs.image") : t("capturePage.tabs.document")) : t(`capturePage.tabs.${which}`);

  return (
    <div className="capture-page" data-testid="capture-page" data-note-id={note.id} data-rel-path={relPath} data-tab={tab}>
      <TopBar crumbs={crumbs} sidebarCollapsed={topBar.sidebarCollapsed} onToggleSidebar={topBar.onToggleSidebar} pill={
          <>
            <SavePill status={status} />
            <SaveReason status={status} reason={saveReason} testid="capture-save-reason" />
          </>
        }
      />
      {tab === "document" ? null : <FormattingBar editor={editor} raw={false} onToggleRaw={() => undefined} overflow={overflow} />}
      <div className="note-page-chrome">
        <PageChromeChips chrome={chrome} icon={note.icon} cover={note.cover} />
        <PageHeader key={`header:${note.id}`} pageRef={{ kind: "note", id: note.id }} icon={note.icon} cover={note.cover} coverPosition={note.cover_position} chrome={chrome} />
      </div>
      {meta && meta !== "failed" ? <MetaBar meta={meta} run={summarize} onSummarized={summarized} /> : null}
      <div className="capture-columns">
        <div className="capture-main">
          <div className="capture-tabs" role="tablist">
            {tabs.map((which) => (
              <button
                key={which}
                type="button"
                role="tab"
                aria-selected={tab === which}
                className={tab === which ? "capture-tab capture-tab-active" : "capture-tab"}
                data-testid={`capture-tab-${which}`}
                onClick={() => choose(which)}
              >
                {label(which)}
              </button>
            ))}
          </div>
          {tab === "document" && original && meta && meta !== "failed" ? (
            <Original kind={original} vaultPath={originalVaultPath(relPath, meta.original!)} />
          ) : null}
          {tab === "notes" && highlights.trim() !== "" ? (
            <div className="capture-highlights" data-testid="capture-highlights">
              <Markdown images="all">{highlights}</Markdown>
            </div>
          ) : null}
          {tab === "notes" || tab === "content" ? (
            <div className="capture-editor" data-testid="capture-editor" data-tab={tab}>
              <RichEditor
                key={`${note.id}:${tab}`}
                value={sections.current[tab]}
                onChange={edit(tab)}
                placeholder={t(tab === "notes" ? "capturePage.notesPlaceholder" : "capturePage.contentPlaceholder")}
                reportPauseMs={EDITOR_REPORT_MS}
                uploadContext={upload}
                assetBase={assetBase}
                onReady={setEditor}
              />
            </div>
          ) : null}
        </div>
        <CaptureAsk relPath={relPath} />
      </div>
      <NoteShareDialog open={sharing} noteId={note.id} onClose={() => setSharing(false)} />
    </div>
  );
}
