// Chats over one meeting session, one capture and one recording. A question shows at once as a
// pending message; the answer replaces it by the kept user message and the reply, a failure
// removes it and shows the error. Each send tells whether it was answered, so that a view can put
// a question that failed back into its field. A capture's or a recording's failure is kept with
// its own thread, so that it shows on that chat alone; a meeting's question in flight keeps only
// that meeting's chat waiting. A meeting's question being written is kept here too, so that it
// outlives its tab: the person looks at the transcript and comes back to it, and a question that
// failed meanwhile is back in it.
import { create } from "zustand";
import { commands } from "../lib/commands";
import type { ChatMessage } from "../gen/types";

export interface ChatState {
  sessionId: string | null;
  messages: ChatMessage[];
  // The meetings whose question is in flight.
  sessionBusy: Record<string, boolean>;
  // What is written in each meeting's question field.
  sessionDrafts: Record<string, string>;
  error: string | null;
  captureThreads: Record<string, ChatMessage[]>;
  captureBusy: Record<string, boolean>;
  recordingThreads: Record<string, ChatMessage[]>;
  recordingBusy: Record<string, boolean>;
  captureErrors: Record<string, string>;
  recordingErrors: Record<string, string>;

  loadMessages(sessionId: string): Promise<void>;
  sendMessage(sessionId: string, text: string): Promise<boolean>;
  setSessionDraft(sessionId: string, text: string): void;
  resetChat(sessionId: string): Promise<void>;
  clearChat(): void;
  loadCaptureHistory(path: string): Promise<void>;
  askCapture(path: string, text: string): Promise<boolean>;
  loadRecordingHistory(path: string): Promise<void>;
  askRecording(path: string, text: string): Promise<boolean>;
}

type Envelope<T> = { status: "ok"; data: T } | { status: "error"; error: string };

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function pendingMessage(sessionId: string, content: string, now = Date.now()): ChatMessage {
  return {
    id: `pending-${now}`,
    session_id: sessionId,
    role: "user",
    content,
    model: null,
    provider_id: null,
    created_at: new Date(now).toISOString(),
  };
}

// The thread after the answer: the pending message kept as "user-<ms>", then the reply.
export function settled(thread: readonly ChatMessage[], pending: ChatMessage, reply: ChatMessage): ChatMessage[] {
  const kept = { ...pending, id: pending.id.replace(/^pending-/, "user-") };
  return [...thread.filter((m) => m.id !== pending.id), kept, reply];
}

// The meeting's thread after the answer. A thread read again from the file while the question was
// on its way (the person looked at another meeting and came back) already holds the question as
// stored, and gets only the reply.
export function settledSession(thread: readonly ChatMessage[], pending: ChatMessage, reply: ChatMessage): ChatMessage[] {
  if (thread.some((m) => m.id === pending.id)) return settled(thread, pending, reply);
  return thread.some((m) => m.id === reply.id) ? [...thread] : [...thread, reply];
}

