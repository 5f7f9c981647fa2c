// The share-link store of a window: the meeting share links the back end lists, whether a link
// is being created, and the answer of the last creation.
import { create } from "zustand";
import type { ShareLink, ShareLinkResult, ShareOptions } from "../../../gen/types";
import { commands } from "../../../lib/commands";

export interface ShareLinkState {
  shareLinks: ShareLink[];
  isCreating: boolean;
  lastResult: ShareLinkResult | null;
  createShareLink(sessionId: string, options: ShareOptions): Promise<ShareLinkResult>;
  listShareLinks(sessionId: string | null): Promise<void>;
  revokeShareLink(slug: string): Promise<void>;
  clearLastResult(): void;
}

export const useShareLinkStore = create<ShareLinkState>((set, get) => ({
  shareLinks: [],
  isCreating: false,
  lastResult: null,

  async createShareLink(sessionId, options) {
    set({ isCreating: true });
    try {
      const result = await commands.createShareLink(sessionId, options);
      if (result.status === "error") throw new Error(result.error);
      set({ lastResult: result.data });
      await get().listShareLinks(sessionId);
      return result.data;
    } catch (error) {
      console.error("Failed to create share link:", error);
      throw error;
    } finally {
      set({ isCreating: false });
    }
  },

  async listShareLinks(sessionId) {
    try {
      const result = await commands.listShareLinks(sessionId);
      if (result.status === "error") throw new Error(result.error);
      set({ shareLinks: result.data });
    } catch (error) {
      console.error("Failed to list share links:", error);
    }
  },

  async revokeShareLink(slug) {
    try {
      const result = await commands.revokeShareLink(slug);
      if (result.status === "error") throw new Error(result.error);
    } catch (error) {
      console.error("Failed to revoke share link:", error);
      throw error;
    }
    set({ shareLinks: get().shareLinks.filter((l) => l.slug !== slug) });
  },

  clearLastResult() {
    set({ lastResult: null });
  },
}));
