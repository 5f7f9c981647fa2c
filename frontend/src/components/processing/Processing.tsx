// The three forms of a session's processing status: the bar on the meeting page, the pill in its
// top bar and the compact indicator of a session's row.
import { useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  AudioWaveformIcon,
  CheckIcon,
  ChevronDownIcon,
  ClockIcon,
  EyeIcon,
  InfoIcon,
  LayoutTemplateIcon,
  LoaderCircleIcon,
  MicIcon,
  SparklesIcon,
  UsersIcon,
  VideoIcon,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { durationText, stageFraction, stageLabelText } from "../../stores/processingEta";
import { overallState, useProcessingStore } from "../../stores/processingStore";
import type { ProcessingState } from "../../stores/processingState";
import { barMeta, completedCount, failedTitle, incompleteStage, incompleteTitle, pillView, rowText, runningLabel, secondsBetween, stageGlyph, stageSubText, stageTime } from "./processingView";
import type { StageGlyph } from "./processingView";
import { useSessionProcessing } from "./useSessionProcessing";
import "./processing.css";

const GLYPHS: Record<StageGlyph, LucideIcon> = {
  check: CheckIcon,
  info: InfoIcon,
  template: LayoutTemplateIcon,
  wave: AudioWaveformIcon,
  sparkles: SparklesIcon,
  people: UsersIcon,
  eye: EyeIcon,
  mic: MicIcon,
  video: VideoIcon,
  clock: ClockIcon,
};

// One cell per stage, a running one filled to its fraction; announced as a progress bar over the
// number of stages.
export function ProgressCells({ state }: { state: ProcessingState }) {
  const { t } = useTranslation();
  return (
    <span
      className="pr-cells"
      role="progressbar"
      aria-label={t("processingStatus.progress")}
      aria-valuemin={0}
      aria-valuemax={state.stages.length}
      aria-valuenow={completedCount(state)}
      data-testid="processing-cells"
    >
      {state.stages.map((stage) => (
        <span key={stage.id} className="pr-cell" data-state={stage.state}>
          {stage.state === "running" ? <span className="pr-cell-fill" style={{ width: `${Math.round(stageFraction(stage) * 100)}%` }} /> : null}
        </span>
      ))}
    </span>
  );
}

function StageRows({ state, nowMs, eta, etaStage, onlyStarted }: { state: ProcessingState; nowMs: number; eta: number | null; etaStage: string | null; onlyStarted: boolean }) {
  const { t } = useTranslation();
  const stages = onlyStarted ? state.stages.filter((s) => s.state !== "pending") : state.stages;
  return (
    <ul className="pr-rows" data-testid="processing-rows">
      {stages.map((stage) => {
        const Glyph = GLYPHS[stageGlyph(stage)];
        return (
          <li key={stage.id} className="pr-row" data-state={stage.state} data-stage={stage.id}>
            <Glyph size={14} aria-hidden="true" />
            <span className="pr-row-label">
              {stageLabelText(t, stage.id)}
              <span className="pr-muted">{stageSubText(t, stage) ?? ""}</span>
            </span>
            <span className="pr-row-time">{stageTime(t, stage, nowMs, eta, etaStage) ?? ""}</span>
          </li>
        );
      })}
    </ul>
  );
}

export interface ProcessingBarProps {
  sessionId: string;
  // the page's retry (the redo-transcript flow); without one the button is not offered
  onRetry?: () => void;
}

export function ProcessingBar({ sessionId, onRetry }: ProcessingBarProps) {
  const { t } = useTranslation();
  const { state, eta, etaStage, nowMs, visible } = useSessionProcessing(sessionId);
  const [expanded, setExpanded] = useState(false);
  if (!state) return null;
  const overall = overallState(state);
  // A stage that failed stays said until it is dismissed: a check mark for four seconds would
  // tell the person everything worked.
  const incomplete = incompleteStage(state);
  if (!visible && !incomplete) return null;

  if (incomplete) {
    return (
      <div className="pr-bar pr-bar-failed" data-testid="processing-bar" data-state="incomplete" role="alert">
        <div className="pr-bar-head">
          <InfoIcon size={16} aria-hidden="true" />
          <strong>{incompleteTitle(t, incomplete)}</strong>
          <button type="button" className="btn btn-small pr-end" onClick={() => useProcessingStore.getState().dismiss(sessionId)}>
            {t("processingStatus.dismiss")}
          </button>
        </div>
        <StageRows state={state} nowMs={nowMs} eta={eta} etaStage={etaStage} onlyStarted />
      </div>
    );
  }

  if (overall === "done") {
    const took = secondsBetween(state.started_at, state.finished_at);
    return (
      <div className="pr-bar" data-testid="processing-bar" data-state="done" role="status">
        <CheckIcon size={16} aria-hidden="true" />
        <strong>{t("vault.processing.settled")}</strong>
        {took !== null ? <span className="pr-muted">{t("vault.processing.took", { time: durationText(took) })}</span> : null}
        <button type="button" className="btn btn-small pr-end" onClick={() => useProcessingStore.getState().dismiss(sessionId)}>
          {t("processingStatus.dismiss")}
        </button>
      </div>
    );
  }

  if (overall === "failed") {
    return (
      <div className="pr-bar pr-bar-failed" data-testid="processing-bar" data-state="failed" role="alert">
        <div className="pr-bar-head">
          <InfoIcon size={16} aria-hidden="true" />
          <strong>{failedTitle(t, state)}</strong>
          {onRetry ? (
            <button type="button" className="btn btn-small pr-end" data-testid="processing-retry" onClick={onRetry}>
              {t("vault.processing.retry")}
            </button>
          ) : null}
        </div>
        <StageRows state={state} nowMs={nowMs} eta={eta} etaStage={etaStage} onlyStarted />
      </div>
    );
  }

  const started = secondsBetween(state.started_at, new Date(nowMs).toISOString());
  return (
    <div className="pr-bar" data-testid="processing-bar" data-state="running">
      <button type="button" className="pr-bar-head pr-toggle" aria-expanded={expanded} data-testid="processing-toggle" onClick={() => setExpanded((x) => !x)}>
        <LoaderCircleIcon size={16} className="pr-spin" aria-hidden="true" />
        <strong data-testid="processing-label">{runningLabel(t, state)}</strong>
        <ProgressCells state={state} />
        <span className="pr-muted" data-testid="processing-meta">
          {barMeta(t, state, eta, etaStage)}
        </span>
        <ChevronDownIcon size={14} className="pr-end pr-chevron" aria-hidden="true" />
      </button>
      {expanded ? (
        <>
          <StageRows state={state} nowMs={nowMs} eta={eta} etaStage={etaStage} onlyStarted={false} />
          <div className="pr-foot pr-muted">
            {started !== null ? <span>{t("vault.processing.elapsed", { time: durationText(started) })}</span> : null}
            <span>{t("vault.processing.reassurance")}</span>
          </div>
        </>
      ) : null}
    </div>
  );
}

export interface ProcessingPillProps {
  sessionId: string;
  // the session's status ("recording", "finalizing", "failed", …)
  status: string | null;
  onRetry?: () => void;
}

export function ProcessingPill({ sessionId, status, onRetry }: ProcessingPillProps) {
  const { t } = useTranslation();
  const { state, eta, visible } = useSessionProcessing(sessionId);
  const view = pillView(t, state, visible, eta, status);
  if (!view) return null;
  const content: ReactNode = view.text;
  if (view.retry && onRetry)
    return (
      <button type="button" className="pr-pill" data-tone={view.tone} data-testid="processing-pill" onClick={onRetry}>
        {content}
      </button>
    );
  return (
    <span className="pr-pill" data-tone={view.tone} data-testid="processing-pill">
      {content}
    </span>
  );
}

// The compact form beside a session's title in a list of sessions.
export function ProcessingRowIndicator({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation();
  const { state, visible } = useSessionProcessing(sessionId);
  if (!state || !visible) return null;
  return (
    <span className="pr-indicator" data-testid="processing-indicator" data-state={overallState(state)}>
      <ProgressCells state={state} />
      <span className="pr-indicator-text">{rowText(t, state)}</span>
    </span>
  );
}
