// The meeting actions' pure rules: when a redo or a removal is offered, the people count of the
// redo dialog, the sizes the menu and the removal dialog show, when a removal may be confirmed,
// the folders a meeting may move to, and the options of the two style menus. No store and no
// command is touched here.
import type { EvictReport, Folder, MediaScope, MeetingSession, MeetingTemplateBundle, ProcessingTemplate } from "../../../gen/types";
import { folderPaths, isWithin } from "../../../stores/vaultTree";
import { numberText } from "../../../i18n/numbers";

// ---- redo ------------------------------------------------------------------------------------

export const PEOPLE_MIN = 2;
export const PEOPLE_MAX = 30;

// The people field read as a whole number: blank or unreadable text is "not sure" (null); a
// number outside 2..30 is out of range and blocks the confirmation.
export type PeopleCount = { count: number | null; outOfRange: boolean };

export function readPeople(text: string): PeopleCount {
  const trimmed = text.trim();
  if (trimmed === "") return { count: null, outOfRange: false };
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return { count: null, outOfRange: false };
  const whole = Math.trunc(value);
  if (whole < PEOPLE_MIN || whole > PEOPLE_MAX) return { count: null, outOfRange: true };
  return { count: whole, outOfRange: false };
}

// The field's first text: the stated count when it is a usable one, else empty.
export function initialPeopleText(stated: number | null | undefined): string {
  return typeof stated === "number" && Number.isFinite(stated) && stated >= PEOPLE_MIN ? String(Math.trunc(stated)) : "";
}

type RedoFields = Pick<MeetingSession, "audio_path" | "mic_audio_path" | "system_audio_path" | "status">;

// A redo needs recorded audio (the mix, or both stems), a meeting that is no longer being
// recorded or finalised, and no redo already running.
export function canRedo(session: RedoFields | null | undefined, redoRunning: boolean): boolean {
  if (!session || redoRunning) return false;
  const audio = !!session.audio_path || (!!session.mic_audio_path && !!session.system_audio_path);
  return audio && ["completed", "failed", "enhancing"].includes(session.status);
}

// ---- media -----------------------------------------------------------------------------------

type MediaFields = Pick<MeetingSession, "audio_path" | "video_path" | "media_evicted_at" | "status">;

export function canRemoveMedia(session: MediaFields | null | undefined): boolean {
  if (!session) return false;
  return (!!session.video_path || !!session.audio_path) && !session.media_evicted_at && session.status !== "recording";
}

const MB = 1_048_576;

function positive(n: number | null | undefined): number {
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? n : 0;
}

// The menu's meta: the recorded audio and video in whole megabytes, or gigabytes with one
// decimal from 1,024 MB on; null when there is nothing to report.
export function reclaimableText(session: Pick<MeetingSession, "file_size_bytes" | "video_file_size_bytes"> | null | undefined, locale = "en"): string | null {
  if (!session) return null;
  const bytes = positive(session.file_size_bytes) + positive(session.video_file_size_bytes);
  if (bytes <= 0) return null;
  const mb = bytes / MB;
  return mb >= 1024 ? `${numberText(mb / 1024, locale, 1, 1)} GB` : `${numberText(Math.round(mb), locale)} MB`;
}

// The removal dialog's size: megabytes with one decimal, or gigabytes from 1,024 MB on.
export function sizeText(bytes: number, locale = "en"): string {
  const mb = positive(bytes) / MB;
  return mb >= 1024 ? `${numberText(mb / 1024, locale, 1, 1)} GB` : `${numberText(mb, locale, 1, 1)} MB`;
}

export const SCOPES: readonly MediaScope[] = ["all", "videoOnly", "superseded"];

// The confirmation is offered once a report is in, nothing else runs, and something would go.
export function canConfirmRemoval(state: { loading: boolean; removing: boolean; report: EvictReport | null; override: boolean }): boolean {
  const { loading, removing, report, override } = state;
  if (loading || removing || !report) return false;
  return report.files.length + (override ? report.sync_blocked.length : 0) > 0;
}

// ---- move ------------------------------------------------------------------------------------

export const MOVE_LIMIT = 50;

export interface MoveCandidate {
  id: string;
  path: string;
}

// Every folder except the meeting folder (and what lies in it) and other meeting folders, kept
// when its path holds the trimmed search text in any case, sorted by path, at most 50.
export function moveCandidates(folders: readonly Folder[], meetingFolderId: string, search: string): MoveCandidate[] {
  const paths = folderPaths(folders);
  const needle = search.trim().toLocaleLowerCase();
  // Folder ids are paths under the folders root: anything below the meeting folder moves with
  // it and can never be its new parent.
  return folders
    .filter((f) => !isWithin(f.id, meetingFolderId) && f.kind !== "meeting")
    .map((f) => ({ id: f.id, path: paths.get(f.id)! }))
    .filter((c) => needle === "" || c.path.toLocaleLowerCase().includes(needle))
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
    .slice(0, MOVE_LIMIT);
}

// ---- style menus -----------------------------------------------------------------------------

// A style option: a fixed one labelled by its key (with a description key), or a template with
// its own name.
export interface StyleOption {
  value: string;
  label: { key: string } | { name: string };
  description?: string;
  template: boolean;
}

export function summaryOptions(input: {
  rawSummary: string | null;
  defaultTemplateId: string | null | undefined;
  templates: readonly ProcessingTemplate[] | null;
  bundles: readonly MeetingTemplateBundle[] | null;
}): StyleOption[] {
  const options: StyleOption[] = [];
  if (typeof input.rawSummary === "string" && input.rawSummary.trim() !== "") {
    options.push({ value: "raw", label: { key: "raw" }, description: "rawDesc", template: false });
  }
  const defaultId = input.defaultTemplateId ?? null;
  const named = defaultId ? input.templates?.find((t) => t.id === defaultId) : undefined;
  options.push({ value: "enhanced", label: named ? { name: named.name } : { key: "enhanced" }, description: "enhancedDesc", template: false });
  // A bundle whose summary is the default one is already the "enhanced" option; two bundles
  // over the same template would rewrite the same way, so each template is offered once.
  const seen = new Set<string>();
  for (const b of input.bundles ?? []) {
    if (b.summary_template_id === defaultId || seen.has(b.summary_template_id)) continue;
    seen.add(b.summary_template_id);
    options.push({ value: b.summary_template_id, label: { name: b.name }, template: true });
  }
  return options;
}

export function actionItemOptions(input: { defaultTemplateId: string | null | undefined; templates: readonly ProcessingTemplate[] | null }): StyleOption[] {
  const defaultId = input.defaultTemplateId ?? null;
  const list = input.templates ?? [];
  const named = defaultId ? list.find((t) => t.id === defaultId) : undefined;
  const options: StyleOption[] = [{ value: "enhanced", label: named ? { name: named.name } : { key: "default" }, template: false }];
  for (const t of list) {
    if (t.output_type === "action_items" && t.id !== defaultId) options.push({ value: t.id, label: { name: t.name }, template: true });
  }
  return options;
}

// The last part of a stored media path: the asset name the back end resolves in the folder.
export function assetName(stored: string | null | undefined): string | null {
  if (!stored) return null;
  const parts = stored.split(/[\\/]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1]! : null;
}
