// The update store of the main window: what the updater plug-in last said, the download's
// progress, the user's update preferences (kept in local storage) and the schedule of checks.
// Errors are turned into short texts here; one network failure after a good check is retried
// once, 30 s later.
import { create } from "zustand";
import { plugins } from "../lib/plugins";

export type UpdateState = "idle" | "checking" | "uptodate" | "available" | "downloading" | "ready" | "failed" | "nofeed";
export type CheckFrequency = "on-launch" | "every-hour" | "every-4-hours" | "every-day" | "manual";

export interface UpdatePrefs {
  autoDownload: boolean;
  checkFrequency: CheckFrequency;
}

export interface ReleaseNotes {
  headline: string | null;
  date: string | null;
}

// What the updater plug-in offers: null when there is nothing newer.
export interface UpdateOffer {
  version: string;
  body?: string | null;
  date?: string | null;
}

export type DownloadEvent =
  | { event: "Started"; contentLength?: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

// The shell's updater as the store uses it; tests hand in their own.
export interface Updater {
  version(): Promise<string>;
  check(): Promise<UpdateOffer | null>;
  download(onEvent: (e: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
}

export const PREFS_KEY = "vellumio.updates.prefs";
export const DEFAULT_PREFS: UpdatePrefs = { autoDownload: true, checkFrequency: "every-4-hours" };
export const DEFAULT_TOTAL_BYTES = 48_200_000;
export const RETRY_AFTER_MS = 30_000;
export const FIRST_CHECK_AFTER_MS = 1_500;
export const FREQUENCIES: readonly CheckFrequency[] = ["on-launch", "every-hour", "every-4-hours", "every-day", "manual"];

export const UNREACHABLE_TEXT = "Couldn't reach the update server.";
export const SIGNATURE_TEXT = "Couldn't verify the update signature.";

const NETWORK_WORDS = ["error sending request", "connection", "timed out", "timeout", "dns", "network is unreachable", "tls", "certificate"];

// The text an error is shown with, and whether it is network trouble worth one retry.
export function classifyUpdateError(error: unknown): { message: string; transient: boolean } {
  const raw = error instanceof Error ? error.message : String(error);
  const lower = raw.toLowerCase();
  if (NETWORK_WORDS.some((w) => lower.includes(w))) return { message: UNREACHABLE_TEXT, transient: true };
  if (lower.includes("signature")) return { message: SIGNATURE_TEXT, transient: false };
  return { message: raw.replace(/\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>)]*[^\s"'<>),.;:!?]/gi, "the update server"), transient: false };
}

// The plug-in's answer in a build that has no update feed at all: nothing is checked.
export const NO_UPDATE_FEED = "this build has no update feed";
export const isNoUpdateFeed = (raw: string): boolean => raw.includes(NO_UPDATE_FEED);

// Whether the plug-in's error only says that the feed has no entry for this platform.
function isNoPlatformEntry(raw: string): boolean {
  const lower = raw.toLowerCase();
  return lower.includes("platform") && (lower.includes("no entry") || lower.includes("not found") || lower.includes("does not contain"));
}

// How often the running program checks again, in ms; null for never.
export function checkIntervalMs(frequency: CheckFrequency): number | null {
  switch (frequency) {
    case "every-hour":
      return 3_600_000;
    case "every-4-hours":
      return 14_400_000;
    case "every-day":
      return 86_400_000;
    default:
      return null;
  }
}

export function loadPrefs(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): UpdatePrefs {
  try {
    const raw = storage?.getItem(PREFS_KEY);
    if (!raw) return { ...DEFAULT_PREFS };
    const parsed = JSON.parse(raw) as Partial<UpdatePrefs>;
    return {
      autoDownload: typeof parsed.autoDownload === "boolean" ? parsed.autoDownload : DEFAULT_PREFS.autoDownload,
      checkFrequency: FREQUENCIES.includes(parsed.checkFrequency as CheckFrequency)
        ? (parsed.checkFrequency as CheckFrequency)
        : DEFAULT_PREFS.checkFrequency,
    };
  } catch {
    return { ...DEFAULT_PREFS };
  }
}

// The shell's updater plug-in. This program's build either has no feed (the check answers null)
// or cannot fetch one; a download or install it cannot do fails with the plug-in's own text.
export const shellUpdater: Updater = {
  async version() {
    return String(await plugins.appVersion());
  },
  async check() {
    const offer = await plugins.updaterCheck();
    return offer && typeof offer === "object" && typeof offer.version === "string" ? offer : null;
  },
  async download() {
    await plugins.updaterDownload();
  },
  async install() {
    await plugins.updaterInstall();
    await plugins.processRestart();
  },
};

export interface UpdateStoreState {
  state: UpdateState;
  progress: number;
  bytesDownloaded: number;
  bytesTotal: number;
  currentVersion: string | null;
  nextVersion: string | null;
  lastCheckedAt: number | null;
  errorMessage: string | null;
  retryScheduledAt: number | null;
  toastDismissed: boolean;
  releaseNotes: ReleaseNotes | null;
  prefs: UpdatePrefs;

  loadVersion(): Promise<void>;
  checkNow(): Promise<void>;
  download(): Promise<void>;
  install(): Promise<void>;
  cancel(): void;
  remindLater(): void;
  dismissToast(): void;
  setPref<K extends keyof UpdatePrefs>(key: K, value: UpdatePrefs[K]): void;
}

export function createUpdateStore(updater: Updater = shellUpdater, storage: Storage | undefined = globalThis.localStorage) {
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  // Set once a transient error has had its retry; a good check resets it.
  let retryUsed = false;
  // Each download gets a number; events of a cancelled one are dropped.
  let downloadSeq = 0;

  return create<UpdateStoreState>()((set, get) => {
    const clearRetry = () => {
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryTimer = null;
      set({ retryScheduledAt: null });
    };

    const fail = (error: unknown) => {
      const { message, transient } = classifyUpdateError(error);
      set({ state: "failed", errorMessage: message });
      if (transient && !retryUsed && !get().toastDismissed) {
        retryUsed = true;
        const at = Date.now() + RETRY_AFTER_MS;
        retryTimer = setTimeout(() => {
          retryTimer = null;
          set({ retryScheduledAt: null });
          if (get().toastDismissed) return;
          void get().checkNow();
        }, RETRY_AFTER_MS);
        set({ retryScheduledAt: at });
      }
    };

    return {
      state: "idle",
      progress: 0,
      bytesDownloaded: 0,
      bytesTotal: DEFAULT_TOTAL_BYTES,
      currentVersion: null,
      nextVersion: null,
      lastCheckedAt: null,
      errorMessage: null,
      retryScheduledAt: null,
      toastDismissed: false,
      releaseNotes: null,
      prefs: loadPrefs(storage),

      async loadVersion() {
        try {
          set({ currentVersion: await updater.version() });
        } catch {
          set({ currentVersion: null });
        }
      },

      async checkNow() {
        const { state } = get();
        if (state === "checking" || state === "downloading") return;
        clearRetry();
        set({ state: "checking", errorMessage: null });
        let offer: UpdateOffer | null;
        try {
          offer = await updater.check();
        } catch (error) {
          const raw = error instanceof Error ? error.message : String(error);
          if (isNoUpdateFeed(raw)) {
            set({ state: "nofeed", lastCheckedAt: null, nextVersion: null, releaseNotes: null });
            return;
          }
          if (!isNoPlatformEntry(raw)) {
            fail(error);
            return;
          }
          offer = null;
        }
        retryUsed = false;
        if (!offer) {
          set({ state: "uptodate", lastCheckedAt: Date.now(), nextVersion: null, releaseNotes: null });
          return;
        }
        set({
          state: "available",
          lastCheckedAt: Date.now(),
          nextVersion: offer.version,
          releaseNotes: { headline: offer.body ?? null, date: offer.date ?? null },
        });
        if (get().prefs.autoDownload) await get().download();
      },

      async download() {
        const { state } = get();
        if (state !== "available" && state !== "failed") return;
        const seq = ++downloadSeq;
        set({ state: "downloading", progress: 0, bytesDownloaded: 0, bytesTotal: DEFAULT_TOTAL_BYTES, errorMessage: null });
        const current = () => seq === downloadSeq && get().state === "downloading";
        try {
          await updater.download((e) => {
            if (!current()) return;
            if (e.event === "Started") {
              if (e.contentLength) set({ bytesTotal: e.contentLength });
            } else if (e.event === "Progress") {
              const bytesDownloaded = get().bytesDownloaded + e.chunkLength;
              set({ bytesDownloaded, progress: Math.round((bytesDownloaded / get().bytesTotal) * 100) });
            }
          });
          if (current()) set({ state: "ready", progress: 100 });
        } catch (error) {
          if (current()) fail(error);
        }
      },

      async install() {
        if (get().state !== "ready") return;
        try {
          await updater.install();
          set({ state: "uptodate", currentVersion: get().nextVersion ?? get().currentVersion });
        } catch (error) {
          set({ state: "failed", errorMessage: error instanceof Error ? error.message : String(error) });
        }
      },

      cancel() {
        if (get().state !== "downloading") return;
        downloadSeq++;
        set({ state: "available", progress: 0, bytesDownloaded: 0 });
      },

      remindLater() {
        if (get().state === "available") set({ state: "idle" });
      },

      dismissToast() {
        clearRetry();
        set({ toastDismissed: true });
      },

      setPref(key, value) {
        const prefs = { ...get().prefs, [key]: value };
        set({ prefs });
        try {
          storage?.setItem(PREFS_KEY, JSON.stringify(prefs));
        } catch {
          // A full or refused local storage keeps the choice for this run only.
        }
      },
    };
  });
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

// Runs the checks of one main window: the version at once, a first check 1.5 s after start
// unless the user checks only by hand, then at the chosen frequency. Returns the stop function.
export function startUpdateSchedule(store: UpdateStore): () => void {
  const timers: ReturnType<typeof setTimeout>[] = [];
  void store.getState().loadVersion();
  const frequency = store.getState().prefs.checkFrequency;
  if (frequency !== "manual") timers.push(setTimeout(() => void store.getState().checkNow(), FIRST_CHECK_AFTER_MS));
  const every = checkIntervalMs(frequency);
  let interval: ReturnType<typeof setInterval> | null = null;
  if (every !== null) interval = setInterval(() => void store.getState().checkNow(), every);
  return () => {
    for (const t of timers) clearTimeout(t);
    if (interval !== null) clearInterval(interval);
  };
}

// The main window's update store.
export const useUpdateStore = createUpdateStore();
