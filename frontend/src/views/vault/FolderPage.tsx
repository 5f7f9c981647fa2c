// A folder's own page: its body ("Page" tab) and what it holds ("Files" tab: the entries and
// the open tasks of its pages and meetings).
import { ClipboardListIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import type { Editor } from "@tiptap/core";
import { FormattingBar, RichEditor } from "../../editor";
import { useFolderAssetBase } from "../../editor/useFolderAssetBase";
import { commands, unwrap } from "../../lib/commands";
import { useEvent } from "../../lib/events";
import { mergeTexts } from "../../lib/mergeText";
import { owing } from "../../lib/owed";
import { plugins } from "../../lib/plugins";
import { toast } from "../../components/ui/Toaster";
import type { Folder, FolderSessionEntry, Note } from "../../gen/types";
import { useVaultStore } from "../../stores/vaultStore";
import { TaskTicker } from "../../stores/vaultTasks";
import type { TaskSource } from "../../stores/vaultTasks";
import { INBOX_ID, openTasks } from "../../stores/vaultTree";
import type { OpenTask } from "../../stores/vaultTree";
import { Glyph, PageIcon } from "../../components/Glyph";
import { useRowsShown } from "./rowsShown";
import { PageChromeChips, PageHeader, usePageChrome } from "../../components/page/PageHeader";
import { useRecordingSheetStore } from "../../stores/recordingSheetStore";
import { useNavigationStore } from "../../stores/navigationStore";

export const BODY_SAVE_DELAY_MS = 600;

// Line ends and the blank lines at the end are no difference between two texts of a page.
const sameText = (a: string, b: string) => a.replace(/\r\n/g, "\n").trimEnd() === b.replace(/\r\n/g, "\n").trimEnd();

// The body a folder's page starts with: a blank body of a named folder gets its name as heading.
export function initialBody(body: string, name: string): string {
  return body.trim() === "" && name.trim() !== "" ? `# ${name}\n\n` : body;
}

// Texts compared by lines end in a line break, so that a last line is the same line with or
// without one.
const withEnd = (text: string) => (text.endsWith("\n") ? text : `${text}\n`);

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The last words typed on a folder's page whose save failed once the page had gone (its folder
// renamed or deleted by another program, or not writable): nobody would see the failure there,
// so the text is kept in a new page of the Inbox and a message says where; should that fail
// too, the message stays until the person has copied the text.
export async function keepUnsavedBody(name: string, folderId: string, body: string, reason: string, t: TFunction): Promise<void> {
  const title = name.trim() !== "" ? name : folderId;
  try {
    if (folderId === INBOX_ID) throw new Error(reason);
    const note = unwrap(await commands.createNote(INBOX_ID, title));
    unwrap(await commands.updateNote(note.id, body, null));
    toast.error(t("vault.page.keptInInbox", { name: title, reason }), {
      duration: Infinity,
      action: {
        label: t("vault.page.openKept"),
        onClick: () => {
          useNavigationStore.getState().setCurrentSection("vault");
          void useVaultStore.getState().selectNote(note.id);
        },
      },
    });
  } catch {
    const ask = () =>
      toast.error(t("vault.page.notKept", { name: title, reason }), {
        duration: Infinity,
        action: {
          label: t("vault.page.copyUnsaved"),
          onClick: () =>
            void plugins.clipboardManagerWriteText({ text: body }).then(
              () => toast.success(t("vault.page.copiedUnsaved")),
              (error: unknown) => {
                toast.error(t("vault.page.copyFailed", { reason: reasonOf(error) }));
                ask();
              },
            ),
        },
      });
    ask();
  }
}

function FolderBody({ folder }: { folder: Folder }) {
  const { t } = useTranslation();
  const [body, setBody] = useState<string | null>(null);
  // The last save's failure, said above the editor until a save succeeds.
  const [saveError, setSaveError] = useState<string | null>(null);
  const tRef = useRef(t);
  tRef.current = t;
  const [raw, setRaw] = useState(false);
  const shownFolder = useRef(folder.id);
  shownFolder.current = folder.id;
  const [editor, setEditor] = useState<Editor | null>(null);
  // The edit not yet saved, with the folder it belongs to.
  const pending = useRef<{ folderId: string; name: string; body: string } | null>(null);
  // The edit whose save failed while the page showed it, until a later save succeeds: the page
  // going away tries it once more, and keeps it elsewhere if that fails too.
  const failed = useRef<{ folderId: string; name: string; body: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Set once the page is going away: the editor's own last report comes after that and is
  // written at once.
  const gone = useRef(false);
  // A waiting edit, or its save on the way, is owed: the program's end writes it first.
  const owes = useMemo(() => owing(() => flushRef.current()), []);
  const flushRef = useRef<() => Promise<unknown>>(async () => undefined);
  const travelling = useRef(new Set<Promise<unknown>>());
  // The folder moves made before this page opened: those after it carry the page along.
  const since = useRef(useVaultStore.getState().folderMoveMark());
  // The body as the folder's file held it when the page last read or wrote it, and the body
  // being written: a file that reads otherwise was saved by another program (a text editor, a
  // sync tool), and what it wrote is merged with the page's text rather than written over.
  const fileBody = useRef<string | null>(null);
  const sending = useRef<string | null>(null);
  const reportNow = useRef<(() => void) | null>(null);
  const shownBody = useRef<string | null>(null);
  shownBody.current = body;
  const outside = (read: string) =>
    fileBody.current !== null && !sameText(read, fileBody.current) && (sending.current === null || !sameText(read, sending.current));

  const flush = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const edit = pending.current;
    pending.current = null;
    if (!edit) return Promise.all([...travelling.current]);
    // The folder may have been renamed or moved since the page opened (its breadcrumb, a drag
    // in the tree): the edit goes to where the folder is now, also when the move's answer
    // comes while the save is on its way.
    const where = () => useVaultStore.getState().folderIdSince(edit.folderId, since.current);
    const write = async () => {
      const id = where();
      let text = edit.body;
      const read = await commands.getFolderMdBody(id).catch(() => null);
      if (read?.status === "ok" && outside(read.data)) {
        text = mergeTexts(fileBody.current!, edit.body, read.data);
        fileBody.current = read.data;
        // Typing went on meanwhile: that edit, made on this one, takes the other program's
        // lines too, or its own save (which finds the file as this one leaves it) would drop them.
        const later = pending.current;
        if (later) pending.current = { ...later, body: mergeTexts(withEnd(edit.body), withEnd(later.body), withEnd(text)) };
        if (!gone.current) setBody(pending.current?.body ?? text);
      }
      sending.current = text;
      let result = await commands.saveFolderMdBody(id, text);
      if (result.status === "error" && where() !== id) result = await commands.saveFolderMdBody(where(), text);
      if (result.status === "ok") fileBody.current = text;
      sending.current = null;
      unwrap(result);
    };
    // Said on the page the edit was made on, not on the one opened after it.
    const here = () => shownFolder.current === edit.folderId || shownFolder.current === where();
    const saved: Promise<unknown> = write()
      .then(
        () => {
          if (failed.current === edit || !pending.current) failed.current = null;
          if (here()) setSaveError(null);
        },
        (error: unknown) => {
          console.error("[vault] the folder's page was not saved:", error);
          if (here() && !gone.current) {
            failed.current = edit;
            setSaveError(reasonOf(error));
          } else void keepUnsavedBody(edit.name, edit.folderId, edit.body, reasonOf(error), tRef.current);
        },
      )
      .finally(() => {
        travelling.current.delete(saved);
        owes(timer.current !== null || travelling.current.size > 0);
      });
    travelling.current.add(saved);
    owes(true);
    return saved;
  }, [owes]);
  flushRef.current = flush;

  useEffect(() => {
    let live = true;
    gone.current = false;
    setBody(null);
    fileBody.current = null;
    setSaveError(null);
    void commands.getFolderMdBody(folder.id).then(
      (r) => {
        if (!live) return;
        if (r.status === "ok") fileBody.current = r.data;
        setBody(r.status === "ok" ? initialBody(r.data, folder.name) : "");
      },
      () => live && setBody(""),
    );
    // Leaving the folder writes its last edit at once rather than losing it.
    return () => {
      live = false;
      gone.current = true;
      if (!pending.current && failed.current) pending.current = failed.current;
      failed.current = null;
      flush();
    };
  }, [folder.id, flush]);

  const folderId = folder.id;
  const folderName = useRef(folder.name);
  folderName.current = folder.name;
  const onChange = useCallback(
    (next: string) => {
      pending.current = { folderId, name: folderName.current, body: next };
      if (gone.current) {
        flush();
        return;
      }
      setBody(next);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(flush, BODY_SAVE_DELAY_MS);
      owes(true);
    },
    [folderId, flush],
  );
  const assetBase = useFolderAssetBase(folderId);
  const upload = useMemo(() => ({ folderId, assetBase }), [folderId, assetBase]);

  // Written each time the vault changed under the folders, whoever changed it: the folder's file
  // saved by another program shows on the page; an edit waiting is saved at once, merged there.
  useEvent("notes-index-changed", () => {
    reportNow.current?.();
    if (pending.current) {
      void flush();
      return;
    }
    if (travelling.current.size > 0) return;
    const id = folderId;
    void commands.getFolderMdBody(id).then((read) => {
      if (read.status !== "ok" || gone.current || id !== folderId || pending.current || travelling.current.size > 0) return;
      if (!outside(read.data)) return;
      fileBody.current = read.data;
      if (shownBody.current === null || !sameText(read.data, shownBody.current)) setBody(read.data);
    });
  });

  if (body === null) return <div className="folder-page-loading">{t("vault.page.loading")}</div>;
  return (
    <div className="folder-page-body" data-testid="folder-body">
      {saveError !== null && (
        <div className="folder-page-save-error" role="alert" data-testid="folder-save-error">
          <span className="note-pill note-pill-error">{t("vault.saveError")}</span> {saveError}
        </div>
      )}
      <FormattingBar editor={editor} raw={raw} onToggleRaw={() => setRaw((r) => !r)} />
      <RichEditor
        value={body}
        onChange={onChange}
        placeholder={t("vault.page.placeholder")}
        uploadContext={upload}
        assetBase={assetBase}
        rawMarkdown={raw}
        onReady={setEditor}
        reportNow={reportNow}
      />
    </div>
  );
}

