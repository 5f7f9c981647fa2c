// Processing status: samples and the estimate of time left, the shown estimate's hysteresis,
// the store's estimate per session and its hydration, the texts of estimates, durations, units
// and labels, and what the bar, pill and row indicator say.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  displayedEstimate,
  durationText,
  estimateSeconds,
  etaLabel,
  etaText,
  isVisible,
  nextEta,
  stageFraction,
  stageLabel,
  stageLabelText,
  unitsText,
} from "../../src/stores/processingEta";
import { i18n } from "../../src/i18n";
import { commands } from "../../src/lib/commands";
import { barMeta, failedTitle, incompleteStage, incompleteTitle, pillView, rowText, stageGlyph, stageSubText, stageTime } from "../../src/components/processing/processingView";
import type { StageGlyph } from "../../src/components/processing/processingView";
import { clockRuns } from "../../src/components/processing/useSessionProcessing";
import { useProcessingStore } from "../../src/stores/processingStore";
import type { ProcessingStage, ProcessingState } from "../../src/stores/processingState";

const T0 = Date.parse("2026-12-19T10:00:00Z");
const iso = (ms: number) => new Date(ms).toISOString();

function stage(over: Partial<ProcessingStage> = {}): ProcessingStage {
  return {
    id: "transcribing",
    state: "running",
    required: true,
    started_at: iso(T0),
    ended_at: null,
    done_units: null,
    total_units: 600,
    message: null,
    ...over,
  };
}

function state(stages: ProcessingStage[], over: Partial<ProcessingState> = {}): ProcessingState {
  return { session_id: "s1", started_at: iso(T0), finished_at: null, failed: false, stages, ...over };
}

describe("estimate", () => {
  it.each([
    ["two samples after warm-up: remaining over the rate", [[0, 6_000], [60, 12_000]], 12_000, 54],
    ["median of the rates, not the mean", [[0, 6_000], [10, 7_000], [20, 8_000], [120, 9_000]], 9_000, 48],
    ["even count: mean of the two middle rates", [[0, 6_000], [10, 7_000], [30, 8_000]], 8_000, 38],
    ["before five seconds of running", [[0, 1_000], [60, 4_000]], 4_000, null],
    ["one sample", [[60, 6_000]], 6_000, null],
    ["nothing left", [[0, 6_000], [600, 7_000]], 7_000, null],
  ])("%s", (_name, points, now, expected) => {
    const samples = (points as number[][]).map(([doneUnits, at]) => ({ doneUnits, atMs: T0 + at }));
    const seconds = estimateSeconds(stage(), samples, T0 + (now as number));
    expect(seconds === null ? null : Math.round(seconds)).toBe(expected);
  });

  it("has none without a positive total or with a start that does not parse past warm-up", () => {
    const samples = [{ doneUnits: 0, atMs: T0 + 6_000 }, { doneUnits: 60, atMs: T0 + 12_000 }];
    expect(estimateSeconds(stage({ total_units: null }), samples, T0 + 12_000)).toBeNull();
    expect(estimateSeconds(stage({ total_units: 0 }), samples, T0 + 12_000)).toBeNull();
    // an unreadable start counts as the epoch, so the warm-up is long over
    expect(estimateSeconds(stage({ started_at: "garbage" }), samples, T0 + 12_000)).not.toBeNull();
  });

  it.each([
    [100, 115, 100],
    [100, 125, 125],
    [100, 60, 60],
    [null, 80, 80],
    [100, null, 100],
  ])("shown %s, new %s → %s", (shown, next, expected) => {
    expect(displayedEstimate(shown, next)).toBe(expected);
  });

  it("adds a sample only when the count grows, keeps six, and starts again for a new stage", () => {
    let entry = nextEta(undefined, state([stage({ done_units: 0 })]), T0 + 1_000)!;
    for (let i = 1; i <= 8; i += 1) entry = nextEta(entry, state([stage({ done_units: i * 10 })]), T0 + 1_000 + i * 1_000)!;
    expect(entry.samples.map((sample) => sample.doneUnits)).toEqual([30, 40, 50, 60, 70, 80]);
    const shown = entry.displayed;
    expect(shown).toBeCloseTo(52, 0);
    const same = nextEta(entry, state([stage({ done_units: 80 })]), T0 + 20_000)!;
    expect(same.samples).toHaveLength(6);
    expect(same.displayed).toBe(shown);
    const other = nextEta(same, state([stage({ state: "completed" }), stage({ id: "diarizing", done_units: 5 })]), T0 + 21_000)!;
    expect(other).toEqual({ stageId: "diarizing", samples: [{ doneUnits: 5, atMs: T0 + 21_000 }], displayed: null });
    expect(nextEta(other, state([stage({ state: "completed" })]), T0 + 22_000)).toBeNull();
  });
});

