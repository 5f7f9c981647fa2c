// The processing state of each session after it stopped, as the back end last published it,
// and which sessions' ends were already announced.
import { create } from "zustand";

export interface ProcessingStage {
  id: string;
  state: "pending" | "running" | "completed" | "skipped" | "failed";
  required: boolean;
  started_at: string | null;
  ended_at: string | null;
  done_units: number | null;
  total_units: number | null;
  message: string | null;
}

export interface ProcessingState {
  session_id: string;
  started_at: string;
  finished_at: string | null;
  failed: boolean;
  stages: ProcessingStage[];
}

export type Overall = "running" | "failed" | "done";

export function overallState(state: ProcessingState): Overall {
  if (state.finished_at === null || state.finished_at === undefined) return "running";
  return state.failed ? "failed" : "done";
}

export interface ProcessingStoreState {
  states: Record<string, ProcessingState>;
  announced: Record<string, true>;
  apply(state: ProcessingState): void;
  markAnnounced(sessionId: string): void;
  dismiss(sessionId: string): void;
}

export const useProcessingStore = create<ProcessingStoreState>()((set) => ({
  states: {},
  announced: {},
  apply: (state) => {
    if (!state || typeof state.session_id !== "string") return;
    set((s) => ({ states: { ...s.states, [state.session_id]: state } }));
  },
  markAnnounced: (sessionId) => set((s) => ({ announced: { ...s.announced, [sessionId]: true } })),
  dismiss: (sessionId) =>
    set((s) => {
      const states = { ...s.states };
      delete states[sessionId];
      return { states };
    }),
}));