export function createChatStore() {
  return create<ChatState>()((set, get) => {
    // One question over a thread held in a map (captures, recordings).
    const askThread = async (
      threadsKey: "captureThreads" | "recordingThreads",
      busyKey: "captureBusy" | "recordingBusy",
      errorsKey: "captureErrors" | "recordingErrors",
      path: string,
      text: string,
      ask: () => Promise<Envelope<ChatMessage>>,
    ): Promise<boolean> => {
      const pending = pendingMessage(path, text);
      set((s) => {
        const { [path]: _cleared, ...errors } = s[errorsKey];
        return {
          [threadsKey]: { ...s[threadsKey], [path]: [...(s[threadsKey][path] ?? []), pending] },
          [busyKey]: { ...s[busyKey], [path]: true },
          [errorsKey]: errors,
        } as Partial<ChatState>;
      });
      try {
        const r = await ask();
        if (r.status === "error") throw new Error(r.error);
        set((s) => ({
          [threadsKey]: { ...s[threadsKey], [path]: settled(s[threadsKey][path] ?? [], pending, r.data) },
        }) as Partial<ChatState>);
        return true;
      } catch (error) {
        set((s) => ({
          [threadsKey]: { ...s[threadsKey], [path]: (s[threadsKey][path] ?? []).filter((m) => m.id !== pending.id) },
          [errorsKey]: { ...s[errorsKey], [path]: errorText(error) },
        }) as Partial<ChatState>);
        return false;
      } finally {
        set((s) => ({ [busyKey]: { ...s[busyKey], [path]: false } }) as Partial<ChatState>);
      }
    };

    const loadThread = async (
      threadsKey: "captureThreads" | "recordingThreads",
      path: string,
      load: () => Promise<Envelope<ChatMessage[]>>,
    ) => {
      if (get()[threadsKey][path]) return;
      let thread: ChatMessage[] = [];
      try {
        const r = await load();
        if (r.status === "ok") thread = r.data;
        else console.error("Failed to load the chat:", r.error);
      } catch (error) {
        console.error("Failed to load the chat:", error);
      }
      set((s) => ({ [threadsKey]: { ...s[threadsKey], [path]: thread } }) as Partial<ChatState>);
    };

    return {
      sessionId: null,
      messages: [],
      sessionBusy: {},
      sessionDrafts: {},
      error: null,
      captureThreads: {},
      captureBusy: {},
      recordingThreads: {},
      recordingBusy: {},
      captureErrors: {},
      recordingErrors: {},

      async loadMessages(sessionId) {
        const s = get();
        if (s.sessionId === sessionId && s.messages.length > 0) return;
        // The same meeting's chat opened again keeps the failure it showed: the question that
        // failed while the person looked elsewhere is back in its field, and this says why.
        set({ sessionId, messages: [], error: s.sessionId === sessionId ? s.error : null });
        try {
          const r = await commands.getSessionChatMessages(sessionId);
          if (r.status === "error") throw new Error(r.error);
          if (get().sessionId === sessionId) set({ messages: r.data });
        } catch (error) {
          if (get().sessionId === sessionId) set({ error: errorText(error) });
        }
      },

      async sendMessage(sessionId, text) {
        const pending = pendingMessage(sessionId, text);
        if (get().sessionId !== sessionId) set({ sessionId, messages: [] });
        set((s) => ({ messages: [...s.messages, pending], sessionBusy: { ...s.sessionBusy, [sessionId]: true }, error: null }));
        const mine = () => get().sessionId === sessionId;
        try {
          const r = await commands.chatWithSession(sessionId, text);
          if (r.status === "error") throw new Error(r.error);
          if (mine()) set((s) => ({ messages: settledSession(s.messages, pending, r.data) }));
          return true;
        } catch (error) {
          if (mine()) set((s) => ({ messages: s.messages.filter((m) => m.id !== pending.id), error: errorText(error) }));
          // The question got no answer: it goes back into its field, unless something new was
          // written there meanwhile.
          set((s) =>
            (s.sessionDrafts[sessionId] ?? "") === "" ? { sessionDrafts: { ...s.sessionDrafts, [sessionId]: text } } : {},
          );
          return false;
        } finally {
          set((s) => ({ sessionBusy: { ...s.sessionBusy, [sessionId]: false } }));
        }
      },

      setSessionDraft(sessionId, text) {
        set((s) => ({ sessionDrafts: { ...s.sessionDrafts, [sessionId]: text } }));
      },

      async resetChat(sessionId) {
        try {
          const r = await commands.clearSessionChat(sessionId);
          if (r.status === "error") throw new Error(r.error);
          if (get().sessionId === sessionId) set({ messages: [] });
        } catch (error) {
          set({ error: errorText(error) });
        }
      },

      clearChat() {
        set({ sessionId: null, messages: [], sessionBusy: {}, sessionDrafts: {}, error: null });
      },

      loadCaptureHistory: (path) => loadThread("captureThreads", path, () => commands.getCaptureChat(path)),
      askCapture: (path, text) =>
        askThread("captureThreads", "captureBusy", "captureErrors", path, text, () => commands.chatWithCapture(path, text)),
      loadRecordingHistory: (path) => loadThread("recordingThreads", path, () => commands.getRecordingChat(path)),
      askRecording: (path, text) =>
        askThread("recordingThreads", "recordingBusy", "recordingErrors", path, text, () => commands.chatWithRecording(path, text)),
    };
  });
}

export const useChatStore = createChatStore();