describe("store", () => {
  beforeEach(() => useProcessingStore.setState({ states: {}, etas: {}, announced: {} }));

  it("settles a finished run's failed stage once that kind completes, and nothing else", () => {
    const failed = (id: string) => stage({ id, state: "failed", required: false, message: "down" });
    useProcessingStore.getState().apply(state([stage({ state: "completed" }), failed("summary"), failed("title")], { session_id: "s9", finished_at: iso(T0) }));
    useProcessingStore.getState().settle("s9", "summary");
    const after = useProcessingStore.getState().states.s9!;
    expect(after.stages.map((x) => [x.id, x.state, x.message])).toEqual([
      ["transcribing", "completed", null],
      ["summary", "completed", null],
      ["title", "failed", "down"],
    ]);
    // A running state is the back end's to move.
    useProcessingStore.getState().apply(state([failed("summary"), stage({ id: "title" })], { session_id: "s9" }));
    useProcessingStore.getState().settle("s9", "summary");
    expect(useProcessingStore.getState().states.s9!.stages[0]!.state).toBe("failed");
    useProcessingStore.getState().dismiss("s9");
  });

  it("gives the estimate only while the session and its stage run, and forgets it on dismiss", () => {
    const store = useProcessingStore.getState();
    store.apply(state([stage({ done_units: 0 })]), T0 + 6_000);
    store.apply(state([stage({ done_units: 60 })]), T0 + 12_000);
    expect(useProcessingStore.getState().etaFor("s1")).toBeCloseTo(54, 5);
    expect(useProcessingStore.getState().etaStageFor("s1")).toBe("transcribing");
    store.apply(state([stage({ state: "completed" })], { finished_at: iso(T0 + 13_000) }), T0 + 13_000);
    expect(useProcessingStore.getState().etaFor("s1")).toBeNull();
    expect(useProcessingStore.getState().etaStageFor("s1")).toBeNull();
    store.dismiss("s1");
    expect(useProcessingStore.getState().states).toEqual({});
    expect(useProcessingStore.getState().etas).toEqual({});
  });
});

describe("texts", () => {
  it.each([
    [null, null],
    [9, { key: "almostDone" }],
    [89, { key: "underMinute" }],
    [150, { key: "minutes", minutes: 3 }],
    [3_000, { key: "minutes", minutes: 50 }],
    [5_000, { key: "hours", hours: 1.4 }],
    [8_000, { key: "hours", hours: 2 }],
  ])("estimate %s s", (seconds, expected) => {
    expect(etaText(seconds)).toEqual(expected);
  });

  it("reads the estimates in English as the status shows them", () => {
    const t = i18n.getFixedT("en");
    expect([9, 60, 3_000, 5_000, 8_000].map((seconds) => etaLabel(t, seconds))).toEqual([
      "almost done",
      "under a minute left",
      "~50 min left",
      "~1.4 hr left",
      "~2 hr left",
    ]);
    expect(etaLabel(t, null)).toBeNull();
    expect(stageLabelText(t, "template:x")).toBe("Applying template");
    expect(stageLabelText(t, "custom_step")).toBe("Custom Step");
  });

  it.each([
    [0, "0:00"],
    [-5, "0:00"],
    [59.9, "0:59"],
    [3_599, "59:59"],
    [3_723, "1:02:03"],
  ])("duration %s s", (seconds, expected) => {
    expect(durationText(seconds)).toBe(expected);
  });

  it("units and fractions", () => {
    expect(unitsText(stage({ done_units: 90, total_units: 610 }))).toEqual({ done: 2, total: 10 });
    expect(unitsText(stage({ done_units: 90, total_units: 0 }))).toBeNull();
    expect(stageFraction(stage({ done_units: 900, total_units: 600 }))).toBe(1);
    expect(stageFraction(stage({ done_units: 150 }))).toBe(0.25);
    expect(stageFraction(stage({ state: "completed" }))).toBe(1);
    expect(stageFraction(stage({ state: "pending", done_units: 150 }))).toBe(0);
  });

  it.each([
    ["transcribing", { key: "vault.processing.stage.transcribing" }],
    ["template:tpl_1", { key: "vault.processing.stage.template" }],
    ["export_to crm", { text: "Export To Crm" }],
  ])("label of %s", (id, expected) => {
    expect(stageLabel(id)).toEqual(expected);
  });

  it("a successful finish stays visible for four seconds; a failure and a run always", () => {
    const done = state([], { finished_at: iso(T0) });
    expect(isVisible(done, T0 + 3_999)).toBe(true);
    expect(isVisible(done, T0 + 5_000)).toBe(false);
    expect(isVisible({ ...done, failed: true }, T0 + 60_000)).toBe(true);
    expect(isVisible(state([]), T0 + 60_000)).toBe(true);
    expect(isVisible(undefined, T0)).toBe(false);
  });
});

