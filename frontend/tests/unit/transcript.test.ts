// The transcript's order and merging, the tab's search and filter, its counts and copied text,
// and the window's transcript store over a stand-in of the command bindings.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptSegment } from "../../src/gen/types";
import { combineLoaded, copiedText, fadeDelayMs, liveSegment, mergeSegments, speakersInOrder, transcriptCounts, visibleSegments } from "../../src/meeting/transcript";

const answers = vi.hoisted(() => ({ next: [] as (() => Promise<unknown>)[] }));
vi.mock("../../src/lib/commands", () => ({
  commands: { getMeetingTranscriptSegments: vi.fn(() => (answers.next.shift() ?? (() => Promise.resolve({ status: "ok", data: [] })))()) },
}));
const { useTranscriptStore } = await import("../../src/meeting/transcriptStore");

const seg = (id: string, start: number, end = start + 1000, extra: Partial<TranscriptSegment> = {}): TranscriptSegment => ({
  id,
  session_id: "s1",
  speaker: null,
  text: id,
  start_time_ms: start,
  end_time_ms: end,
  confidence: null,
  channel: null,
  is_final: true,
  created_at: "",
  words: null,
  ...extra,
});
const ids = (list: readonly TranscriptSegment[]) => list.map((s) => s.id);

describe("merging live segments", () => {
  it.each<[string, TranscriptSegment[], TranscriptSegment[], string[]]>([
    ["a new segment joins in time order", [seg("a", 0), seg("c", 20)], [seg("b", 10)], ["a", "b", "c"]],
    ["segments arriving out of order end sorted", [], [seg("c", 20), seg("a", 0), seg("b", 10)], ["a", "b", "c"]],
    ["equal starts are ordered by their creation text", [seg("late", 5, 6, { created_at: "2026-01-01T00:00:02Z" })], [seg("early", 5, 6, { created_at: "2026-01-01T00:00:01Z" })], ["early", "late"]],
    ["a start that is not a number counts as 0", [seg("a", 10)], [seg("odd", Number.NaN)], ["odd", "a"]],
  ])("%s", (_, held, incoming, order) => {
    expect(ids(mergeSegments(held, incoming))).toEqual(order);
  });

  it("replaces a held segment of the same id instead of adding a line", () => {
    const merged = mergeSegments([seg("a", 0), seg("b", 10)], [seg("b", 12, 14, { text: "corrected" })]);
    expect(merged.map((s) => [s.id, s.text, s.start_time_ms])).toEqual([
      ["a", "a", 0],
      ["b", "corrected", 12],
    ]);
  });

  it.each<[string, unknown, string | null]>([
    ["a payload with a segment", { session_id: "s1", segment: seg("x", 0) }, "x"],
    ["no segment", { session_id: "s1" }, null],
    ["a segment without an id", { session_id: "s1", segment: { text: "hi" } }, null],
    ["not an object", "text", null],
  ])("live segment of %s", (_, payload, id) => {
    expect(liveSegment(payload)?.id ?? null).toBe(id);
  });
});

describe("combining a loaded transcript with the held lines", () => {
  // Held live lines, in order: l1 (0–4 s), l2 (5–9 s), l4 (10–11 s), l3 (12–13 s).
  const held = [seg("l1", 0, 4000), seg("l2", 5000, 9000), seg("l4", 10_000, 11_000), seg("l3", 12_000, 13_000)];
  it.each<[string, TranscriptSegment[], string[]]>([
    ["an empty load keeps what is held", [], ["l1", "l2", "l4", "l3"]],
    ["stored lines replace older live ones; live lines from its end on stay after them", [seg("f1", 0, 6000), seg("f2", 6000, 10_000)], ["f1", "f2", "l4", "l3"]],
    ["a held line the load also has comes from the load, and the load ends where it ends", [seg("l3", 12_000, 13_000, { text: "stored" }), seg("f1", 0, 10_000)], ["f1", "l3"]],
    ["a load reaching past every held line keeps none", [seg("f1", 0, 20_000)], ["f1"]],
  ])("%s", (_, loaded, order) => {
    const combined = combineLoaded(held, loaded);
    expect(ids(combined)).toEqual(order);
    if (loaded.some((s) => s.text === "stored")) expect(combined.find((s) => s.id === "l3")!.text).toBe("stored");
  });
});

