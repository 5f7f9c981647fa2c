// Where the main window is: the section shown, the sidebar's state, and what the settings frame
// and the routines section open on next. In memory only: a reload opens "home".
import { create } from "zustand";
import type { SectionId } from "./sections";

export type { SectionId };

export type RoutineTarget =
  | { kind: "run"; runId: string; routineId: string }
  | { kind: "approvals" }
  | { kind: "log"; routineId: string }
  | { kind: "draft" }
  | { kind: "index" };

export interface NavigationState {
  currentSection: SectionId;
  sidebarCollapsed: boolean;
  settingsInitialPage: string | null;
  routineTarget: RoutineTarget | null;
  setCurrentSection(section: SectionId): void;
  toggleSidebar(): void;
  openSettingsPage(page: string): void;
  consumeSettingsInitialPage(): string | null;
  openRoutineTarget(target: RoutineTarget): void;
  consumeRoutineTarget(): RoutineTarget | null;
}

export const useNavigationStore = create<NavigationState>()((set, get) => ({
  currentSection: "home",
  sidebarCollapsed: false,
  settingsInitialPage: null,
  routineTarget: null,
  setCurrentSection: (currentSection) => set({ currentSection }),
  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  openSettingsPage: (page) => set({ currentSection: "settings", settingsInitialPage: page }),
  consumeSettingsInitialPage: () => {
    const page = get().settingsInitialPage;
    set({ settingsInitialPage: null });
    return page;
  },
  openRoutineTarget: (target) => set({ currentSection: "routines", routineTarget: target }),
  consumeRoutineTarget: () => {
    const target = get().routineTarget;
    set({ routineTarget: null });
    return target;
  },
}));
