// A plain vault page: its markdown in the page editor with autosave, its breadcrumbs, the actions
// menu (share, delete) and a footer with the save and sync state and a way to the help panel.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Editor } from "@tiptap/core";
import { FormattingBar, RichEditor } from "../../editor";
import { useFolderAssetBase } from "../../editor/useFolderAssetBase";
import type { OverflowAction } from "../../editor";
import type { NoteWithContent, SyncStatus } from "../../gen/types";
import { commands, unwrap } from "../../lib/commands";
import { useHelpStore } from "../../stores/helpStore";
import { useSyncStore } from "../../stores/syncStore";
import { useVaultStore } from "../../stores/vaultStore";
import { pageFolderId } from "../../stores/vaultTree";
import { deleteNoteAction, shareNoteAction, useNoteShareHint } from "./noteActions";
import { NoteSaver, saveNote } from "./noteSaver";
import type { SaveStatus } from "./noteSaver";
import { SaveReason } from "./SaveReason";
import { NoteShareDialog } from "./NoteShareDialog";
import { TopBar } from "./TopBar";
import { PageChromeChips, PageHeader, usePageChrome } from "../../components/page/PageHeader";
import type { VaultViewProps } from "./VaultWorkspace";

export const EDITOR_REPORT_MS = 700;
export const AUTOSAVE_MS = 800;

// "Synced · 5m ago" and its kin; null when the time is missing, unreadable or ahead of now.
export function sinceText(lastSyncAt: string | null, now: number): { unit: "now" | "m" | "h" | "d"; count: number } | null {
  if (!lastSyncAt) return null;
  const at = Date.parse(lastSyncAt);
  if (Number.isNaN(at) || at > now) return null;
  const minutes = (now - at) / 60000;
  if (minutes < 1) return { unit: "now", count: 0 };
  if (minutes < 60) return { unit: "m", count: Math.round(minutes) };
  if (minutes < 24 * 60) return { unit: "h", count: Math.round(minutes / 60) };
  return { unit: "d", count: Math.round(minutes / (24 * 60)) };
}

function SyncPill({ status }: { status: SyncStatus | null }) {
  const { t } = useTranslation();
  // The state as the program sends it (lower-case words).
  const state = status ? String(status.state) : "disabled";
  if (!status || state === "disabled") return <span className="note-pill">{t("note.footer.syncOff")}</span>;
  if (state === "syncing") {
    const count = status.pending_uploads + status.pending_downloads;
    return (
      <span className="note-pill note-pill-busy">
        {count > 0 ? t("note.footer.syncingCount", { pending: count }) : t("note.footer.syncing")}
      </span>
    );
  }
  if (state === "error") {
    return (
      <span className="note-pill note-pill-error" title={status.error ?? undefined}>
        {t("note.footer.syncFailed")}
      </span>
    );
  }
  const since = sinceText(status.last_sync_at, Date.now());
  if (!since) return <span className="note-pill">{t("note.footer.synced")}</span>;
  const when =
    since.unit === "now" ? t("note.footer.justNow") : t(`note.footer.ago_${since.unit}`, { n: since.count });
  return <span className="note-pill">{t("note.footer.syncedWhen", { when })}</span>;
}

function SavePill({ status }: { status: SaveStatus }) {
  const { t } = useTranslation();
  if (status === "saving")
    return (
      <span className="note-pill note-pill-busy" data-testid="note-save-state" data-state="saving">
        {t("vault.saving")}
      </span>
    );
  if (status === "error")
    return (
      <span className="note-pill note-pill-error" data-testid="note-save-state" data-state="error">
        {t("vault.saveError")}
      </span>
    );
  return (
    <span className="note-pill" data-testid="note-save-state" data-state={status}>
      {t("note.footer.committed")}
    </span>
  );
}

