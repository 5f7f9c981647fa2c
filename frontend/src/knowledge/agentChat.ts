// The pure side of the agent conversations: ids, list titles, day groups, turns rebuilt from
// stored messages, and the vault references a question carries.
import type { AgentChatMessage, AgentConversationSummary, AgentStep } from "../gen/types";

// One question and the agent's reply, as the view shows it.
export interface Turn {
  // The run id of a live turn; the stored message id of a loaded one.
  id: string;
  userMessage: string;
  steps: AgentStep[];
  answer: string | null;
  model: string | null;
  error: string | null;
  running: boolean;
  stopped: boolean;
}

// What the back end answers for a run the user stopped.
export const CANCELLED = "__cancelled__";

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// "<prefix>-<ms in base 36>-<6 random base-36 characters>".
export function makeId(prefix: "run" | "conv", now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += BASE36[Math.floor(random() * 36) % 36];
  return `${prefix}-${now.toString(36)}-${tail}`;
}

export const TITLE_LIMIT = 64;

// The list title of a new conversation: its first non-blank line with white space collapsed,
// cut to 64 characters and "…"; null when there is no such line (the view says "New chat").
export function titleFromText(text: string): string | null {
  const line = text.split(/\r?\n/).find((l) => l.trim() !== "");
  if (line === undefined) return null;
  const flat = line.trim().replace(/\s+/g, " ");
  const chars = [...flat];
  return chars.length > TITLE_LIMIT ? `${chars.slice(0, TITLE_LIMIT).join("")}…` : flat;
}

export type DayGroup = "today" | "yesterday" | "week" | "older";
export const DAY_GROUPS: readonly DayGroup[] = ["today", "yesterday", "week", "older"];

function localDay(d: Date): number {
  return Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86_400_000);
}

// The group of one conversation by its last change against the local calendar day of `now`.
export function dayGroup(updatedAt: string, now: Date = new Date()): DayGroup {
  const when = new Date(updatedAt);
  if (updatedAt.trim() === "" || Number.isNaN(when.getTime())) return "older";
  const diff = localDay(now) - localDay(when);
  if (diff <= 0) return "today";
  if (diff === 1) return "yesterday";
  if (diff <= 6) return "week";
  return "older";
}

// The non-empty groups in their fixed order, each keeping the order of the list.
export function groupConversations(
  list: readonly AgentConversationSummary[],
  now: Date = new Date(),
): { group: DayGroup; items: AgentConversationSummary[] }[] {
  const by = new Map<DayGroup, AgentConversationSummary[]>();
  for (const c of list) {
    const g = dayGroup(c.updated_at, now);
    by.set(g, [...(by.get(g) ?? []), c]);
  }
  return DAY_GROUPS.filter((g) => by.has(g)).map((g) => ({ group: g, items: by.get(g)! }));
}

// Stored messages as turns: a user message opens a turn, the next assistant message closes it;
// an assistant message with nothing open is a turn of its own; an open question stays a turn
// without answer.
export function turnsFromMessages(messages: readonly AgentChatMessage[]): Turn[] {
  const turns: Turn[] = [];
  let open: Turn | null = null;
  const blank = (id: string, userMessage: string): Turn => ({
    id,
    userMessage,
    steps: [],
    answer: null,
    model: null,
    error: null,
    running: false,
    stopped: false,
  });
  for (const m of messages) {
    if (m.role === "user") {
      if (open) turns.push(open);
      open = blank(m.id, m.content);
    } else if (m.role === "assistant") {
      const turn = open ?? blank(m.id, "");
      turns.push({ ...turn, answer: m.content, model: m.model ?? null, steps: m.steps ?? [] });
      open = null;
    }
  }
  if (open) turns.push(open);
  return turns;
}

// The steps a ledger shows: `done` and `usage` are bookkeeping.
export function visibleSteps(steps: readonly AgentStep[]): AgentStep[] {
  return steps.filter((s) => s.type !== "done" && s.type !== "usage");
}

// Whether a streamed step belongs in the live turn.
export function keepsLiveStep(step: AgentStep): boolean {
  if (step.type === "done") return false;
  if (step.type === "error" && step.message === CANCELLED) return false;
  return true;
}

// An item tagged from the vault in the composer.
export interface VaultTag {
  kind: "note" | "meeting";
  id: string;
  title: string;
}

// The "@query" right before the caret, or null when the caret is not in a tag.
export function tagQuery(textBeforeCaret: string): string | null {
  const m = /(?:^|\s)@([^\s@]*)$/.exec(textBeforeCaret);
  return m ? m[1]! : null;
}

// The text with the at sign and query before the caret replaced by "@<title> ".
export function applyTag(text: string, caret: number, title: string): { text: string; caret: number } {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  const head = `${before.slice(0, at)}@${title} `;
  return { text: head + text.slice(caret), caret: head.length };
}

// The question as sent: the text, and for every tag still written in it a reference line.
export function withReferences(text: string, tags: readonly VaultTag[]): string {
  const kept = tags.filter((t) => text.includes(`@${t.title}`));
  if (kept.length === 0) return text;
  const lines = kept.map((t) => `- ${t.kind} "${t.title}" (id: ${t.id})`);
  return `${text}\n\nReferenced from my vault:\n${lines.join("\n")}`;
}
