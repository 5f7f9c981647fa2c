// The meeting recording store of a page: what the system lets a meeting recording capture, the
// recording running now, the recent meeting sessions, and the permission requests. One copy per
// window; `refresh` re-reads all three at once. Starting and stopping a meeting go through here
// so that every view sees the same `busyAction`.
import { create } from "zustand";
import { commands as boundCommands } from "../lib/commands";
import type { Commands } from "../lib/commands";
import type { ActiveMeetingRecording, MeetingRecordingCapabilities, MeetingSession, RecordingEventRef } from "../gen/types";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// How many of the latest sessions a refresh reads when not told otherwise.
export const RECENT_SESSIONS = 8;

export interface MeetingRecordingState {
  capabilities: MeetingRecordingCapabilities | null;
  activeRecording: ActiveMeetingRecording | null;
  sessions: MeetingSession[];
  loading: boolean;
  loadError: string | null;
  busyAction: "start" | "stop" | null;
  permissionAction: "request" | "preferences" | null;

  refresh(limit?: number): Promise<void>;
  // Both throw the program's error text; on success the store is refreshed first.
  startRecording(options: StartOptions): Promise<MeetingSession>;
  stopRecording(): Promise<MeetingSession>;
  // The page stops waiting for the start that runs now (it took too long): `busyAction` is
  // cleared at once and that start's own end no longer touches it. The back end still owns the
  // session it may start; a late answer only refreshes the store.
  abandonStart(): void;
  // Both throw the program's error text; the caller decides where it shows.
  requestPermission(): Promise<void>;
  openPreferences(): Promise<void>;
  setLoadError(text: string | null): void;
}

export interface StartOptions {
  parentFolderId: string;
  title?: string | null;
  recordVideo?: boolean | null;
  sttProvider?: string | null;
  sttModel?: string | null;
  calendarEvent?: RecordingEventRef | null;
}

export function createMeetingRecordingStore(commands: Commands = boundCommands) {
  // Each start and stop takes a number; only the latest one that has not been abandoned clears
  // `busyAction` when it ends, so an older request's late end cannot clear a newer one's mark.
  let latest = 0;
  const finish = (mine: number) => {
    if (mine === latest) useStore.setState({ busyAction: null });
  };

  const useStore = create<MeetingRecordingState>()((set, get) => ({
    capabilities: null,
    activeRecording: null,
    sessions: [],
    loading: true,
    loadError: null,
    busyAction: null,
    permissionAction: null,

    async refresh(limit = RECENT_SESSIONS) {
      set({ loadError: null });
      try {
        const [caps, active, sessions] = await Promise.all([
          commands.getMeetingRecordingCapabilities(),
          commands.getActiveMeetingRecording(),
          commands.getMeetingSessions(limit),
        ]);
        if (caps.status === "ok") set({ capabilities: caps.data });
        else set({ loadError: String(caps.error) });
        if (active.status === "ok") set({ activeRecording: active.data });
        else set({ loadError: String(active.error) });
        if (sessions.status === "ok") set({ sessions: sessions.data });
        else set({ loadError: String(sessions.error) });
      } catch (error) {
        set({ loadError: errorText(error) });
      } finally {
        set({ loading: false });
      }
    },

    async startRecording(options) {
      const mine = ++latest;
      set({ busyAction: "start", loadError: null });
      try {
        const r = await commands.startMeetingRecording(
          options.parentFolderId,
          options.title ?? null,
          options.recordVideo ?? null,
          options.sttProvider ?? null,
          options.sttModel ?? null,
          options.calendarEvent ?? null,
        );
        if (r.status === "error") throw new Error(String(r.error));
        await get().refresh();
        return r.data;
      } finally {
        finish(mine);
      }
    },

    async stopRecording() {
      const mine = ++latest;
      set({ busyAction: "stop", loadError: null });
      try {
        const r = await commands.stopMeetingRecording();
        if (r.status === "error") throw new Error(String(r.error));
        await get().refresh();
        return r.data;
      } finally {
        finish(mine);
      }
    },

    abandonStart() {
      if (get().busyAction !== "start") return;
      latest++;
      set({ busyAction: null });
    },

    async requestPermission() {
      set({ permissionAction: "request" });
      try {
        const r = await commands.requestAudioCapturePermission();
        if (r.status === "error") throw new Error(String(r.error));
        await get().refresh();
      } finally {
        set({ permissionAction: null });
      }
    },

    async openPreferences() {
      set({ permissionAction: "preferences" });
      try {
        const r = await commands.openScreenRecordingPreferences();
        if (r.status === "error") throw new Error(String(r.error));
      } finally {
        set({ permissionAction: null });
      }
    },

    setLoadError(text) {
      set({ loadError: text });
    },
  }));
  return useStore;
}

// This page's meeting recording store.
export const useMeetingRecordingStore = createMeetingRecordingStore();
