// The tour store of the main window: the running chapter and step, the progress kept in the
// onboarding state, the first-run invitation, and the Learn panel with its guide. Every write
// is best effort: a failure is logged and the in-memory state keeps the user's choice.
import { create } from "zustand";
import { commands } from "../../lib/commands";
import { useFrameStore } from "../../stores/frameStore";
import { chapterById, guideKey } from "./chapters";

export type Progress = Record<string, true>;

export interface TourState {
  activeChapter: string | null;
  stepIndex: number;
  progress: Progress;
  invitationVisible: boolean;
  learnOpen: boolean;
  openGuide: string | null;
  loaded: boolean;
  load(): Promise<void>;
  startChapter(id: string): void;
  next(): void;
  back(): void;
  stop(completed: boolean): void;
  dismissInvitation(): void;
  setLearnOpen(open: boolean): void;
  openGuideFor(id: string, open?: boolean): void;
  closeGuide(): void;
  markGuideRead(id: string): void;
  resetProgress(): void;
}

const asProgress = (map: Partial<Record<string, string>> | null | undefined): Progress =>
  Object.fromEntries(Object.keys(map ?? {}).map((k) => [k, true as const]));

function homeGuideSeen(failure: string): void {
  void commands
    .markHomeGuideSeen()
    .then((r) => r.status === "error" && console.error(failure, r.error))
    .catch((e: unknown) => console.error(failure, e));
}

export const useTourStore = create<TourState>()((set, get) => {
  const markSeen = (key: string, failure: string) => {
    void commands.markTourChapterSeen(key).then(
      (r) => {
        if (r.status === "ok") set({ progress: asProgress(r.data) });
        else console.error(failure, r.error);
      },
      (e: unknown) => console.error(failure, e),
    );
  };

  // The Learn panel's open state is the frame's, which the sidebar's Learn entry sets.
  useFrameStore.subscribe((f) => {
    if (f.learnOpen !== get().learnOpen) set({ learnOpen: f.learnOpen, ...(f.learnOpen ? {} : { openGuide: null }) });
  });

  return {
    activeChapter: null,
    stepIndex: 0,
    progress: {},
    invitationVisible: false,
    learnOpen: useFrameStore.getState().learnOpen,
    openGuide: null,
    loaded: false,

    async load() {
      try {
        const r = await commands.getOnboardingState();
        if (r.status === "ok") {
          set({ progress: asProgress(r.data.tour_progress), invitationVisible: r.data.completed_at !== null && r.data.home_guide_seen_at === null });
        } else console.error("Failed to read tour progress:", r.error);
      } catch (e) {
        console.error("Failed to read tour progress:", e);
      }
      set({ loaded: true });
    },

    startChapter(id) {
      if (!chapterById(id)) return;
      useFrameStore.getState().setLearnOpen(false);
      set({ activeChapter: id, stepIndex: 0, invitationVisible: false, learnOpen: false, openGuide: null });
    },

    next() {
      const { activeChapter, stepIndex } = get();
      const chapter = activeChapter ? chapterById(activeChapter) : undefined;
      if (!chapter) return;
      if (stepIndex >= chapter.steps.length - 1) get().stop(true);
      else set({ stepIndex: stepIndex + 1 });
    },

    back() {
      set((s) => ({ stepIndex: Math.max(0, s.stepIndex - 1) }));
    },

    stop(completed) {
      const id = get().activeChapter;
      set({ activeChapter: null, stepIndex: 0 });
      if (!id) return;
      if (id === "core") {
        set({ invitationVisible: false });
        homeGuideSeen("Failed to persist tour dismissal:");
      }
      if (completed) {
        set((s) => ({ progress: { ...s.progress, [id]: true } }));
        markSeen(id, "Failed to persist tour progress:");
      }
    },

    dismissInvitation() {
      set({ invitationVisible: false });
      homeGuideSeen("Failed to persist tour dismissal:");
    },

    setLearnOpen(open) {
      useFrameStore.getState().setLearnOpen(open);
      set({ learnOpen: open, ...(open ? {} : { openGuide: null }) });
    },

    openGuideFor(id, open = true) {
      if (open) get().setLearnOpen(true);
      set({ openGuide: id });
      get().markGuideRead(id);
    },

    closeGuide() {
      set({ openGuide: null });
    },

    markGuideRead(id) {
      const key = guideKey(id);
      if (get().progress[key]) return;
      set((s) => ({ progress: { ...s.progress, [key]: true } }));
      markSeen(key, "Failed to persist guide read:");
    },

    resetProgress() {
      set({ progress: {} });
      void commands
        .resetTourProgress()
        .then((r) => r.status === "error" && console.error("Failed to reset tour progress:", r.error))
        .catch((e: unknown) => console.error("Failed to reset tour progress:", e));
    },
  };
});
