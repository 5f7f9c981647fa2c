// The help entry's state: the panel, the topic it was opened for, the problem report, the
// support chat's unread count and the state of the chat client.
import { create } from "zustand";

export type HelpTopic = "microphone-permission" | "screen-permission" | "model-download" | "sync" | "transcription";
export const HELP_TOPICS: readonly HelpTopic[] = ["microphone-permission", "screen-permission", "model-download", "sync", "transcription"];

export type ChatRuntime = "idle" | "loading" | "ready" | "failed";

export interface HelpState {
  open: boolean;
  topic: HelpTopic | null;
  reportOpen: boolean;
  unread: number;
  runtime: ChatRuntime;
  openHelp(topic?: HelpTopic | null): void;
  closeHelp(): void;
  toggleHelp(): void;
  openReport(): void;
  closeReport(): void;
  setUnread(unread: number): void;
  setRuntime(runtime: ChatRuntime): void;
}

export const useHelpStore = create<HelpState>()((set, get) => ({
  open: false,
  topic: null,
  reportOpen: false,
  unread: 0,
  runtime: "idle",
  openHelp: (topic = null) => set({ open: true, topic }),
  closeHelp: () => set({ open: false, reportOpen: false, topic: null }),
  toggleHelp: () => (get().open ? get().closeHelp() : get().openHelp(null)),
  openReport: () => set({ open: false, reportOpen: true }),
  closeReport: () => set({ reportOpen: false, topic: null }),
  setUnread: (unread) => set({ unread }),
  setRuntime: (runtime) => set({ runtime }),
}));
