// The front-end's model of the vault's folders and pages: the folder list, the pages of each
// loaded folder, the selection and the page open in the workspace. Every view that opens a folder
// or page goes through it. Nothing here is persisted.
import { create } from "zustand";
import { commands, unwrap } from "../lib/commands";
import type { Folder, Note } from "../gen/types";

export type VaultSelection = { kind: "folder"; id: string } | { kind: "note"; id: string } | null;

export type Compose =
  | { kind: "newFolder"; parentId: string | null }
  | { kind: "newNote"; folderId: string }
  | { kind: "renameFolder"; folderId: string; initial: string }
  | { kind: "renameNote"; noteId: string; initial: string }
  | null;

export interface VaultState {
  folders: Folder[];
  notesByFolder: Record<string, Note[]>;
  openNote: Note | null;
  selection: VaultSelection;
  expandedFolderIds: Set<string>;
  compose: Compose;
  newPagePrompt: boolean;
  loading: boolean;
  error: string | null;
  loadFolders(): Promise<void>;
  loadNotes(folderId: string): Promise<void>;
  selectFolder(id: string): Promise<void>;
  selectNote(id: string): Promise<void>;
  clearSelection(): void;
  toggleExpanded(id: string): void;
  createFolder(parentId: string | null, name: string): Promise<Folder>;
  openNewPagePrompt(): void;
  closeNewPagePrompt(): void;
  setCompose(compose: Compose): void;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export const useVaultStore = create<VaultState>()((set, get) => ({
  folders: [],
  notesByFolder: {},
  openNote: null,
  selection: null,
  expandedFolderIds: new Set(),
  compose: null,
  newPagePrompt: false,
  loading: false,
  error: null,

  loadFolders: async () => {
    set({ loading: true, error: null });
    try {
      set({ folders: unwrap(await commands.listFolders()) });
    } catch (error) {
      set({ error: message(error) });
    } finally {
      set({ loading: false });
    }
  },

  loadNotes: async (folderId) => {
    try {
      const notes = unwrap(await commands.listNotesInFolder(folderId));
      set((s) => ({ notesByFolder: { ...s.notesByFolder, [folderId]: notes } }));
    } catch (error) {
      set({ error: message(error) });
    }
  },

  selectFolder: async (id) => {
    const { selection, openNote } = get();
    if (!(selection?.kind === "folder" && selection.id === id && openNote === null)) {
      set({ selection: { kind: "folder", id }, openNote: null });
    }
    await get().loadNotes(id);
  },

  selectNote: async (id) => {
    try {
      const note = unwrap(await commands.getNote(id));
      set({ selection: { kind: "note", id }, openNote: note as Note });
    } catch (error) {
      set({ error: message(error) });
    }
  },

  clearSelection: () => set({ selection: null, openNote: null }),

  toggleExpanded: (id) =>
    set((s) => {
      const next = new Set(s.expandedFolderIds);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return { expandedFolderIds: next };
    }),

  createFolder: async (parentId, name) => {
    const folder = unwrap(await commands.createFolder(parentId, name, null));
    await get().loadFolders();
    if (parentId !== null) {
      set((s) => ({ expandedFolderIds: new Set([...s.expandedFolderIds, parentId]) }));
    }
    return folder;
  },

  openNewPagePrompt: () => set({ newPagePrompt: true }),
  closeNewPagePrompt: () => set({ newPagePrompt: false }),
  setCompose: (compose) => set({ compose }),
}));
