// The processing state of each session after it stopped, as the back end last published it,
// the estimate of time left for its running stage, and which sessions' ends were already
// announced.
import { create } from "zustand";
import { commands } from "../lib/commands";
import { nextEta, runningStage } from "./processingEta";
import type { EtaEntry } from "./processingEta";
import type { ProcessingState } from "./processingState";

export type Overall = "running" | "failed" | "done";

export function overallState(state: ProcessingState): Overall {
  if (state.finished_at === null || state.finished_at === undefined) return "running";
  return state.failed ? "failed" : "done";
}

export interface ProcessingStoreState {
  states: Record<string, ProcessingState>;
  etas: Record<string, EtaEntry>;
  announced: Record<string, true>;
  apply(state: ProcessingState, nowMs?: number): void;
  hydrate(sessionId: string): Promise<void>;
  markAnnounced(sessionId: string): void;
  dismiss(sessionId: string): void;
  // The kind of processing `stageId` completed after its run had finished with it failed (the
  // summary written again from the meeting page once the back end had forgotten the run): the
  // stored run no longer says it failed.
  settle(sessionId: string, stageId: string): void;
  // seconds left, only while the session and the estimated stage still run
  etaFor(sessionId: string): number | null;
  etaStageFor(sessionId: string): string | null;
}

function liveEntry(s: ProcessingStoreState, sessionId: string): EtaEntry | null {
  const state = s.states[sessionId];
  const entry = s.etas[sessionId];
  if (!state || !entry || overallState(state) !== "running") return null;
  return runningStage(state)?.id === entry.stageId ? entry : null;
}

export const useProcessingStore = create<ProcessingStoreState>()((set, get) => ({
  states: {},
  etas: {},
  announced: {},
  apply: (state, nowMs = Date.now()) => {
    if (!state || typeof state.session_id !== "string" || !Array.isArray(state.stages)) return;
    set((s) => {
      const entry = nextEta(s.etas[state.session_id], state, nowMs);
      return {
        states: { ...s.states, [state.session_id]: state },
        etas: entry ? { ...s.etas, [state.session_id]: entry } : s.etas,
      };
    });
  },
  hydrate: async (sessionId) => {
    try {
      const before = get().states[sessionId];
      const state = (await commands.getProcessingState(sessionId)) as unknown as ProcessingState | null;
      // An event that arrived while the answer was on its way is newer than the answer.
      if (!state || get().states[sessionId] !== before) return;
      // A run that had already ended before this window first heard of it is no news: opening
      // an old meeting, or a list of them, must not post "Meeting ready" for each.
      // Marked first: the frame's watcher reacts to the apply itself.
      if (get().states[sessionId] === undefined && overallState(state) !== "running") get().markAnnounced(sessionId);
      get().apply(state);
    } catch {
      // an unknown session or a busy back end leaves what the events said
    }
  },
  markAnnounced: (sessionId) => set((s) => ({ announced: { ...s.announced, [sessionId]: true } })),
  dismiss: (sessionId) =>
    set((s) => {
      const states = { ...s.states };
      const etas = { ...s.etas };
      delete states[sessionId];
      delete etas[sessionId];
      return { states, etas };
    }),
  settle: (sessionId, stageId) =>
    set((s) => {
      const state = s.states[sessionId];
      if (!state || overallState(state) !== "done" || !state.stages.some((x) => x.id === stageId && x.state === "failed")) return s;
      const stages = state.stages.map((x) => (x.id === stageId ? { ...x, state: "completed" as const, message: null } : x));
      return { states: { ...s.states, [sessionId]: { ...state, stages } } };
    }),
  etaFor: (sessionId) => liveEntry(get(), sessionId)?.displayed ?? null,
  etaStageFor: (sessionId) => liveEntry(get(), sessionId)?.stageId ?? null,
}));
