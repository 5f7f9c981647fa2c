// The pure rules of page icons and covers: the reposition drag, the extension an upload is sent
// with, and where a cover's picture comes from.
import type { CoverValue, GalleryCover } from "../gen/types";

export const DEFAULT_COVER_POSITION = 0.5;

// A cover position kept to 0 (top of the picture shown) … 1 (bottom); anything unreadable is
// the default.
export function clampPosition(position: number): number {
  if (!Number.isFinite(position)) return DEFAULT_COVER_POSITION;
  return Math.min(1, Math.max(0, position));
}

// The position while dragging: the start position less the pointer's travel as a share of the
// band's height (dragging the picture down shows more of its top). A band without height
// leaves the position where it started.
export function dragPosition(startPosition: number, startY: number, pointerY: number, bandHeight: number): number {
  if (!(bandHeight > 0)) return clampPosition(startPosition);
  return clampPosition(startPosition - (pointerY - startY) / bandHeight);
}

// The extension an uploaded file goes with: the text after its last ".", lower-cased; the
// given default when the name has none.
export function uploadExtension(fileName: string, fallback: "png" | "jpg"): string {
  const dot = fileName.lastIndexOf(".");
  if (dot < 0 || dot === fileName.length - 1) return fallback;
  return fileName.slice(dot + 1).toLowerCase();
}

// Where a cover's picture comes from before any vault path is resolved: a vault path to
// resolve, an address to show as it is, or nothing (a gallery id the gallery does not hold).
export type CoverSource = { kind: "vault"; path: string } | { kind: "address"; url: string } | null;

export function coverSource(cover: CoverValue | null | undefined, gallery: readonly GalleryCover[]): CoverSource {
  if (!cover) return null;
  switch (cover.kind) {
    case "image":
      return cover.path ? { kind: "vault", path: cover.path } : null;
    case "gallery": {
      const entry = gallery.find((g) => g.id === cover.id);
      return entry ? { kind: "address", url: entry.url } : null;
    }
    case "url":
      return cover.href ? { kind: "address", url: cover.href } : null;
  }
  return null;
}

// A link cover's text is offered (preview, "Use this URL") once it starts with "http".
export function isLinkCandidate(text: string): boolean {
  return text.trim().startsWith("http");
}

// The session chip's minutes: rounded, at least 1.
export function sessionMinutes(durationSeconds: number): number {
  return Math.max(1, Math.round(durationSeconds / 60));
}
