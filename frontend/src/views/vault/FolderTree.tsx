// The folder tree under the sidebar's Vault row: folders and their pages, their menus, inline
// name fields, drag and drop, and the team-share dialog.
import { useEffect, useMemo, useRef, useState } from "react";
import type { DragEvent, MouseEvent as ReactMouseEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Menu } from "../../components/ui/Menu";
import type { MenuEntry } from "../../components/ui/Menu";
import { toast } from "../../components/ui/Toaster";
import type { Folder, Note, TreeFolder } from "../../gen/types";
import { useCaptureStore } from "../../stores/captureStore";
import { useNavigationStore } from "../../stores/navigationStore";
import { useVaultStore } from "../../stores/vaultStore";
import { useVaultEvents } from "../../stores/vaultEvents";
import { INBOX_ID, badgeText, isNoopDrop, sortLevel } from "../../stores/vaultTree";
import type { DragItem } from "../../stores/vaultTree";
import { askYesNo } from "./dialogs";
import { askToDeleteNote } from "./noteActions";
import { Glyph, PageIcon } from "../../components/Glyph";
import type { GlyphName } from "../../components/Glyph";
import { InlineField } from "./InlineField";
import { TeamShareDialog } from "./TeamShareDialog";
import { useRowsShown } from "./rowsShown";
import { useImportDialogStore } from "../../stores/importDialogStore";
import { useRecordingSheetStore } from "../../stores/recordingSheetStore";
import { ProcessingRowIndicator } from "../../components/processing/Processing";
import { useFolderProcessingSession } from "../../components/processing/folderSessions";

// The one drag under way, held outside the rows.
let dragging: DragItem | null = null;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function showVault() {
  useNavigationStore.getState().setCurrentSection("vault");
}

// Runs a store operation from a menu or a drop; its failure becomes an error toast.
async function attempt(work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch (error) {
    toast.error(errorText(error));
  }
}

interface OpenMenu {
  x: number;
  y: number;
  items: MenuEntry[];
}

// The "more" button of a row and its menu, under the button, right-aligned, inside the window.
function MoreMenu({ items, width, label }: { items: () => MenuEntry[]; width: number; label: string }) {
  const [open, setOpen] = useState<OpenMenu | null>(null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(null);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [open]);
  return (
    <>
      <button
        type="button"
        className="vault-row-action"
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        onClick={(e: ReactMouseEvent<HTMLButtonElement>) => {
          e.stopPropagation();
          const r = e.currentTarget.getBoundingClientRect();
          setOpen({ x: Math.max(8, r.right - width), y: r.bottom + 2, items: items() });
        }}
      >
        <Glyph name="more" />
      </button>
      {open ? (
        // The menu is portalled out of the row, but its events still bubble through the row's
        // handlers: a choice must not also select or open the row.
        <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()} onMouseDown={(e) => e.stopPropagation()}>
          <Menu open at={{ x: open.x, y: open.y }} items={open.items} onClose={() => setOpen(null)} label={label} />
        </span>
      ) : null}
    </>
  );
}

// A row whose name field has closed (renamed, or Escape) takes the keys back, which went nowhere
// when the field left the page.
function useFocusAfterRename(renaming: boolean) {
  const row = useRef<HTMLDivElement>(null);
  const was = useRef(renaming);
  useEffect(() => {
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (was.current && !renaming && lost) row.current?.focus();
    was.current = renaming;
  }, [renaming]);
  return row;
}

function pageGlyph(note: Note): GlyphName {
  if (note.kind === "meeting_canonical") return "meeting";
  if (note.kind === "recording") return "video";
  return "page";
}

