// The run log's rules: number, duration and time formats, run and delivery wording, the payload
// cut, the plain text of a notice and the reading of a parked run's request.
import { describe, expect, it } from "vitest";
import type { RoutineRun, RunStep } from "../../src/gen/types";
import { i18n } from "../../src/i18n";
import {
  actionWording,
  approvalGroups,
  approvalRequest,
  compactCount,
  deliveryFacts,
  deliveryVerdict,
  ladderText,
  outputFolds,
  pageOf,
  payloadView,
  plainText,
  rowTokens,
  runDuration,
  runStatusText,
  runSubline,
  traceRows,
  untilText,
  whenText,
} from "../../src/views/routines/runRules";

// The English table itself, with its placeholders filled.
const english = i18n.getFixedT("en");
const t = (key: string, options?: Record<string, unknown>) => english(key, options ?? {}) as string;

function run(over: Partial<RoutineRun>): RoutineRun {
  return {
    id: "r1",
    routine_id: "daily",
    state: "succeeded",
    trigger_kind: "manual",
    trigger_context: null,
    agent_chat_id: null,
    pending_approval: null,
    had_write_decision: false,
    queued_at: 0,
    started_at: null,
    finished_at: null,
    error: null,
    answer: null,
    input_tokens: null,
    output_tokens: null,
    cached_tokens: null,
    tool_calls: 0,
    writes: 0,
    model: null,
    delivered_to: null,
    ...over,
  };
}

describe("number formats", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1k"],
    [12_499, "12k"],
    [999_499, "999k"],
    [1_000_000, "1M"],
    [1_234_567, "1.23M"],
    [2_500_000, "2.5M"],
  ])("compact count %i is %s", (n, text) => expect(compactCount(n)).toBe(text));

  it.each([
    [0, "0"],
    [40, "0.0k"],
    [1234, "1.2k"],
    [99_999, "100.0k"],
    [100_000, "100k"],
    [234_567, "235k"],
    [1_000_000, "1M"],
    [1_250_000, "1.3M"],
  ])("row tokens %i is %s", (n, text) => expect(rowTokens(n)).toBe(text));
});

describe("durations", () => {
  it.each([
    [0, "0.0s"],
    [4.24, "4.2s"],
    [59.9, "59.9s"],
    [60, "1m 00s"],
    [125, "2m 05s"],
    [3600, "60m 00s"],
  ])("a run of %f s reads %s", (s, text) => expect(runDuration(s)).toBe(text));

  it.each([
    [-5, "0s"],
    [45, "45s"],
    [60, "1m"],
    [61, "2m"],
    [3599, "60m"],
    [3600, "1h"],
    [3600 + 14 * 60 + 40, "1h 15m"],
    // Minutes that round to a whole hour carry into it.
    [2 * 3600 - 20, "2h"],
    [7200 + 20, "2h"],
    [86_399, "24h"],
    [86_400 * 3 + 5, "3d"],
  ])("next attempt in %i s reads %s", (s, text) => expect(untilText(s)).toBe(text));

  it("lists the retry ladder's non-zero steps in long units", () => {
    expect(ladderText("en")).toBe("30 seconds, 2 minutes, 10 minutes, 1 hour, 6 hours");
  });
});

describe("times", () => {
  // Local noon on Wednesday 10 June 2026.
  const now = new Date(2026, 5, 10, 12, 0, 0).getTime() / 1000;
  const at = (y: number, m: number, d: number, h: number, min: number, s: number) => new Date(y, m, d, h, min, s).getTime() / 1000;
  it.each([
    ["earlier today", at(2026, 5, 10, 0, 0, 1), "today 00:00:01"],
    ["yesterday late", at(2026, 5, 9, 23, 59, 59), "yesterday 23:59:59"],
    ["within the week", at(2026, 5, 8, 9, 5, 0), "Monday 09:05:00"],
    ["six days back", at(2026, 5, 4, 18, 30, 0), "Thursday 18:30:00"],
    ["a week back", at(2026, 5, 3, 7, 0, 0), "Jun 3 07:00:00"],
  ])("%s", (_, when, text) => expect(whenText(when, now, t, "en-US")).toBe(text));
});

