// The recording sheet of a window: a walkthrough or voice note started from the main window.
// `lastStarted` is the note started last; the frame says "Recording saved" once the back end
// reports that session inactive, and forgets it then.
import { create } from "zustand";
import { i18n } from "../i18n";
import { toast } from "sonner";
import { commands } from "../lib/commands";
import { useVaultStore } from "./vaultStore";

export type SheetMode = "screen" | "audio";

export interface StartedRecording {
  sessionId: string;
  folderPath: string;
}

export interface RecordingSheetState {
  sheetOpen: boolean;
  initialFolderId: string | null;
  submitting: boolean;
  error: string | null;
  lastStarted: StartedRecording | null;
  openSheet(folderId?: string | null): void;
  closeSheet(): void;
  start(mode: SheetMode, folderId: string | null, title: string): Promise<void>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createRecordingSheetStore() {
  return create<RecordingSheetState>()((set, get) => ({
    sheetOpen: false,
    initialFolderId: null,
    submitting: false,
    error: null,
    lastStarted: null,

    openSheet(folderId = null) {
      set({ sheetOpen: true, initialFolderId: folderId, submitting: false, error: null });
    },

    closeSheet() {
      // A start in flight keeps the sheet: its answer decides where it goes.
      if (get().submitting) return;
      set({ sheetOpen: false, initialFolderId: null, error: null });
    },

    async start(mode, folderId, title) {
      if (get().submitting) return;
      set({ submitting: true, error: null });
      let message: string;
      try {
        const trimmed = title.trim();
        const r = await commands.startRecordingNote(folderId, trimmed === "" ? null : trimmed, mode === "screen");
        if (r.status === "ok") {
          set({
            sheetOpen: false,
            initialFolderId: null,
            submitting: false,
            error: null,
            lastStarted: { sessionId: r.data.session_id, folderPath: r.data.folder_path },
          });
          void commands.setRecorderExpanded().catch(() => undefined);
          // The recording's new folder shows in the levels held (the picker's whole list too,
          // when something holds it).
          void useVaultStore.getState().refreshFolders();
          return;
        }
        message = String(r.error);
      } catch (error) {
        message = errorText(error);
      }
      set({ submitting: false, error: message });
      toast.error(i18n.t("recordingFlow.sheet.startFailed", { message }));
    },
  }));
}

export const useRecordingSheetStore = createRecordingSheetStore();
