// The transcript cleanup review's rules: a proposed segment's word-level change hunks (jsdiff's
// Myers diff over word, white-space and punctuation tokens, blind to white-space-only changes),
// the text that a set of accept/reject choices yields, the counts of the review bar and the
// decisions sent back. Pure functions; the cleanup store and its dialog call them.
import { diffWords } from "diff";
import type { ProposedSegment, SegmentDecision } from "../gen/types";

export type Piece = { kind: "context"; text: string } | { kind: "hunk"; id: number; removed: string; added: string };

export interface ReviewSegment {
  segment: ProposedSegment;
  pieces: Piece[];
  // number of hunks among `pieces`
  hunks: number;
  dropped: boolean;
  // hunk id → accepted; a missing entry means accepted
  accepted: Record<number, boolean>;
}

// Context pieces and change hunks (each run of removed and added pieces between two unchanged
// ones is one hunk). Only an edited segment with a cleaned text has hunks.
export function buildPieces(segment: Pick<ProposedSegment, "status" | "original_text" | "cleaned_text">): Piece[] {
  if (segment.status !== "edited" || segment.cleaned_text === null || segment.cleaned_text === undefined) return [];
  const pieces: Piece[] = [];
  let id = 0;
  for (const change of diffWords(segment.original_text, segment.cleaned_text)) {
    if (!change.added && !change.removed) {
      pieces.push({ kind: "context", text: change.value });
      continue;
    }
    const last = pieces[pieces.length - 1];
    const hunk = last && last.kind === "hunk" ? last : { kind: "hunk" as const, id: id++, removed: "", added: "" };
    if (hunk !== last) pieces.push(hunk);
    if (change.removed) hunk.removed += change.value;
    else hunk.added += change.value;
  }
  return pieces;
}

export function reviewSegment(segment: ProposedSegment): ReviewSegment {
  const pieces = buildPieces(segment);
  return { segment, pieces, hunks: pieces.filter((p) => p.kind === "hunk").length, dropped: segment.status === "dropped", accepted: {} };
}

// Runs of spaces and tabs become one space, no white space stays before , . ; : ! ? and the
// ends are trimmed.
export function normaliseText(text: string): string {
  return text
    .replace(/[ \t]+/g, " ")
    .replace(/\s+([,.;:!?])/g, "$1")
    .trim();
}

export const isAccepted = (r: Pick<ReviewSegment, "accepted">, hunk: number) => r.accepted[hunk] !== false;

// The text kept for a segment: with hunks, the context and each hunk's added text when accepted
// or its removed text when rejected, normalised; otherwise the cleaned text, or the original.
export function finalText(r: Pick<ReviewSegment, "segment" | "pieces" | "hunks" | "accepted">): string {
  if (r.hunks === 0) return r.segment.cleaned_text ?? r.segment.original_text;
  const text = r.pieces.map((p) => (p.kind === "context" ? p.text : isAccepted(r, p.id) ? p.added : p.removed)).join("");
  return normaliseText(text);
}

// One decision per proposed segment, in proposal order; a dropped one has no text.
export function cleanupDecisions(segs: readonly ReviewSegment[]): SegmentDecision[] {
  return segs.map((r) => ({ i: r.segment.i, final_text: r.dropped ? null : finalText(r) }));
}

export interface CleanupCounts {
  kept: number;
  edits: number;
  dropped: number;
}

export function cleanupCounts(segs: readonly ReviewSegment[]): CleanupCounts {
  let kept = 0;
  let edits = 0;
  for (const r of segs) {
    if (r.dropped) continue;
    kept++;
    edits += r.hunks;
  }
  return { kept, edits, dropped: segs.length - kept };
}

// "Accept all": every hunk accepted again and only the proposal's own drops dropped.
export function acceptAll(segs: readonly ReviewSegment[]): ReviewSegment[] {
  return segs.map((r) => ({ ...r, accepted: {}, dropped: r.segment.status === "dropped" }));
}

// "Reject all": every hunk rejected and every segment kept.
export function rejectAll(segs: readonly ReviewSegment[]): ReviewSegment[] {
  return segs.map((r) => {
    const accepted: Record<number, boolean> = {};
    for (const p of r.pieces) if (p.kind === "hunk") accepted[p.id] = false;
    return { ...r, accepted, dropped: false };
  });
}

// The dialog's m:ss of a segment start.
export function shortTime(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}
