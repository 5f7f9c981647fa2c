// The quick-ask panel's rules (tool labels, the steps and sources of a trace, the recent list,
// the footer, the dictated line) and its state over a scripted agent store: reopening, tags
// deleted from the text, and answers of runs that are no longer current.
import { describe, expect, it } from "vitest";
import { create } from "zustand";
import type { AgentConversationSummary, AgentStep, MeetingSession, NoteSearchResult } from "../../src/gen/types";
import type { Turn } from "../../src/knowledge/agentChat";
import type { AgentChatState } from "../../src/knowledge/agentChatStore";
import { failedLine, footerHints, recentItems, stepsView, streamText, toolLabel } from "../../src/quick-ask/quickAskRules";
import type { Phase } from "../../src/quick-ask/quickAskRules";
import { createQuickAskStore } from "../../src/quick-ask/quickAskStore";

describe("tool labels", () => {
  it.each([
    ["search_vault", "Vault search"],
    ["search_transcripts", "Vault search"],
    ["read_note", "Notes"],
    ["read_meeting", "Notes"],
    ["read_memory", "Memory"],
    ["list_action_items", "list action items"],
    ["vault_info", "vault info"],
  ])("%s → %s", (name, label) => {
    expect(toolLabel(name)).toBe(label);
  });
});

describe("steps of a run", () => {
  const call = (id: string, name: string): AgentStep => ({ type: "tool_call", id, name, args: "{}" });
  const result = (id: string, name: string, ok: boolean): AgentStep => ({ type: "tool_result", id, name, ok, preview: "" });

  it("keeps the last four calls, marks results, and lists each succeeded tool once", () => {
    const view = stepsView([
      call("1", "read_note"),
      result("1", "read_note", true),
      call("2", "search_vault"),
      result("2", "search_vault", false),
      call("3", "read_meeting"),
      result("3", "read_meeting", true),
      { type: "message", text: "looking" },
      call("4", "read_memory"),
      call("5", "list_meetings"),
      result("1", "read_note", true),
    ]);
    expect(view.steps).toEqual([
      { id: "2", label: "Vault search", done: true, ok: false },
      { id: "3", label: "Notes", done: true, ok: true },
      { id: "4", label: "Memory", done: false, ok: true },
      { id: "5", label: "list meetings", done: false, ok: true },
    ]);
    expect(view.sources).toEqual(["Notes"]);
  });
});

describe("recent list", () => {
  const chat = (id: string) => ({ id, title: `Chat ${id}`, created_at: "", updated_at: "", message_count: 1 }) as AgentConversationSummary;
  const note = (id: string) => ({ note_id: id, title: `Note ${id}`, folder_name: "Inbox" }) as NoteSearchResult;
  const meeting = (id: string, title: string | null) => ({ id, title }) as MeetingSession;
  const text = { chat: "chat", untitledMeeting: "Untitled meeting" };

  it("takes three chats, then notes, then meetings, seven in all", () => {
    const items = recentItems(["a", "b", "c", "d"].map(chat), ["n1", "n2"].map(note), [meeting("m1", "  Standup "), meeting("m2", null), meeting("m3", "x")], text);
    expect(items.map((i) => [i.kind, i.id, i.title, i.subtitle])).toEqual([
      ["chat", "a", "Chat a", "chat"],
      ["chat", "b", "Chat b", "chat"],
      ["chat", "c", "Chat c", "chat"],
      ["note", "n1", "Note n1", "Inbox"],
      ["note", "n2", "Note n2", "Inbox"],
      ["meeting", "m1", "Standup", null],
      ["meeting", "m2", "Untitled meeting", null],
    ]);
  });
});

describe("footer", () => {
  const base = { error: null, pickerOpen: false, restingWithRecent: false, cmdEnter: "quickAsk.keyCtrlEnter" };
  it.each<[string, Partial<typeof base> & { phase: Phase }, string[], string[]]>([
    ["listening", { phase: "listening" }, ["quickAsk.listening"], ["quickAsk.releaseToAsk"]],
    ["answered", { phase: "answered" }, ["quickAsk.keepAsNote", "quickAsk.pasteBack"], ["quickAsk.close"]],
    ["answered with an error", { phase: "answered", error: "x" } as never, ["quickAsk.ask"], ["quickAsk.holdToTalk"]],
    ["transcribing", { phase: "transcribing" }, ["quickAsk.transcribing"], []],
    ["thinking", { phase: "thinking" }, ["quickAsk.working"], []],
    ["tagging", { phase: "resting", pickerOpen: true }, ["quickAsk.navigate", "quickAsk.tag", "quickAsk.cancelTag"], []],
    ["recent items", { phase: "resting", restingWithRecent: true }, ["quickAsk.navigate", "quickAsk.open"], ["quickAsk.holdToTalk"]],
    ["otherwise", { phase: "resting" }, ["quickAsk.ask"], ["quickAsk.holdToTalk"]],
  ])("%s", (_, state, left, right) => {
    const f = footerHints({ ...base, ...state });
    expect([f.left.map((h) => h.text), f.right.map((h) => h.text)]).toEqual([left, right]);
  });

  it("shows this platform's paste keys", () => {
    expect(footerHints({ ...base, phase: "answered" }).left[1]!.keys).toBe("quickAsk.keyCtrlEnter");
  });
});