function PageRow({ note, depth }: { note: Note; depth: number }) {
  const { t } = useTranslation();
  const selected = useVaultStore((s) => s.selection?.kind === "note" && s.selection.id === note.id);
  const compose = useVaultStore((s) => s.compose);
  const unread = useCaptureStore((s) => s.captures.some((c) => !c.read && c.path !== "" && (note.file_path === c.path || note.file_path.endsWith(`/${c.path}`))));
  const canonical = note.kind === "meeting_canonical";
  const draggable = !canonical && note.kind !== "recording";
  const renaming = compose?.kind === "renameNote" && compose.noteId === note.id;
  const rowRef = useFocusAfterRename(renaming);

  const open = async () => {
    showVault();
    const store = useVaultStore.getState();
    await store.selectFolder(note.folder_id);
    await store.selectNote(note.id);
  };

  const remove = async () => {
    if (!(await askToDeleteNote(note.title, t))) return;
    await attempt(() => useVaultStore.getState().deleteNote(note.id));
  };

  if (renaming) {
    return (
      <div className="vault-row" style={{ paddingInlineStart: 8 + depth * 14 }}>
        <InlineField
          placeholder={t("vault.renameNotePrompt")}
          initial={compose.initial}
          onSubmit={async (title) => {
            await useVaultStore.getState().renameNote(note.id, title);
            useVaultStore.getState().setCompose(null);
          }}
          onCancel={() => useVaultStore.getState().setCompose(null)}
        />
      </div>
    );
  }

  return (
    <div
      ref={rowRef}
      className={`vault-row vault-page-row${selected ? " is-active" : ""}${unread ? " is-unread" : ""}`}
      style={{ paddingInlineStart: 8 + depth * 14 }}
      role="treeitem"
      tabIndex={0}
      data-note-id={note.id}
      draggable={draggable}
      onDragStart={(e: DragEvent) => {
        if (!draggable) return;
        dragging = { kind: "note", id: note.id, parentId: note.folder_id };
        e.dataTransfer.setData("text/plain", note.title);
        e.dataTransfer.effectAllowed = "move";
      }}
      onDragEnd={() => (dragging = null)}
      onClick={() => void open()}
      onKeyDown={(e) => {
        // Keys on the row's own buttons (its More menu) are theirs.
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          void open();
        }
      }}
    >
      <span className="vault-chevron-space" />
      <PageIcon icon={note.icon} fallback={pageGlyph(note)} />
      {unread ? <span className="vault-unread-dot" aria-hidden="true" /> : null}
      <span className="vault-row-label" dir="auto">{note.title.trim() !== "" ? note.title : t("vault.noteTitlePlaceholder")}</span>
      {!canonical ? (
        <span className="vault-row-actions">
          <MoreMenu
            width={160}
            label={t("vault.more")}
            items={() => [
              {
                id: "rename",
                label: t("vault.rename"),
                onSelect: () => useVaultStore.getState().setCompose({ kind: "renameNote", noteId: note.id, initial: note.title }),
              },
              { id: "delete", label: t("vault.delete"), danger: true, onSelect: () => void remove() },
            ]}
          />
        </span>
      ) : null}
    </div>
  );
}

// A drop target's handlers: only regular folders take a drop, only while a drag is under way.
function useDropTarget(folderId: string | null) {
  const [over, setOver] = useState(false);
  if (folderId === null) return { over: false, handlers: {} };
  return {
    over,
    handlers: {
      onDragOver: (e: DragEvent) => {
        if (!dragging) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = isNoopDrop(dragging, folderId) ? "none" : "move";
        setOver(!isNoopDrop(dragging, folderId));
      },
      onDragLeave: () => setOver(false),
      onDrop: (e: DragEvent) => {
        e.preventDefault();
        setOver(false);
        const item = dragging;
        dragging = null;
        if (!item || isNoopDrop(item, folderId)) return;
        const store = useVaultStore.getState();
        void attempt(() => (item.kind === "note" ? store.moveNote(item.id, folderId) : store.moveFolder(item.id, folderId)));
      },
    },
  };
}