describe("shown estimate after the warm-up", () => {
  // One sample before and one after: ten units a second, so the estimate is (total − 10) ÷ 10.
  const entryShowing = (displayed: number | null) => ({ stageId: "transcribing", samples: [{ doneUnits: 0, atMs: T0 + 6_000 }], displayed });
  it.each<[string, number, number, number | null, number | null]>([
    ["a rise to 115 keeps 100", 6_000, 1_160, 100, 100],
    ["a rise to 125 shows 125", 6_000, 1_260, 100, 125],
    ["a fall to 60 shows 60", 6_000, 610, 100, 60],
    ["the first estimate is shown", 6_000, 1_160, null, 115],
    ["4 s into the stage nothing is shown, even with samples", 4_000, 1_160, null, null],
  ])("%s", (_name, runningFor, total, shown, expected) => {
    const now = T0 + 7_000;
    const running = stage({ started_at: iso(now - runningFor), total_units: total, done_units: 10 });
    const entry = nextEta(entryShowing(shown), state([running]), now)!;
    expect(entry.samples).toHaveLength(2);
    expect(entry.displayed === null ? null : Math.round(entry.displayed)).toBe(expected);
  });

  it.each([
    [3_000, "~50 min left"],
    [5_000, "~1.4 hr left"],
    [8_000, "~2 hr left"],
  ])("%s s reads %j", (seconds, text) => {
    expect(etaLabel(i18n.getFixedT("en"), seconds)).toBe(text);
  });
});

describe("hydration", () => {
  beforeEach(() => useProcessingStore.setState({ states: {}, etas: {}, announced: {} }));
  afterEach(() => vi.restoreAllMocks());

  it("marks a run that had already ended as announced before it enters, and leaves a running one to its end", async () => {
    const seen: boolean[] = [];
    const stop = useProcessingStore.subscribe((next) => seen.push(next.announced.s1 === true));
    vi.spyOn(commands, "getProcessingState").mockResolvedValue(state([stage({ state: "completed" })], { finished_at: iso(T0) }) as never);
    await useProcessingStore.getState().hydrate("s1");
    stop();
    // already announced when the state arrived, so the frame's watcher posts nothing
    expect(seen).toEqual([true, true]);
    expect(useProcessingStore.getState().states.s1?.finished_at).toBe(iso(T0));

    vi.spyOn(commands, "getProcessingState").mockResolvedValue({ ...state([stage()]), session_id: "s2" } as never);
    await useProcessingStore.getState().hydrate("s2");
    expect(useProcessingStore.getState().announced.s2).toBeUndefined();
  });

  it("drops an answer overtaken by an event, and keeps the store on null or a failure", async () => {
    let answer: (value: unknown) => void = () => undefined;
    vi.spyOn(commands, "getProcessingState").mockReturnValue(new Promise((resolve) => (answer = resolve)) as never);
    const asking = useProcessingStore.getState().hydrate("s1");
    const finished = state([stage({ state: "completed" })], { finished_at: iso(T0 + 9_000) });
    useProcessingStore.getState().apply(finished, T0 + 9_000);
    answer(state([stage()]));
    await asking;
    expect(useProcessingStore.getState().states.s1).toBe(finished);

    vi.spyOn(commands, "getProcessingState").mockResolvedValue(null as never);
    await useProcessingStore.getState().hydrate("s1");
    vi.spyOn(commands, "getProcessingState").mockRejectedValue(new Error("busy"));
    await useProcessingStore.getState().hydrate("s1");
    expect(useProcessingStore.getState().states.s1).toBe(finished);
  });
});

