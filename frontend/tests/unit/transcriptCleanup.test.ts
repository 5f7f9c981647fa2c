// The cleanup review: word-level change hunks, the final text of a choice of hunks, the review
// bar's counts, the decisions sent back, and the review store over a stand-in of the bindings.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProposedSegment } from "../../src/gen/types";
import { acceptAll, buildPieces, cleanupCounts, cleanupDecisions, finalText, normaliseText, rejectAll, reviewSegment, shortTime } from "../../src/meeting/transcriptCleanup";

const calls = vi.hoisted(() => ({ propose: [] as (() => Promise<unknown>)[], apply: [] as unknown[][], applyAnswer: null as null | (() => Promise<unknown>) }));
vi.mock("../../src/lib/commands", () => ({
  commands: {
    proposeTranscriptCleanup: vi.fn(() => calls.propose.shift()!()),
    applyTranscriptCleanup: vi.fn((...args: unknown[]) => {
      calls.apply.push(args);
      return calls.applyAnswer ? calls.applyAnswer() : Promise.resolve({ status: "ok", data: null });
    }),
  },
}));
const { useCleanupStore } = await import("../../src/meeting/transcriptCleanupStore");

const proposed = (i: number, original: string, cleaned: string | null, status = cleaned === null ? "dropped" : "edited"): ProposedSegment =>
  ({ i, speaker: "SPEAKER_1", start_ms: i * 1000, end_ms: i * 1000 + 900, original_text: original, cleaned_text: cleaned, status }) as ProposedSegment;

const hunksOf = (original: string, cleaned: string) =>
  buildPieces(proposed(0, original, cleaned)).flatMap((p) => (p.kind === "hunk" ? [[p.removed, p.added]] : []));

describe("change hunks", () => {
  it.each<[string, string, string, string[][]]>([
    ["a removed word and a replaced phrase", "Um so we are like in a meeting", "So we are in a meeting", [["Um so", "So"], ["like ", ""]]],
    ["a change only of white space gives no hunk", "we  went there ,ok", "we went there, ok", []],
    ["an added word", "ship it", "ship it today", [["", "today"]]],
    ["punctuation is a token of its own", "Yes. We ship", "Yes, we ship", [[". We", ", we"]]],
    ["a word between two changes keeps them apart", "Um yes, so we ship", "Yes, we ship", [["Um yes", "Yes"], ["so ", ""]]],
  ])("%s", (_, original, cleaned, hunks) => {
    expect(hunksOf(original, cleaned)).toEqual(hunks);
  });

  it.each<[string, ProposedSegment]>([
    ["unchanged", proposed(0, "same", "same", "unchanged")],
    ["dropped", proposed(0, "uh", null)],
    ["skipped", proposed(0, "kept as stored", "kept as stored", "skipped")],
    ["edited without a cleaned text", proposed(0, "text", null, "edited")],
  ])("a segment %s has none", (_, segment) => {
    expect(buildPieces(segment)).toEqual([]);
  });
});

describe("final text", () => {
  it.each([
    ["  spaces\tand  tabs  ", "spaces and tabs"],
    ["before , comma . stop ; semi : colon ! bang ?", "before, comma. stop; semi: colon! bang?"],
    ["a\nline break stays", "a\nline break stays"],
  ])("normalises %j", (text, normal) => {
    expect(normaliseText(text)).toBe(normal);
  });

  const original = "Um so we are like in a meeting  about the budget .";
  const cleaned = "So we are in a meeting about the budget.";
  const r = reviewSegment(proposed(0, original, cleaned));
  it.each<[string, Record<number, boolean>, string]>([
    ["every hunk accepted by default gives the cleaned words", {}, "So we are in a meeting about the budget."],
    ["every hunk rejected gives the original words with normalised spacing", { 0: false, 1: false }, "Um so we are like in a meeting about the budget."],
    ["one of two rejected gives exactly the other change", { 0: false }, "Um so we are in a meeting about the budget."],
    ["the other one rejected", { 1: false }, "So we are like in a meeting about the budget."],
  ])("%s", (_, accepted, text) => {
    expect(r.hunks).toBe(2);
    expect(finalText({ ...r, accepted })).toBe(text);
  });

  it("takes the cleaned text without hunks, or the original without a cleaned one", () => {
    expect(finalText(reviewSegment(proposed(0, " as stored ", " as stored", "unchanged")))).toBe(" as stored");
    expect(finalText(reviewSegment(proposed(0, "a  b", "a b", "edited")))).toBe("a b");
    expect(finalText(reviewSegment(proposed(0, "gone", null)))).toBe("gone");
  });
});