function MeetingFolderRow({ folder, depth, onShare }: { folder: Folder; depth: number; onShare: (f: Folder) => void }) {
  const { t } = useTranslation();
  // The row asks for nothing of its own: the folder listing carries the meeting's icon, and the
  // meeting's own note shares the folder's id. Notes already loaded (the folder was opened) keep
  // the icon current after an edit.
  const canonical = useVaultStore(
    (s) => s.notesByFolder[folder.id]?.find((n) => n.kind === "meeting_canonical") ?? null,
  );
  const processing = useFolderProcessingSession(folder.id);
  const active = useVaultStore(
    (s) =>
      (s.selection?.kind === "folder" && s.selection.id === folder.id) ||
      (s.selection?.kind === "note" && s.selection.id === (canonical?.id ?? folder.id)),
  );

  const remove = async () => {
    if (!(await askYesNo(t("vault.deleteMeetingFolderConfirm"), t("vault.delete")))) return;
    await attempt(() => useVaultStore.getState().deleteMeetingFolder(folder.id));
  };
  const select = () => {
    showVault();
    void useVaultStore.getState().selectFolder(folder.id);
  };

  return (
    <div
      className={`vault-row vault-meeting-row${active ? " is-active" : ""}`}
      style={{ paddingInlineStart: 8 + depth * 14 }}
      role="treeitem"
      tabIndex={0}
      data-folder-id={folder.id}
      draggable
      onDragStart={(e: DragEvent) => {
        dragging = { kind: "meeting", id: folder.id, parentId: folder.parent_id };
        e.dataTransfer.setData("text/plain", folder.name);
        e.dataTransfer.effectAllowed = "move";
      }}
      onDragEnd={() => (dragging = null)}
      onClick={select}
      onKeyDown={(e) => {
        // Keys on the row's own buttons (its More menu) are theirs.
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          select();
        }
      }}
    >
      <span className="vault-chevron-space" />
      <PageIcon icon={canonical?.icon ?? folder.icon} fallback="meeting" />
      <span className="vault-row-label" dir="auto">{folder.name}</span>
      {processing ? <ProcessingRowIndicator sessionId={processing} /> : null}
      <span className="vault-row-actions">
        <MoreMenu
          width={180}
          label={t("vault.more")}
          items={() => [
            { id: "share", label: t("teamShare.menuItem"), onSelect: () => onShare(folder) },
            { id: "delete", label: t("vault.delete"), danger: true, onSelect: () => void remove() },
          ]}
        />
      </span>
    </div>
  );
}

