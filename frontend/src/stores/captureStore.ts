// The captures the vault tree needs: which capture notes are unread, and how many of them sit
// in the Inbox. The capture dialog and page build on the same store.
import { create } from "zustand";
import { commands } from "../lib/commands";
import type { CaptureEntry } from "../gen/types";

export interface CaptureState {
  captures: CaptureEntry[];
  inboxCount: number;
  refresh(): Promise<void>;
  // Whether an unread capture's path ends `filePath` (a page's vault-relative path).
  isUnread(filePath: string): boolean;
  markRead(filePath: string): Promise<void>;
}

const endsPath = (filePath: string, capture: CaptureEntry) =>
  capture.path !== "" && (filePath === capture.path || filePath.endsWith(`/${capture.path}`));

function inboxCountOf(captures: readonly CaptureEntry[]): number {
  return captures.filter((c) => c.folder === "Inbox" && !c.read).length;
}

export const useCaptureStore = create<CaptureState>()((set, get) => ({
  captures: [],
  inboxCount: 0,

  async refresh() {
    const r = await commands.listCaptures();
    // A failed read keeps the list it had.
    if (r.status === "error") return;
    set({ captures: r.data, inboxCount: inboxCountOf(r.data) });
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
}));