describe("runs", () => {
  it.each([
    ["failed with its error", run({ state: "failed", error: "model timed out" }), "failed — model timed out"],
    ["failed without one", run({ state: "failed", error: "  " }), "failed — unknown error"],
    ["waiting", run({ state: "waiting_for_user" }), "waiting for your approval"],
    ["running", run({ state: "running" }), "running now"],
    ["queued", run({ state: "queued" }), "running now"],
    ["cancelled", run({ state: "cancelled" }), "cancelled"],
    ["its answer's first line without heading marks", run({ answer: "\n## Three new leads\nmore" }), "Three new leads"],
    ["a long answer cut at 90", run({ answer: "a".repeat(95) }), `${"a".repeat(90)}…`],
    ["no answer, no tools", run({}), "nothing to do"],
    ["no answer, tools called", run({ tool_calls: 2 }), "ran clean"],
  ])("status: %s", (_, r, text) => expect(runStatusText(r, t)).toBe(text));

  it.each([
    ["failed after writes", run({ state: "failed", writes: 2 }), "2 writes before it stopped"],
    ["failed clean", run({ state: "failed" }), "no writes made"],
    ["waiting", run({ state: "waiting_for_user", tool_calls: 1 }), "paused on a write"],
    ["wrote", run({ writes: 3, tool_calls: 4 }), "3 writes"],
    ["no tool call", run({}), "exited before any tool call"],
    ["read only with tools", run({ tool_calls: 2 }), null],
  ])("sub-line: %s", (_, r, text) => expect(runSubline(r, t)).toBe(text));

  it("folds an output over 10 lines or 600 characters", () => {
    const lines = (n: number) => Array.from({ length: n }, () => "x".repeat(10)).join("\n");
    expect(outputFolds(lines(10))).toBe(false);
    expect(outputFolds(lines(11))).toBe(true);
    expect(outputFolds("y".repeat(600))).toBe(false);
    expect(outputFolds("y".repeat(601))).toBe(true);
  });

  it("pages 25 rows at a time, keeping the page in range", () => {
    const rows = Array.from({ length: 51 }, (_, i) => i);
    expect(pageOf(rows, 1)).toMatchObject({ total: 3, page: 1 });
    expect(pageOf(rows, 3).rows).toEqual([50]);
    expect(pageOf(rows, 9).page).toBe(3);
    expect(pageOf([], 1)).toEqual({ rows: [], total: 1, page: 1 });
  });

  it("joins a tool result to its call by id and keeps an unpaired one", () => {
    const steps: RunStep[] = [
      { at: 1, step: { type: "tool_call", id: "a", name: "list_meetings", args: "{}" } },
      { step: { type: "usage", input_tokens: 5, output_tokens: 1 } },
      { step: { type: "tool_result", id: "b", name: "x", ok: true, preview: "stray" } },
      { step: { type: "tool_result", id: "a", name: "list_meetings", ok: true, preview: "2 meetings" } },
      { step: { type: "done", text: "Done." } },
    ];
    const rows = traceRows(steps);
    expect(rows.map((r) => r.step.step.type)).toEqual(["tool_call", "tool_result", "done"]);
    expect(rows[0]!.result?.step).toMatchObject({ preview: "2 meetings" });
  });
});

describe("deliveries", () => {
  const now = 1000;
  it.each([
    ["delivered first time", { state: "delivered", attempt: 1, next_attempt_at: 0 }, "delivered", []],
    ["delivered on a retry", { state: "delivered", attempt: 3, next_attempt_at: 0 }, "delivered", ["on attempt 3"]],
    ["refused at once", { state: "failed", attempt: 1, next_attempt_at: 0 }, "refused — not retried", ["no further attempts"]],
    ["given up on the 6th", { state: "failed", attempt: 6, next_attempt_at: 0 }, "gave up after 6 attempts", ["no further attempts"]],
    ["queued", { state: "pending", attempt: 0, next_attempt_at: now }, "queued", ["not attempted yet"]],
    ["retrying later", { state: "pending", attempt: 1, next_attempt_at: now + 30 }, "retrying", ["attempt 1 of 6", "next attempt in 30s"]],
    ["retrying now", { state: "pending", attempt: 2, next_attempt_at: now - 1 }, "retrying", ["attempt 2 of 6", "next attempt due now"]],
  ] as const)("%s", (_, d, verdict, facts) => {
    expect(deliveryVerdict(d, t)).toBe(verdict);
    expect(deliveryFacts(d, now, t)).toEqual(facts);
  });

  it("cuts a payload at 20,000 characters until all is asked for, pretty-printing JSON", () => {
    const long = "z".repeat(25_000);
    expect(payloadView(long, false)).toEqual({ shown: "z".repeat(20_000), total: 25_000, cut: true });
    expect(payloadView(long, true)).toEqual({ shown: long, total: 25_000, cut: false });
    expect(payloadView('{"a":[1]}', false).shown).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(payloadView("<b>not json</b>", false).shown).toBe("<b>not json</b>");
  });
});

describe("notices and approvals", () => {
  it("reads markdown as plain text, cut at 190 characters", () => {
    expect(plainText("# Title\n\n- **one** and _two_\n- `x` [site](https://a.example/p)\n```\ncode\n```\nend")).toBe("Title one and two x site end");
    const long = "w".repeat(250);
    expect(plainText(long)).toBe(`${"w".repeat(190)}…`);
    expect(plainText("w".repeat(190))).toBe("w".repeat(190));
  });

  it.each([
    ['{"tool":"update_note","args":{"id":"x"}}', { tool: "update_note", args: { id: "x" } }],
    ['{"tool":"create_note"}', { tool: "create_note", args: null }],
    ['{"tool":7}', null],
    ["[1]", null],
    ["not json", null],
    [null, null],
  ])("reads the request %s", (text, request) => expect(approvalRequest(text)).toEqual(request));

  it.each([
    ["GMAIL_CREATE_EMAIL_DRAFT", "create email draft"],
    ["create_note", "create note"],
    ["", "take an action"],
    [null, "take an action"],
  ])("words the tool %s as %s", (tool, text) => expect(actionWording(tool, t)).toBe(text));

  it("groups waiting runs by routine from the oldest queue time", () => {
    const groups = approvalGroups(
      [run({ id: "a", routine_id: "x", queued_at: 50 }), run({ id: "b", routine_id: "y", queued_at: 10 }), run({ id: "c", routine_id: "x", queued_at: 20 })],
      (id) => id.toUpperCase(),
    );
    expect(groups.map((g) => [g.name, g.runs.map((r) => r.id), g.oldest])).toEqual([
      ["X", ["a", "c"], 20],
      ["Y", ["b"], 10],
    ]);
  });
});
