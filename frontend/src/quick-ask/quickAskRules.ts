// The quick-ask panel's pure side: tool labels, the steps and sources a run's trace shows, the
// recent list, the meter bars and the hints of the footer. The question's "@" tags and their
// references block are the chat's own (../knowledge/agentChat).
import type { AgentConversationSummary, AgentStep, MeetingSession, NoteSearchResult } from "../gen/types";
import { resampleLevels } from "../lib/levelMeter";

export type Phase = "resting" | "listening" | "transcribing" | "thinking" | "answered";

export const RECENT_LIMIT = 7;
export const RECENT_CHATS = 3;
export const METER_BARS = 10;
export const VISIBLE_STEPS = 4;
export const TRANSCRIBING_WATCHDOG_MS = 20_000;

export interface RecentItem {
  kind: "chat" | "note" | "meeting";
  id: string;
  title: string;
  subtitle: string | null;
  icon: "chat" | "note" | "mic";
}

export interface StepRow {
  id: string;
  label: string;
  done: boolean;
  ok: boolean;
}

const TOOL_LABELS: Record<string, string> = {
  search_vault: "Vault search",
  search_transcripts: "Vault search",
  read_note: "Notes",
  read_meeting: "Notes",
  read_memory: "Memory",
};

// The label a tool step and its source chip show.
export function toolLabel(name: string): string {
  return TOOL_LABELS[name] ?? name.replaceAll("_", " ");
}

// A run's trace as the panel shows it: the last four tool calls, each marked done with its
// result's flag, and the labels of the tools that succeeded, each once, in order.
export function stepsView(trace: readonly AgentStep[]): { steps: StepRow[]; sources: string[] } {
  let steps: StepRow[] = [];
  const sources: string[] = [];
  for (const step of trace) {
    if (step.type === "tool_call") {
      steps = [...steps, { id: step.id, label: toolLabel(step.name), done: false, ok: true }].slice(-VISIBLE_STEPS);
    } else if (step.type === "tool_result") {
      steps = steps.map((s) => (s.id === step.id ? { ...s, done: true, ok: step.ok } : s));
      if (step.ok) {
        const label = toolLabel(step.name);
        if (!sources.includes(label)) sources.push(label);
      }
    }
  }
  return { steps, sources };
}

// Chats first (at most three), then notes, then meetings; seven in all.
export function recentItems(
  chats: readonly AgentConversationSummary[],
  notes: readonly NoteSearchResult[],
  meetings: readonly MeetingSession[],
  text: { chat: string; untitledMeeting: string },
): RecentItem[] {
  const items: RecentItem[] = [
    ...chats.slice(0, RECENT_CHATS).map((c): RecentItem => ({ kind: "chat", id: c.id, title: c.title, subtitle: text.chat, icon: "chat" })),
    ...notes.map((n): RecentItem => ({ kind: "note", id: n.note_id, title: n.title, subtitle: n.folder_name || null, icon: "note" })),
    ...meetings.map(
      (m): RecentItem => ({ kind: "meeting", id: m.id, title: (m.title ?? "").trim() || text.untitledMeeting, subtitle: null, icon: "mic" }),
    ),
  ];
  return items.slice(0, RECENT_LIMIT);
}

// The ten bars of a "mic-level" frame, without smoothing; null for an empty frame (ignored).
export function meterFrame(frame: unknown): number[] | null {
  if (!Array.isArray(frame) || frame.length === 0) return null;
  return resampleLevels(frame, METER_BARS);
}

// A meter bar's height in px.
export function meterBarHeight(value: number): number {
  return Math.min(18, Math.max(4, value * 18));
}

// The input line while dictating: the committed and the partial text, joined by one space.
export function streamText(payload: unknown): string | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as { committed?: unknown; partial?: unknown };
  return [p.committed, p.partial]
    .filter((x): x is string => typeof x === "string" && x !== "")
    .join(" ");
}

// One footer hint: an optional key glyph (an i18n key) and its text (an i18n key).
export interface Hint {
  keys?: string;
  text: string;
}

export interface Footer {
  left: Hint[];
  right: Hint[];
}

// What the footer says for the panel's state. `cmdEnter` is the i18n key of the paste keys'
// glyph on this platform.
export function footerHints(state: {
  phase: Phase;
  error: string | null;
  pickerOpen: boolean;
  restingWithRecent: boolean;
  cmdEnter: string;
}): Footer {
  const { phase } = state;
  if (phase === "listening") return { left: [{ text: "quickAsk.listening" }], right: [{ text: "quickAsk.releaseToAsk" }] };
  if (phase === "transcribing") return { left: [{ text: "quickAsk.transcribing" }], right: [] };
  if (phase === "thinking") return { left: [{ text: "quickAsk.working" }], right: [] };
  if (phase === "answered" && state.error === null) {
    return {
      left: [
        { keys: "quickAsk.keyEnter", text: "quickAsk.keepAsNote" },
        { keys: state.cmdEnter, text: "quickAsk.pasteBack" },
      ],
      right: [{ keys: "quickAsk.esc", text: "quickAsk.close" }],
    };
  }
  if (state.pickerOpen) {
    return {
      left: [
        { keys: "quickAsk.keyArrows", text: "quickAsk.navigate" },
        { keys: "quickAsk.keyEnter", text: "quickAsk.tag" },
        { keys: "quickAsk.esc", text: "quickAsk.cancelTag" },
      ],
      right: [],
    };
  }
  if (phase === "resting" && state.restingWithRecent) {
    return {
      left: [
        { keys: "quickAsk.keyArrows", text: "quickAsk.navigate" },
        { keys: "quickAsk.keyEnter", text: "quickAsk.open" },
      ],
      right: [{ text: "quickAsk.holdToTalk" }],
    };
  }
  return { left: [{ keys: "quickAsk.keyEnter", text: "quickAsk.ask" }], right: [{ text: "quickAsk.holdToTalk" }] };
}

// The diagnostic line of a failed run: its first 200 characters.
export function failedLine(runId: string, error: string): string {
  return `ask failed run=${runId} err=${[...error].slice(0, 200).join("")}`;
}
