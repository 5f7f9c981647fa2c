// Whether the import dialog shows, and the folder it opens with. The frame's own import flag goes
// through this store, so the sidebar, the palette, the tours and the vault tree all open the one
// dialog.
import { create } from "zustand";

export interface ImportDialogState {
  open: boolean;
  initialFolderId: string | null;
  openDialog(folderId: string | null): void;
  closeDialog(): void;
}

export const useImportDialogStore = create<ImportDialogState>()((set) => ({
  open: false,
  initialFolderId: null,
  openDialog: (folderId) => set({ open: true, initialFolderId: folderId }),
  closeDialog: () => set({ open: false, initialFolderId: null }),
}));