describe("review choices", () => {
  const segs = [reviewSegment(proposed(0, "Um hello there", "Hello there")), reviewSegment(proposed(1, "uh huh", null)), reviewSegment(proposed(2, "Fine.", "Fine.", "unchanged"))];

  it("counts kept segments, edits of kept ones and drops, and sends a decision per segment in order", () => {
    expect(cleanupCounts(segs)).toEqual({ kept: 2, edits: 1, dropped: 1 });
    expect(cleanupDecisions(segs)).toEqual([
      { i: 0, final_text: "Hello there" },
      { i: 1, final_text: null },
      { i: 2, final_text: "Fine." },
    ]);
    const firstDropped = [{ ...segs[0]!, dropped: true }, ...segs.slice(1)];
    expect(cleanupCounts(firstDropped)).toEqual({ kept: 1, edits: 0, dropped: 2 });
  });

  it("rejects every hunk and keeps every segment, and accepting all goes back to the proposal", () => {
    const rejected = rejectAll(segs);
    expect(cleanupDecisions(rejected)).toEqual([
      { i: 0, final_text: "Um hello there" },
      { i: 1, final_text: "uh huh" },
      { i: 2, final_text: "Fine." },
    ]);
    expect(cleanupDecisions(acceptAll(rejected))).toEqual(cleanupDecisions(segs));
  });

  it.each([
    [0, "0:00"],
    [65_500, "1:05"],
    [3_725_000, "62:05"],
  ])("a start of %i ms reads %s", (ms, text) => {
    expect(shortTime(ms)).toBe(text);
  });
});

describe("cleanup store", () => {
  const proposal = { session_id: "s1", strategy: "chunked", segments: [proposed(0, "Um so yes", "So yes"), proposed(1, "uh", null)] };
  beforeEach(() => {
    calls.propose = [];
    calls.apply = [];
    calls.applyAnswer = null;
    useCleanupStore.getState().close();
  });

  it("keeps a failed proposal's error in the open dialog", async () => {
    calls.propose.push(() => Promise.resolve({ status: "error", error: "transcript is empty — nothing to clean" }));
    await useCleanupStore.getState().propose("s1");
    expect(useCleanupStore.getState()).toMatchObject({ open: true, phase: "idle", error: "transcript is empty — nothing to clean" });
  });

  it("says the cleanup failed when the model's answers left every line as stored", async () => {
    const skipped = { ...proposal, segments: [proposed(0, "Um so yes", "Um so yes", "skipped"), proposed(1, "uh", "uh", "skipped")] };
    calls.propose.push(() => Promise.resolve({ status: "ok", data: skipped }));
    await useCleanupStore.getState().propose("s1");
    expect(useCleanupStore.getState()).toMatchObject({ open: true, phase: "idle", error: null, segs: [] });
    // One window answered: the review shows what it proposed.
    const partly = { ...proposal, segments: [proposed(0, "Um so yes", "So yes"), proposed(1, "uh", "uh", "skipped")] };
    calls.propose.push(() => Promise.resolve({ status: "ok", data: partly }));
    await useCleanupStore.getState().propose("s1");
    expect(useCleanupStore.getState()).toMatchObject({ phase: "reviewing" });
  });

  it("applies the choices through the given runner, and keeps them when the apply fails", async () => {
    calls.propose.push(() => Promise.resolve({ status: "ok", data: proposal }));
    await useCleanupStore.getState().propose("s1");
    expect(useCleanupStore.getState()).toMatchObject({ phase: "reviewing", strategy: "chunked" });
    useCleanupStore.getState().setHunk(0, 0, false);
    useCleanupStore.getState().setDropped(1, false);

    calls.applyAnswer = () => Promise.resolve({ status: "error", error: "write cleaned transcript: disk full" });
    const turns: string[] = [];
    const runner = <T,>(id: string, write: () => Promise<T>) => (turns.push(id), write());
    await useCleanupStore.getState().apply(undefined, runner);
    expect(useCleanupStore.getState()).toMatchObject({ open: true, phase: "reviewing", error: "write cleaned transcript: disk full" });
    expect(useCleanupStore.getState().segs[0]!.accepted).toEqual({ 0: false });

    calls.applyAnswer = null;
    const done: string[] = [];
    await useCleanupStore.getState().apply((id) => done.push(id), runner);
    expect(turns).toEqual(["s1", "s1"]);
    expect(calls.apply.at(-1)).toEqual(["s1", [{ i: 0, final_text: "Um so yes" }, { i: 1, final_text: "uh" }]]);
    expect(done).toEqual(["s1"]);
    expect(useCleanupStore.getState()).toMatchObject({ open: false, phase: "idle", sessionId: null, segs: [] });
  });

  it("does not close while applying", async () => {
    calls.propose.push(() => Promise.resolve({ status: "ok", data: proposal }));
    await useCleanupStore.getState().propose("s1");
    let finish!: (v: unknown) => void;
    calls.applyAnswer = () => new Promise((resolve) => (finish = resolve));
    const applying = useCleanupStore.getState().apply();
    useCleanupStore.getState().close();
    expect(useCleanupStore.getState()).toMatchObject({ open: true, phase: "applying" });
    finish({ status: "ok", data: null });
    await applying;
    expect(useCleanupStore.getState().open).toBe(false);
  });
});
