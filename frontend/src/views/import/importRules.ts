// What the import dialog decides without the screen: the kind of each chosen file, the options an
// audio file is sent with, the folders it may land in, and the run that imports the files one
// after another.
import type { Folder, ImportAudioOptions, ProcessingTemplate } from "../../gen/types";
import { folderPaths } from "../../stores/vaultTree";

export type FileKind = "audio" | "document" | "image";
export type FileStatus = "queued" | "importing" | "done" | "failed";

export interface ImportFile {
  path: string;
  name: string;
  kind: FileKind;
  status: FileStatus;
  error: string | null;
}

export const AUDIO_EXTENSIONS = ["mp3", "m4a", "wav", "ogg", "mp4"] as const;
export const DOCUMENT_EXTENSIONS = ["pdf", "docx", "txt", "md", "eml"] as const;
export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif", "heic", "heif", "tiff", "tif", "bmp"] as const;
export const TRANSCRIPT_EXTENSIONS = ["txt", "vtt", "srt", "json"] as const;

export type ContentType = "auto" | "meeting" | "voice_memo";
export type ProcessingMode = "transcribe_summarize" | "transcribe_only" | "store_only";

// The last component of a path, with either separator.
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

// The text after the last "." of the file name, lower-cased; none without a dot.
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

// Anything that is neither audio nor an image is read as a document.
export function fileKind(path: string): FileKind {
  const ext = extensionOf(path);
  if ((AUDIO_EXTENSIONS as readonly string[]).includes(ext)) return "audio";
  if ((IMAGE_EXTENSIONS as readonly string[]).includes(ext)) return "image";
  return "document";
}

// The list with the newly chosen paths added as queued; a path already listed, or chosen twice
// in one go, is listed once.
export function addFiles(files: readonly ImportFile[], paths: readonly string[]): ImportFile[] {
  const known = new Set(files.map((f) => f.path));
  const next = [...files];
  for (const path of paths) {
    if (path === "" || known.has(path)) continue;
    known.add(path);
    next.push({ path, name: baseName(path), kind: fileKind(path), status: "queued", error: null });
  }
  return next;
}

// The open dialog answers one path, a list, or nothing when it was closed.
export function pickedPaths(answer: unknown): string[] {
  if (typeof answer === "string") return [answer];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string");
  return [];
}

// A transcript goes with the import only while exactly one file is chosen and it is audio.
export function takesTranscript(files: readonly ImportFile[]): boolean {
  return files.length === 1 && files[0]!.kind === "audio";
}

export interface AudioChoices {
  destination: string;
  type: ContentType;
  summaryTemplate: string;
  mode: ProcessingMode;
  transcriptPath: string;
  participants: readonly string[];
}

export function audioOptions(file: ImportFile, files: readonly ImportFile[], c: AudioChoices): ImportAudioOptions {
  return {
    file_path: file.path,
    // Left to the back end: a file of at most 120 s becomes a voice memo, a longer one a meeting.
    content_type: c.type === "auto" ? null : c.type,
    title: null,
    destination_folder_id: c.destination === "" ? null : c.destination,
    summary_template_id: c.summaryTemplate === "" ? null : c.summaryTemplate,
    processing_mode: c.mode,
    stt_provider: null,
    transcript_path: takesTranscript(files) && c.transcriptPath !== "" ? c.transcriptPath : null,
    participant_slugs: c.participants.length > 0 ? [...c.participants] : null,
  };
}

// The meeting templates that write a summary, for the summary-template choice.
export function summaryTemplates(templates: readonly ProcessingTemplate[]): ProcessingTemplate[] {
  return templates.filter((t) => t.output_type === "summary");
}

export interface Destination {
  id: string;
  label: string;
}

// Every folder that is not a meeting's, labelled by its path from the root and sorted by that
// label.
export function destinations(folders: readonly Folder[]): Destination[] {
  const paths = folderPaths(folders);
  return folders
    .filter((f) => f.kind !== "meeting")
    .map((f) => ({ id: f.id, label: paths.get(f.id)! }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

export type Outcome = { ok: true } | { ok: false; error: string };

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Imports every file that is not done yet, one after another, in list order. A file that fails,
// by an error answer or by a call that throws, is marked failed with its error and the run goes
// on with the next; a later run takes only the failed and queued files again. `update` receives
// each file's new state as it changes.
export async function runImport(
  files: readonly ImportFile[],
  importOne: (file: ImportFile) => Promise<Outcome>,
  update: (path: string, status: FileStatus, error: string | null) => void,
): Promise<{ done: number; failed: number }> {
  let done = 0;
  let failed = 0;
  for (const file of files) {
    if (file.status === "done") continue;
    update(file.path, "importing", null);
    let outcome: Outcome;
    try {
      outcome = await importOne(file);
    } catch (error) {
      outcome = { ok: false, error: errorText(error) };
    }
    if (outcome.ok) {
      done++;
      update(file.path, "done", null);
    } else {
      failed++;
      update(file.path, "failed", outcome.error);
    }
  }
  return { done, failed };
}
