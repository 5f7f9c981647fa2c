// The review of one session as a card or the modal holds it: loaded on mount and after each
// assignment, with the assignments under way, dismissal and restoring.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../../lib/commands";
import { useSpeakerReviewQueue } from "../../../stores/speakerReviewQueue";
import { reviewFromAnswer } from "./reviewRules";
import type { Person, Review, ReviewEntry } from "./reviewRules";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface SpeakerReviewHandle {
  review: Review | null;
  loading: boolean;
  // a load has finished at least once
  loaded: boolean;
  error: string | null;
  busy: ReadonlySet<string>;
  load(): Promise<void>;
  // true when the assignment succeeded
  assign(entry: ReviewEntry, person: Person): Promise<boolean>;
  dismiss(): Promise<void>;
  restore(): Promise<void>;
}

export function useSpeakerReview(sessionId: string): SpeakerReviewHandle {
  const [review, setReview] = useState<Review | null>(null);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const current = useRef(sessionId);
  current.current = sessionId;

  const load = useCallback(async () => {
    const id = sessionId;
    setLoading(true);
    try {
      const result = await commands.getSpeakerReview(id);
      if (current.current !== id) return;
      if (result.status === "ok") {
        setReview(reviewFromAnswer(result.data));
        setError(null);
      } else setError(result.error);
    } catch (e) {
      if (current.current === id) setError(errorText(e));
    } finally {
      if (current.current === id) {
        setLoading(false);
        setLoaded(true);
      }
    }
  }, [sessionId]);

  useEffect(() => {
    setReview(null);
    setLoaded(false);
    setError(null);
    void load();
  }, [load]);

  // A speaker named elsewhere (the modal, the transcript, another card of this session): this
  // view reads the review again, so that it never asks about a speaker who has a name.
  const relabelled = useSpeakerReviewQueue((s) => s.relabelled[sessionId] ?? 0);
  const seen = useRef(relabelled);
  useEffect(() => {
    if (relabelled === seen.current) return;
    seen.current = relabelled;
    void load();
  }, [relabelled, load]);

  const mark = (label: string, on: boolean) =>
    setBusy((s) => {
      const next = new Set(s);
      if (on) next.add(label);
      else next.delete(label);
      return next;
    });

  const assign = useCallback(
    async (entry: ReviewEntry, person: Person) => {
      const id = sessionId;
      mark(entry.label, true);
      try {
        const result = await commands.assignSpeaker(id, entry.label, person.slug, person.name, entry.enrollSafe, person.email);
        if (result.status === "error") {
          setError(result.error);
          return false;
        }
        setError(null);
        // This view reads its own change below; the others follow the count.
        seen.current = (useSpeakerReviewQueue.getState().relabelled[id] ?? 0) + 1;
        useSpeakerReviewQueue.getState().noteRelabelled(id);
        await load();
        return true;
      } catch (e) {
        setError(errorText(e));
        return false;
      } finally {
        mark(entry.label, false);
      }
    },
    [sessionId, load],
  );

  const dismiss = useCallback(async () => {
    setReview((r) => (r ? { ...r, dismissed: true } : r));
    try {
      const result = await commands.dismissSpeakerReview(sessionId);
      if (result.status === "error") throw new Error(result.error);
    } catch (e) {
      setReview((r) => (r ? { ...r, dismissed: false } : r));
      setError(errorText(e));
    }
  }, [sessionId]);

  const restore = useCallback(async () => {
    setReview((r) => (r ? { ...r, dismissed: false } : r));
    try {
      const result = await commands.restoreSpeakerReview(sessionId);
      if (result.status === "error") setError(result.error);
    } catch (e) {
      setError(errorText(e));
    }
  }, [sessionId]);

  return { review, loading, loaded, error, busy, load, assign, dismiss, restore };
}
