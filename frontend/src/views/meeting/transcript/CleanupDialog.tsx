// The transcript cleanup review over the whole window: every change the model proposes shown as
// a toggle, every segment droppable, and nothing saved before "Apply cleanup".
import { useEffect, useId, useRef } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";
import { speakerLabel } from "../../../meeting/speakers";
import { cleanupCounts, isAccepted, shortTime } from "../../../meeting/transcriptCleanup";
import type { ReviewSegment } from "../../../meeting/transcriptCleanup";
import { useCleanupStore } from "../../../meeting/transcriptCleanupStore";
import type { CleanupRunner } from "../../../meeting/transcriptCleanupStore";
import { SpeakerAvatar } from "./SpeakerAvatar";
import { useFocusReturn } from "../../../components/ui/useFocusReturn";

function SegmentText({ r, index, disabled }: { r: ReviewSegment; index: number; disabled: boolean }) {
  const { t } = useTranslation();
  const setHunk = useCleanupStore((s) => s.setHunk);
  if (r.dropped) return <p className="cl-text is-dropped">{r.segment.original_text}</p>;
  if (r.hunks === 0) return <p className="cl-text">{r.segment.cleaned_text ?? r.segment.original_text}</p>;
  return (
    <p className="cl-text">
      {r.pieces.map((p, n) => {
        if (p.kind === "context") return <span key={n}>{p.text}</span>;
        const on = isAccepted(r, p.id);
        return (
          <button
            key={n}
            type="button"
            className={`cl-hunk${on ? " is-accepted" : " is-rejected"}`}
            data-testid="cleanup-hunk"
            data-accepted={on ? "true" : "false"}
            aria-pressed={on}
            disabled={disabled}
            title={on ? t("cleanup.hunk.applied") : t("cleanup.hunk.rejected")}
            onClick={() => setHunk(index, p.id, !on)}
          >
            {p.removed ? <del>{p.removed}</del> : null}
            {p.added ? <ins>{p.added}</ins> : null}
          </button>
        );
      })}
    </p>
  );
}

export function CleanupDialog({ runner, onApplied }: { runner?: CleanupRunner; onApplied?: (sessionId: string) => void }) {
  const { t } = useTranslation();
  const titleId = useId();
  const { open, phase, sessionId, strategy, error, segs } = useCleanupStore();
  const store = useCleanupStore.getState;
  const applying = phase === "applying";
  const panel = useRef<HTMLDivElement>(null);
  useFocusReturn(open, panel);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      store().close();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [open, store]);

  if (!open) return null;
  const counts = cleanupCounts(segs);
  const close = () => store().close();

  let body;
  if (phase === "proposing") {
    body = (
      <div className="cl-centre" data-testid="cleanup-proposing">
        <span className="cl-spinner" aria-hidden="true" />
        <strong>{t("cleanup.proposing.title")}</strong>
        <p className="mp-muted">{t("cleanup.proposing.body")}</p>
      </div>
    );
  } else if (phase === "idle") {
    body = (
      <div className="cl-centre" data-testid="cleanup-failed">
        <strong>{t("cleanup.failed.title")}</strong>
        {error ? <p className="mp-error">{error}</p> : null}
        <div className="mp-actions">
          <button type="button" className="btn" onClick={close}>
            {t("cleanup.close")}
          </button>
          <button type="button" className="btn btn-primary" onClick={() => sessionId && void store().propose(sessionId)}>
            {t("cleanup.failed.retry")}
          </button>
        </div>
      </div>
    );
  } else if (segs.length === 0) {
    body = (
      <div className="cl-centre" data-testid="cleanup-nothing">
        <strong>{t("cleanup.nothing")}</strong>
      </div>
    );
  } else {
    body = (
      <>
        <div className="cl-bar">
          <span className="cl-counts" data-testid="cleanup-counts">
            <span>
              <strong>{counts.kept}</strong> {t("cleanup.counts.kept")}
            </span>
            <span>
              <strong>{counts.edits}</strong> {t("cleanup.counts.edits")}
            </span>
            <span>
              <strong>{counts.dropped}</strong> {t("cleanup.counts.dropped")}
            </span>
          </span>
          <span className="cl-bar-actions">
            <button type="button" className="btn" data-testid="cleanup-reject-all" disabled={applying} onClick={() => store().rejectAll()}>
              {t("cleanup.rejectAll")}
            </button>
            <button type="button" className="btn" data-testid="cleanup-accept-all" disabled={applying} onClick={() => store().acceptAll()}>
              {t("cleanup.acceptAll")}
            </button>
          </span>
        </div>
        <ol className="cl-list">
          {segs.map((r, index) => (
            <li key={`${r.segment.i}-${index}`} className={`cl-row${r.dropped ? " is-dropped" : ""}`} data-testid="cleanup-segment" data-dropped={r.dropped ? "true" : "false"}>
              <SpeakerAvatar speaker={r.segment.speaker} />
              <div className="cl-row-body">
                <div className="tr-turn-head">
                  <span className="tr-speaker">{speakerLabel(r.segment.speaker, t("meetingPage.transcript.you"))}</span>
                  <span className="tr-time">{shortTime(r.segment.start_ms)}</span>
                  <button
                    type="button"
                    className="tr-tool cl-drop"
                    data-testid="cleanup-drop"
                    disabled={applying}
                    title={r.dropped ? t("cleanup.keepTitle") : t("cleanup.dropTitle")}
                    onClick={() => store().setDropped(index, !r.dropped)}
                  >
                    {r.dropped ? t("cleanup.keep") : t("cleanup.drop")}
                  </button>
                </div>
                <SegmentText r={r} index={index} disabled={applying} />
              </div>
            </li>
          ))}
        </ol>
        <div className="cl-footer">
          {error ? (
            <p className="mp-error" role="alert" data-testid="cleanup-error">
              {error}
            </p>
          ) : null}
          <button type="button" className="btn" data-testid="cleanup-discard" disabled={applying} onClick={close}>
            {t("cleanup.discard")}
          </button>
          <button type="button" className="btn btn-primary" data-testid="cleanup-apply" disabled={applying} onClick={() => void store().apply(onApplied, runner)}>
            {t("cleanup.apply")} <span className="mp-badge">{counts.kept}</span>
          </button>
        </div>
      </>
    );
  }

  return createPortal(
    <div
      className="cl-backdrop"
      data-testid="cleanup-dialog"
      data-phase={phase}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div ref={panel} className="cl-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="cl-head">
          <div>
            <h2 id={titleId} className="cl-title">
              {t("cleanup.title")}
            </h2>
            <p className="mp-muted">{t("cleanup.subtitle")}</p>
          </div>
          {strategy ? (
            <span className="cl-strategy" data-testid="cleanup-strategy" title={t("cleanup.strategy.hint")}>
              {strategy === "chunked" ? t("cleanup.strategy.chunked") : t("cleanup.strategy.oneshot")}
            </span>
          ) : null}
          <button type="button" className="mp-icon-button" aria-label={t("cleanup.close")} title={t("cleanup.close")} disabled={applying} onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="cl-body">{body}</div>
      </div>
    </div>,
    document.body,
  );
}