function FolderRow({ folder, depth, onShare }: { folder: TreeFolder; depth: number; onShare: (f: Folder) => void }) {
  const { t } = useTranslation();
  const expanded = useVaultStore((s) => s.expandedFolderIds.has(folder.id));
  const active = useVaultStore((s) => s.selection?.kind === "folder" && s.selection.id === folder.id);
  const notes = useVaultStore((s) => s.notesByFolder[folder.id]);
  const compose = useVaultStore((s) => s.compose);
  const inboxCount = useCaptureStore((s) => (folder.id === INBOX_ID ? s.inboxCount : 0));
  const drop = useDropTarget(folder.id);
  // The folder's own level once read; until then the listing says whether it holds folders.
  const level = useVaultStore((s) => s.childFolders[folder.id]);
  const hasChevron = (level ? level.length > 0 : folder.has_children) || (notes?.length ?? 0) > 0;
  const composingInside =
    (compose?.kind === "newNote" && compose.folderId === folder.id) ||
    (compose?.kind === "newFolder" && compose.parentId === folder.id);
  const renaming = compose?.kind === "renameFolder" && compose.folderId === folder.id;
  const rowRef = useFocusAfterRename(renaming);
  const badge = badgeText(inboxCount);

  const store = () => useVaultStore.getState();
  const openInside = (kind: "newNote" | "newFolder") => {
    if (!store().expandedFolderIds.has(folder.id)) store().toggleExpanded(folder.id);
    void store().loadNotes(folder.id);
    store().setCompose(kind === "newNote" ? { kind, folderId: folder.id } : { kind, parentId: folder.id });
  };
  const toggle = () => {
    const opening = !store().expandedFolderIds.has(folder.id);
    store().toggleExpanded(folder.id);
    if (opening) {
      void store().loadChildren(folder.id);
      void store().loadNotes(folder.id);
    }
  };
  // A folder opened from elsewhere (a new subfolder or page inside it) reads its level too.
  const open = expanded || composingInside;
  useEffect(() => {
    if (open) void useVaultStore.getState().ensureLevels([folder.id]);
  }, [open, folder.id]);
  const select = () => {
    showVault();
    void store().selectFolder(folder.id);
  };
  const remove = async () => {
    if (!(await askYesNo(t("vault.deleteFolderConfirm", { name: folder.name }), t("vault.delete")))) return;
    await attempt(() => store().deleteFolder(folder.id));
  };

  const row = renaming ? (
    <div className="vault-row" style={{ paddingInlineStart: 8 + depth * 14 }}>
      <InlineField
        placeholder={t("vault.renameFolderPrompt")}
        initial={compose.initial}
        onSubmit={async (name) => {
          await store().renameFolder(folder.id, name);
          store().setCompose(null);
        }}
        onCancel={() => store().setCompose(null)}
      />
    </div>
  ) : (
    <div
      ref={rowRef}
      className={`vault-row vault-folder-row${active ? " is-active" : ""}${drop.over ? " is-drop-target" : ""}`}
      style={{ paddingInlineStart: 8 + depth * 14 }}
      role="treeitem"
      aria-expanded={hasChevron ? expanded : undefined}
      tabIndex={0}
      data-folder-id={folder.id}
      draggable
      onDragStart={(e: DragEvent) => {
        dragging = { kind: "folder", id: folder.id, parentId: folder.parent_id };
        e.dataTransfer.setData("text/plain", folder.name);
        e.dataTransfer.effectAllowed = "move";
        e.stopPropagation();
      }}
      onDragEnd={() => (dragging = null)}
      {...drop.handlers}
      onClick={select}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          select();
        }
      }}
    >
      {hasChevron ? (
        <button
          type="button"
          className={`vault-chevron${expanded ? " is-open" : ""}`}
          aria-label={t(expanded ? "vault.collapseFolder" : "vault.expandFolder", { name: folder.name })}
          onClick={(e) => {
            e.stopPropagation();
            toggle();
          }}
        >
          <Glyph name="chevron" />
        </button>
      ) : (
        <span className="vault-chevron-space" />
      )}
      <PageIcon icon={folder.icon} fallback="folder" />
      <span className="vault-row-label" dir="auto">{folder.name}</span>
      {badge ? <span className="vault-badge">{badge}</span> : null}
      <span className="vault-row-actions">
        <button
          type="button"
          className="vault-row-action"
          title={t("vault.newNote")}
          aria-label={t("vault.newNote")}
          onClick={(e) => {
            e.stopPropagation();
            openInside("newNote");
          }}
        >
          <Glyph name="plus" />
        </button>
        <MoreMenu
          width={180}
          label={t("vault.more")}
          items={() => [
            { id: "new-note", label: t("vault.newNote"), onSelect: () => openInside("newNote") },
            { id: "new-subfolder", label: t("vault.newSubfolder"), onSelect: () => openInside("newFolder") },
            { id: "record-here", label: t("recording.recordHere"), onSelect: () => useRecordingSheetStore.getState().openSheet(folder.id) },
            { id: "import-here", label: t("importDialog.here"), onSelect: () => useImportDialogStore.getState().openDialog(folder.id) },
            {
              id: "rename",
              label: t("vault.rename"),
              onSelect: () => store().setCompose({ kind: "renameFolder", folderId: folder.id, initial: folder.name }),
            },
            { kind: "separator", id: "sep" },
            { id: "share", label: t("teamShare.menuItem"), onSelect: () => onShare(folder) },
            { id: "delete", label: t("vault.delete"), danger: true, onSelect: () => void remove() },
          ]}
        />
      </span>
    </div>
  );

  let inside: ReactNode = null;
  if (expanded || composingInside) {
    inside = (
      <div role="group">
        <PageRows notes={notes ?? []} depth={depth + 1} />
        {compose?.kind === "newNote" && compose.folderId === folder.id ? (
          <div className="vault-row" style={{ paddingInlineStart: 8 + (depth + 1) * 14 }}>
            <InlineField
              placeholder={t("vault.newNotePrompt")}
              testId="vault-new-note-field"
              onSubmit={async (title) => {
                showVault();
                await store().createNote(folder.id, title);
                store().setCompose(null);
              }}
              onCancel={() => store().setCompose(null)}
            />
          </div>
        ) : null}
        <FolderLevel parentId={folder.id} depth={depth + 1} onShare={onShare} />
      </div>
    );
  }

  return (
    <div role="none">
      {row}
      {inside}
    </div>
  );
}