describe("dictated line and log", () => {
  it.each([
    [{ committed: "book the", partial: "room" }, "book the room"],
    [{ committed: "", partial: "room" }, "room"],
    [{ committed: "done", partial: "" }, "done"],
    [{}, ""],
    ["text", null],
  ])("%j → %j", (payload, line) => {
    expect(streamText(payload)).toBe(line);
  });

  it("cuts a failure to 200 characters", () => {
    expect(failedLine("run-1", `${"é".repeat(250)}`)).toBe(`ask failed run=run-1 err=${"é".repeat(200)}`);
  });
});

// An agent store whose runs end when the test says, answering with the given text.
function scriptedAgent() {
  const finish: Record<string, (answer: string | null, error?: string) => void> = {};
  const sent: { message: string; conv: string }[] = [];
  let n = 0;
  const store = create<AgentChatState>()((set, get) => ({
    conversations: [],
    conversationsLoaded: true,
    activeId: null,
    turnsByConv: {},
    loadingConversation: false,
    isRunning: false,
    runningConvId: null,
    runId: null,
    pendingApproval: null,
    capability: null,
    drafts: {},
    setDraft() {},
    async loadConversations() {},
    async loadCapability() {},
    async selectConversation(id) {
      set({ activeId: id });
    },
    newChat() {
      set({ activeId: null });
    },
    async send(text) {
      if (get().isRunning) return;
      const runId = `run-${++n}`;
      const conv = get().activeId ?? `conv-${n}`;
      const turn: Turn = { id: runId, userMessage: text, steps: [], answer: null, model: null, error: null, running: true, stopped: false };
      sent.push({ message: text, conv });
      set((s) => ({ activeId: conv, isRunning: true, runId, runningConvId: conv, turnsByConv: { ...s.turnsByConv, [conv]: [...(s.turnsByConv[conv] ?? []), turn] } }));
      const [answer, error] = await new Promise<[string | null, string | undefined]>((resolve) => (finish[runId] = (a, e) => resolve([a, e])));
      set((s) => ({
        isRunning: false,
        runId: null,
        runningConvId: null,
        turnsByConv: { ...s.turnsByConv, [conv]: s.turnsByConv[conv]!.map((t) => (t.id === runId ? { ...t, answer, error: error ?? null, running: false } : t)) },
      }));
    },
    async stop() {
      const id = get().runId;
      if (id) finish[id]?.(null, "__cancelled__");
    },
    async approve() {},
    async rename() {},
    async remove() {},
  }));
  return { store, sent, finish };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("panel state", () => {
  it("sends a text whose tag was deleted without references, and puts the last question back on reopen", async () => {
    const agent = scriptedAgent();
    const qa = createQuickAskStore(agent.store);
    qa.getState().tag({ kind: "note", id: "n1", title: "Plan" }, "about @Plan ");
    qa.getState().edit("about the budget", 16);
    const asking = qa.getState().ask("  about the budget ");
    await tick();
    expect(agent.sent).toEqual([{ message: "about the budget", conv: "conv-1" }]);
    expect(qa.getState().phase).toBe("thinking");
    agent.finish["run-1"]!("Fine.");
    await asking;
    expect(qa.getState()).toMatchObject({ phase: "answered", answer: "Fine.", conversationId: "conv-1", asked: "about the budget" });

    qa.getState().shown(true);
    expect(qa.getState()).toMatchObject({ phase: "resting", input: "about the budget", conversationId: "conv-1" });
    // The reopened question is selected, so that typing replaces it; nothing else ever is.
    expect(qa.getState().focusRequest.select).toBe("about the budget");
    qa.getState().shown(false);
    expect(qa.getState()).toMatchObject({ phase: "resting", input: "", conversationId: null, lastQuestion: "", answer: "" });
    expect(qa.getState().focusRequest.select).toBeNull();
  });

  it("drops the answer of a run forgotten by a fresh show, and shows a failure as the error", async () => {
    const agent = scriptedAgent();
    const qa = createQuickAskStore(agent.store);
    const first = qa.getState().ask("first");
    await tick();
    qa.getState().shown(false);
    agent.finish["run-1"]!("late answer");
    await first;
    expect(qa.getState()).toMatchObject({ phase: "resting", answer: "", runId: null });

    const second = qa.getState().ask("second");
    await tick();
    agent.finish["run-2"]!(null, "model unreachable");
    await second;
    expect(qa.getState()).toMatchObject({ phase: "answered", error: "model unreachable", answer: "" });
    // A fresh show started a new conversation for the second question.
    expect(agent.sent.map((s) => s.conv)).toEqual(["conv-1", "conv-2"]);
  });

  it("keeps a failed dictation's reason through the empty text that follows it, and drops it when listening again", () => {
    const agent = scriptedAgent();
    const qa = createQuickAskStore(agent.store);
    qa.getState().shown(false);
    // A failure while resting (another window's dictation) is not this panel's.
    qa.getState().dictationFailed("not ours");
    expect(qa.getState()).toMatchObject({ phase: "resting", error: null });

    qa.getState().listening(true);
    qa.getState().listening(false);
    qa.getState().dictationFailed("Transcription failed: service down.");
    qa.getState().transcript("");
    expect(qa.getState()).toMatchObject({ phase: "answered", error: "Transcription failed: service down.", asked: "" });
    expect(agent.sent).toEqual([]);

    qa.getState().listening(true);
    expect(qa.getState()).toMatchObject({ phase: "listening", error: null });
    qa.getState().listening(false);
    qa.getState().transcript(" ");
    expect(qa.getState().phase).toBe("resting");
  });
});
