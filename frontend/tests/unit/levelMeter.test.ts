// The meters of the overlay and the mini bar: resampling, smoothing, the overlay's 32 bars and
// the bar scales.
import { describe, expect, it } from "vitest";
import {
  barsFromSlots,
  meterStep,
  MINI_BAR_METER,
  miniBarOpacity,
  miniBarScale,
  OVERLAY_BARS,
  OVERLAY_METER,
  overlayBarScale,
  resampleLevels,
} from "../../src/lib/levelMeter";
import { whileShown } from "../../src/lib/events";

const ramp = (n: number) => Array.from({ length: n }, (_, k) => k / (n - 1));
const close = (values: number[]) => values.map((v) => Number(v.toFixed(6)));

describe("resampling", () => {
  it.each([
    // 5 levels → 25 slots: slot i sits at i / 24 × 4 of a ramp, so it reads i / 24.
    { name: "5-value ramp, 25 slots", frame: ramp(5), slots: 25, spots: { 0: 0, 1: 1 / 24, 12: 0.5, 23: 23 / 24, 24: 1 } },
    { name: "5 values, 25 slots, between peaks", frame: [0, 1, 0, 1, 0], slots: 25, spots: { 3: 0.5, 6: 1, 9: 0.5, 12: 0, 18: 1, 24: 0 } },
    // 64 levels → 24 slots: slot i at i / 23 × 63.
    { name: "64-value ramp, 24 slots", frame: ramp(64), slots: 24, spots: { 0: 0, 10: 10 / 23, 23: 1 } },
    { name: "64 alternating values, 24 slots", frame: Array.from({ length: 64 }, (_, k) => k % 2), slots: 24, spots: { 1: 63 / 23 - 2, 23: 1 } },
    { name: "one value fills every slot", frame: [0.4], slots: 24, spots: { 0: 0.4, 11: 0.4, 23: 0.4 } },
    { name: "missing values are silence", frame: [null, 1, "x", Number.NaN, 1], slots: 5, spots: { 0: 0, 1: 1, 2: 0, 3: 0, 4: 1 } },
  ])("$name", ({ frame, slots, spots }) => {
    const out = resampleLevels(frame, slots);
    expect(out).toHaveLength(slots);
    for (const [slot, want] of Object.entries(spots)) expect(out[Number(slot)]).toBeCloseTo(want, 9);
  });
});

describe("smoothing", () => {
  it.each([
    { name: "overlay", shape: OVERLAY_METER, after: [0.3, 0.51, 0.657] },
    { name: "mini bar", shape: MINI_BAR_METER, after: [0.35, 0.5775, 0.725375] },
  ])("$name: loud frames climb by the new value's weight", ({ shape, after }) => {
    let levels = new Array<number>(shape.slots).fill(0);
    for (const want of after) {
      levels = meterStep(levels, [1, 1, 1], shape)!;
      expect(levels).toHaveLength(shape.slots);
      expect(new Set(close(levels))).toEqual(new Set([want]));
    }
  });

  it.each([OVERLAY_METER, MINI_BAR_METER])("a constant frame stays constant (%o)", (shape) => {
    let levels = new Array<number>(shape.slots).fill(0.42);
    for (const frame of [[0.42, 0.42, 0.42, 0.42, 0.42], new Array(64).fill(0.42), [0.42]]) {
      levels = meterStep(levels, frame, shape)!;
      expect(new Set(close(levels))).toEqual(new Set([0.42]));
    }
  });

  it("ignores a frame with no values", () => {
    for (const frame of [[], null, undefined, "loud", { 0: 1 }]) expect(meterStep([0.5], frame, OVERLAY_METER)).toBeNull();
  });
});

describe("overlay bars", () => {
  it("draws 25 slots as 32 bars, each the loudest of its slots, every slot shown", () => {
    const slots = ramp(25);
    const bars = barsFromSlots(slots, OVERLAY_BARS);
    expect(bars).toHaveLength(32);
    expect(bars[0]).toBe(0);
    expect(bars[1]).toBe(0);
    expect(bars[2]).toBe(slots[1]);
    expect(bars[31]).toBe(1);
    expect(new Set(bars)).toEqual(new Set(slots));
    // Never falling: a ramp stays a ramp.
    expect(bars).toEqual([...bars].sort((x, y) => x - y));
  });

  it("shows a spike in one slot on the one bar that covers it", () => {
    const slots = new Array<number>(25).fill(0);
    slots[12] = 1;
    const bars = barsFromSlots(slots, OVERLAY_BARS);
    expect(bars.flatMap((b, j) => (b > 0 ? [j] : []))).toEqual([16]);
  });

  it("takes 5 levels through 25 slots to 32 bars", () => {
    const levels = meterStep(new Array<number>(25).fill(0), ramp(5), OVERLAY_METER)!;
    const bars = barsFromSlots(levels, OVERLAY_BARS);
    expect(close([bars[0]!, bars[2]!, bars[16]!, bars[31]!])).toEqual(close([0, 0.3 / 24, (0.3 * 12) / 24, 0.3]));
  });
});

describe("bar scales", () => {
  it.each([
    { value: 0, overlay: 0.12, mini: 0.04, opacity: 0.5 },
    { value: 0.2, overlay: 0.52, mini: 0.2 ** 0.15 * 0.85, opacity: 0.5 },
    { value: 0.3, overlay: 0.78, mini: 0.3 ** 0.15 * 0.85, opacity: 0.75 },
    { value: 1, overlay: 1, mini: 0.85, opacity: 1 },
    { value: 3, overlay: 1, mini: 1, opacity: 1 },
  ])("$value", ({ value, overlay, mini, opacity }) => {
    expect(overlayBarScale(value)).toBeCloseTo(overlay, 9);
    expect(miniBarScale(value)).toBeCloseTo(mini, 9);
    expect(miniBarOpacity(value)).toBeCloseTo(opacity, 9);
  });
});

describe("events a hidden page would only draw", () => {
  it.each([
    { shown: true, calls: 1 },
    { shown: false, calls: 0 },
  ])("while shown is $shown the handler runs $calls time(s)", ({ shown, calls }) => {
    const seen: number[][] = [];
    const handler = whileShown((frame: number[]) => seen.push(frame), () => shown);
    handler([0.5, 0.25]);
    expect(seen.length).toBe(calls);
  });

  it("reads the page's visibility at each event, not once", () => {
    let shown = false;
    const seen: number[] = [];
    const handler = whileShown((v: number) => seen.push(v), () => shown);
    handler(1);
    shown = true;
    handler(2);
    shown = false;
    handler(3);
    expect(seen).toEqual([2]);
  });
});