describe("views", () => {
  const t = i18n.getFixedT("en");
  const stages = (...list: Partial<ProcessingStage>[]) => list.map((over, i) => stage({ id: `st${i}`, ...over }));

  it.each<[string, ProcessingState | undefined, boolean, number | null, string | null, ReturnType<typeof pillView>]>([
    ["running with an estimate", state(stages({ state: "completed" }, { id: "summary" }, { state: "pending" })), true, 3_000, "completed", { text: "Wrote the summary… · 1 of 3 done · ~50 min left", tone: "neutral", retry: false }],
    ["running before any stage", state(stages({ state: "pending" })), true, null, "completed", { text: "Processing… · 0 of 1 done", tone: "neutral", retry: false }],
    ["a required stage failed", state(stages({ id: "transcribing", state: "failed" }), { finished_at: iso(T0), failed: true }), true, null, "completed", { text: "Transcribing audio failed — Retry", tone: "error", retry: true }],
    ["failed without a required stage", state(stages({ state: "failed", required: false }), { finished_at: iso(T0), failed: true }), true, null, "completed", { text: "Processing failed — Retry", tone: "error", retry: true }],
    ["a finished run whose summary failed", state(stages({ state: "completed" }, { id: "summary", state: "failed", required: false }), { finished_at: iso(T0) }), true, null, "completed", { text: "Wrote the summary failed — Retry", tone: "error", retry: true }],
    ["no state while finalizing", undefined, false, null, "finalizing", { text: "Finalizing audio…", tone: "neutral", retry: false }],
    ["no state, the session failed", undefined, false, null, "failed", { text: "Processing failed — Retry", tone: "error", retry: true }],
    ["a settled state, the session completed", state([], { finished_at: iso(T0) }), false, null, "completed", null],
    ["recording", state(stages({})), true, null, "recording", null],
  ])("pill: %s", (_name, s, visible, eta, status, expected) => {
    expect(pillView(t, s, visible, eta, status)).toEqual(expected);
  });

  it.each<[string, ProcessingState, string]>([
    ["running", state(stages({ state: "completed" }, { id: "diarizing" }, { state: "pending" })), "Matched names to voices · 1/3"],
    ["failed", state(stages({ state: "completed" }, { state: "failed" }), { finished_at: iso(T0), failed: true }), "Processing failed · 1/2"],
    ["between stages", state(stages({ state: "completed" }, { state: "pending" })), "Processing · 1/2"],
  ])("row: %s", (_name, s, text) => {
    expect(rowText(t, s)).toBe(text);
  });

  it("titles a stopped run by the required stage that failed, with its message", () => {
    const failed = (over: Partial<ProcessingStage>) => state([stage({ state: "completed", id: "mixing_audio" }), stage({ state: "failed", ...over })], { failed: true, finished_at: iso(T0) });
    expect(failedTitle(t, failed({ message: "no audio" }))).toBe("Transcribing audio stopped — no audio");
    expect(failedTitle(t, failed({}))).toBe("Transcribing audio stopped");
    expect(failedTitle(t, failed({ required: false }))).toBe("Processing stopped");
  });

  it("tells a finished run with a failed stage from one where everything came in", () => {
    const summary = stage({ id: "summary", state: "failed", required: false, message: "LLM API call failed: status 500" });
    const finished = state([stage({ state: "completed", id: "mixing_audio" }), summary, stage({ id: "title", state: "completed", required: false })], { finished_at: iso(T0) });
    expect(incompleteStage(finished)).toEqual(summary);
    expect(incompleteTitle(t, summary)).toBe("Wrote the summary stopped — LLM API call failed: status 500");
    expect(incompleteStage(state([stage({ state: "completed" })], { finished_at: iso(T0) }))).toBeNull();
    expect(incompleteStage({ ...finished, finished_at: null })).toBeNull();
    expect(incompleteStage({ ...finished, failed: true })).toBeNull();
  });

  it("gives each stage its time and sub-text", () => {
    const now = T0 + 75_000;
    const done = stage({ state: "completed", started_at: iso(T0), ended_at: iso(T0 + 62_000) });
    const running = stage({ started_at: iso(T0 + 5_000), done_units: 125, total_units: 600 });
    expect(stageTime(t, done, now, null, null)).toBe("1:02");
    expect(stageTime(t, running, now, 3_000, "transcribing")).toBe("~50 min left");
    expect(stageTime(t, running, now, null, null)).toBe("1:10");
    expect(stageTime(t, stage({ state: "pending" }), now, null, null)).toBe("waiting");
    expect(stageSubText(t, running)).toBe(" · 2 of 10 min");
    expect(stageSubText(t, stage({ state: "skipped", message: "no screen" }))).toBe(" · no screen");
    expect(barMeta(t, state([done, running]), 3_000, "transcribing")).toBe("1 of 2 · ~50 min left");
    expect(barMeta(t, state([done, running]), 3_000, null)).toBe("1 of 2");
  });

  it.each<[string, StageGlyph, Partial<ProcessingStage>]>([
    ["completed", "check", { state: "completed", id: "template:x" }],
    ["failed", "info", { state: "failed" }],
    ["template", "template", { id: "template:x" }],
    ["title", "sparkles", { id: "title" }],
    ["unknown", "clock", { id: "export" }],
  ])("glyph of a %s stage", (_name, glyph, over) => {
    expect(stageGlyph(stage(over))).toBe(glyph);
  });

  it("keeps the clock going while running and for four seconds after a successful finish", () => {
    const done = state([], { finished_at: iso(T0) });
    expect(clockRuns(state([stage()]), T0 + 600_000)).toBe(true);
    expect(clockRuns(done, T0 + 3_999)).toBe(true);
    expect(clockRuns(done, T0 + 4_000)).toBe(false);
    expect(clockRuns({ ...done, failed: true }, T0)).toBe(false);
    expect(clockRuns(undefined, T0)).toBe(false);
  });
});
