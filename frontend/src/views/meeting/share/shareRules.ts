// The share and download dialogs' pure rules: the options each dialog hands the back end, the
// save dialog's filter, and the address of a listed link.
import type { ExportFormat, ExportOptions, ShareOptions } from "../../../gen/types";

export type SectionBox = "include_summary" | "include_transcript" | "include_notes" | "include_actions" | "include_decisions" | "include_chapters";

// The six boxes of the download dialog, in their order; the first five are the share dialog's
// first boxes too.
export const DOWNLOAD_BOXES: readonly SectionBox[] = ["include_summary", "include_transcript", "include_notes", "include_actions", "include_decisions", "include_chapters"];

export const FORMATS: readonly ExportFormat[] = ["markdown", "text", "docx"];

export const EXPIRY_DAYS = [7, 30, 90] as const;

// A download is the owner's own copy: speaker names stay, media and expiry have no say.
export function downloadOptions(boxes: Record<SectionBox, boolean>, format: ExportFormat): ExportOptions {
  return {
    sections: {
      include_summary: boxes.include_summary,
      include_transcript: boxes.include_transcript,
      include_notes: boxes.include_notes,
      include_actions: boxes.include_actions,
      include_decisions: boxes.include_decisions,
      include_speakers: true,
      include_audio: false,
      include_video: false,
      include_chapters: boxes.include_chapters,
      expires_in_days: null,
    },
    format,
  };
}

// The save dialog's one filter: named after the format's label, the extension being what
// follows the suggested name's last "." ("md" when there is none).
export function saveFilter(suggested: string, label: string): { name: string; extensions: string[] } {
  const dot = suggested.lastIndexOf(".");
  const extension = dot >= 0 && dot < suggested.length - 1 ? suggested.slice(dot + 1) : "md";
  return { name: label, extensions: [extension] };
}

// The public address of a listed link: the base, "/" and the slug; the slug alone while the
// base is unknown.
export function linkAddress(base: string | null, slug: string): string {
  return base ? `${base.replace(/\/+$/, "")}/${slug}` : slug;
}

// The share options the boxes and the expiry make.
export function shareOptions(boxes: Omit<ShareOptions, "expires_in_days">, days: number | null): ShareOptions {
  return { ...boxes, expires_in_days: days };
}
