// What the main window's frame shows over its sections: the search palette, the Learn panel, the
// dialogs and sheets the listeners and the palette open, and the account switch in progress. The views behind the dialogs keep their own state; this only says whether they show.
import { create } from "zustand";

export interface FrameState {
  paletteOpen: boolean;
  learnOpen: boolean;
  captureDialogOpen: boolean;
  recordingSheetOpen: boolean;
  importDialogOpen: boolean;
  meetingPicker: { open: boolean; title: string };
  // "auth-scope-rebinding": the user's data is being switched; the window shows only a spinner.
  rebinding: boolean;
  // The recording note last started from the recording sheet, until it is saved.
  pendingRecording: { sessionId: string; folderPath: string } | null;
  setPaletteOpen(open: boolean): void;
  togglePalette(): void;
  setLearnOpen(open: boolean): void;
  setCaptureDialogOpen(open: boolean): void;
  setRecordingSheetOpen(open: boolean): void;
  setImportDialogOpen(open: boolean): void;
  openMeetingPicker(title: string): void;
  closeMeetingPicker(): void;
  setRebinding(rebinding: boolean): void;
  setPendingRecording(pending: FrameState["pendingRecording"]): void;
}

export const useFrameStore = create<FrameState>()((set) => ({
  paletteOpen: false,
  learnOpen: false,
  captureDialogOpen: false,
  recordingSheetOpen: false,
  importDialogOpen: false,
  meetingPicker: { open: false, title: "" },
  rebinding: false,
  pendingRecording: null,
  setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
  togglePalette: () => set((s) => ({ paletteOpen: !s.paletteOpen })),
  setLearnOpen: (learnOpen) => set({ learnOpen }),
  setCaptureDialogOpen: (captureDialogOpen) => set({ captureDialogOpen }),
  setRecordingSheetOpen: (recordingSheetOpen) => set({ recordingSheetOpen }),
  setImportDialogOpen: (importDialogOpen) => set({ importDialogOpen }),
  openMeetingPicker: (title) => set({ meetingPicker: { open: true, title } }),
  closeMeetingPicker: () => set({ meetingPicker: { open: false, title: "" } }),
  setRebinding: (rebinding) => set({ rebinding }),
  setPendingRecording: (pendingRecording) => set({ pendingRecording }),
}));
