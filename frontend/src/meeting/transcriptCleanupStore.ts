// The transcript cleanup review of the window: the model's proposal for one session, the user's
// choice for each change and each segment, and the application of those choices. Nothing is
// written before `apply`.
import { create } from "zustand";
import { commands } from "../lib/commands";
import { acceptAll, cleanupDecisions, rejectAll, reviewSegment } from "./transcriptCleanup";
import type { ReviewSegment } from "./transcriptCleanup";

export type CleanupPhase = "idle" | "proposing" | "reviewing" | "applying";

// Runs the write of the decisions; the meeting page passes its save queue's turn here so that
// the write never crosses a save of the same meeting. Without one the write runs at once.
export type CleanupRunner = <T>(sessionId: string, write: () => Promise<T>) => Promise<T>;

export interface CleanupStoreState {
  open: boolean;
  phase: CleanupPhase;
  sessionId: string | null;
  strategy: string | null;
  error: string | null;
  segs: ReviewSegment[];
  propose(sessionId: string): Promise<void>;
  setHunk(index: number, hunk: number, accepted: boolean): void;
  setDropped(index: number, dropped: boolean): void;
  acceptAll(): void;
  rejectAll(): void;
  apply(onDone?: (sessionId: string) => void, run?: CleanupRunner): Promise<void>;
  close(): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const runAtOnce: CleanupRunner = (_id, write) => write();

export const useCleanupStore = create<CleanupStoreState>()((set, get) => {
  const update = (index: number, change: (r: ReviewSegment) => ReviewSegment) =>
    set((s) => (s.phase !== "reviewing" ? s : { segs: s.segs.map((r, i) => (i === index ? change(r) : r)) }));
  return {
    open: false,
    phase: "idle",
    sessionId: null,
    strategy: null,
    error: null,
    segs: [],

    async propose(sessionId) {
      set({ open: true, phase: "proposing", sessionId, strategy: null, error: null, segs: [] });
      const current = () => get().open && get().sessionId === sessionId && get().phase === "proposing";
      try {
        const result = await commands.proposeTranscriptCleanup(sessionId);
        if (!current()) return;
        if (result.status === "error") {
          set({ phase: "idle", error: result.error });
          return;
        }
        // Every line kept as stored because no answer of the model could be used (its calls
        // failed, or what it said could not be read): not a clean transcript with nothing to
        // change, but a cleanup that did not happen.
        const segments = result.data.segments;
        if (segments.length > 0 && segments.every((s) => s.status === "skipped")) {
          set({ phase: "idle", error: null });
          return;
        }
        set({ phase: "reviewing", strategy: result.data.strategy, segs: segments.map(reviewSegment) });
      } catch (error) {
        if (current()) set({ phase: "idle", error: errorText(error) });
      }
    },
    setHunk(index, hunk, accepted) {
      update(index, (r) => ({ ...r, accepted: { ...r.accepted, [hunk]: accepted } }));
    },
    setDropped(index, dropped) {
      update(index, (r) => ({ ...r, dropped }));
    },
    acceptAll() {
      set((s) => (s.phase !== "reviewing" ? s : { segs: acceptAll(s.segs) }));
    },
    rejectAll() {
      set((s) => (s.phase !== "reviewing" ? s : { segs: rejectAll(s.segs) }));
    },
    async apply(onDone, run = runAtOnce) {
      const { phase, sessionId, segs } = get();
      if (phase !== "reviewing" || !sessionId) return;
      set({ phase: "applying", error: null });
      const decisions = cleanupDecisions(segs);
      let failure: string | null = null;
      try {
        const result = await run(sessionId, () => commands.applyTranscriptCleanup(sessionId, decisions));
        if (result.status === "error") failure = result.error;
      } catch (error) {
        failure = errorText(error);
      }
      // The choices stay for another try.
      if (failure !== null) {
        set({ phase: "reviewing", error: failure });
        return;
      }
      set({ open: false, phase: "idle", sessionId: null, strategy: null, error: null, segs: [] });
      onDone?.(sessionId);
    },
    close() {
      if (get().phase === "applying") return;
      set({ open: false, phase: "idle", sessionId: null, strategy: null, error: null, segs: [] });
    },
  };
});
