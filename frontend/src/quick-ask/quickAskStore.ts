// The quick-ask panel's state: what it is doing, the question and its answer, the recent list,
// the "@" tags of the question and the conversation the next question continues. The question
// itself runs through the page's agent chat store (the chat view's own), which owns the run id,
// the live steps and the approvals; this store only follows the run it started, and drops the
// outcome of a run that is no longer current.
import { create } from "zustand";
import type { StoreApi, UseBoundStore } from "zustand";
import { i18n } from "../i18n";
import { commands } from "../lib/commands";
import { tagQuery, withReferences } from "../knowledge/agentChat";
import type { VaultTag } from "../knowledge/agentChat";
import type { AgentChatState } from "../knowledge/agentChatStore";
import { failedLine, meterFrame, METER_BARS, recentItems, stepsView, streamText, TRANSCRIBING_WATCHDOG_MS } from "./quickAskRules";
import type { Phase, RecentItem, StepRow } from "./quickAskRules";

export interface QuickAskState {
  phase: Phase;
  input: string;
  asked: string;
  answer: string;
  error: string | null;
  sources: string[];
  steps: StepRow[];
  meter: number[];
  recent: RecentItem[];
  selected: number;
  threadTitle: string | null;
  mentionQuery: string | null;
  mentions: VaultTag[];
  conversationId: string | null;
  runId: string | null;
  lastQuestion: string;
  // Bumped whenever the input should take the focus; `selectAll` selects its text as well.
  // A request to focus the question; `select` is the text a show put there, selected so that
  // typing replaces it, but only while the field still holds just that: letters typed before
  // the request is carried out are never selected away.
  focusRequest: { tick: number; select: string | null };

  shown(reopen: boolean): void;
  listening(on: boolean): void;
  transcript(text: unknown): void;
  // A spoken question that could not be recorded or transcribed: `message` says why.
  dictationFailed(message: string): void;
  stream(payload: unknown): void;
  level(frame: unknown): void;
  // An edit of the input, with the caret after it.
  edit(value: string, caret: number): void;
  // A tag chosen in the picker: the text and caret the edit gave.
  tag(item: VaultTag, value: string): void;
  closePicker(): void;
  select(index: number): void;
  ask(text: string): Promise<void>;
  open(item: RecentItem): Promise<void>;
  keep(): Promise<void>;
  paste(): Promise<void>;
  hide(): Promise<void>;
  loadRecent(): Promise<void>;
}

type AgentStore = UseBoundStore<StoreApi<AgentChatState>>;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Diagnostic lines go to the program's log; a failure to write one changes nothing.
function log(message: string): void {
  commands.quickAskLog(message).catch(() => undefined);
}

// Resolves once the agent store has no run in flight.
function whenIdle(agent: AgentStore): Promise<void> {
  if (!agent.getState().isRunning) return Promise.resolve();
  return new Promise((resolve) => {
    const off = agent.subscribe((s) => {
      if (!s.isRunning) {
        off();
        resolve();
      }
    });
  });
}

async function listOrThrow<T>(call: () => Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>): Promise<T> {
  const r = await call();
  if (r.status !== "ok") throw new Error(r.error);
  return r.data;
}

const cleared = { answer: "", error: null, sources: [] as string[], steps: [] as StepRow[] };

