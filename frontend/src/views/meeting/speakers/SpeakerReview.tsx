// The speaker review in its two places: the card at the top of the meeting's transcript, by
// itself while speakers are unnamed or on demand to reassign them, and the modal the frame
// shows once when processing asks for names while the user is on that meeting's page.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { XIcon } from "lucide-react";
import { Dialog } from "../../../components/ui/Dialog";
import { commands } from "../../../lib/commands";
import { useSpeakerReviewQueue } from "../../../stores/speakerReviewQueue";
import { footerKey, reviewVisible } from "./reviewRules";
import { SpeakerRows } from "./SpeakerRows";
import { useSamplePlayer } from "./useSamplePlayer";
import { useSpeakerReview } from "./useSpeakerReview";
import "./speakers.css";

export type SpeakerCardMode = "automatic" | "reassign";

export interface SpeakerCardProps {
  sessionId: string;
  mode: SpeakerCardMode;
  // Ends the reassign mode (the tab's "Speakers" toggle goes off).
  onClose?: () => void;
}

export function SpeakerCard({ sessionId, mode, onClose }: SpeakerCardProps) {
  const { t } = useTranslation();
  const review = useSpeakerReview(sessionId);
  const player = useSamplePlayer(sessionId);
  const modalHere = useSpeakerReviewQueue((s) => s.openSessionId === sessionId);
  const forced = mode === "reassign";

  // Asking to reassign brings back a review that was dismissed.
  const { restore } = review;
  useEffect(() => {
    if (forced) void restore();
  }, [forced, restore]);

  if (modalHere) return null;
  if (!forced && !reviewVisible(review.review)) return null;
  const entries = review.review?.entries ?? [];

  return (
    <section className="sr-card" data-testid="speaker-card" data-mode={mode} aria-label={forced ? t("speakerReview.reassignTitle") : t("speakerReview.title")}>
      <header className="sr-card-head">
        <strong>{forced ? t("speakerReview.reassignTitle") : t("speakerReview.title")}</strong>
        <button
          type="button"
          className="sr-close"
          aria-label={t("speakerReview.dismissAria")}
          title={t("speakerReview.dismissAria")}
          onClick={() => (forced ? onClose?.() : void review.dismiss())}
        >
          <XIcon size={14} />
        </button>
      </header>
      {entries.length === 0 ? (
        <>
          {review.error ? <p className="sr-error" role="alert">{review.error}</p> : null}
          <p className="sr-muted" data-testid="speaker-card-empty">
            {review.loading ? t("speakerReview.saving") : t("speakerReview.empty")}
          </p>
        </>
      ) : (
        <SpeakerRows review={review} player={player} />
      )}
    </section>
  );
}

// Sessions whose modal was shown in this window; the back end is told once per session.
const announced = new Set<string>();

function ReviewModal({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation();
  const review = useSpeakerReview(sessionId);
  const player = useSamplePlayer(sessionId);
  const close = useSpeakerReviewQueue((s) => s.close);
  const visible = review.loaded && reviewVisible(review.review);
  const wasLoading = useRef(true);

  // A load that ends with nobody left to name (or the review dismissed) closes the modal.
  useEffect(() => {
    if (review.loading) {
      wasLoading.current = true;
      return;
    }
    if (wasLoading.current && !reviewVisible(review.review)) close();
    wasLoading.current = false;
  }, [review.loading, review.review, close]);

  useEffect(() => {
    if (!visible || announced.has(sessionId)) return;
    announced.add(sessionId);
    void commands
      .markSpeakerPromptShown(sessionId)
      .then((r) => {
        if (r.status === "error") console.error("Failed to persist speaker prompt state:", r.error);
      })
      .catch((e: unknown) => console.error("Failed to persist speaker prompt state:", e));
  }, [visible, sessionId]);

  const entries = review.review?.entries ?? [];
  return (
    <Dialog
      open={visible}
      title={t("speakerReview.modalTitle")}
      onClose={close}
      actions={
        <button type="button" className="btn btn-primary" data-testid="speaker-modal-footer" onClick={close}>
          {t(`speakerReview.${footerKey(review.review)}`)}
        </button>
      }
    >
      <div className="sr-modal" data-testid="speaker-modal">
        <p className="sr-muted">{t("speakerReview.modalSubtitle")}</p>
        <SpeakerRows review={review} player={player} />
        {entries.some((e) => !e.enrollSafe) ? <p className="sr-muted sr-hint">{t("speakerReview.enrollSkippedHint")}</p> : null}
      </div>
    </Dialog>
  );
}

// Mounted once by the frame: the modal of the queue's open session.
export function SpeakerReviewModal() {
  const sessionId = useSpeakerReviewQueue((s) => s.openSessionId);
  return sessionId ? <ReviewModal key={sessionId} sessionId={sessionId} /> : null;
}

// The meeting page's part: the shown meeting enters the queue and leaves it when the page
// closes or turns to another meeting; `onRelabelled` runs after each speaker the review names.
export function useSpeakerReviewPage(sessionId: string | null, onRelabelled: (sessionId: string) => void): void {
  const relabelled = useSpeakerReviewQueue((s) => (sessionId ? (s.relabelled[sessionId] ?? 0) : 0));
  useEffect(() => {
    if (!sessionId) return;
    useSpeakerReviewQueue.getState().enterMeeting(sessionId);
    return () => useSpeakerReviewQueue.getState().leaveMeeting(sessionId);
  }, [sessionId]);
  const callback = useRef(onRelabelled);
  callback.current = onRelabelled;
  useEffect(() => {
    if (sessionId && relabelled > 0) callback.current(sessionId);
  }, [sessionId, relabelled]);
}
