// What the meeting picker and the recording sheet offer, worked out from the folder list, the
// settings and the model catalogue: pure, so the rules are tested without a page.
import type { AppSettings, Folder, ModelInfo } from "../gen/types";
import { BYOK_SPEECH, CLOUD_SPEECH_MODELS } from "../settings/modelCatalogue";
import { CLOUD_PROVIDER } from "../settings/models";
import { buildTree, childrenOf } from "../stores/vaultTree";
import type { TranscriptionChoice } from "../stores/meetingPickerStore";

// ---- Recording mode ----

export const RECORD_VIDEO_KEY = "vellumio.startMeeting.recordVideo";

// Only "false" turns video off; a missing or unreadable entry means video.
export function readRecordVideo(storage: Pick<Storage, "getItem"> | null): boolean {
  try {
    return storage?.getItem(RECORD_VIDEO_KEY) !== "false";
  } catch {
    return true;
  }
}

export function writeRecordVideo(storage: Pick<Storage, "setItem"> | null, recordVideo: boolean): void {
  try {
    storage?.setItem(RECORD_VIDEO_KEY, recordVideo ? "true" : "false");
  } catch {
    // A full or refused storage only forgets the choice.
  }
}

// ---- Title ----

const two = (n: number) => String(n).padStart(2, "0");

// "meeting-" and the local date and time as YYYY-MM-DD-HHMM.
export function titlePlaceholder(now: Date): string {
  return `meeting-${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}`;
}

// ---- Folders ----

export interface FolderRow {
  folder: Folder;
  depth: number;
  hasChildren: boolean;
}

// The folders a meeting can be filed in (every folder that is not itself a meeting), as rows
// of the vault's tree: children by position, then name, below their parent while it is
// expanded. A folder whose parent is missing from the list (or is a meeting folder) stands at
// the root.
export function folderRows(folders: readonly Folder[], expanded: ReadonlySet<string>, locale?: string): FolderRow[] {
  const tree = buildTree(
    folders.filter((f) => f.kind !== "meeting"),
    locale,
  );
  const rows: FolderRow[] = [];
  const walk = (parent: string | null, depth: number, seen: Set<string>) => {
    for (const folder of childrenOf(tree, parent)) {
      if (seen.has(folder.id)) continue;
      seen.add(folder.id);
      const kids = childrenOf(tree, folder.id);
      rows.push({ folder, depth, hasChildren: kids.length > 0 });
      if (kids.length > 0 && expanded.has(folder.id)) walk(folder.id, depth + 1, seen);
    }
  };
  walk(null, 0, new Set());
  return rows;
}

// The row's left padding: 14 px a level plus 6.
export const rowIndent = (depth: number) => depth * 14 + 6;

// The folder a new meeting is filed in until the user picks one: the Inbox when there is one.
export const initialFolder = (folders: readonly Folder[]): string | null =>
  folders.some((f) => f.id === "Inbox") ? "Inbox" : null;

// A folder of that name among the existing ones, ignoring case (a failed create picks it).
export function sameNamedFolder(folders: readonly Folder[], name: string): Folder | null {
  const wanted = name.trim().toLocaleLowerCase();
  return folders.find((f) => f.kind !== "meeting" && f.name.trim().toLocaleLowerCase() === wanted) ?? null;
}

// The recording sheet's destinations: the Inbox first, then every other non-meeting folder.
export function sheetFolders(folders: readonly Folder[]): { value: string; name: string | null }[] {
  return [
    { value: "Inbox", name: null },
    ...folders.filter((f) => f.kind !== "meeting" && f.id !== "Inbox").map((f) => ({ value: f.id, name: f.name })),
  ];
}

// ---- Transcription ----

export interface ChoiceOption {
  value: string;
  label: string;
}

export interface ChoiceGroups {
  cloud: ChoiceOption[];
  local: ChoiceOption[];
  byok: ChoiceOption[];
}

const SEPARATOR = "::";

export const choiceValue = (providerId: string, modelId: string) => `${providerId}${SEPARATOR}${modelId}`;

// The provider and model of an option's value; null for the settings' default (or a value
// without both parts).
export function parseChoice(value: string): TranscriptionChoice | null {
  const at = value.indexOf(SEPARATOR);
  if (at <= 0) return null;
  const modelId = value.slice(at + SEPARATOR.length);
  return modelId === "" ? null : { providerId: value.slice(0, at), modelId };
}

type KeySettings = Pick<AppSettings, "meeting_stt_api_keys" | "meeting_stt_models">;

// The choices besides the default: the product's cloud models, the downloaded local models
// that can transcribe meetings, and each own-key provider that has a key.
export function transcriptionGroups(settings: Partial<KeySettings> | null, models: readonly ModelInfo[]): ChoiceGroups {
  const keys = settings?.meeting_stt_api_keys ?? {};
  const chosen = settings?.meeting_stt_models ?? {};
  return {
    cloud: CLOUD_SPEECH_MODELS.map((m) => ({ value: choiceValue(CLOUD_PROVIDER, m.id), label: m.name })),
    local: models
      .filter((m) => m.meeting_capable && m.is_downloaded)
      .map((m) => ({ value: choiceValue("local_batch", m.id), label: m.name })),
    byok: BYOK_SPEECH.filter((p) => (keys[p.id] ?? "").trim() !== "").map((p) => ({
      value: choiceValue(p.id, chosen[p.id]?.trim() || p.options[0]!.value),
      label: p.name,
    })),
  };
}
