// The meeting recording store of a page: what the system lets a meeting recording capture, the
// recording running now, the recent meeting sessions, and the permission requests. One copy per
// window; `refresh` re-reads all three at once.
import { create } from "zustand";
import { commands } from "../lib/commands";
import type { ActiveMeetingRecording, MeetingRecordingCapabilities, MeetingSession } from "../gen/types";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface MeetingRecordingState {
  capabilities: MeetingRecordingCapabilities | null;
  activeRecording: ActiveMeetingRecording | null;
  sessions: MeetingSession[];
  loading: boolean;
  loadError: string | null;
  permissionAction: "request" | "preferences" | null;

  refresh(limit?: number): Promise<void>;
  // Both throw the program's error text; the caller decides where it shows.
  requestPermission(): Promise<void>;
  openPreferences(): Promise<void>;
  setLoadError(text: string | null): void;
}

export function createMeetingRecordingStore() {
  return create<MeetingRecordingState>()((set, get) => ({
    capabilities: null,
    activeRecording: null,
    sessions: [],
    loading: true,
    loadError: null,
    permissionAction: null,

    async refresh(limit = 8) {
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
}

// This page's meeting recording store.
export const useMeetingRecordingStore = createMeetingRecordingStore();
