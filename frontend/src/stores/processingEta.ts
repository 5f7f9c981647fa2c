// Time left for the running processing stage, from the unit counts the back end reports, and
// the texts the processing views show for estimates, durations and units.
import type { TFunction } from "i18next";
import { i18n } from "../i18n";
import { numberText } from "../i18n/numbers";
import { elapsedClock } from "../lib/clock";
import type { ProcessingStage, ProcessingState } from "./processingState";

export interface EtaSample {
  doneUnits: number;
  atMs: number;
}

export interface EtaEntry {
  stageId: string;
  samples: EtaSample[];
  // seconds, as shown
  displayed: number | null;
}

const MAX_SAMPLES = 6;
const WARM_UP_MS = 5_000;
// An estimate that rises by less than this factor keeps the one shown, so the text does not
// flicker upwards on every small slowdown; a fall is shown at once.
const RISE_FACTOR = 1.2;

export function runningStage(state: ProcessingState): ProcessingStage | null {
  return state.stages.find((stage) => stage.state === "running") ?? null;
}

function parseMs(text: string | null | undefined): number {
  if (!text) return 0;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : 0;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Seconds left for the stage from its samples, or null while no honest estimate exists.
export function estimateSeconds(stage: ProcessingStage, samples: readonly EtaSample[], nowMs: number): number | null {
  const total = stage.total_units;
  if (total === null || total === undefined || !(total > 0)) return null;
  if (nowMs - parseMs(stage.started_at) < WARM_UP_MS) return null;
  if (samples.length < 2) return null;
  const rates: number[] = [];
  for (let i = 1; i < samples.length; i += 1) {
    const units = samples[i].doneUnits - samples[i - 1].doneUnits;
    const seconds = (samples[i].atMs - samples[i - 1].atMs) / 1000;
    if (units > 0 && seconds > 0) rates.push(units / seconds);
  }
  if (rates.length === 0) return null;
  const rate = median(rates);
  if (!(rate > 0)) return null;
  const remaining = Math.max(0, total - samples[samples.length - 1].doneUnits);
  if (remaining === 0) return null;
  return remaining / rate;
}

export function displayedEstimate(previous: number | null, next: number | null): number | null {
  if (next === null) return previous;
  if (previous === null || next < previous || next > previous * RISE_FACTOR) return next;
  return previous;
}

// The session's estimate entry after a new state arrived, or null when no stage runs (the
// previous entry is then kept by the caller).
export function nextEta(previous: EtaEntry | undefined, state: ProcessingState, nowMs: number): EtaEntry | null {
  const stage = runningStage(state);
  if (!stage) return null;
  const entry: EtaEntry =
    previous && previous.stageId === stage.id
      ? { ...previous, samples: [...previous.samples] }
      : { stageId: stage.id, samples: [], displayed: null };
  const done = stage.done_units;
  if (done !== null && done !== undefined) {
    const last = entry.samples[entry.samples.length - 1];
    if (!last || done > last.doneUnits) {
      entry.samples.push({ doneUnits: done, atMs: nowMs });
      if (entry.samples.length > MAX_SAMPLES) entry.samples.splice(0, entry.samples.length - MAX_SAMPLES);
    }
  }
  entry.displayed = displayedEstimate(entry.displayed, estimateSeconds(stage, entry.samples, nowMs));
  return entry;
}

// ---- texts ----------------------------------------------------------------------------------

export type EtaText =
  | { key: "almostDone" }
  | { key: "underMinute" }
  | { key: "minutes"; minutes: number }
  | { key: "hours"; hours: number };

export function etaText(seconds: number | null): EtaText | null {
  if (seconds === null || !Number.isFinite(seconds)) return null;
  if (seconds < 10) return { key: "almostDone" };
  if (seconds < 90) return { key: "underMinute" };
  const minutes = seconds / 60;
  if (seconds < 5 * 60) return { key: "minutes", minutes: Math.round(minutes) };
  if (seconds < 60 * 60) return { key: "minutes", minutes: Math.round(minutes / 5) * 5 };
  const hours = seconds / 3600;
  return { key: "hours", hours: hours < 2 ? Math.round(hours * 10) / 10 : Math.round(hours) };
}

// m:ss, or h:mm:ss from one hour on
export const durationText = elapsedClock;

export function unitsText(stage: ProcessingStage): { done: number; total: number } | null {
  const { done_units: done, total_units: total } = stage;
  if (done === null || done === undefined || total === null || total === undefined || !(total > 0)) return null;
  return { done: Math.round(done / 60), total: Math.round(total / 60) };
}

export function stageFraction(stage: ProcessingStage): number {
  if (stage.state === "completed") return 1;
  if (stage.state !== "running") return 0;
  const { done_units: done, total_units: total } = stage;
  if (done === null || done === undefined || total === null || total === undefined || !(total > 0)) return 0;
  return Math.min(1, Math.max(0, done / total));
}

const KNOWN_STAGES = new Set([
  "mixing_audio",
  "transcribing",
  "diarizing",
  "screen_context",
  "summary",
  "action_items",
  "title",
  "muxing_video",
]);

// The i18n key of a stage's label, or the label itself for stages the page has no text for.
export function stageLabel(id: string): { key: string } | { text: string } {
  if (id.startsWith("template:")) return { key: "vault.processing.stage.template" };
  if (KNOWN_STAGES.has(id)) return { key: `vault.processing.stage.${id}` };
  const words = id.split(/[_ ]+/).filter((word) => word !== "");
  return { text: words.map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(" ") };
}

// Visible while running or failed, and for four seconds after a successful finish.
export const SETTLED_VISIBLE_MS = 4_000;

export function isVisible(state: ProcessingState | undefined, nowMs: number): boolean {
  if (!state) return false;
  if (state.finished_at === null || state.finished_at === undefined) return true;
  if (state.failed) return true;
  return nowMs - parseMs(state.finished_at) < SETTLED_VISIBLE_MS;
}

type Translate = TFunction;

// The hours written with the decimal sign of the window's language ("1,5" in German).
export function etaLabel(t: Translate, seconds: number | null, locale: string = i18n.language): string | null {
  const text = etaText(seconds);
  if (!text) return null;
  switch (text.key) {
    case "minutes":
      return t("vault.processing.eta.minutes", { minutes: text.minutes });
    case "hours":
      return t("vault.processing.eta.hours", { hours: numberText(text.hours, locale, 1) });
    default:
      return t(`vault.processing.eta.${text.key}`);
  }
}

export function stageLabelText(t: Translate, id: string): string {
  const label = stageLabel(id);
  return "key" in label ? t(label.key) : label.text;
}
