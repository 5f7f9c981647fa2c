// The vault store's operations on page icons and covers, and the cover gallery. A page's write
// is shown at once and taken back when the program refuses it (the caller hears the error); a
// folder's write is shown at once and kept even then, since the tree has no older copy worth
// restoring, and only logged.
import { unwrap } from "../lib/commands";
import type { Commands } from "../lib/commands";
import type { Result } from "../gen/commands";
import type { CoverValue, Folder, GalleryCover, IconValue, Note, NoteWithContent, PageChrome, PageRef, TreeFolder } from "../gen/types";
import { clampPosition, uploadExtension } from "../lib/pageChrome";
import { noteVaultFileReplaced } from "../lib/replacedFiles";
import { levelOf } from "./vaultTree";

export interface VaultChromeState {
  galleryCovers: GalleryCover[];
  galleryLoaded: boolean;
  setNoteIcon(noteId: string, icon: IconValue | null): Promise<void>;
  setFolderIcon(folderId: string, icon: IconValue | null): Promise<void>;
  setNoteCover(noteId: string, cover: CoverValue | null): Promise<void>;
  setFolderCover(folderId: string, cover: CoverValue | null): Promise<void>;
  setCoverPosition(page: PageRef, position: number): Promise<void>;
  uploadIconImage(file: File): Promise<IconValue>;
  uploadCoverImage(file: File, page: PageRef): Promise<CoverValue>;
  loadGallery(): Promise<void>;
  getPageChrome(page: PageRef): Promise<PageChrome>;
}

// What of the vault store these operations read and write.
interface Host {
  folders: Folder[];
  childFolders: Record<string, TreeFolder[]>;
  notesByFolder: Record<string, Note[]>;
  openNote: NoteWithContent | null;
  galleryCovers: GalleryCover[];
  galleryLoaded: boolean;
  error: string | null;
}

// A tree level's folder as the whole list holds it: without the level's own "has_children".
function folderRecord({ has_children: _children, ...folder }: TreeFolder): Folder {
  return folder;
}

type Set<S> = (partial: Partial<S> | ((s: S) => Partial<S>)) => void;

async function fileBytes(file: File): Promise<number[]> {
  return Array.from(new Uint8Array(await file.arrayBuffer()));
}

export function vaultChrome<S extends Host>(commands: Commands, set: Set<S>, get: () => S): VaultChromeState {
  type NoteFields = Partial<Pick<Note, "icon" | "cover" | "cover_position">>;
  const patchNote = (id: string, fields: NoteFields) =>
    set((s) => ({
      openNote: s.openNote?.id === id ? { ...s.openNote, ...fields } : s.openNote,
      notesByFolder: Object.fromEntries(
        Object.entries(s.notesByFolder).map(([k, list]) => [k, list.map((n) => (n.id === id ? { ...n, ...fields } : n))]),
      ),
    }) as Partial<S>);
  const patchFolder = (id: string, fields: Partial<Pick<Folder, "icon" | "cover" | "cover_position">>) =>
    set((s) => ({
      folders: s.folders.map((f) => (f.id === id ? { ...f, ...fields } : f)),
      childFolders: Object.fromEntries(
        Object.entries(s.childFolders).map(([k, level]) => [k, level.map((f) => (f.id === id ? { ...f, ...fields } : f))]),
      ),
    }) as Partial<S>);

  // A page's write: at once, taken back on the open page (and, when asked, in the lists) if
  // the program refuses it.
  const writeNote = async (id: string, fields: NoteFields, write: () => Promise<Result<null>>, restoreLists: boolean) => {
    const s = get();
    const before = s.openNote?.id === id ? s.openNote : null;
    const listsBefore = s.notesByFolder;
    patchNote(id, fields);
    try {
      unwrap(await write());
    } catch (error) {
      set((now) => ({
        openNote: before && now.openNote?.id === id ? before : now.openNote,
        ...(restoreLists ? { notesByFolder: listsBefore } : {}),
      }) as Partial<S>);
      throw error;
    }
  };

  // A folder's write: at once in the lists, taken back and rethrown if the program refuses it.
  // Once it is written, a failed re-read of the folder's level keeps what was set.
  const writeFolder = async (id: string, fields: Partial<Pick<Folder, "icon" | "cover">>, write: () => Promise<Result<null>>, what: string) => {
    const s = get();
    const held = s.folders.find((f) => f.id === id) ?? Object.values(s.childFolders).flat().find((f) => f.id === id);
    const before = held ? (Object.fromEntries(Object.keys(fields).map((k) => [k, held[k as keyof typeof fields] ?? null])) as typeof fields) : null;
    patchFolder(id, fields);
    try {
      unwrap(await write());
    } catch (error) {
      if (before) patchFolder(id, before);
      throw error;
    }
    try {
      // What the program now lists of the folder, from the one level that holds it: that level
      // in the tree, and the folder's record in the whole list when a view holds one (the
      // level lists each record as the whole list does; the whole vault is not read again for
      // one folder's icon).
      const parent = levelOf(id);
      const levelShown = parent in get().childFolders;
      const holdsList = get().folders.length > 0;
      if (!levelShown && !holdsList) return;
      const level = unwrap(await commands.listFolderChildren(parent === "" ? null : parent));
      const listed = level.find((f) => f.id === id);
      const record: Folder | null = listed ? folderRecord(listed) : null;
      set((s) => ({
        ...(record && s.folders.length > 0 ? { folders: s.folders.map((f) => (f.id === id ? record : f)) } : {}),
        ...(levelShown ? { childFolders: { ...s.childFolders, [parent]: level } } : {}),
      }) as Partial<S>);
    } catch (error) {
      console.warn(`[vaultStore] ${what} failed; keeping optimistic state.`, error);
    }
  };

  return {
    galleryCovers: [],
    galleryLoaded: false,

    setNoteIcon: (noteId, icon) => writeNote(noteId, { icon }, () => commands.setNoteIcon(noteId, icon), false),
    setNoteCover: (noteId, cover) => writeNote(noteId, { cover }, () => commands.setNoteCover(noteId, cover), true),
    setFolderIcon: (folderId, icon) => writeFolder(folderId, { icon }, () => commands.setFolderIcon(folderId, icon), "setFolderIcon"),
    setFolderCover: (folderId, cover) =>
      writeFolder(folderId, { cover }, () => commands.setFolderCover(folderId, cover), "setFolderCover"),

    async setCoverPosition(page, position) {
      const at = clampPosition(position);
      unwrap(await commands.setCoverPosition(page, at));
      if (page.kind === "note") patchNote(page.id, { cover_position: at });
      else if (page.kind === "folder") patchFolder(page.id, { cover_position: at });
    },

    async uploadIconImage(file) {
      return unwrap(await commands.uploadIconImage(await fileBytes(file), uploadExtension(file.name, "png")));
    },

    async uploadCoverImage(file, page) {
      const cover = unwrap(await commands.uploadCoverImage(page, await fileBytes(file), uploadExtension(file.name, "jpg")));
      // A page's cover is stored under one name per kind of picture: a new one of the same kind
      // replaces the file the page already shows.
      if (cover.kind === "image") noteVaultFileReplaced(cover.path);
      return cover;
    },

    async loadGallery() {
      if (get().galleryLoaded) return;
      try {
        const galleryCovers = unwrap(await commands.listCoverGallery());
        set({ galleryCovers, galleryLoaded: true } as Partial<S>);
      } catch (error) {
        set({ error: error instanceof Error ? error.message : String(error) } as Partial<S>);
      }
    },

    async getPageChrome(page) {
      return unwrap(await commands.getPageChrome(page));
    },
  };
}
