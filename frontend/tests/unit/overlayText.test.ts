// The recording overlay's text rules: timer, status dots, capitals and the polish walk.
import { describe, expect, it } from "vitest";
import {
  displayCommitted,
  displayPartial,
  elapsedSince,
  formatOverlayTimer,
  polishWalk,
  stripTrailingDots,
} from "../../src/overlay/overlayText";

describe("timer", () => {
  it("counts whole seconds as MM:SS at 250 ms ticks", () => {
    const start = 1_000_000;
    const shown = Array.from({ length: 10 }, (_, k) => formatOverlayTimer(elapsedSince(start + k * 250, start)));
    expect(shown).toEqual(["00:00", "00:00", "00:00", "00:00", "00:01", "00:01", "00:01", "00:01", "00:02", "00:02"]);
  });

  it.each([
    [59_999, "00:59"],
    [60_000, "01:00"],
    [61_250, "01:01"],
    [3_599_000, "59:59"],
    // Minutes are not capped at 59.
    [6_000_000, "100:00"],
  ])("%i ms → %s", (ms, want) => {
    expect(formatOverlayTimer(elapsedSince(ms, 0))).toBe(want);
  });
});

it.each([
  ["Transcribing...", "Transcribing"],
  ["Action Mode…", "Action Mode"],
  ["Listening… ", "Listening"],
  ["Action failed — words pasted instead — timeout.", "Action failed — words pasted instead — timeout"],
  ["v1.2 ready", "v1.2 ready"],
])("status %j loses its trailing dots", (text, want) => {
  expect(stripTrailingDots(text)).toBe(want);
});

describe("text spoken in capitals", () => {
  it.each([
    { committed: "HELLO THERE. HOW ARE YOU?", want: "Hello there. How are you?" },
    { committed: "STOP! NOW", want: "Stop! Now" },
    { committed: "“QUOTED” START", want: "“Quoted” start" },
    // Not shouting: kept as it came.
    { committed: "Hello THERE", want: "Hello THERE" },
    { committed: "2024 — 42", want: "2024 — 42" },
    { committed: "", want: "" },
  ])("committed $committed", ({ committed, want }) => {
    expect(displayCommitted(committed)).toBe(want);
  });

  it.each([
    { partial: "AND THEN SOME", committed: "Hello there.", want: "and then some" },
    { partial: "AND THEN. MORE", committed: "", want: "And then. More" },
    { partial: "and then", committed: "HI.", want: "and then" },
  ])("partial $partial after $committed", ({ partial, committed, want }) => {
    expect(displayPartial(partial, committed)).toBe(want);
  });
});

describe("polish walk", () => {
  const walk = (raw: string, polished: string) =>
    polishWalk(raw, polished).map((t) => (t.kind === "same" ? t.text : `${t.kind === "removed" ? "-" : "+"}${t.text}`));

  it.each([
    { name: "nothing changed", raw: "so we ship it", polished: "so we ship it", want: ["so", " ", "we", " ", "ship", " ", "it"] },
    // The tie: dropping "cat" or skipping "dog" keep equally long runs, so the raw token goes first.
    { name: "a word replaced (the tie)", raw: "the cat sat", polished: "the dog sat", want: ["the", " ", "-cat", "+dog", " ", "sat"] },
    { name: "a filler dropped", raw: "um so we go", polished: "so we go", want: ["-um", "- ", "so", " ", "we", " ", "go"] },
    { name: "words added at the end", raw: "we go", polished: "we go now.", want: ["we", " ", "go", "+ ", "+now."] },
    { name: "a run of spaces is one token", raw: "a  b", polished: "a b", want: ["a", "-  ", "+ ", "b"] },
    { name: "polished empty", raw: "gone text", polished: "", want: ["-gone", "- ", "-text"] },
    { name: "raw empty", raw: "", polished: "new", want: ["+new"] },
  ])("$name", ({ raw, polished, want }) => {
    expect(walk(raw, polished)).toEqual(want);
  });

  it("keeps every token of both texts, in order", () => {
    const raw = "i think that we should  maybe go to the the store";
    const polished = "I think we should go to the store.";
    const tokens = polishWalk(raw, polished);
    expect(tokens.filter((t) => t.kind !== "added").map((t) => t.text).join("")).toBe(raw);
    expect(tokens.filter((t) => t.kind !== "removed").map((t) => t.text).join("")).toBe(polished);
  });
});
