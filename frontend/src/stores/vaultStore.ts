// The main window's model of the vault: the folder list, the pages of each loaded folder, what
// the workspace shows and the tree's expanded rows and inline fields. Every view that opens a
// folder or a page goes through here. Nothing is kept across a reload.
//
// Operations that change the vault throw the command's error text and leave the store as it
// was; the load and select operations record it in `error` instead.
import { create } from "zustand";
import { commands as boundCommands, unwrap } from "../lib/commands";
import type { Commands } from "../lib/commands";
import type { Folder, Note, NoteWithContent, TreeFolder } from "../gen/types";
import { useCaptureStore } from "./captureStore";
import { isNoteGone, isWithin, rebase } from "./vaultTree";
import { vaultChrome } from "./vaultChrome";
import type { VaultChromeState } from "./vaultChrome";

export type VaultSelection = { kind: "folder"; id: string } | { kind: "note"; id: string } | null;

export type Compose =
  | { kind: "newFolder"; parentId: string | null }
  | { kind: "newNote"; folderId: string }
  | { kind: "renameFolder"; folderId: string; initial: string }
  | { kind: "renameNote"; noteId: string; initial: string };

export interface VaultState extends VaultChromeState {
  // The whole folder list, for the views that pick among every folder (loaded by loadFolders).
  folders: Folder[];
  // The tree's levels read so far: the folders directly inside each folder, by its id ("" for
  // the top of the tree), in the back end's order. The tree reads a level when it is shown, so
  // that a big vault's first rows wait only for its top level.
  childFolders: Record<string, TreeFolder[]>;
  // The levels asked for the first time and not answered yet: a folder they would name is on
  // its way, not missing.
  levelsOnTheirWay: ReadonlySet<string>;
  notesByFolder: Record<string, Note[]>;
  openNote: NoteWithContent | null;
  // The open page's id when the vault read again no longer has it (another program deleted or
  // moved its file); null again once it is written anew.
  goneNoteId: string | null;
  selection: VaultSelection;
  expandedFolderIds: ReadonlySet<string>;
  compose: Compose | null;
  newPagePrompt: boolean;
  loading: boolean;
  error: string | null;

  loadFolders(): Promise<void>;
  loadChildren(parentId: string | null): Promise<void>;
  // The levels (parent ids, "" for the top) not read yet and not on their way, read; those the
  // store has are left as they are.
  ensureLevels(levels: readonly string[]): Promise<void>;
  // The folder lists the store holds read again after the vault changed: the tree's levels read
  // so far, and the whole list only while something holds it.
  refreshFolders(): Promise<void>;
  replaceFolder(folder: Folder): void;
  loadNotes(folderId: string): Promise<void>;
  // The folder list and every page list already loaded, read again (the vault changed outside
  // this view: a capture, an import, a recording).
  refreshLoaded(): Promise<void>;
  selectFolder(id: string): Promise<void>;
  selectNote(id: string): Promise<void>;
  clearSelection(): void;
  // The page whose file went away closed, its folder shown in its place.
  closeGoneNote(id: string): void;
  followRename(oldId: string, newId: string): Promise<void>;
  // The folder moves (renames and moves) made so far, as a mark; and where a folder known by
  // `id` at the mark `since` is now. A page's edit saved after its folder moved follows it, while
  // a folder made later under the old name is another folder.
  folderMoveMark(): number;
  folderIdSince(id: string, since: number): string;
  // How the folder shown is found again when a re-read no longer lists it under its id: the
  // meeting page asks where its session's folder is now (a title renames it). Until the
  // returned function is called.
  locateShownFolder(folderId: string, locate: () => Promise<string | null>): () => void;
  toggleExpanded(id: string): void;
  expand(id: string): void;
  createFolder(parentId: string | null, name: string): Promise<Folder>;
  renameFolder(id: string, name: string): Promise<Folder>;
  moveFolder(id: string, newParentId: string | null): Promise<Folder>;
  deleteFolder(id: string): Promise<void>;
  deleteMeetingFolder(id: string): Promise<void>;
  createNote(folderId: string, title: string): Promise<Note>;
  updateNote(id: string, markdown: string, title: string | null): Promise<Note>;
  renameNote(id: string, title: string): Promise<void>;
  moveNote(id: string, newFolderId: string): Promise<Note>;
  deleteNote(id: string): Promise<void>;
  openNewPagePrompt(): void;
  closeNewPagePrompt(): void;
  setCompose(compose: Compose | null): void;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));