interface FilesData {
  folders: Folder[];
  meetings: { folder: Folder; session: FolderSessionEntry | null }[];
  pages: Note[];
  filed: FolderSessionEntry[];
}

interface TaskRow extends OpenTask {
  key: string;
  source: { kind: "note"; id: string; title: string } | { kind: "session"; id: string; title: string; folderId: string | null };
}

const EMPTY: FilesData = { folders: [], meetings: [], pages: [], filed: [] };

// The heights an entry row and a task row not drawn yet keep for themselves.
const ENTRY_HEIGHT = 33;
const TASK_HEIGHT = 35;

async function settled<T>(work: Promise<T>, fallback: T): Promise<T> {
  try {
    return await work;
  } catch {
    return fallback;
  }
}

// The page's reads of its pages and meetings, at most this many on their way at once: each is
// answered on the window's thread, and a thousand sent in one burst held it from drawing a frame
// for a third of a second.
const READS_AT_ONCE = 8;

// Runs `work` on each item in turn, at most `limit` at once; ends when every one has.
export async function eachAtMost<T>(items: readonly T[], limit: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await work(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

async function openMeetingFolder(folderId: string) {
  const store = useVaultStore.getState();
  await store.loadNotes(folderId);
  const canonical = useVaultStore.getState().notesByFolder[folderId]?.find((n) => n.kind === "meeting_canonical");
  if (canonical) await store.selectNote(canonical.id);
  else await store.selectFolder(folderId);
}

function FilesTab({ folder, data, tasks, onTick }: { folder: Folder; data: FilesData; tasks: TaskRow[]; onTick: (t: TaskRow) => void }) {
  const { t, i18n } = useTranslation();
  const [view, setView] = useState<"notes" | "actions">("notes");
  const date = useMemo(() => new Intl.DateTimeFormat(i18n.language, { month: "short", day: "numeric", year: "numeric" }), [i18n.language]);
  const when = (iso: string | null | undefined) => {
    if (!iso) return "";
    const d = new Date(iso);
    return Number.isNaN(d.getTime()) ? "" : date.format(d);
  };
  const store = useVaultStore.getState;

  type Entry = { key: string; icon: React.ReactNode; title: string; kind: string; time: string; open?: () => void; dim?: boolean };
  const timed: (Entry & { at: number })[] = [
    ...data.meetings.map(({ folder: f, session }) => {
      const at = session?.started_at ?? f.updated_at;
      return {
        key: `m:${f.id}`,
        icon: <PageIcon icon={f.icon} fallback="meeting" />,
        title: session?.title?.trim() ? session.title : f.name,
        kind: t("vault.files.kindMeeting"),
        time: when(at),
        at: Date.parse(at) || 0,
        open: () => void openMeetingFolder(f.id),
      };
    }),
    ...data.pages.map((n) => ({
      key: `p:${n.id}`,
      icon: <PageIcon icon={n.icon} fallback={n.kind === "recording" ? "video" : n.kind === "meeting_canonical" ? "meeting" : "page"} />,
      title: n.title.trim() !== "" ? n.title : t("vault.noteTitlePlaceholder"),
      kind: n.kind === "recording" ? t("vault.files.kindRecording") : t("vault.files.kindNote"),
      time: when(n.updated_at),
      at: Date.parse(n.updated_at) || 0,
      open: () => void store().selectNote(n.id),
    })),
    ...data.filed.map((s) => ({
      key: `s:${s.id}`,
      icon: <Glyph name="meeting" />,
      title: s.title?.trim() ? s.title : t("vault.files.untitledMeeting"),
      kind: t("vault.files.kindMeeting"),
      time: when(s.started_at),
      at: Date.parse(s.started_at) || 0,
      dim: true,
    })),
  ].sort((a, b) => b.at - a.at);
  const entries: Entry[] = [
    ...data.folders.map((f) => ({
      key: `f:${f.id}`,
      icon: <PageIcon icon={f.icon} fallback="folder" />,
      title: f.name,
      kind: t("vault.files.kindFolder"),
      time: when(f.updated_at),
      open: () => void store().selectFolder(f.id),
    })),
    ...timed,
  ];
  const notesCount = data.pages.length + data.meetings.length + data.filed.length;
  // A folder of thousands of meetings: only the rows on screen are drawn.
  const entryRows = useRowsShown<HTMLTableRowElement>(entries.length);
  const taskRows = useRowsShown<HTMLLIElement>(tasks.length);

  return (
    <div className="folder-files">
      <div className="folder-files-callout">
        <ClipboardListIcon size={15} aria-hidden="true" /> {t("vault.files.callout")}
      </div>
      <div className="folder-files-views" role="tablist">
        <button type="button" role="tab" aria-selected={view === "notes"} className="btn" onClick={() => setView("notes")}>
          {t("vault.files.notes")} <span className="folder-count">{notesCount}</span>
        </button>
        <button type="button" role="tab" aria-selected={view === "actions"} className="btn" onClick={() => setView("actions")}>
          {t("vault.files.actions")} <span className="folder-count">{tasks.length}</span>
        </button>
      </div>
      {view === "notes" ? (
        <>
          {entries.length === 0 ? (
            <p className="folder-files-empty">{t("vault.files.empty")}</p>
          ) : (
            <table className="folder-files-table">
              <thead>
                <tr>
                  <th aria-hidden="true" />
                  <th>{t("vault.files.columnTitle")}</th>
                  <th style={{ width: 120 }}>{t("vault.files.columnKind")}</th>
                  <th style={{ width: 140 }}>{t("vault.files.columnUpdated")}</th>
                </tr>
              </thead>
              <tbody>
                {entries.slice(0, entryRows.upTo).map((e) => (
                  <tr key={e.key} className={e.dim ? "is-dim" : e.open ? "is-link" : undefined} onClick={e.open}>
                    <td>{e.icon}</td>
                    <td>
                      {e.open ? (
                        // The row opens with the pointer anywhere on it; its title is the control
                        // the keyboard reaches (Tab, then Enter or Space), its click the row's.
                        <button type="button" className="folder-files-open">
                          {e.title}
                        </button>
                      ) : (
                        e.title
                      )}
                    </td>
                    <td>{e.kind}</td>
                    <td>{e.time}</td>
                  </tr>
                ))}
                {entryRows.rest > 0 ? (
                  <tr ref={entryRows.more} className="folder-rows-later" aria-hidden="true" style={{ height: entryRows.rest * ENTRY_HEIGHT }}>
                    <td colSpan={4} />
                  </tr>
                ) : null}
              </tbody>
            </table>
          )}
          <button
            type="button"
            className="btn folder-files-new"
            onClick={() => {
              const s = store();
              if (!s.expandedFolderIds.has(folder.id)) s.toggleExpanded(folder.id);
              s.setCompose({ kind: "newNote", folderId: folder.id });
            }}
          >
            <Glyph name="plus" /> {t("vault.files.newNote")}
          </button>
          <button type="button" className="btn folder-files-new" data-testid="folder-new-recording" onClick={() => useRecordingSheetStore.getState().openSheet(folder.id)}>
            {t("recording.newRecording")}
          </button>
        </>
      ) : tasks.length === 0 ? (
        <p className="folder-files-empty">{t("vault.tasks.empty")}</p>
      ) : (
        <ul className="folder-tasks" data-testid="folder-tasks">
          {tasks.slice(0, taskRows.upTo).map((task) => {
            const open = () =>
              task.source.kind === "note"
                ? void store().selectNote(task.source.id)
                : task.source.folderId
                  ? void openMeetingFolder(task.source.folderId)
                  : undefined;
            return (
              <li key={task.key} className="folder-task">
                <input type="checkbox" title={t("vault.tasks.markDone")} aria-label={`${t("vault.tasks.markDone")}: ${task.text}`} onChange={() => onTick(task)} />
                <button type="button" className="folder-task-text" onClick={open}>
                  {task.text}
                </button>
                <button type="button" className="folder-task-source" onClick={open}>
                  <Glyph name={task.source.kind === "note" ? "page" : "meeting"} /> {task.source.title}
                </button>
              </li>
            );
          })}
          {taskRows.rest > 0 ? <li ref={taskRows.more} className="folder-rows-later" aria-hidden="true" style={{ height: taskRows.rest * TASK_HEIGHT }} /> : null}
        </ul>
      )}
    </div>
  );
}

export function FolderPage({ folder }: { folder: Folder }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<"page" | "files">("page");
  const chrome = usePageChrome(folder.id);
  const [data, setData] = useState<FilesData>(EMPTY);
  const [tasks, setTasks] = useState<TaskRow[]>([]);
  const [reload, setReload] = useState(0);
  const ticker = useRef(new TaskTicker());
  // Ticks on their way, by source and line: a reload in between does not bring them back.
  const [ticking, setTicking] = useState<ReadonlySet<string>>(new Set());
  const allFolders = useVaultStore((s) => s.folders);
  // The folder's own level, read for the page when the tree has not; until it comes, the whole
  // list serves when a picker holds one, and the page lists no folders otherwise.
  const level = useVaultStore((s) => s.childFolders[folder.id]);
  const pages = useVaultStore((s) => s.notesByFolder[folder.id]);
  const children = useMemo<Folder[]>(
    () => level ?? allFolders.filter((f) => f.parent_id === folder.id),
    [level, allFolders, folder.id],
  );
  useEffect(() => {
    void useVaultStore.getState().loadChildren(folder.id);
  }, [folder.id]);
  const childKey = children.map((f) => `${f.id}:${f.kind}`).join("|");
  const pagesKey = (pages ?? []).map((n) => `${n.id}:${n.updated_at}`).join("|");

  useEffect(() => {
    setTab("page");
  }, [folder.id]);

  // The Files tab's entries, and the open tasks of its pages and meetings.
  useEffect(() => {
    let live = true;
    void (async () => {
      // Every meeting's session in one request, however many meetings the folder holds.
      const meetingFolders = children.filter((f) => f.kind === "meeting");
      const found =
        meetingFolders.length > 0
          ? await settled(commands.getMeetingFoldersSessions(meetingFolders.map((f) => f.id)).then(unwrap), [])
          : [];
      const meetings = meetingFolders.map((f, i) => ({ folder: f, session: found[i] ?? null }));
      const filed = await settled(commands.getFolderSessions(folder.id).then(unwrap), []);
      const notes = pages ?? [];
      const next: FilesData = { folders: children.filter((f) => f.kind !== "meeting"), meetings, pages: notes, filed };
      if (!live) return;
      setData(next);

      const rows: TaskRow[] = [];
      const push = (text: string, source: TaskRow["source"]) => {
        for (const task of openTasks(text)) rows.push({ ...task, key: `${source.kind}:${source.id}:${task.index}`, source });
      };
      await eachAtMost(
        notes.filter((n) => n.kind !== "meeting_canonical"),
        READS_AT_ONCE,
        async (n) => {
          // A page left for another reads no more for the one it left.
          if (!live) return;
          const note = await settled(commands.getNote(n.id).then(unwrap), null);
          if (note) push(note.markdown, { kind: "note", id: n.id, title: n.title });
        },
      );
      const seen = new Set<string>();
      const sessions: { id: string; title: string; folderId: string | null }[] = [];
      for (const m of meetings) {
        if (m.session && !seen.has(m.session.id)) {
          seen.add(m.session.id);
          sessions.push({ id: m.session.id, title: m.folder.name, folderId: m.folder.id });
        }
      }
      for (const s of filed) {
        if (!seen.has(s.id)) {
          seen.add(s.id);
          sessions.push({ id: s.id, title: s.title?.trim() ? s.title : t("vault.tasks.untitledMeeting"), folderId: null });
        }
      }
      await eachAtMost(sessions, READS_AT_ONCE, async (s) => {
        if (!live) return;
        const body = await settled(commands.getMeetingMdBody(s.id).then(unwrap), null);
        if (body !== null) push(body, { kind: "session", ...s });
      });
      if (live) setTasks(rows);
    })();
    return () => {
      live = false;
    };
    // Keyed by what the lists hold, not by their identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder.id, childKey, pagesKey, reload]);

  const tickKey = (task: TaskRow) => `${task.source.kind}:${task.source.id}:${task.line}:${task.raw}`;
  const tick = (task: TaskRow) => {
    const key = tickKey(task);
    setTicking((s) => new Set([...s, key]));
    setTasks((list) => list.filter((x) => x.key !== task.key));
    const source: TaskSource =
      task.source.kind === "note"
        ? {
            key: `note:${task.source.id}`,
            read: async () => unwrap(await commands.getNote(task.source.id)).markdown,
            save: async (text) => void (await useVaultStore.getState().updateNote(task.source.id, text, null)),
          }
        : (() => {
            // The tick is saved over the body it read: a body the back end rewrote meanwhile
            // refuses it instead of losing what the back end wrote.
            let base: string | null = null;
            return {
              key: `session:${task.source.id}`,
              read: async () => (base = unwrap(await commands.getMeetingMdBody(task.source.id))),
              save: async (text: string) => void unwrap(await commands.saveMeetingMdBody(task.source.id, text, base)),
            };
          })();
    void ticker.current.tick(source, task).then(() => {
      setTicking((s) => new Set([...s].filter((k) => k !== key)));
      setReload((n) => n + 1);
    });
  };

  const filesCount = data.folders.length + data.meetings.length + data.pages.length + data.filed.length;
  return (
    <div className="folder-page" data-testid="folder-page" data-folder-id={folder.id}>
      <PageHeader key={`header:${folder.id}`} pageRef={{ kind: "folder", id: folder.id }} icon={folder.icon} cover={folder.cover} coverPosition={folder.cover_position} chrome={chrome} />
      <div className="folder-page-tabs">
        {/* Only the tabs are in the tab list; the page's chips sit beside it. */}
        <div className="folder-page-tablist" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "page"} className="folder-tab" onClick={() => setTab("page")}>
            {t("vault.tabs.page")}
          </button>
          <button type="button" role="tab" aria-selected={tab === "files"} className="folder-tab" onClick={() => setTab("files")}>
            {t("vault.tabs.files")}
            {filesCount > 0 ? (
              <>
                {" "}
                <span className="folder-count">{filesCount}</span>
              </>
            ) : null}
          </button>
        </div>
        <PageChromeChips chrome={chrome} icon={folder.icon} cover={folder.cover} />
      </div>
      {tab === "page" ? <FolderBody key={folder.id} folder={folder} /> : <FilesTab folder={folder} data={data} tasks={tasks.filter((x) => !ticking.has(tickKey(x)))} onTick={tick} />}
    </div>
  );
}
