// Processing status: samples and the estimate of time left, the shown estimate's hysteresis,
// the store's estimate per session, and the texts of estimates, durations, units and labels.
import { beforeEach, describe, expect, it } from "vitest";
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
import { useProcessingStore } from "../../src/stores/processingStore";
import type { ProcessingStage, ProcessingState } from "../../src/stores/processingStore";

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
