// The models store of the main page: the local model catalogue, the active model, downloads with
// their progress and smoothed speed, and extraction.
import { create } from "zustand";
import { commands } from "../lib/commands";
import type { AppSettings, ModelInfo } from "../gen/types";
import { subscription } from "../lib/events";
import type { ModelDownloadProgress } from "../gen/types";

export interface DownloadStats {
  startTime: number;
  lastUpdate: number;
  lastDownloaded: number;
  // MB/s, smoothed.
  speed: number;
}

const MEBIBYTE = 1_048_576;
const MIN_INTERVAL_MS = 500;

// The statistics after one more progress payload at time `now` (ms).
export function nextDownloadStats(
  previous: DownloadStats | undefined,
  downloaded: number,
  now: number,
): DownloadStats {
  if (!previous) return { startTime: now, lastUpdate: now, lastDownloaded: downloaded, speed: 0 };
  const elapsed = now - previous.lastUpdate;
  if (elapsed <= MIN_INTERVAL_MS) return previous;
  const seconds = elapsed / 1000;
  const momentary = Math.max(0, (downloaded - previous.lastDownloaded) / MEBIBYTE / seconds);
  const speed = previous.speed === 0 ? momentary : 0.8 * previous.speed + 0.2 * momentary;
  return { startTime: previous.startTime, lastUpdate: now, lastDownloaded: downloaded, speed };
}

type MeetingSettings = Pick<AppSettings, "meeting_transcription_model" | "selected_model" | "meeting_stt_provider_id">;

function better(a: ModelInfo, b: ModelInfo): number {
  if (a.is_recommended !== b.is_recommended) return a.is_recommended ? -1 : 1;
  return b.accuracy_score - a.accuracy_score;
}

function configured(settings: MeetingSettings, models: readonly ModelInfo[]): ModelInfo | undefined {
  const id = settings.meeting_transcription_model?.trim() ? settings.meeting_transcription_model : settings.selected_model;
  return id ? models.find((m) => m.id === id) : undefined;
}

// The model meetings are transcribed with locally: the configured meeting model (or else the
// selected model) when it exists and can transcribe meetings, otherwise the best downloaded
// meeting-capable model (recommended first, then by accuracy).
export function effectiveMeetingModel(settings: MeetingSettings, models: readonly ModelInfo[]): ModelInfo | null {
  const chosen = configured(settings, models);
  if (chosen?.meeting_capable) return chosen;
  const downloaded = models.filter((m) => m.meeting_capable && m.is_downloaded).sort(better);
  return downloaded[0] ?? null;
}

// The model still to download before meetings can be transcribed locally, if any.
export function meetingModelToDownload(settings: MeetingSettings, models: readonly ModelInfo[]): ModelInfo | null {
  if (settings.meeting_stt_provider_id !== "local_batch" || models.length === 0) return null;
  const chosen = configured(settings, models);
  if (chosen?.meeting_capable) return chosen.is_downloaded ? null : chosen;
  const capable = models.filter((m) => m.meeting_capable);
  if (capable.some((m) => m.is_downloaded)) return null;
  return [...capable].sort(better)[0] ?? null;
}

export interface ModelsState {
  models: ModelInfo[];
  currentModel: string | null;
  hasAnyModels: boolean;
  isFirstRun: boolean;
  loading: boolean;
  error: string | null;
  clearError(): void;
  downloading: Record<string, boolean>;
  progress: Record<string, ModelDownloadProgress>;
  stats: Record<string, DownloadStats>;
  extracting: Record<string, boolean>;
  // Why the last download of a model failed, by model id, in the back end's words; shown on
  // that model's card until it is tried again or the page is left.
  failures: Record<string, string>;
  initialized: boolean;

  initialize(): Promise<void>;
  loadModels(): Promise<void>;
  loadCurrentModel(): Promise<void>;
  checkFirstRun(): Promise<void>;
  selectModel(id: string): Promise<boolean>;
  downloadModel(id: string): Promise<boolean>;
  cancelDownload(id: string): Promise<boolean>;
  deleteModel(id: string): Promise<boolean>;
  // Forgets every download failure (the Models page is left).
  clearFailures(): void;
  // Applies one progress payload (the event handler; exposed for tests).
  onProgress(payload: ModelDownloadProgress, now?: number): void;
}

const without = <T,>(map: Record<string, T>, key: string): Record<string, T> => {
  const next = { ...map };
  delete next[key];
  return next;
};