describe("search, filter and footer", () => {
  const list = [
    seg("1", 0, 1, { speaker: "Ann", text: "The Budget is late" }),
    seg("2", 1, 2, { speaker: "SPEAKER_1", text: "budget numbers" }),
    seg("3", 2, 3, { speaker: "Ann", text: "Lunch?" }),
    seg("4", 3, 4, { speaker: "", text: "unlabelled budget" }),
  ];
  it.each<[string, string, string | null, string[]]>([
    ["no search and no filter shows all", "", null, ["1", "2", "3", "4"]],
    ["a search in capitals finds lower-case words of any speaker", "  BUDGET ", null, ["1", "2", "4"]],
    ["the filter keeps one speaker's turns", "", "Ann", ["1", "3"]],
    ["search and filter together", "budget", "SPEAKER_1", ["2"]],
    ["nothing matches", "dinner", null, []],
  ])("%s", (_, search, speaker, shown) => {
    expect(ids(visibleSegments(list, search, speaker))).toEqual(shown);
  });

  it("names the speakers in order of first appearance, and counts turns, speakers and matches", () => {
    expect(speakersInOrder(list)).toEqual(["Ann", "SPEAKER_1"]);
    const shown = visibleSegments(list, "budget", null);
    expect(transcriptCounts(list, shown, true)).toEqual({ turns: 4, speakers: 2, matching: 3 });
    expect(transcriptCounts([seg("x", 0)], [seg("x", 0)], false)).toEqual({ turns: 1, speakers: 1, matching: null });
  });

  it("copies the shown turns as [mm:ss] speaker: text, with 'Speaker' for an unnamed one", () => {
    const turns = [seg("1", 65_000, 66_000, { speaker: "SPEAKER_1", text: "Hello" }), seg("2", 3_600_500, 3_601_000, { speaker: null, text: "Late" })];
    expect(copiedText(turns)).toBe("[01:05] SPEAKER_1: Hello\n[60:00] Speaker: Late");
  });

  it.each([
    [0, 0],
    [3, 66],
    [10, 220],
    [40, 220],
  ])("row %i fades in after %i ms", (position, delay) => {
    expect(fadeDelayMs(position)).toBe(delay);
  });
});

describe("transcript store", () => {
  beforeEach(() => {
    answers.next = [];
    useTranscriptStore.getState().clear();
  });

  it("keeps the segments only when the same session is selected again", () => {
    const store = useTranscriptStore.getState();
    store.selectSession("s1");
    store.mergeSegments([seg("a", 0)]);
    store.selectSession("s1");
    expect(ids(useTranscriptStore.getState().transcriptSegments)).toEqual(["a"]);
    store.selectSession("s2");
    expect(useTranscriptStore.getState().transcriptSegments).toEqual([]);
  });

  it("combines a load with live lines beyond it, and keeps what it holds when a load fails", async () => {
    const store = useTranscriptStore.getState();
    store.selectSession("s1");
    store.mergeSegments([seg("old", 0, 1000), seg("new", 30_000, 31_000)]);
    answers.next.push(() => Promise.resolve({ status: "ok", data: [seg("f1", 0, 20_000)] }));
    await store.loadTranscript("s1");
    expect(ids(useTranscriptStore.getState().transcriptSegments)).toEqual(["f1", "new"]);
    answers.next.push(() => Promise.resolve({ status: "error", error: "disk gone" }));
    await store.loadTranscript("s1");
    expect(useTranscriptStore.getState()).toMatchObject({ transcriptLoadError: "disk gone" });
    expect(ids(useTranscriptStore.getState().transcriptSegments)).toEqual(["f1", "new"]);
    store.mergeSegments([seg("newer", 40_000)]);
    expect(useTranscriptStore.getState().transcriptLoadError).toBeNull();
  });

  it("drops a load that finishes after another session was selected", async () => {
    const store = useTranscriptStore.getState();
    store.selectSession("s1");
    let finish!: (v: unknown) => void;
    answers.next.push(() => new Promise((resolve) => (finish = resolve)));
    const loading = store.loadTranscript("s1");
    store.selectSession("s2");
    store.mergeSegments([seg("live2", 0)]);
    finish({ status: "ok", data: [seg("of-s1", 0)] });
    await loading;
    expect(useTranscriptStore.getState()).toMatchObject({ transcriptSessionId: "s2", transcriptLoadError: null });
    expect(ids(useTranscriptStore.getState().transcriptSegments)).toEqual(["live2"]);
  });
});
