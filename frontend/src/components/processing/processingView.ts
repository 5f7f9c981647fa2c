// What the processing bar, pill and row indicator say about one session's state: counts, the
// failed stage, the texts and the time shown beside each stage. The views only render these.
import type { TFunction } from "i18next";
import { durationText, etaLabel, isVisible, runningStage, stageLabelText, unitsText } from "../../stores/processingEta";
import { overallState } from "../../stores/processingStore";
import type { ProcessingStage, ProcessingState } from "../../stores/processingState";

const parseMs = (text: string | null | undefined): number | null => {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
};

export function completedCount(state: ProcessingState): number {
  return state.stages.filter((s) => s.state === "completed").length;
}

export function failedRequiredStage(state: ProcessingState): ProcessingStage | null {
  return state.stages.find((s) => s.state === "failed" && s.required) ?? null;
}

export type StageGlyph = "check" | "info" | "template" | "wave" | "sparkles" | "people" | "eye" | "mic" | "video" | "clock";

export function stageGlyph(stage: ProcessingStage): StageGlyph {
  if (stage.state === "completed") return "check";
  if (stage.state === "failed") return "info";
  if (stage.id.startsWith("template:")) return "template";
  switch (stage.id) {
    case "transcribing":
      return "wave";
    case "summary":
    case "action_items":
    case "title":
      return "sparkles";
    case "diarizing":
      return "people";
    case "screen_context":
      return "eye";
    case "mixing_audio":
      return "mic";
    case "muxing_video":
      return "video";
    default:
      return "clock";
  }
}

// Seconds between two RFC 3339 times, or null when either is missing.
export function secondsBetween(from: string | null | undefined, to: string | null | undefined): number | null {
  const a = parseMs(from);
  const b = parseMs(to);
  return a === null || b === null ? null : Math.max(0, (b - a) / 1000);
}

// The running stage's label, or "Processing" before any stage runs.
export function runningLabel(t: TFunction, state: ProcessingState): string {
  const stage = runningStage(state);
  return stage ? stageLabelText(t, stage.id) : t("vault.processing.running");
}

// A run that finished without stopping, but with a stage that failed on the way (the summary,
// the title, the action items): not "Everything's in".
export function incompleteStage(state: ProcessingState): ProcessingStage | null {
  if (overallState(state) !== "done") return null;
  return state.stages.find((s) => s.state === "failed") ?? null;
}

// That bar's title: the stage that failed, with its message.
export function incompleteTitle(t: TFunction, stage: ProcessingStage): string {
  const head = t("vault.processing.stageStopped", { stage: stageLabelText(t, stage.id) });
  return stage.message ? `${head} — ${stage.message}` : head;
}

// The failed bar's title: the required stage that stopped the chain, with its message.
export function failedTitle(t: TFunction, state: ProcessingState): string {
  const stage = failedRequiredStage(state);
  if (!stage) return t("vault.processing.stopped");
  const head = t("vault.processing.stageStopped", { stage: stageLabelText(t, stage.id) });
  return stage.message ? `${head} — ${stage.message}` : head;
}

// The running bar's meta text: "<completed> of <total>", and the estimate once its stage is known.
export function barMeta(t: TFunction, state: ProcessingState, eta: number | null, etaStage: string | null): string {
  const counts = t("vault.processing.completedOf", { completed: completedCount(state), total: state.stages.length });
  const estimate = etaStage !== null ? etaLabel(t, eta) : null;
  return estimate ? `${counts} · ${estimate}` : counts;
}

// A stage row's sub-text after its label.
export function stageSubText(t: TFunction, stage: ProcessingStage): string | null {
  if (stage.state === "skipped" && stage.message) return ` · ${stage.message}`;
  if (stage.state === "running") {
    const units = unitsText(stage);
    return units ? ` · ${t("vault.processing.units", units)}` : null;
  }
  return null;
}

// The time at a stage row's right.
export function stageTime(t: TFunction, stage: ProcessingStage, nowMs: number, eta: number | null, etaStage: string | null): string | null {
  if (stage.state === "completed") {
    const took = secondsBetween(stage.started_at, stage.ended_at);
    return took === null ? null : durationText(took);
  }
  if (stage.state === "running") {
    const estimate = etaStage === stage.id ? etaLabel(t, eta) : null;
    if (estimate) return estimate;
    const since = parseMs(stage.started_at);
    return since === null ? null : durationText(Math.max(0, (nowMs - since) / 1000));
  }
  if (stage.state === "pending") return t("vault.processing.waiting");
  return null;
}

export interface PillView {
  text: string;
  tone: "neutral" | "error";
  retry: boolean;
}

// The top bar's pill: from a visible state, else from the session's own status.
export function pillView(
  t: TFunction,
  state: ProcessingState | undefined,
  visible: boolean,
  eta: number | null,
  status: string | null,
): PillView | null {
  if (status === "recording") return null;
  if (state && visible) {
    // A finished run whose step failed is not still processing: the pill says which step.
    const incomplete = incompleteStage(state);
    if (incomplete) return { text: t("vault.processing.stageFailedRetry", { label: stageLabelText(t, incomplete.id) }), tone: "error", retry: true };
    if (overallState(state) === "failed") {
      const stage = failedRequiredStage(state);
      return {
        text: stage ? t("vault.processing.stageFailedRetry", { label: stageLabelText(t, stage.id) }) : t("vault.processing.failedRetry"),
        tone: "error",
        retry: true,
      };
    }
    const stage = runningStage(state);
    const parts = [
      `${stage ? stageLabelText(t, stage.id) : t("vault.processing.running")}…`,
      t("vault.processing.doneOf", { completed: completedCount(state), total: state.stages.length }),
    ];
    const estimate = etaLabel(t, eta);
    if (estimate) parts.push(estimate);
    return { text: parts.join(" · "), tone: "neutral", retry: false };
  }
  if (status === "finalizing") return { text: t("vault.processing.finalizing"), tone: "neutral", retry: false };
  if (status === "failed") return { text: t("vault.processing.failedRetry"), tone: "error", retry: true };
  return null;
}

// The row indicator's text: label · completed/total.
export function rowText(t: TFunction, state: ProcessingState): string {
  const stage = runningStage(state);
  const label = stage
    ? stageLabelText(t, stage.id)
    : overallState(state) === "failed"
      ? t("vault.processing.failedLabel")
      : t("vault.processing.running");
  return `${label} · ${completedCount(state)}/${state.stages.length}`;
}

export { isVisible };