export function createModelsStore() {
  // Download requests still running, by model id: a second request joins the first.
  const running = new Map<string, Promise<boolean>>();
  // The models this page asked to download. A download it did not ask for (one the program
  // resumed at its start) is joined once, so that its end, a failure too, reaches the card.
  const asked = new Set<string>();
  let subscribed = false;

  return create<ModelsState>()((set, get) => {
    const clearDownload = (id: string) =>
      set((s) => ({
        downloading: without(s.downloading, id),
        progress: without(s.progress, id),
        stats: without(s.stats, id),
      }));

    // Joins the program's own download of `id` (the back end answers the request with that
    // download's outcome) unless this page asked for it.
    const follow = (id: string) => {
      if (!asked.has(id)) void get().downloadModel(id);
    };

    const subscribe = () => {
      if (subscribed) return;
      subscribed = true;
      // The store lives as long as the page; so do its subscriptions.
      subscription("model-download-progress", (e) => get().onProgress(e.payload));
      subscription("model-download-complete", (e) => {
        clearDownload(e.payload);
        // A download that went through leaves no earlier failure on the page.
        set({ error: null });
        void get().loadModels();
      });
      subscription("model-download-cancelled", (e) => clearDownload(e.payload));
      subscription("model-extraction-started", (e) =>
        set((s) => ({ extracting: { ...s.extracting, [e.payload]: true } })),
      );
      subscription("model-extraction-completed", (e) => {
        set((s) => ({ extracting: without(s.extracting, e.payload) }));
        void get().loadModels();
      });
      subscription("model-extraction-failed", (e) =>
        set((s) => ({
          extracting: without(s.extracting, e.payload.model_id),
          failures: { ...s.failures, [e.payload.model_id]: e.payload.error },
        })),
      );
      const reload = () => {
        void get().loadModels();
        void get().loadCurrentModel();
      };
      subscription("model-deleted", reload);
      subscription("model-state-changed", reload);
    };

    return {
      models: [],
      currentModel: null,
      hasAnyModels: false,
      isFirstRun: false,
      loading: true,
      error: null,
      clearError: () => set({ error: null }),
      downloading: {},
      progress: {},
      stats: {},
      extracting: {},
      failures: {},
      initialized: false,

      async initialize() {
        if (get().initialized) return;
        set({ initialized: true });
        await Promise.all([get().loadModels(), get().loadCurrentModel(), get().checkFirstRun()]);
        subscribe();
      },

      async loadModels() {
        try {
          const r = await commands.getAvailableModels();
          if (r.status === "error") throw r.error;
          set({ models: r.data, loading: false });
          for (const m of r.data) if (m.is_downloading) follow(m.id);
        } catch (error) {
          set({ loading: false, error: `Failed to load models: ${String(error)}` });
        }
      },

      async loadCurrentModel() {
        try {
          const r = await commands.getCurrentModel();
          if (r.status === "ok") set({ currentModel: r.data || null });
          else console.error("Failed to load the current model:", r.error);
        } catch (error) {
          console.error("Failed to load the current model:", error);
        }
      },

      async checkFirstRun() {
        try {
          const r = await commands.hasAnyModelsAvailable();
          if (r.status === "ok") set({ hasAnyModels: r.data, isFirstRun: !r.data });
          else console.error("Failed to check for models:", r.error);
        } catch (error) {
          console.error("Failed to check for models:", error);
        }
      },

      async selectModel(id) {
        try {
          const r = await commands.setActiveModel(id);
          if (r.status === "error") throw r.error;
          set({ currentModel: id, error: null, isFirstRun: false });
          return true;
        } catch (error) {
          set({ error: `Failed to switch to model: ${String(error)}` });
          return false;
        }
      },

      downloadModel(id) {
        const already = running.get(id);
        if (already) return already;
        asked.add(id);
        set((s) => ({ downloading: { ...s.downloading, [id]: true }, failures: without(s.failures, id) }));
        const request = (async () => {
          try {
            const r = await commands.downloadModel(id);
            if (r.status === "error") throw r.error;
            // The answer is the download's end: a model found already in place (a file the
            // person put in the models folder) or a cancelled download sends no event of its own.
            clearDownload(id);
            await get().loadModels();
            return true;
          } catch (error) {
            clearDownload(id);
            set((s) => ({ failures: { ...s.failures, [id]: String(error) } }));
            // The catalogue still says downloading when it was read during the download.
            await get().loadModels();
            return false;
          } finally {
            running.delete(id);
          }
        })();
        running.set(id, request);
        return request;
      },

      async cancelDownload(id) {
        try {
          const r = await commands.cancelDownload(id);
          if (r.status === "error") throw r.error;
          clearDownload(id);
          await get().loadModels();
          return true;
        } catch (error) {
          set({ error: `Failed to cancel download: ${String(error)}` });
          return false;
        }
      },

      async deleteModel(id) {
        try {
          const r = await commands.deleteModel(id);
          if (r.status === "error") throw r.error;
          await Promise.all([get().loadModels(), get().loadCurrentModel()]);
          return true;
        } catch (error) {
          set({ error: `Failed to delete model: ${String(error)}` });
          return false;
        }
      },

      clearFailures() {
        set({ failures: {} });
      },

      onProgress(payload, now = Date.now()) {
        const id = payload.model_id;
        set((s) => ({
          // Progress may outrun the request's own reply; the model is downloading either way.
          downloading: { ...s.downloading, [id]: true },
          progress: { ...s.progress, [id]: payload },
          stats: { ...s.stats, [id]: nextDownloadStats(s.stats[id], payload.downloaded, now) },
        }));
        follow(id);
      },
    };
  });
}

export const useModelsStore = createModelsStore();
