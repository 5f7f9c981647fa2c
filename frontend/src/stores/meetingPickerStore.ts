// The meeting picker of a window: whether it shows, the title it opened with, the error of the
// last start and whether a start runs. `generation` goes up each time the picker closes, so that
// the late answer of a start the user walked away from is dropped instead of pulling the window
// to a meeting they cancelled.
import { create } from "zustand";
import type { MeetingSession } from "../gen/types";
import { commands } from "../lib/commands";
import { i18n } from "../i18n";
import { isInsideShell } from "../lib/shell";
import { useMeetingRecordingStore } from "./meetingRecordingStore";
import type { StartOptions } from "./meetingRecordingStore";
import { useNavigationStore } from "./navigationStore";
import { useVaultStore } from "./vaultStore";

// How long the page waits for a meeting to start before it gives up on it.
export const START_TIMEOUT_MS = 30_000;
// The error of a start that ran out of time, in the page's language.
export const startTimedOutText = () => i18n.t("recordingFlow.picker.timedOut");

export interface TranscriptionChoice {
  providerId: string;
  modelId: string;
}

export interface MeetingPickerState {
  open: boolean;
  initialTitle: string;
  error: string | null;
  submitting: boolean;
  generation: number;
  openPicker(title?: string): void;
  close(): void;
  confirm(parentFolderId: string, title: string, recordVideo: boolean, choice: TranscriptionChoice | null): Promise<void>;
}

// What a start needs from the rest of the page; the tests give their own.
export interface PickerDeps {
  startRecording(options: StartOptions): Promise<MeetingSession>;
  // The start has been given up on (time-out): the page keeps no trace of it.
  abandonStart(): void;
  // The start succeeded and the picker is still the one that asked: show the new meeting.
  showStarted(session: MeetingSession): Promise<void>;
  trackStart(recordVideo: boolean): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  log(message: string, detail: string): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Opens the new meeting: the vault section, the folder lists held read again, and the meeting's own page
// in its folder when it has one, else the folder. A failed look-up only leaves the folder shown.
export async function showStartedMeeting(session: MeetingSession): Promise<void> {
  void commands.setRecorderExpanded().catch(() => undefined);
  useNavigationStore.getState().setCurrentSection("vault");
  const vault = useVaultStore.getState();
  await vault.refreshFolders();
  const folderId = session.folder_id;
  if (!folderId) return;
  await useVaultStore.getState().loadNotes(folderId);
  const canonical = useVaultStore.getState().notesByFolder[folderId]?.find((n) => n.kind === "meeting_canonical");
  if (canonical) await useVaultStore.getState().selectNote(canonical.id);
  else await useVaultStore.getState().selectFolder(folderId);
}

const pageDeps: PickerDeps = {
  startRecording: (options) => useMeetingRecordingStore.getState().startRecording(options),
  abandonStart: () => useMeetingRecordingStore.getState().abandonStart(),
  showStarted: showStartedMeeting,
  trackStart(recordVideo) {
    if (!isInsideShell()) return;
    commands
      .trackProductEvent("button_clicked", JSON.stringify({ id: "meeting.start", record_video: recordVideo }))
      .catch(() => undefined);
  },
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  log: (message, detail) => console.error(message, detail),
};

export function createMeetingPickerStore(deps: PickerDeps = pageDeps) {
  return create<MeetingPickerState>()((set, get) => ({
    open: false,
    initialTitle: "",
    error: null,
    submitting: false,
    generation: 0,

    openPicker(title = "") {
      set({ open: true, initialTitle: title, error: null, submitting: false });
    },

    close() {
      set((s) => ({ open: false, error: null, submitting: false, generation: s.generation + 1 }));
    },

    async confirm(parentFolderId, title, recordVideo, choice) {
      const generation = get().generation;
      set({ submitting: true, error: null });
      deps.trackStart(recordVideo);
      let timer: unknown = null;
      let timedOut = false;
      const timeout = new Promise<never>((_, reject) => {
        timer = deps.setTimer(() => {
          timedOut = true;
          reject(new Error(startTimedOutText()));
        }, START_TIMEOUT_MS);
      });
      const start = deps.startRecording({
        parentFolderId,
        title: title.trim() === "" ? null : title.trim(),
        recordVideo,
        sttProvider: choice?.providerId ?? null,
        sttModel: choice?.modelId ?? null,
        calendarEvent: null,
      });
      // A start that loses the race still ends some time; nothing waits for it any more.
      start.catch(() => undefined);
      let session: MeetingSession;
      try {
        session = await Promise.race([start, timeout]);
      } catch (error) {
        const message = errorText(error);
        deps.log("[startMeetingStore] startRecording failed:", message);
        // The page keeps nothing of a start it gave up on, whether or not the picker is still
        // open: the back end's own watchdogs end or keep the session.
        if (timedOut) deps.abandonStart();
        if (get().generation !== generation) return;
        set({ submitting: false, error: message });
        return;
      } finally {
        deps.clearTimer(timer);
      }
      if (get().generation !== generation) return;
      set({ open: false, submitting: false, error: null });
      await deps.showStarted(session).catch((error: unknown) => deps.log("[startMeetingStore] opening the meeting failed:", errorText(error)));
    },
  }));
}

export const useMeetingPickerStore = createMeetingPickerStore();
