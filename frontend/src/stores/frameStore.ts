// What the main window's frame shows over its sections: the search palette, the Learn panel, the
// dialogs and sheets the listeners and the palette open, and the account switch in progress. The views behind the dialogs keep their own state; this only says whether they show.
import { create } from "zustand";
import { useImportDialogStore } from "./importDialogStore";
import { useMeetingPickerStore } from "./meetingPickerStore";
import { useRecordingSheetStore } from "./recordingSheetStore";

export interface FrameState {
  paletteOpen: boolean;
  learnOpen: boolean;
  captureDialogOpen: boolean;
  recordingSheetOpen: boolean;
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
  meetingPicker: { open: false, title: "" },
  rebinding: false,
  pendingRecording: null,
  setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
  togglePalette: () => set((s) => ({ paletteOpen: !s.paletteOpen })),
  setLearnOpen: (learnOpen) => set({ learnOpen }),
  setCaptureDialogOpen: (captureDialogOpen) => set({ captureDialogOpen }),
  setRecordingSheetOpen: (open) => (open ? useRecordingSheetStore.getState().openSheet(null) : useRecordingSheetStore.getState().closeSheet()),
  // The import dialog keeps its own state, with the folder it opens in; this opens it at the root.
  setImportDialogOpen: (open) => (open ? useImportDialogStore.getState().openDialog(null) : useImportDialogStore.getState().closeDialog()),
  openMeetingPicker: (title) => useMeetingPickerStore.getState().openPicker(title),
  closeMeetingPicker: () => useMeetingPickerStore.getState().close(),
  setRebinding: (rebinding) => set({ rebinding }),
  setPendingRecording: (pendingRecording) => useRecordingSheetStore.setState({ lastStarted: pendingRecording }),
}));

// The meeting picker and the recording sheet keep their own stores; the frame's flags only
// follow them, so every opener and reader sees one state.
useMeetingPickerStore.subscribe((p) => {
  const shown = useFrameStore.getState().meetingPicker;
  if (shown.open !== p.open || shown.title !== p.initialTitle) {
    useFrameStore.setState({ meetingPicker: { open: p.open, title: p.initialTitle } });
  }
});
useRecordingSheetStore.subscribe((r) => {
  const frame = useFrameStore.getState();
  if (frame.recordingSheetOpen !== r.sheetOpen || frame.pendingRecording !== r.lastStarted) {
    useFrameStore.setState({ recordingSheetOpen: r.sheetOpen, pendingRecording: r.lastStarted });
  }
});
