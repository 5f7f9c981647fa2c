// The window's transcript: the session it belongs to, its segments in time order (the stored
// transcript and the live segments that arrive while the meeting records) and the last load
// error. The meeting page selects the session, loads it and feeds it the live events.
import { create } from "zustand";
import type { TranscriptSegment } from "../gen/types";
import { commands } from "../lib/commands";
import { combineLoaded, mergeSegments } from "./transcript";

export interface TranscriptStoreState {
  transcriptSessionId: string | null;
  transcriptSegments: TranscriptSegment[];
  transcriptLoadError: string | null;
  selectSession(sessionId: string | null): void;
  clear(): void;
  clearSegments(): void;
  mergeSegments(segments: readonly TranscriptSegment[]): void;
  loadTranscript(sessionId: string): Promise<void>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export const useTranscriptStore = create<TranscriptStoreState>()((set, get) => ({
  transcriptSessionId: null,
  transcriptSegments: [],
  transcriptLoadError: null,

  selectSession(sessionId) {
    const same = get().transcriptSessionId === sessionId;
    set({ transcriptSessionId: sessionId, transcriptLoadError: null, ...(same ? {} : { transcriptSegments: [] }) });
  },
  clear() {
    set({ transcriptSessionId: null, transcriptSegments: [], transcriptLoadError: null });
  },
  clearSegments() {
    set({ transcriptSegments: [] });
  },
  mergeSegments(segments) {
    set((s) => ({ transcriptSegments: mergeSegments(s.transcriptSegments, segments), transcriptLoadError: null }));
  },
  async loadTranscript(sessionId) {
    let loaded: TranscriptSegment[];
    try {
      const result = await commands.getMeetingTranscriptSegments(sessionId);
      if (result.status === "error") throw new Error(result.error);
      loaded = result.data;
    } catch (error) {
      // What the store holds stays shown.
      if (get().transcriptSessionId === sessionId) set({ transcriptLoadError: errorText(error) });
      return;
    }
    if (get().transcriptSessionId !== sessionId) {
      set({ transcriptLoadError: null });
      return;
    }
    set((s) => ({ transcriptSegments: combineLoaded(s.transcriptSegments, loaded), transcriptLoadError: null }));
  },
}));
