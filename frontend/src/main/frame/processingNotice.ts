// Which sessions' processing just ended and should be announced: no longer running, not yet
// announced, and running (or not known) before this change.
import { overallState } from "../../stores/processingStore";
import type { Overall } from "../../stores/processingStore";
import type { ProcessingState } from "../../stores/processingState";

export interface Ending {
  sessionId: string;
  outcome: Exclude<Overall, "running">;
}

export function endedSessions(
  previous: Record<string, ProcessingState>,
  next: Record<string, ProcessingState>,
  announced: Record<string, true>,
): Ending[] {
  const out: Ending[] = [];
  for (const [sessionId, state] of Object.entries(next)) {
    const now = overallState(state);
    if (now === "running" || announced[sessionId]) continue;
    const before = previous[sessionId];
    if (before !== undefined && overallState(before) !== "running") continue;
    out.push({ sessionId, outcome: now });
  }
  return out;
}
