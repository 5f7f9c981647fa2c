// The microphone meters of the small windows: "mic-level" frames (any number of values in 0..1)
// are resampled to a fixed number of slots and smoothed against the previous frame, so that the
// bars move steadily whatever batch size the back end sends.
import { useCallback, useRef, useState } from "react";
import { useDrawnEvent } from "./events";

export interface MeterShape {
  // Slots the frames are resampled to.
  slots: number;
  // Weight of the previous smoothed value; the new value gets the rest.
  keep: number;
}

// The recording overlay's meter: 25 slots drawn as 32 bars.
export const OVERLAY_METER: MeterShape = { slots: 25, keep: 0.7 };
export const OVERLAY_BARS = 32;
// The mini bar's meter: 24 slots, one bar each.
export const MINI_BAR_METER: MeterShape = { slots: 24, keep: 0.65 };

// A value the meter can draw: a missing or non-finite value (the back end sends those as null)
// counts as silence.
function level(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// Linear interpolation of `frame` at `slots` evenly spaced positions: slot i sits at
// i / (slots − 1) × (n − 1), so the first and last slots take the frame's ends.
export function resampleLevels(frame: readonly unknown[], slots: number): number[] {
  const n = frame.length;
  const out = new Array<number>(slots).fill(0);
  if (n === 0) return out;
  for (let i = 0; i < slots; i++) {
    const p = slots > 1 ? (i / (slots - 1)) * (n - 1) : 0;
    const lo = Math.floor(p);
    const hi = Math.min(lo + 1, n - 1);
    const f = p - lo;
    out[i] = level(frame[lo]) * (1 - f) + level(frame[hi]) * f;
  }
  return out;
}

// old × keep + new × (1 − keep), slot by slot.
export function smoothLevels(previous: readonly number[], next: readonly number[], keep: number): number[] {
  return next.map((value, i) => (previous[i] ?? 0) * keep + value * (1 - keep));
}

// One frame through a meter: the new smoothed slots, or null for a frame with no values (which
// changes nothing and does not mark the meter live).
export function meterStep(previous: readonly number[], frame: unknown, shape: MeterShape): number[] | null {
  if (!Array.isArray(frame) || frame.length === 0) return null;
  return smoothLevels(previous, resampleLevels(frame, shape.slots), shape.keep);
}

// `bars` bars drawn from the slots: bar j shows the loudest of the slots from
// floor(j / bars × n) up to, not including, max(that + 1, floor((j + 1) / bars × n)).
export function barsFromSlots(slots: readonly number[], bars: number): number[] {
  const n = slots.length;
  const out: number[] = [];
  for (let j = 0; j < bars; j++) {
    const from = Math.floor((j / bars) * n);
    const to = Math.max(from + 1, Math.floor(((j + 1) / bars) * n));
    let max = 0;
    for (let k = from; k < to && k < n; k++) max = Math.max(max, slots[k] ?? 0);
    out.push(max);
  }
  return out;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// The overlay's bar height as a fraction of the meter's.
export function overlayBarScale(value: number): number {
  return clamp(value * 2.6, 0.12, 1);
}

// The mini bar's bar height and opacity: quiet speech still lifts the bars visibly.
export function miniBarScale(value: number): number {
  return clamp(Math.pow(Math.max(0, value), 0.15) * 0.85, 0.04, 1);
}

export function miniBarOpacity(value: number): number {
  return clamp(value * 2.5, 0.5, 1);
}

export interface LevelMeter {
  levels: number[];
  // A frame has arrived since the meter was last reset or put back to waiting.
  live: boolean;
  // All slots and the smoothing memory back to silence, waiting for the next frame.
  reset(): void;
  // Waiting for the next frame (the bars idle) without forgetting the levels.
  wait(): void;
}

// The page's meter over "mic-level".
export function useLevelMeter(shape: MeterShape): LevelMeter {
  const zeros = useCallback(() => new Array<number>(shape.slots).fill(0), [shape.slots]);
  const memory = useRef<number[]>(zeros());
  const [levels, setLevels] = useState<number[]>(memory.current);
  const [live, setLive] = useState(false);

  useDrawnEvent("mic-level", (payload) => {
    const next = meterStep(memory.current, payload, shape);
    if (!next) return;
    memory.current = next;
    setLevels(next);
    setLive(true);
  });

  const reset = useCallback(() => {
    memory.current = zeros();
    setLevels(memory.current);
    setLive(false);
  }, [zeros]);
  const wait = useCallback(() => setLive(false), []);

  return { levels, live, reset, wait };
}
