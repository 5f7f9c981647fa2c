// The agent conversations of the main window: the stored list, the turns of each conversation,
// the one request in flight with its live steps, and the approval it waits for. The answer
// arrives whole when agent_send returns; until then only the steps of this window's run show.
import { create } from "zustand";
import { commands } from "../lib/commands";
import { listen } from "../lib/events";
import type { UnlistenFn } from "../lib/events";
import { plugins } from "../lib/plugins";
import { i18n } from "../i18n";
import { toast } from "../components/ui/Toaster";
import type { AgentConversationSummary, KnowledgeCapability } from "../gen/types";
import { CANCELLED, keepsLiveStep, makeId, titleFromText, turnsFromMessages } from "./agentChat";
import type { Turn, VaultTag } from "./agentChat";

export interface PendingApproval {
  requestId: string;
  name: string;
  args: string;
}

// A question being written: its text and the vault items tagged in it.
export interface ComposerDraft {
  text: string;
  tags: VaultTag[];
}

// The draft key of a conversation not started yet.
export const NEW_CHAT_DRAFT = "";

export interface AgentChatState {
  conversations: AgentConversationSummary[];
  conversationsLoaded: boolean;
  activeId: string | null;
  turnsByConv: Record<string, Turn[]>;
  loadingConversation: boolean;
  isRunning: boolean;
  runningConvId: string | null;
  runId: string | null;
  pendingApproval: PendingApproval | null;
  // The last capability the back end reported; null until one arrived.
  capability: KnowledgeCapability | null;
  // The question being written in each conversation (NEW_CHAT_DRAFT: a new one), kept here so
  // that it outlives the view: the person looks elsewhere and comes back to it.
  drafts: Record<string, ComposerDraft>;

