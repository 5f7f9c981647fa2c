// The redo of a meeting's transcript, one per window: the dialog that asks how many people were
// on the call, the run itself (the stated count stored, then the transcription started again),
// and the reprocess error the Transcript tab shows. The More menu, the Transcript tab's
// Reprocess button and the processing bar's Retry all open the same dialog through `openRedo`.
import { create } from "zustand";
import type { MeetingSession } from "../../../gen/types";
import { commands } from "../../../lib/commands";

// What the meeting page lends a redo: the transcript to empty and to load again, and the new
// session record.
export interface RedoHooks {
  clearTranscript(): void;
  reloadTranscript(): void;
  replaceSession(record: MeetingSession): void;
}

export interface RedoState {
  // The open dialog's meeting and the count stated before (null: none).
  dialog: { sessionId: string; stated: number | null } | null;
  // The meeting whose redo runs, and the last redo's failure.
  reprocessing: string | null;
  reprocessError: { sessionId: string; text: string } | null;
  openRedo(sessionId: string): Promise<void>;
  closeRedo(): void;
  runRedo(count: number | null, hooks: RedoHooks): Promise<void>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export const useRedoStore = create<RedoState>((set, get) => ({
  dialog: null,
  reprocessing: null,
  reprocessError: null,

  async openRedo(sessionId) {
    let stated: number | null = null;
    try {
      const result = await commands.getMeetingStatedSpeakers(sessionId);
      if (result.status === "ok" && typeof result.data === "number") stated = result.data;
    } catch {
      // no stated count
    }
    set({ dialog: { sessionId, stated } });
  },

  closeRedo() {
    if (get().reprocessing !== null) return;
    set({ dialog: null });
  },

  async runRedo(count, hooks) {
    const dialog = get().dialog;
    if (!dialog || get().reprocessing !== null) return;
    const id = dialog.sessionId;
    set({ reprocessing: id, reprocessError: null });
    hooks.clearTranscript();
    try {
      try {
        const stored = await commands.setMeetingExpectedSpeakers(id, count);
        if (stored.status === "error") console.warn("[meeting] expected_speakers not saved:", stored.error);
      } catch (error) {
        console.warn("[meeting] expected_speakers not saved:", error);
      }
      const result = await commands.retranscribeSession(id);
      if (result.status === "ok") {
        hooks.replaceSession(result.data);
      } else {
        set({ reprocessError: { sessionId: id, text: result.error } });
        hooks.reloadTranscript();
      }
    } catch (error) {
      set({ reprocessError: { sessionId: id, text: errorText(error) } });
      hooks.reloadTranscript();
    } finally {
      set({ reprocessing: null, dialog: null });
    }
  },
}));
