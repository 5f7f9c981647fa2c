// The cloud-sync store of the main page: the last status, the conflicts and the sync settings,
// kept current by the sync events for the page's whole life once initialised.
import { create } from "zustand";
import { commands } from "../lib/commands";
import { subscription } from "../lib/events";
import type { SyncConflict, SyncSettings, SyncStatus } from "../gen/types";

type Envelope<T> = { status: "ok"; data: T } | { status: "error"; error: unknown };

function dataOf<T>(result: Envelope<T>): T {
  if (result.status === "error") throw new Error(String(result.error));
  return result.data;
}

export interface SyncState {
  status: SyncStatus | null;
  conflicts: SyncConflict[];
  settings: SyncSettings | null;
  isLoading: boolean;
  isTesting: boolean;
  testResult: { success: boolean; error: string | null } | null;
  initialize(): Promise<void>;
  refreshStatus(): Promise<void>;
  refreshConflicts(): Promise<void>;
  refreshSettings(): Promise<void>;
  updateSettings(enabled: boolean, syncAudio: boolean): Promise<void>;
  testConnection(): Promise<void>;
  forceSync(): Promise<void>;
  resolveConflict(syncId: string, keep: "local" | "remote"): Promise<void>;
}

let stopEvents: (() => void) | null = null;

export const useSyncStore = create<SyncState>()((set, get) => ({
  status: null,
  conflicts: [],
  settings: null,
  isLoading: false,
  isTesting: false,
  testResult: null,

  async initialize() {
    if (!stopEvents) {
      const stops = [
        subscription("sync-status-changed", (e) => set({ status: e.payload })),
        subscription("sync-conflict-detected", (e) => {
          const conflict = e.payload;
          set((s) => ({ conflicts: [...s.conflicts.filter((c) => c.sync_id !== conflict.sync_id), conflict] }));
        }),
        ...(["sync-upload-completed", "sync-download-completed", "sync-error"] as const).map((name) =>
          subscription(name, () => void get().refreshStatus()),
        ),
      ];
      stopEvents = () => stops.forEach((stop) => stop());
    }
    set({ isLoading: true });
    await Promise.all([get().refreshStatus(), get().refreshConflicts(), get().refreshSettings()]);
    set({ isLoading: false });
  },

  async refreshStatus() {
    try {
      set({ status: dataOf(await commands.getSyncStatus()) });
    } catch (error) {
      console.error("Failed to refresh the sync status:", error);
    }
  },

  async refreshConflicts() {
    try {
      set({ conflicts: dataOf(await commands.getSyncConflicts()) });
    } catch (error) {
      console.error("Failed to refresh the sync conflicts:", error);
    }
  },

  async refreshSettings() {
    try {
      set({ settings: dataOf(await commands.getSyncSettings()) });
    } catch (error) {
      console.error("Failed to refresh the sync settings:", error);
    }
  },

  async updateSettings(enabled, syncAudio) {
    dataOf(await commands.setSyncSettings(enabled, syncAudio));
    await Promise.all([get().refreshSettings(), get().refreshStatus()]);
  },

  async testConnection() {
    set({ isTesting: true, testResult: null });
    try {
      dataOf(await commands.testSyncConnection());
      set({ testResult: { success: true, error: null } });
    } catch (error) {
      set({ testResult: { success: false, error: error instanceof Error ? error.message : String(error) } });
    } finally {
      set({ isTesting: false });
    }
  },

  async forceSync() {
    dataOf(await commands.forceSync());
  },

  async resolveConflict(syncId, keep) {
    dataOf(await commands.resolveConflict(syncId, keep));
    await get().refreshConflicts();
  },
}));

// Ends the event subscriptions (the page going away).
export function stopSyncEvents(): void {
  stopEvents?.();
  stopEvents = null;
}
