// Which sessions wait for their speakers to be named, which one's review modal is open and which
// meeting page is shown. One per main window, in memory: the back end remembers that a prompt
// was shown, so a restart does not ask again.
import { create } from "zustand";

export interface SpeakerReviewQueueState {
  // requested and not yet opened, in arrival order
  pending: string[];
  openSessionId: string | null;
  activeMeetingId: string | null;
  // Sessions whose modal was opened once in this window; a later request leaves them alone.
  opened: string[];
  // Bumped after each successful assignment, so that the page showing the session's transcript
  // reads it again.
  relabelled: Record<string, number>;
  markNeedsReview(sessionId: string): void;
  enterMeeting(sessionId: string): void;
  leaveMeeting(sessionId: string): void;
  close(): void;
  reset(): void;
  noteRelabelled(sessionId: string): void;
}

const initial = { pending: [], openSessionId: null, activeMeetingId: null, opened: [], relabelled: {} };

export const useSpeakerReviewQueue = create<SpeakerReviewQueueState>()((set) => ({
  ...initial,
  markNeedsReview: (sessionId) =>
    set((s) => {
      if (s.openSessionId === sessionId || s.opened.includes(sessionId)) return s;
      if (s.activeMeetingId === sessionId && s.openSessionId === null)
        return { openSessionId: sessionId, opened: [...s.opened, sessionId], pending: s.pending.filter((id) => id !== sessionId) };
      return s.pending.includes(sessionId) ? s : { pending: [...s.pending, sessionId] };
    }),
  enterMeeting: (sessionId) =>
    set((s) => {
      if (s.pending.includes(sessionId) && s.openSessionId === null)
        return {
          activeMeetingId: sessionId,
          openSessionId: sessionId,
          opened: [...s.opened, sessionId],
          pending: s.pending.filter((id) => id !== sessionId),
        };
      return { activeMeetingId: sessionId };
    }),
  leaveMeeting: (sessionId) =>
    set((s) => ({
      activeMeetingId: s.activeMeetingId === sessionId ? null : s.activeMeetingId,
      openSessionId: s.openSessionId === sessionId ? null : s.openSessionId,
    })),
  close: () => set({ openSessionId: null }),
  reset: () => set({ ...initial }),
  noteRelabelled: (sessionId) => set((s) => ({ relabelled: { ...s.relabelled, [sessionId]: (s.relabelled[sessionId] ?? 0) + 1 } })),
}));