// A folder as far as the store knows it: from the whole list, else from a tree level read.
export function knownFolder(state: Pick<VaultState, "folders" | "childFolders">, id: string): Folder | null {
  const listed = state.folders.find((f) => f.id === id);
  if (listed) return listed;
  for (const level of Object.values(state.childFolders)) {
    const found = level.find((f) => f.id === id);
    if (found) return found;
  }
  return null;
}

// Every folder the store knows: the whole list once it is loaded, else the tree's levels read.
export function knownFolders(state: Pick<VaultState, "folders" | "childFolders">): Folder[] {
  if (state.folders.length > 0) return state.folders;
  return Object.values(state.childFolders).flat();
}

// The folder that holds a page, as far as the loaded lists know.
export function folderOfNote(state: Pick<VaultState, "notesByFolder" | "openNote">, noteId: string): string | null {
  if (state.openNote?.id === noteId) return state.openNote.folder_id;
  for (const [folderId, notes] of Object.entries(state.notesByFolder)) {
    if (notes.some((n) => n.id === noteId)) return folderId;
  }
  return null;
}

export function createVaultStore(commands: Commands = boundCommands) {
  return create<VaultState>()((set, get) => {
    // Whether a view has asked for the whole folder list (an empty vault's list is empty too):
    // from then on a re-read keeps it current.
    let wholeListAsked = false;
    // Every folder id change answered by the back end, in order.
    const folderMoves: { from: string; to: string }[] = [];
    const moved = (from: string, to: string) => {
      if (from !== to) folderMoves.push({ from, to });
    };
    const holdsWholeList = () => wholeListAsked || get().folders.length > 0;
    // The tree's top level while it is on its way, until its rows are on screen. Both listings
    // run on the program's window thread, which also shows the page's frames: the whole list,
    // asked beside the tree at start, holds that thread for as long as the whole vault's
    // listing takes, and the tree's rows would wait behind it. It waits for them.
    let topLevel: Promise<unknown> = Promise.resolve();
    const fetchFolders = async () => {
      await topLevel.catch(() => undefined);
      return unwrap(await commands.listFolders());
    };
    // The next frames drawn (nothing to wait for where no page draws).
    const drawn = () =>
      typeof requestAnimationFrame === "undefined"
        ? Promise.resolve()
        : new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
    const fetchNotes = async (folderId: string) => unwrap(await commands.listNotesInFolder(folderId));
    const fetchLevel = async (parentId: string) => unwrap(await commands.listFolderChildren(parentId === "" ? null : parentId));
    // Each read of the folder lists is numbered as it starts; `listsShown` is the number of the
    // read the store holds. A re-read that started before it would put back lists older than
    // those shown (a folder's old name among them, its new one missing).
    let listReads = 0;
    let listsShown = 0;
    const locators = new Map<string, () => Promise<string | null>>();
    // The first read of each level under way (see levelsOnTheirWay), so that two views asking
    // for the same level at once share one read.
    const inFlight = new Map<string, Promise<void>>();

    // The folder lists the views hold, read again after a change: each tree level read so far,
    // and the whole list when a view has loaded it. A level that no longer reads (its folder
    // is gone) is dropped.
    const readFolders = async (): Promise<Pick<VaultState, "childFolders"> & Partial<Pick<VaultState, "folders">>> => {
      const seq = ++listReads;
      const levels = Object.keys(get().childFolders);
      const whole = holdsWholeList();
      const [folders, lists] = await Promise.all([
        whole ? fetchFolders() : null,
        Promise.all(levels.map(async (id) => [id, await fetchLevel(id).catch(() => null)] as const)),
      ]);
      const childFolders = { ...get().childFolders };
      for (const [id, level] of lists) {
        if (level) childFolders[id] = level;
        else delete childFolders[id];
      }
      listsShown = Math.max(listsShown, seq);
      return folders ? { childFolders, folders } : { childFolders };
    };
    const reloadFolders = async () => set(await readFolders());

    // A folder changed its id (renamed or moved): what pointed into it follows.
    const followFolderId = async (from: string, to: string) => {
      if (from === to) return;
      const s = get();
      const expanded = new Set([...s.expandedFolderIds].map((id) => rebase(id, from, to)));
      // The levels inside the folder are read again under their new ids.
      const childFolders: Record<string, TreeFolder[]> = {};
      const levels: string[] = [];
      for (const [id, level] of Object.entries(s.childFolders)) {
        if (id !== "" && isWithin(id, from)) levels.push(rebase(id, from, to));
        else childFolders[id] = level;
      }
      const notesByFolder: Record<string, Note[]> = {};
      const reload: string[] = [];
      for (const [id, notes] of Object.entries(s.notesByFolder)) {
        if (isWithin(id, from)) reload.push(rebase(id, from, to));
        else notesByFolder[id] = notes;
      }
      let selection = s.selection;
      let openNote = s.openNote;
      if (selection?.kind === "folder" && isWithin(selection.id, from)) {
        selection = { kind: "folder", id: rebase(selection.id, from, to) };
      }
      // A page inside the folder changes its path too: show its folder instead of a stale page.
      if (openNote && isWithin(openNote.folder_id, from)) {
        selection = { kind: "folder", id: rebase(openNote.folder_id, from, to) };
        openNote = null;
      }
      set({ expandedFolderIds: expanded, notesByFolder, childFolders, selection, openNote });
      await Promise.all([...reload.map((id) => get().loadNotes(id)), ...levels.map((id) => get().loadChildren(id))]);
    };

    // A folder and its subtree are gone.
    const forgetFolder = (id: string, closeSelection: boolean) => {
      const s = get();
      const notesByFolder = Object.fromEntries(Object.entries(s.notesByFolder).filter(([k]) => !isWithin(k, id)));
      const expanded = new Set([...s.expandedFolderIds].filter((k) => !isWithin(k, id)));
      const childFolders = Object.fromEntries(Object.entries(s.childFolders).filter(([k]) => k === "" || !isWithin(k, id)));
      const inside =
        (s.selection?.kind === "folder" && isWithin(s.selection.id, id)) ||
        (s.openNote !== null && isWithin(s.openNote.folder_id, id));
      set({
        notesByFolder,
        childFolders,
        expandedFolderIds: expanded,
        ...(inside && closeSelection ? { selection: null, openNote: null } : {}),
      });
    };

    return {
      folders: [],
      childFolders: {},
      levelsOnTheirWay: new Set<string>(),
      notesByFolder: {},
      openNote: null,
      goneNoteId: null,
      selection: null,
      expandedFolderIds: new Set<string>(),
      compose: null,
      newPagePrompt: false,
      loading: false,
      error: null,

      async loadFolders() {
        wholeListAsked = true;
        set({ loading: true, error: null });
        try {
          await reloadFolders();
        } catch (error) {
          set({ error: message(error) });
        } finally {
          set({ loading: false });
        }
      },

      async loadChildren(parentId) {
        const key = parentId ?? "";
        const first = !(key in get().childFolders);
        if (first && !get().levelsOnTheirWay.has(key)) set((s) => ({ levelsOnTheirWay: new Set([...s.levelsOnTheirWay, key]) }));
        const load = (async () => {
          try {
            const level = await fetchLevel(key);
            set((s) => ({ childFolders: { ...s.childFolders, [key]: level } }));
          } catch (error) {
            set({ error: message(error) });
          }
        })();
        if (key === "") topLevel = load.then(drawn);
        if (first) inFlight.set(key, load);
        try {
          await load;
        } finally {
          if (inFlight.get(key) === load) {
            inFlight.delete(key);
            set((s) => ({ levelsOnTheirWay: new Set([...s.levelsOnTheirWay].filter((k) => k !== key)) }));
          }
        }
      },

      async ensureLevels(levels) {
        await Promise.all(
          levels.map((level) => {
            if (level in get().childFolders) return undefined;
            return inFlight.get(level) ?? get().loadChildren(level === "" ? null : level);
          }),
        );
      },

      async refreshFolders() {
        try {
          await reloadFolders();
        } catch (error) {
          set({ error: message(error) });
        }
      },

      replaceFolder(folder) {
        const folders = get().folders;
        const at = folders.findIndex((f) => f.id === folder.id);
        set({ folders: at < 0 ? [...folders, folder] : folders.map((f, i) => (i === at ? folder : f)) });
      },

      async refreshLoaded() {
        const seq = ++listReads;
        const loaded = Object.keys(get().notesByFolder);
        const levels = Object.keys(get().childFolders);
        // The page open is read again too: another program may have saved it (its page merges
        // what it holds with the file's new text).
        const open = get().selection?.kind === "note" ? get().openNote : null;
        const [read, lists, levelLists, reopened] = await Promise.all([
          holdsWholeList() ? fetchFolders().catch(() => null) : null,
          Promise.all(loaded.map(async (folderId) => [folderId, await fetchNotes(folderId).catch(() => null)] as const)),
          Promise.all(levels.map(async (id) => [id, await fetchLevel(id).catch(() => null)] as const)),
          open ? commands.getNote(open.id).then((r) => (r.status === "ok" ? r.data : isNoteGone(r.error) ? "gone" : null), () => null) : null,
        ]);
        // The folder shown no longer listed under its id, while it was before: renamed (a
        // meeting's title names its folder) before the page heard of it, or deleted. Lists
        // without it under a selection of it would tear the page down (its dialogs closed, a
        // speaker review it had just opened lost for good) and build it again under the new id;
        // so the page is asked where its folder is now, and the selection moves with the lists.
        const before = get();
        const shown = before.selection?.kind === "folder" ? before.selection.id : null;
        const locate = shown !== null ? locators.get(shown) : undefined;
        if (shown !== null && locate && seq > listsShown && knownFolder(before, shown)) {
          const childFolders = { ...before.childFolders };
          for (const [id, level] of levelLists) if (level) childFolders[id] = level;
          if (!knownFolder({ folders: read ?? before.folders, childFolders }, shown)) {
            const to = await locate().catch(() => null);
            if (to !== null && to !== shown) await get().followRename(shown, to);
          }
        }
        // Lists read before those the store holds now are older than them.
        const current = seq > listsShown;
        if (current) listsShown = seq;
        const folders = current ? read : null;
        const levelsRead = current ? levelLists : [];
        // A list that reads as it did keeps its old value, so the views over it (an open page,
        // its dialogs) are not drawn again for a re-read that found nothing new.
        const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
        set((s) => {
          const notesByFolder = { ...s.notesByFolder };
          let changed = false;
          for (const [folderId, notes] of lists)
            if (notes && folderId in s.notesByFolder && !same(notes, s.notesByFolder[folderId])) {
              notesByFolder[folderId] = notes;
              changed = true;
            }
          const next: Partial<VaultState> = {};
          if (changed) next.notesByFolder = notesByFolder;
          if (folders && !same(folders, s.folders)) next.folders = folders;
          const childFolders = { ...s.childFolders };
          let levelsChanged = false;
          for (const [id, level] of levelsRead)
            if (level && !same(level, s.childFolders[id])) {
              childFolders[id] = level;
              levelsChanged = true;
            }
          if (levelsChanged) next.childFolders = childFolders;
          if (current && reopened === "gone" && open && s.openNote?.id === open.id) next.goneNoteId = open.id;
          if (current && reopened && reopened !== "gone" && s.openNote?.id === reopened.id) {
            if (reopened.markdown !== s.openNote.markdown) next.openNote = { ...s.openNote, ...reopened };
            if (s.goneNoteId === reopened.id) next.goneNoteId = null;
          }
          return next;
        });
      },

      async loadNotes(folderId) {
        try {
          const notes = await fetchNotes(folderId);
          set((s) => ({ notesByFolder: { ...s.notesByFolder, [folderId]: notes } }));
        } catch (error) {
          set({ error: message(error) });
        }
      },

      async selectFolder(id) {
        const s = get();
        if (!(s.selection?.kind === "folder" && s.selection.id === id && s.openNote === null)) {
          set({ selection: { kind: "folder", id }, openNote: null });
        }
        await get().loadNotes(id);
      },

      async selectNote(id) {
        try {
          const note = unwrap(await commands.getNote(id));
          set({ selection: { kind: "note", id }, openNote: note, error: null });
          if (note.kind === "capture") void useCaptureStore.getState().markRead(note.file_path);
        } catch (error) {
          set({ error: message(error) });
        }
      },

      clearSelection() {
        set({ selection: null, openNote: null });
      },

      closeGoneNote(id) {
        set((s) => {
          if (s.selection?.kind !== "note" || s.selection.id !== id || s.openNote?.id !== id) return {};
          const folderId = s.openNote.folder_id;
          return {
            openNote: null,
            goneNoteId: null,
            selection: folderId !== "" ? { kind: "folder", id: folderId } : null,
            notesByFolder: Object.fromEntries(Object.entries(s.notesByFolder).map(([k, list]) => [k, list.filter((n) => n.id !== id)])),
          };
        });
        const shown = get().selection;
        if (shown?.kind === "folder") void get().loadNotes(shown.id);
      },

      async followRename(oldId, newId) {
        const s = get();
        const openInOld = s.openNote !== null && s.openNote.folder_id === oldId;
        const selectedOld = s.selection?.kind === "folder" && s.selection.id === oldId;
        const read = await readFolders();
        const notesByFolder = { ...get().notesByFolder };
        delete notesByFolder[oldId];
        delete read.childFolders[oldId];
        // The selection moves with the folder list: a list without the old folder under a
        // selection of it would show nothing for a moment, and the page shown would be torn
        // down and built again (its dialogs closed) for what is only a new name.
        const still = get().selection;
        const moved = selectedOld && still?.kind === "folder" && still.id === oldId;
        set(moved ? { ...read, notesByFolder, selection: { kind: "folder", id: newId } } : { ...read, notesByFolder });
        await get().loadNotes(newId);
        if (openInOld) await get().selectNote(newId);
        else if (selectedOld && !moved) await get().selectFolder(newId);
      },

      locateShownFolder(folderId, locate) {
        locators.set(folderId, locate);
        return () => {
          if (locators.get(folderId) === locate) locators.delete(folderId);
        };
      },

      toggleExpanded(id) {
        const next = new Set(get().expandedFolderIds);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        set({ expandedFolderIds: next });
      },

      expand(id) {
        if (get().expandedFolderIds.has(id)) return;
        set({ expandedFolderIds: new Set([...get().expandedFolderIds, id]) });
      },

      async createFolder(parentId, name) {
        const folder = unwrap(await commands.createFolder(parentId, name, null));
        await reloadFolders();
        if (parentId !== null) get().expand(parentId);
        return folder;
      },

      folderMoveMark() {
        return folderMoves.length;
      },

      folderIdSince(id, since) {
        let now = id;
        for (const { from, to } of folderMoves.slice(since)) if (isWithin(now, from)) now = rebase(now, from, to);
        return now;
      },

      async renameFolder(id, name) {
        const folder = unwrap(await commands.renameFolder(id, name));
        moved(id, folder.id);
        await reloadFolders();
        await followFolderId(id, folder.id);
        return folder;
      },

      async moveFolder(id, newParentId) {
        const folder = unwrap(await commands.moveFolder(id, newParentId));
        moved(id, folder.id);
        await reloadFolders();
        await followFolderId(id, folder.id);
        if (newParentId !== null) get().expand(newParentId);
        return folder;
      },

      async deleteFolder(id) {
        unwrap(await commands.deleteFolder(id));
        forgetFolder(id, true);
        await reloadFolders();
      },

      async deleteMeetingFolder(id) {
        unwrap(await commands.deleteMeetingFolder(id));
        forgetFolder(id, true);
        await reloadFolders();
      },

      async createNote(folderId, title) {
        const note = unwrap(await commands.createNote(folderId, title));
        let notes: Note[] = [];
        try {
          notes = await fetchNotes(folderId);
        } catch {
          // The new page is listed below all the same.
        }
        if (!notes.some((n) => n.id === note.id)) notes = [...notes, note];
        set((s) => ({ notesByFolder: { ...s.notesByFolder, [folderId]: notes } }));
        await get().selectNote(note.id);
        return note;
      },

      async updateNote(id, markdown, title) {
        const note = unwrap(await commands.updateNote(id, markdown, title));
        set((s) => {
          const list = s.notesByFolder[note.folder_id];
          const notesByFolder = list
            ? { ...s.notesByFolder, [note.folder_id]: list.map((n) => (n.id === id ? note : n)) }
            : s.notesByFolder;
          const openNote = s.openNote?.id === id ? { ...s.openNote, ...note, markdown } : s.openNote;
          return { notesByFolder, openNote, goneNoteId: s.goneNoteId === id ? null : s.goneNoteId };
        });
        return note;
      },

      async renameNote(id, title) {
        const trimmed = title.trim();
        const current = unwrap(await commands.getNote(id));
        unwrap(await commands.updateNote(id, current.markdown, trimmed));
        set((s) => ({
          notesByFolder: Object.fromEntries(
            Object.entries(s.notesByFolder).map(([k, list]) => [k, list.map((n) => (n.id === id ? { ...n, title: trimmed } : n))]),
          ),
          openNote: s.openNote?.id === id ? { ...s.openNote, title: trimmed } : s.openNote,
        }));
      },

      async moveNote(id, newFolderId) {
        const moved = unwrap(await commands.moveNote(id, newFolderId));
        const targets = new Set([newFolderId, ...Object.keys(get().notesByFolder)]);
        const lists = await Promise.all(
          [...targets].map(async (folderId) => [folderId, await fetchNotes(folderId).catch(() => null)] as const),
        );
        set((s) => {
          const notesByFolder = { ...s.notesByFolder };
          for (const [folderId, notes] of lists) if (notes) notesByFolder[folderId] = notes;
          // The notes index follows the move a moment later; until it does, the lists say what
          // the move answered: the page gone from every other folder and in its new one.
          for (const [folderId, notes] of Object.entries(notesByFolder)) {
            const kept = notes.filter((n) => n.id !== id && n.id !== moved.id);
            notesByFolder[folderId] = folderId === newFolderId ? [...kept, moved] : kept;
          }
          if (!notesByFolder[newFolderId]) notesByFolder[newFolderId] = [moved];
          // The open page now lives under its new id.
          const wasOpen = s.openNote?.id === id;
          return {
            notesByFolder,
            ...(wasOpen ? { openNote: { ...s.openNote!, ...moved }, selection: { kind: "note" as const, id: moved.id } } : {}),
          };
        });
        return moved;
      },

      async deleteNote(id) {
        const s = get();
        const folderId = folderOfNote(s, id);
        unwrap(await commands.deleteNote(id));
        set((state) => ({
          notesByFolder: Object.fromEntries(
            Object.entries(state.notesByFolder).map(([k, list]) => [k, list.filter((n) => n.id !== id)]),
          ),
          openNote: state.openNote?.id === id ? null : state.openNote,
          selection:
            state.selection?.kind === "note" && state.selection.id === id
              ? folderId !== null && folderId !== ""
                ? { kind: "folder", id: folderId }
                : null
              : state.selection,
        }));
      },

      openNewPagePrompt() {
        set({ newPagePrompt: true });
      },
      closeNewPagePrompt() {
        set({ newPagePrompt: false });
      },
      setCompose(compose) {
        set({ compose });
      },
      ...vaultChrome<VaultState>(commands, set, get),
    };
  });
}

export const useVaultStore = createVaultStore();
