// The agent chat's pure rules: ids, list titles, day groups, turns from stored messages, vault
// references; and the local setup dialog's model choice by memory.
import { describe, expect, it } from "vitest";
import type { AgentChatMessage, AgentConversationSummary } from "../../src/gen/types";
import {
  applyTag,
  dayGroup,
  groupConversations,
  keepsLiveStep,
  makeId,
  tagQuery,
  titleFromText,
  turnsFromMessages,
  withReferences,
} from "../../src/knowledge/agentChat";
import { LOCAL_MODELS, mayNotFit, ollamaBaseUrl, pullPercent, recommendedTag } from "../../src/local-ai/localModels";

describe("ids", () => {
  it("are prefix, base-36 milliseconds and six base-36 characters", () => {
    expect(makeId("run", 1_700_000_000_000, () => 0.999)).toBe(`run-${(1_700_000_000_000).toString(36)}-zzzzzz`);
    expect(makeId("conv")).toMatch(/^conv-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(makeId("run")).not.toBe(makeId("run"));
  });
});

describe("conversation titles", () => {
  const sixtyFive = "a".repeat(65);
  it.each([
    ["  hello   there\tyou  ", "hello there you"],
    ["\n \n  second line wins\nthird", "second line wins"],
    [sixtyFive, `${"a".repeat(64)}…`],
    ["b".repeat(64), "b".repeat(64)],
    // Counted in characters, not UTF-16 units.
    ["😀".repeat(65), `${"😀".repeat(64)}…`],
    ["   \n\t ", null],
  ])("%j → %j", (text, title) => {
    expect(titleFromText(text)).toBe(title);
  });
});

describe("day groups", () => {
  const now = new Date(2026, 2, 10, 9, 0, 0);
  const at = (days: number, hour = 12) => new Date(2026, 2, 10 - days, hour).toISOString();
  it.each([
    [at(0, 1), "today"],
    [at(-1), "today"],
    [at(1, 23), "yesterday"],
    [at(2), "week"],
    [at(6), "week"],
    [at(7), "older"],
    ["not a date", "older"],
    ["", "older"],
  ])("%s is %s", (updatedAt, group) => {
    expect(dayGroup(updatedAt, now)).toBe(group);
  });

  it("lists the non-empty groups in order, keeping the order inside each", () => {
    const c = (id: string, updated_at: string): AgentConversationSummary => ({
      id,
      title: id,
      created_at: updated_at,
      updated_at,
      message_count: 1,
    });
    const groups = groupConversations([c("a", at(8)), c("b", at(0)), c("c", at(9)), c("d", at(0))], now);
    expect(groups.map((g) => [g.group, g.items.map((i) => i.id)])).toEqual([
      ["today", ["b", "d"]],
      ["older", ["a", "c"]],
    ]);
  });
});

describe("turns from stored messages", () => {
  const m = (id: string, role: string, content: string, extra: Partial<AgentChatMessage> = {}): AgentChatMessage => ({
    id,
    role,
    content,
    model: null,
    created_at: "2026-01-01T00:00:00Z",
    steps: null,
    ...extra,
  });
  it("pairs questions with answers, keeps a lone answer and an open question", () => {
    const steps = [{ type: "thinking" as const, text: "hm" }];
    const turns = turnsFromMessages([
      m("a0", "assistant", "hello first"),
      m("u1", "user", "q1"),
      m("a1", "assistant", "r1", { model: "m1", steps }),
      m("u2", "user", "q2"),
      m("u3", "user", "q3"),
    ]);
    expect(turns.map((t) => [t.id, t.userMessage, t.answer, t.model, t.steps.length])).toEqual([
      ["a0", "", "hello first", null, 0],
      ["u1", "q1", "r1", "m1", 1],
      ["u2", "q2", null, null, 0],
      ["u3", "q3", null, null, 0],
    ]);
    expect(turns.every((t) => !t.running && !t.stopped && t.error === null)).toBe(true);
  });
});

describe("live steps", () => {
  it.each([
    [{ type: "thinking", text: "x" }, true],
    [{ type: "error", message: "boom" }, true],
    [{ type: "error", message: "__cancelled__" }, false],
    [{ type: "done", text: "x" }, false],
  ] as const)("%j kept: %s", (step, kept) => {
    expect(keepsLiveStep(step as never)).toBe(kept);
  });
});

describe("vault tags", () => {
  it.each([
    ["ask @", ""],
    ["@pro", "pro"],
    ["mail@host", null],
    ["ask @pro ject", null],
    ["a @b@c", null],
  ])("%j → query %j", (before, query) => {
    expect(tagQuery(before)).toBe(query);
  });

  it("replaces the at sign and query before the caret", () => {
    expect(applyTag("see @pla and more", 8, "Plan Q3")).toEqual({ text: "see @Plan Q3  and more", caret: 13 });
  });

  it("lists only the tags still written in the text", () => {
    const tags = [
      { kind: "note" as const, id: "n1", title: "Plan" },
      { kind: "meeting" as const, id: "s1", title: "Standup" },
    ];
    expect(withReferences("about @Plan", tags)).toBe(
      'about @Plan\n\nReferenced from my vault:\n- note "Plan" (id: n1)',
    );
    expect(withReferences("no tags left", tags)).toBe("no tags left");
  });
});

describe("local models", () => {
  it.each([
    [2, "gemma3:1b"],
    [7, "gemma3:1b"],
    [8, "qwen3.5:4b"],
    [15, "qwen3.5:4b"],
    [16, "qwen3.5:9b"],
    [64, "qwen3.5:9b"],
  ])("%i GB recommends %s", (gb, tag) => {
    expect(recommendedTag(gb)).toBe(tag);
  });

  it("warns on the rows that may not fit, never on the recommended one", () => {
    const warned = (gb: number | null) => LOCAL_MODELS.filter((m) => mayNotFit(m, gb)).map((m) => m.tag);
    expect(warned(8)).toEqual(["qwen3.5:9b"]);
    expect(warned(4)).toEqual(["qwen3.5:4b", "qwen3.5:9b"]);
    // 3 GB: the tiny model is below its own minimum but recommended.
    expect(warned(3)).toEqual(["qwen3.5:4b", "qwen3.5:9b"]);
    expect(warned(32)).toEqual([]);
    expect(warned(null)).toEqual([]);
  });

  it.each([
    [{ post_process_providers: [{ id: "ollama", label: "O", base_url: " http://h:1/v1 " }], ollama_base_url: "http://s:2" }, "http://h:1/v1"],
    [{ post_process_providers: [{ id: "ollama", label: "O", base_url: "  " }], ollama_base_url: " http://s:2 " }, "http://s:2"],
    [{ post_process_providers: [], ollama_base_url: "" }, "http://localhost:11434"],
    [null, "http://localhost:11434"],
  ])("runtime address of %j is %s", (settings, url) => {
    expect(ollamaBaseUrl(settings)).toBe(url);
  });

  it.each([
    [{ completed: 50, total: 200 }, 25],
    [{ completed: 2, total: 3 }, 67],
    [{ completed: 5, total: 0 }, null],
    [{ completed: null, total: 10 }, null],
    [{}, null],
    [null, null],
  ])("pull progress %j is %j %", (payload, pct) => {
    expect(pullPercent(payload)).toBe(pct);
  });
});