// The height a row not drawn yet keeps for itself.
const ROW_HEIGHT = 28;

// The pages of an open folder, drawn as they come on screen like its child folders.
function PageRows({ notes, depth }: { notes: Note[]; depth: number }) {
  const selectedId = useVaultStore((s) => (s.selection?.kind === "note" ? s.selection.id : null));
  const { upTo, rest, more } = useRowsShown(notes.length, selectedId === null ? -1 : notes.findIndex((n) => n.id === selectedId));
  return (
    <>
      {notes.slice(0, upTo).map((n) => (
        <PageRow key={n.id} note={n} depth={depth} />
      ))}
      {rest > 0 ? <div ref={more} className="vault-rows-later" aria-hidden="true" style={{ height: rest * ROW_HEIGHT }} /> : null}
    </>
  );
}

const NO_FOLDERS: TreeFolder[] = [];

function FolderLevel({ parentId, depth, onShare }: { parentId: string | null; depth: number; onShare: (f: Folder) => void }) {
  const { t, i18n } = useTranslation();
  const level = useVaultStore((s) => s.childFolders[parentId ?? ""] ?? NO_FOLDERS);
  const children = useMemo(() => sortLevel([...level], i18n.language), [level, i18n.language]);
  const compose = useVaultStore((s) => s.compose);
  const selectedId = useVaultStore((s) => (s.selection?.kind === "folder" ? s.selection.id : s.openNote?.folder_id ?? null));
  const store = () => useVaultStore.getState();
  const { upTo, rest, more } = useRowsShown(
    children.length,
    selectedId === null ? -1 : children.findIndex((f) => f.id === selectedId),
  );
  return (
    <>
      {children.slice(0, upTo).map((f) =>
        f.kind === "meeting" ? (
          <MeetingFolderRow key={f.id} folder={f} depth={depth} onShare={onShare} />
        ) : (
          <FolderRow key={f.id} folder={f} depth={depth} onShare={onShare} />
        ),
      )}
      {rest > 0 ? <div ref={more} className="vault-rows-later" aria-hidden="true" style={{ height: rest * ROW_HEIGHT }} /> : null}
      {compose?.kind === "newFolder" && compose.parentId === parentId ? (
        <div className="vault-row" style={{ paddingInlineStart: 8 + depth * 14 }}>
          <InlineField
            placeholder={t("vault.newFolderPrompt")}
            testId="vault-new-folder-field"
            onSubmit={async (name) => {
              await store().createFolder(parentId, name);
              store().setCompose(null);
            }}
            onCancel={() => store().setCompose(null)}
          />
        </div>
      ) : null}
    </>
  );
}

export function FolderTree() {
  const [sharing, setSharing] = useState<Folder | null>(null);
  const loaded = useRef(false);
  useVaultEvents();

  useEffect(() => {
    if (loaded.current) return;
    loaded.current = true;
    // The top level only: each folder's level is read when it is opened.
    void useVaultStore.getState().ensureLevels([""]);
  }, []);

  return (
    <div className="vault-tree" role="tree" data-testid="vault-tree" data-tour="vault-tree">
      <FolderLevel parentId={null} depth={0} onShare={setSharing} />
      <TeamShareDialog folder={sharing} onClose={() => setSharing(null)} />
    </div>
  );
}
