// Where the main window is: its section and, in the vault, the selected folder. The main
// window's shell builds on this.
import { create } from "zustand";

export type Section = "home" | "vault" | "meetings" | "chat" | "people" | "routines" | "dictation" | "templates" | "settings" | "about";

export interface NavigationState {
  section: Section;
  selectedFolderId: string | null;
  setSection(section: Section): void;
  openVaultFolder(folderId: string): void;
}

export const useNavigationStore = create<NavigationState>()((set) => ({
  section: "home",
  selectedFolderId: null,
  setSection: (section) => set({ section }),
  openVaultFolder: (folderId) => set({ section: "vault", selectedFolderId: folderId }),
}));
