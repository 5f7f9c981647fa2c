// One session's processing as its views show it: the state asked for once when the view mounts
// (events keep it current afterwards), the estimate, and a clock that ticks each second while
// the state runs and, after a successful finish, until the settled bar has had its four seconds.
import { useEffect, useState } from "react";
import { isVisible, SETTLED_VISIBLE_MS } from "../../stores/processingEta";
import { overallState, useProcessingStore } from "../../stores/processingStore";
import type { ProcessingState } from "../../stores/processingState";

export const TICK_MS = 1_000;

export interface SessionProcessing {
  state: ProcessingState | undefined;
  eta: number | null;
  etaStage: string | null;
  nowMs: number;
  visible: boolean;
}

// Whether the clock still has something to move: a running state, or a finish not yet settled.
export function clockRuns(state: ProcessingState | undefined, nowMs: number): boolean {
  if (!state) return false;
  const overall = overallState(state);
  if (overall === "running") return true;
  if (overall === "failed") return false;
  const finished = Date.parse(state.finished_at ?? "");
  return Number.isFinite(finished) && nowMs - finished < SETTLED_VISIBLE_MS;
}

export function useSessionProcessing(sessionId: string | null): SessionProcessing {
  const state = useProcessingStore((s) => (sessionId ? s.states[sessionId] : undefined));
  const eta = useProcessingStore((s) => (sessionId ? s.etaFor(sessionId) : null));
  const etaStage = useProcessingStore((s) => (sessionId ? s.etaStageFor(sessionId) : null));
  const [nowMs, setNow] = useState(() => Date.now());

  useEffect(() => {
    if (sessionId) void useProcessingStore.getState().hydrate(sessionId);
  }, [sessionId]);

  const running = clockRuns(state, Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!running) return;
    const timer = setInterval(() => {
      const now = Date.now();
      setNow(now);
      if (!clockRuns(state, now)) clearInterval(timer);
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [running, state]);

  return { state, eta, etaStage, nowMs, visible: isVisible(state, nowMs) };
}
