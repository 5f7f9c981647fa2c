// The main window's captures: the capture notes with which of them are unread and how many of
// those sit in the Inbox (the vault tree's badge), the last progress stage of each capture in
// flight, and the capture commands the dialog runs. The dialog's open flag is the frame store's
// `captureDialogOpen`, which the sidebar, the palette and the tours already set.
import { create } from "zustand";
import { commands } from "../lib/commands";
import { subscription } from "../lib/events";
import type { CaptureEntry, CaptureResult, MediaProbeInfo } from "../gen/types";

export const CAPTURE_PROGRESS_EVENT = "capture://progress";

export interface CaptureState {
  captures: CaptureEntry[];
  inboxCount: number;
  // The last stage reported per address (or per note path, while summarising).
  inFlight: Record<string, string>;
  refresh(): Promise<void>;
  setStage(url: string, stage: string): void;
  // Whether an unread capture's path ends `filePath` (a page's vault-relative path).
  isUnread(filePath: string): boolean;
  markRead(filePath: string): Promise<void>;
  // The capture note's path inside the vault ("folders/…/x.md") for a page's file path.
  relPathOf(filePath: string): string;
  captureUrl(url: string, destFolder: string, summarizeNow: boolean): Promise<CaptureResult>;
  captureFile(filePath: string, destFolder: string, summarizeNow: boolean): Promise<CaptureResult>;
  // A failed probe counts as a media file of unknown size.
  probeMedia(url: string): Promise<MediaProbeInfo | null>;
  captureMediaUrl(url: string, destFolder: string, summarizeNow: boolean): Promise<CaptureResult>;
}

const endsPath = (filePath: string, capture: CaptureEntry) =>
  capture.path !== "" && (filePath === capture.path || filePath.endsWith(`/${capture.path}`));

function inboxCountOf(captures: readonly CaptureEntry[]): number {
  return captures.filter((c) => c.folder === "Inbox" && !c.read).length;
}

// A capture command's answer, its error thrown as the back end's text.
// Called after every capture this window made (the vault views read their lists again).
export const capturedListeners = new Set<() => void>();

async function unwrap<T>(call: Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>): Promise<T> {
  const r = await call;
  if (r.status === "error") throw new Error(r.error);
  return r.data;
}

export const useCaptureStore = create<CaptureState>()((set, get) => {
  // Every capture that ends refreshes the list, success or not: a failure may leave a note.
  const capture = async (run: () => Promise<CaptureResult>) => {
    try {
      const made = await run();
      // The new page shows in the tree and the folder's list without reopening them.
      for (const listener of [...capturedListeners]) listener();
      return made;
    } finally {
      void get().refresh();
    }
  };
  return {
    captures: [],
    inboxCount: 0,
    inFlight: {},

    async refresh() {
      const r = await commands.listCaptures();
      // A failed read keeps the list it had.
      if (r.status === "error") return;
      set({ captures: r.data, inboxCount: inboxCountOf(r.data) });
    },

    setStage(url, stage) {
      set((s) => ({ inFlight: { ...s.inFlight, [url]: stage } }));
    },

    isUnread(filePath) {
      return get().captures.some((c) => !c.read && endsPath(filePath, c));
    },

    async markRead(filePath) {
      const entry = get().captures.find((c) => !c.read && endsPath(filePath, c));
      if (!entry) return;
      const captures = get().captures.map((c) => (c === entry ? { ...c, read: true } : c));
      set({ captures, inboxCount: inboxCountOf(captures) });
      const r = await commands.markCaptureRead(entry.path);
      if (r.status === "error") await get().refresh();
    },

    relPathOf(filePath) {
      const known = get().captures.find((c) => endsPath(filePath, c));
      if (known) return known.path;
      const normal = filePath.replace(/\\/g, "/");
      if (normal.startsWith("folders/")) return normal;
      const at = normal.lastIndexOf("/folders/");
      return at >= 0 ? normal.slice(at + 1) : normal;
    },

    captureUrl: (url, destFolder, summarizeNow) =>
      capture(() => unwrap(commands.captureUrl(url, destFolder, summarizeNow))),
    captureFile: (filePath, destFolder, summarizeNow) =>
      capture(() => unwrap(commands.captureFile(filePath, destFolder, summarizeNow))),
    async probeMedia(url) {
      try {
        const r = await commands.captureProbeMedia(url);
        return r.status === "ok" ? r.data : null;
      } catch {
        return null;
      }
    },
    captureMediaUrl: (url, destFolder, summarizeNow) =>
      capture(() => unwrap(commands.captureMediaUrl(url, destFolder, summarizeNow))),
  };
});

// The progress listener, mounted once with the main window: each stage is kept for its address
// and "done" reloads the list. Returns the function that ends it.
export function listenCaptureProgress(): () => void {
  return subscription(CAPTURE_PROGRESS_EVENT, (e) => {
    const { url, stage } = e.payload;
    if (typeof url !== "string" || typeof stage !== "string") return;
    const store = useCaptureStore.getState();
    store.setStage(url, stage);
    if (stage === "done") void store.refresh();
  });
}
