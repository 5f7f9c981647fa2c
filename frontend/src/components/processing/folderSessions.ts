// Which meeting folder each session with a processing state lives in, so that a folder row can
// show its session's indicator. Only sessions the processing store holds are looked up, so a
// tree of many meetings costs nothing while nothing is processed; a session is asked again
// whenever another of its stages ends, since naming the meeting renames its folder.
import { create } from "zustand";
import { commands } from "../../lib/commands";
import { useProcessingStore } from "../../stores/processingStore";
import type { ProcessingState } from "../../stores/processingState";

interface FolderSessionsState {
  // session id → folder id (null: the session has no folder)
  folders: Record<string, string | null>;
}

export const useFolderSessions = create<FolderSessionsState>()(() => ({ folders: {} }));

// session id → the stage progress it was last asked at
const asked = new Map<string, string>();

const progressKey = (state: ProcessingState) =>
  `${state.stages.filter((s) => s.state !== "pending" && s.state !== "running").length}:${state.finished_at ?? ""}`;

function lookUp(states: Record<string, ProcessingState>): void {
  for (const [id, state] of Object.entries(states)) {
    const key = progressKey(state);
    if (asked.get(id) === key) continue;
    asked.set(id, key);
    void commands
      .getSessionMeetingFolder(id)
      .then((r) => {
        if (r.status === "ok") useFolderSessions.setState((s) => ({ folders: { ...s.folders, [id]: r.data } }));
        else asked.delete(id);
      })
      .catch(() => asked.delete(id));
  }
}

let watching = false;

function watch(): void {
  if (watching) return;
  watching = true;
  lookUp(useProcessingStore.getState().states);
  useProcessingStore.subscribe((next, previous) => {
    if (next.states !== previous.states) lookUp(next.states);
  });
}

// The session whose processing state belongs to the folder, if any.
export function useFolderProcessingSession(folderId: string): string | null {
  watch();
  return useFolderSessions((s) => {
    for (const [sessionId, folder] of Object.entries(s.folders)) if (folder === folderId) return sessionId;
    return null;
  });
}