  setDraft(key: string, draft: ComposerDraft): void;
  loadConversations(): Promise<void>;
  loadCapability(): Promise<void>;
  selectConversation(id: string): Promise<void>;
  newChat(): void;
  send(text: string): Promise<void>;
  stop(): Promise<void>;
  approve(approved: boolean): Promise<void>;
  rename(id: string, title: string): Promise<void>;
  remove(id: string): Promise<void>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// A chat the person asked to list, open, rename or delete that the vault refused: said on the
// page with the cause, not only in the log.
function failed(key: "listFailed" | "loadFailed" | "renameFailed" | "deleteFailed" | "approveFailed", error: unknown, values: Record<string, string> = {}): void {
  const cause = errorText(error);
  console.warn(`[chat] ${key}:`, cause);
  toast.error(i18n.t(`chat.errors.${key}`, { ...values, error: cause }));
}

// Runs the user stopped that have not ended yet: their late steps and answers are dropped.
const stoppedRuns = new Set<string>();

// The approval's arguments as the view shows them: text as given, anything else as JSON.
function argsText(args: unknown): string {
  if (typeof args === "string") return args;
  try {
    return JSON.stringify(args ?? {});
  } catch {
    return "{}";
  }
}

export function createAgentChatStore() {
  return create<AgentChatState>()((set, get) => {
    // Changes one turn of one conversation.
    const updateTurn = (convId: string, turnId: string, change: (t: Turn) => Turn) =>
      set((s) => {
        const turns = s.turnsByConv[convId];
        if (!turns) return {};
        return { turnsByConv: { ...s.turnsByConv, [convId]: turns.map((t) => (t.id === turnId ? change(t) : t)) } };
      });

    return {
      conversations: [],
      conversationsLoaded: false,
      activeId: null,
      turnsByConv: {},
      loadingConversation: false,
      isRunning: false,
      runningConvId: null,
      runId: null,
      pendingApproval: null,
      capability: null,
      drafts: {},

      setDraft(key, draft) {
        set((s) => ({ drafts: { ...s.drafts, [key]: draft } }));
      },

      async loadConversations() {
        try {
          const r = await commands.listAgentConversations();
          if (r.status === "ok") set({ conversations: r.data });
          else failed("listFailed", r.error);
        } catch (error) {
          failed("listFailed", error);
        } finally {
          set({ conversationsLoaded: true });
        }
      },

      async loadCapability() {
        try {
          const r = await commands.getKnowledgeCapability();
          if (r.status === "ok") set({ capability: r.data });
        } catch (error) {
          console.warn("Failed to read the chat's capability:", error);
        }
      },

      async selectConversation(id) {
        const s = get();
        if (s.activeId === id) return;
        set({ activeId: id });
        if (s.runningConvId === id && s.turnsByConv[id]) return;
        set({ loadingConversation: true });
        try {
          const r = await commands.getAgentConversation(id);
          if (r.status === "ok") {
            const turns = turnsFromMessages(r.data);
            // A run that started meanwhile in this conversation keeps its live turns.
            if (get().runningConvId !== id) set((st) => ({ turnsByConv: { ...st.turnsByConv, [id]: turns } }));
          } else {
            failed("loadFailed", r.error);
          }
        } catch (error) {
          failed("loadFailed", error);
        } finally {
          if (get().activeId === id) set({ loadingConversation: false });
        }
      },

      newChat() {
        set({ activeId: null, loadingConversation: false });
      },

      async send(text) {
        if (get().isRunning || text.trim() === "") return;
        const runId = makeId("run");
        const existing = get().activeId;
        const convId = existing ?? makeId("conv");
        const turn: Turn = {
          id: runId,
          userMessage: text,
          steps: [],
          answer: null,
          model: null,
          error: null,
          running: true,
          stopped: false,
        };
        set((s) => {
          const now = new Date().toISOString();
          const conversations = existing
            ? s.conversations
            : [
                {
                  id: convId,
                  title: titleFromText(text) ?? i18n.t("chat.newChat"),
                  created_at: now,
                  updated_at: now,
                  message_count: 1,
                },
                ...s.conversations,
              ];
          return {
            conversations,
            turnsByConv: { ...s.turnsByConv, [convId]: [...(s.turnsByConv[convId] ?? []), turn] },
            activeId: convId,
            loadingConversation: false,
            isRunning: true,
            runningConvId: convId,
            runId,
            pendingApproval: null,
          };
        });
        void get().loadCapability();

        // Subscribed before the request, so that no step of this run is missed.
        const unlisteners: UnlistenFn[] = [];
        try {
          const subscribed = await Promise.allSettled([
            listen("agent://step", (event) => {
              const p = event.payload;
              if (!p || p.run_id !== runId) return;
              // The run waits for no answer once it goes on: the asked call was answered, or the
              // wait ran out and the call counts as declined. The question is no longer open.
              if (get().runId === runId && get().pendingApproval) set({ pendingApproval: null });
              if (!p.step || !keepsLiveStep(p.step) || stoppedRuns.has(runId)) return;
              const step = p.step;
              updateTurn(convId, runId, (t) => ({ ...t, steps: [...t.steps, step] }));
            }),
            listen("agent://permission", (event) => {
              const p = event.payload;
              if (!p || p.run_id !== runId || typeof p.request_id !== "string") return;
              if (get().runId !== runId) return;
              set({ pendingApproval: { requestId: p.request_id, name: String(p.name ?? ""), args: argsText(p.args) } });
            }),
          ]);
          for (const s of subscribed) {
            if (s.status === "fulfilled") unlisteners.push(s.value);
            else console.error("Failed to follow the agent's run:", s.reason);
          }

          try {
            const r = await commands.agentSend(text, runId, convId);
            // A stopped run ended for the user when Stop was pressed; what it answers later is
            // not this turn's answer.
            if (stoppedRuns.has(runId)) {
              // Nothing: the turn stays stopped.
            } else if (r.status === "ok") {
              const m = r.data.message;
              updateTurn(convId, runId, (t) => ({ ...t, answer: m.content, model: m.model ?? null, running: false }));
            } else if (r.error === CANCELLED) {
              updateTurn(convId, runId, (t) => ({ ...t, running: false, stopped: true }));
            } else {
              updateTurn(convId, runId, (t) => ({ ...t, running: false, error: r.error }));
            }
          } catch (error) {
            const message = errorText(error);
            if (!stoppedRuns.has(runId))
              updateTurn(convId, runId, (t) =>
              message === CANCELLED ? { ...t, running: false, stopped: true } : { ...t, running: false, error: message },
            );
          }
        } finally {
          for (const off of unlisteners) off();
          stoppedRuns.delete(runId);
          // A run started since a Stop owns the running state now.
          if (get().runId === runId || get().runId === null) set({ isRunning: false, runningConvId: null, runId: null, pendingApproval: null });
          void get().loadConversations();
          void get().loadCapability();
        }
      },

      // The turn ends here and now: stopped, the composer free again. The back end is told, and
      // whatever the run still brings is dropped.
      async stop() {
        const { runId, runningConvId } = get();
        if (!runId) return;
        stoppedRuns.add(runId);
        if (runningConvId) updateTurn(runningConvId, runId, (t) => ({ ...t, running: false, stopped: true }));
        set({ isRunning: false, runningConvId: null, runId: null, pendingApproval: null });
        try {
          await commands.agentCancel(runId);
        } catch (error) {
          console.warn("Failed to stop the run:", error);
        }
      },

      async approve(approved) {
        const pending = get().pendingApproval;
        if (!pending) return;
        set({ pendingApproval: null });
        try {
          const r = await commands.agentApprove(pending.requestId, approved);
          if (r.status === "error") failed("approveFailed", r.error);
        } catch (error) {
          failed("approveFailed", error);
        }
      },

      async rename(id, title) {
        const clean = title.trim();
        if (clean === "") return;
        try {
          const r = await commands.renameAgentConversation(id, clean);
          if (r.status !== "ok") {
            failed("renameFailed", r.error, { title: clean });
            return;
          }
          set((s) => ({ conversations: s.conversations.map((c) => (c.id === id ? { ...c, title: clean } : c)) }));
        } catch (error) {
          failed("renameFailed", error, { title: clean });
        }
      },

      async remove(id) {
        let confirmed = false;
        try {
          confirmed =
            (await plugins.dialogAsk({
              message: i18n.t("chat.deleteConfirm"),
              title: i18n.t("chat.delete"),
              kind: "warning",
            })) === true;
        } catch (error) {
          console.warn("Failed to ask before deleting the chat:", error);
        }
        if (!confirmed) return;
        // A conversation deleted while its answer is on the way takes its run with it: the run
        // would otherwise hold the chat busy, and any approval it asked for, out of sight.
        if (get().runningConvId === id) await get().stop();
        try {
          const r = await commands.deleteAgentConversation(id);
          if (r.status !== "ok") {
            failed("deleteFailed", r.error);
            return;
          }
          set((s) => {
            const { [id]: _dropped, ...rest } = s.turnsByConv;
            return {
              conversations: s.conversations.filter((c) => c.id !== id),
              turnsByConv: rest,
              ...(s.activeId === id ? { activeId: null, loadingConversation: false } : {}),
            };
          });
        } catch (error) {
          failed("deleteFailed", error);
        }
      },
    };
  });
}

export const useAgentChatStore = createAgentChatStore();

// Test builds only: the browser tests read the store from outside.
if (import.meta.env.VITE_TEST_BRIDGE === "1" && typeof window !== "undefined") {
  (window as unknown as Record<string, unknown>).__vellumioAgentChat = useAgentChatStore;
}