export function createQuickAskStore(agent: AgentStore) {
  return create<QuickAskState>()((set, get) => {
    let watchdog: ReturnType<typeof setTimeout> | null = null;
    // Every ask takes a ticket; an ask whose ticket is no longer the newest stops where it is.
    let ticket = 0;
    // Set while the panel shows itself again after a failed paste: that show keeps the answer
    // and the failure text instead of starting over, so the user sees why nothing was pasted.
    let reshowAfterPaste = false;

    const focus = (select: string | null = null) => set((s) => ({ focusRequest: { tick: s.focusRequest.tick + 1, select } }));

    const setPhase = (phase: Phase, more: Partial<QuickAskState> = {}) => {
      if (watchdog) clearTimeout(watchdog);
      watchdog = null;
      set({ phase, ...more });
      if (phase === "transcribing") {
        // A transcription that never comes must not leave the panel waiting.
        watchdog = setTimeout(() => {
          watchdog = null;
          if (get().phase !== "transcribing") return;
          set({ phase: "resting", input: "" });
          focus();
        }, TRANSCRIBING_WATCHDOG_MS);
      }
    };

    const initial = {
      phase: "resting" as Phase,
      input: "",
      asked: "",
      ...cleared,
      meter: new Array<number>(METER_BARS).fill(0),
      recent: [] as RecentItem[],
      selected: 0,
      threadTitle: null,
      mentionQuery: null,
      mentions: [] as VaultTag[],
      conversationId: null,
      runId: null,
      lastQuestion: "",
    };

    return {
      ...initial,
      focusRequest: { tick: 0, select: null },

      shown(reopen) {
        if (reshowAfterPaste) {
          reshowAfterPaste = false;
          void get().loadRecent();
          return;
        }
        if (reopen) {
          setPhase("resting", { input: get().lastQuestion });
        } else {
          ticket++;
          setPhase("resting", { ...initial, meter: new Array<number>(METER_BARS).fill(0) });
        }
        void get().loadRecent();
        focus(get().input === "" ? null : get().input);
      },

      listening(on) {
        if (on) setPhase("listening", { ...cleared });
        else if (get().phase === "listening") setPhase("transcribing");
      },

      transcript(text) {
        const clean = typeof text === "string" ? text.trim() : "";
        if (clean === "") {
          // The empty text that follows a failed dictation leaves its reason on screen.
          if (get().phase === "answered" && get().error !== null && get().asked === "") return;
          setPhase("resting");
          focus();
          return;
        }
        void get().ask(clean);
      },

      dictationFailed(message) {
        const { phase } = get();
        if (phase !== "listening" && phase !== "transcribing") return;
        setPhase("answered", { ...cleared, asked: "", error: message });
      },

      stream(payload) {
        const text = streamText(payload);
        if (text !== null) set({ input: text });
      },

      level(frame) {
        const bars = meterFrame(frame);
        if (bars) set({ meter: bars });
      },

      edit(value, caret) {
        const query = tagQuery(value.slice(0, caret));
        set({ input: value, mentionQuery: query, selected: 0 });
      },

      tag(item, value) {
        set((s) => ({
          input: value,
          mentionQuery: null,
          selected: 0,
          mentions: s.mentions.some((m) => m.kind === item.kind && m.id === item.id) ? s.mentions : [...s.mentions, item],
        }));
      },

      closePicker() {
        set({ mentionQuery: null, selected: 0 });
      },

      select(index) {
        set({ selected: index });
      },

      async ask(raw) {
        const text = raw.trim();
        if (text === "") return;
        const mine = ++ticket;
        const message = withReferences(text, get().mentions);
        set({ lastQuestion: text, runId: null });
        setPhase("thinking", { asked: text, input: "", mentions: [], mentionQuery: null, selected: 0, ...cleared });

        // One request at a time per page: a run still in flight was superseded by this
        // question (its outcome would be dropped), so it is stopped first.
        if (agent.getState().isRunning) {
          void agent.getState().stop();
          await whenIdle(agent);
        }
        if (mine !== ticket) return;

        const conversation = get().conversationId;
        if (conversation === null) agent.getState().newChat();
        else if (agent.getState().activeId !== conversation) void agent.getState().selectConversation(conversation);
        const sending = agent.getState().send(message);
        const { runId, runningConvId } = agent.getState();
        if (!runId || !runningConvId) {
          setPhase("answered", { error: i18n.t("quickAsk.notStarted") });
          return;
        }
        set({ runId });
        log(`ask start run=${runId} len=${message.length}`);

        const turnOf = (s: AgentChatState) => s.turnsByConv[runningConvId]?.find((t) => t.id === runId);
        // The trace of this run while it is the panel's current one.
        const off = agent.subscribe((s) => {
          const turn = turnOf(s);
          if (turn && get().runId === runId && get().phase === "thinking") set(stepsView(turn.steps));
        });
        try {
          await sending;
        } finally {
          off();
        }
        const turn = turnOf(agent.getState());
        if (get().runId !== runId) {
          log(`ask resolved run=${runId} stale=true chars=${(turn?.answer ?? "").length}`);
          return;
        }
        const view = stepsView(turn?.steps ?? []);
        const failure = turn?.error ?? (turn?.stopped ? i18n.t("chat.stopped") : null);
        if (failure !== null) {
          log(failedLine(runId, failure));
          setPhase("answered", { error: failure, ...view });
          return;
        }
        const answer = turn?.answer ?? "";
        log(`ask resolved run=${runId} stale=false chars=${answer.length}`);
        setPhase("answered", { conversationId: runningConvId, answer, error: null, ...view });
      },

      async open(item) {
        if (item.kind === "chat") {
          set({ conversationId: item.id, threadTitle: item.title, input: "", selected: 0 });
          focus();
          return;
        }
        try {
          const r = await commands.quickAskOpen(item.kind, item.id);
          if (r.status !== "ok") console.warn("Failed to open the item:", r.error);
        } catch (error) {
          console.warn("Failed to open the item:", error);
        }
      },

      async keep() {
        const { phase, error, asked, answer } = get();
        if (phase !== "answered" || error !== null) return;
        try {
          const r = await commands.quickAskKeepAsNote(asked, answer);
          if (r.status !== "ok") {
            set({ error: r.error });
            return;
          }
        } catch (e) {
          set({ error: errorText(e) });
          return;
        }
        await get().hide();
      },

      async paste() {
        const { phase, error, answer } = get();
        if (phase !== "answered" || error !== null) return;
        let failure: string | null = null;
        try {
          const r = await commands.quickAskPasteAnswer(answer);
          if (r.status !== "ok") failure = r.error;
        } catch (e) {
          failure = errorText(e);
        }
        if (failure === null) return;
        set({ error: failure });
        // The back end hides the panel before pasting any non-blank text, so the toggle shows it.
        reshowAfterPaste = answer.trim() !== "";
        try {
          const r = await commands.toggleQuickAsk();
          if (r.status !== "ok") console.warn("Failed to show the panel again:", r.error);
        } catch (e) {
          console.warn("Failed to show the panel again:", e);
        }
      },

      async hide() {
        try {
          await commands.hideQuickAsk();
        } catch (error) {
          console.warn("Failed to hide the panel:", error);
        }
      },

      async loadRecent() {
        const chats = await listOrThrow(() => commands.listAgentConversations()).catch(() => []);
        try {
          const [notes, meetings] = await Promise.all([
            listOrThrow(() => commands.listRecentNotes(7)),
            listOrThrow(() => commands.listSessions(null, 7)),
          ]);
          set({
            recent: recentItems(chats, notes, meetings, {
              chat: i18n.t("quickAsk.chatSubtitle"),
              untitledMeeting: i18n.t("quickAsk.untitledMeeting"),
            }),
            selected: 0,
          });
        } catch (error) {
          console.warn("Failed to list the recent items:", error);
          set({ recent: [], selected: 0 });
        }
      },
    };
  });
}