export function NotePage({ route, crumbs, topBar }: VaultViewProps) {
  const { t } = useTranslation();
  const note = route.note as NoteWithContent;
  const [statusById, setStatusById] = useState<Record<string, SaveStatus>>({});
  const [reasonById, setReasonById] = useState<Record<string, string | undefined>>({});
  const [raw, setRaw] = useState(false);
  const [editor, setEditor] = useState<Editor | null>(null);
  // The edited text lives in `opened`; a report re-renders so the raw view shows it.
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [sharing, setSharing] = useState(false);
  const chrome = usePageChrome(note.id);
  const shareHint = useNoteShareHint(t);
  const syncStatus = useSyncStore((s) => s.status);

  // The text each page opened with; the editor is keyed by page so that its last edit, reported
  // when it goes away, can only reach the page it was made on.
  const opened = useRef(new Map<string, string>());
  const reportNow = useRef<(() => void) | null>(null);
  const shown = useRef(note.id);
  // Where each page opened lives and what it is called: a page whose file went away is made
  // again there.
  const pages = useRef(new Map<string, { folder: string; title: string }>());
  pages.current.set(note.id, { folder: note.folder_id, title: note.title });

  const saver = useMemo(
    () =>
      new NoteSaver(
        (id, markdown) =>
          saveNote(id, markdown, pages.current.get(id) ?? null, {
            store: useVaultStore.getState(),
            createNote: async (folder, title) => unwrap(await commands.createNote(folder, title)),
            shown: () => shown.current,
          }),
        (id, status, reason) => {
          setStatusById((s) => ({ ...s, [id]: status }));
          setReasonById((s) => ({ ...s, [id]: reason }));
        },
        AUTOSAVE_MS,
        {
          read: async (id) => {
            const read = await commands.getNote(id);
            return read.status === "ok" ? read.data.markdown : null;
          },
          collect: () => reportNow.current?.(),
          merged: (id, markdown) => {
            if (!opened.current.has(id)) return;
            opened.current.set(id, markdown);
            if (shown.current === id) rerender();
          },
        },
      ),
    [],
  );

  if (!opened.current.has(note.id)) {
    opened.current.set(note.id, note.markdown);
    saver.open(note.id, note.markdown);
  }

  // The page read again after the vault changed: another program's save shows, merged with
  // what the person has typed meanwhile.
  useEffect(() => {
    reportNow.current?.();
    const text = saver.outside(note.id, note.markdown);
    if (text === null) return;
    opened.current.set(note.id, text);
    rerender();
  }, [note.id, note.markdown, saver]);

  // The page's file deleted or moved away by another program: with nothing unsaved the page
  // closes to its folder, as after a delete from the tree; with unsaved text it stays, and its
  // save writes it anew.
  const gone = useVaultStore((s) => s.goneNoteId === note.id);
  useEffect(() => {
    if (!gone) return;
    reportNow.current?.();
    if (!saver.holds(note.id)) useVaultStore.getState().closeGoneNote(note.id);
  }, [gone, note.id, saver]);

  // Leaving a page writes its waiting edit at once.
  useEffect(() => {
    const previous = shown.current;
    shown.current = note.id;
    if (previous !== note.id) {
      void saver.flush(previous);
      opened.current.delete(previous);
    }
  }, [note.id, note.markdown, saver]);
  useEffect(() => () => void saver.flush(shown.current), [saver]);

  const noteId = note.id;
  // Pictures and videos put into the page become files of its folder, linked relatively.
  const assetFolder = pageFolderId(note.file_path);
  const assetBase = useFolderAssetBase(assetFolder);
  const upload = useMemo(() => (assetFolder === null ? null : { folderId: assetFolder, assetBase }), [assetFolder, assetBase]);
  const onChange = useCallback((markdown: string) => saver.change(noteId, markdown), [saver, noteId]);

  const overflow: OverflowAction[] = [shareNoteAction(shareHint, t, () => setSharing(true)), deleteNoteAction(note, t)];

  return (
    <div className="note-page" data-testid="note-page" data-note-id={note.id}>
      <TopBar crumbs={crumbs} sidebarCollapsed={topBar.sidebarCollapsed} onToggleSidebar={topBar.onToggleSidebar} />
      <FormattingBar editor={editor} raw={raw} onToggleRaw={() => setRaw((r) => !r)} overflow={overflow} />
      <div className="note-page-chrome">
        <PageChromeChips chrome={chrome} icon={note.icon} cover={note.cover} />
        <PageHeader key={`header:${note.id}`} pageRef={{ kind: "note", id: note.id }} icon={note.icon} cover={note.cover} coverPosition={note.cover_position} chrome={chrome} />
      </div>
      <div className="note-page-body">
        <RichEditor
          key={note.id}
          value={opened.current.get(note.id) ?? note.markdown}
          onChange={(markdown) => {
            opened.current.set(noteId, markdown);
            onChange(markdown);
            rerender();
          }}
          placeholder={t("vault.markdownPlaceholder")}
          reportPauseMs={EDITOR_REPORT_MS}
          rawMarkdown={raw}
          uploadContext={upload}
          assetBase={assetBase}
          onReady={setEditor}
          reportNow={reportNow}
        />
      </div>
      <footer className="note-footer" data-testid="note-footer">
        <SavePill status={statusById[note.id] ?? "idle"} />
        <SaveReason status={statusById[note.id] ?? "idle"} reason={reasonById[note.id]} testid="note-save-reason" />
        <SyncPill status={syncStatus} />
        <button type="button" className="note-footer-help" data-testid="note-footer-help" onClick={() => useHelpStore.getState().openHelp(null)}>
          {t("note.footer.help")}
        </button>
      </footer>
      <NoteShareDialog open={sharing} noteId={note.id} onClose={() => setSharing(false)} />
    </div>
  );
}
