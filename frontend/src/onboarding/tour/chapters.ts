// The guided tours: seven chapters in the Learn panel's order, each a list of steps that name
// the screen to show, the element to spotlight (its `data-tour` anchor) and the card's side.
import type { SectionId } from "../../stores/sections";

export type Placement = "top" | "bottom" | "left" | "right";
export type TourAction = "openMeetingPicker" | "openCaptureDialog" | "openImportDialog" | "openRoutineDraft";

export interface TourStep {
  key: string;
  section?: SectionId;
  settingsPage?: string;
  // `data-tour` anchors, tried in order.
  targets: readonly string[];
  placement: Placement;
  shortcut?: string;
  action?: TourAction;
  advanceAction?: TourAction;
  awaitSignal?: "meetingPicker";
  requiresDialog?: boolean;
  practice?: boolean;
}

export interface Chapter {
  id: string;
  icon: string;
  isNew?: boolean;
  // The guide of the same subject, when there is one.
  guide?: string;
  steps: readonly TourStep[];
}

const s = (key: string, placement: Placement, targets: readonly string[], extra: Partial<TourStep> = {}): TourStep => ({ key, placement, targets, ...extra });

export const CHAPTERS: readonly Chapter[] = [
  {
    id: "core",
    icon: "sparkles",
    steps: [
      s("welcome", "bottom", [], { section: "home" }),
      s("startMeeting", "right", ["home-start-meeting"], { section: "home", shortcut: "start_meeting", action: "openMeetingPicker", awaitSignal: "meetingPicker" }),
      s("meetingDestination", "left", ["meeting-notice", "meeting-picker"], { requiresDialog: true }),
      s("dictate", "left", ["home-dictation"], { section: "home" }),
      s("dictateTry", "bottom", [], { section: "home", shortcut: "transcribe", practice: true }),
      s("bringItIn", "left", ["home-import"], { section: "home" }),
      s("vaultTree", "right", ["vault-tree"], { section: "vault" }),
    ],
  },
  {
    id: "captureLink",
    icon: "link",
    steps: [
      s("linkTile", "left", ["home-add-link"], { section: "home", action: "openCaptureDialog", advanceAction: "openCaptureDialog" }),
      s("linkUrl", "bottom", ["capture-url"], { requiresDialog: true }),
      s("linkDestination", "top", ["capture-folder"], { requiresDialog: true }),
    ],
  },
  {
    id: "importFiles",
    icon: "upload",
    steps: [
      s("importTile", "left", ["home-import"], { section: "home", action: "openImportDialog", advanceAction: "openImportDialog" }),
      s("importPick", "bottom", ["import-picker"], { requiresDialog: true }),
      s("importOptions", "top", ["import-options"], { requiresDialog: true }),
    ],
  },
  {
    id: "dictationSetup",
    icon: "keyboard",
    steps: [
      s("dictationEntry", "bottom", ["dictation-hub-hero"], { section: "dictation", shortcut: "transcribe" }),
      s("dictationShortcuts", "left", ["dictation-shortcuts"], { settingsPage: "dictation" }),
      s("dictationAppAware", "left", ["dictation-app-aware"], { settingsPage: "dictation" }),
      s("dictateTry", "bottom", [], { shortcut: "transcribe", practice: true }),
    ],
  },
  {
    id: "meetingSetup",
    icon: "mic",
    steps: [
      s("meetingAudio", "left", ["settings-meetings"], { settingsPage: "meetings" }),
      s("meetingModels", "right", ["settings-nav-models"], { settingsPage: "models" }),
    ],
  },
  {
    id: "organiseVault",
    icon: "folder",
    steps: [s("vaultFolders", "right", ["vault-tree"], { section: "vault" }), s("vaultNew", "right", ["sidebar-new"], { section: "vault" })],
  },
  {
    id: "routines",
    icon: "bolt",
    isNew: true,
    guide: "routines",
    steps: [
      s("routinesEntry", "right", ["sidebar-routines"], { section: "routines" }),
      s("routinesCost", "bottom", ["routines-header"], { section: "routines" }),
      s("routinesNew", "left", ["routines-new"], { section: "routines", action: "openRoutineDraft", advanceAction: "openRoutineDraft" }),
      s("routineWhen", "right", ["routine-when"], { requiresDialog: true }),
      s("routineTools", "right", ["routine-tools"], { requiresDialog: true }),
      s("routineAccess", "right", ["routine-access"], { requiresDialog: true }),
      s("routineModel", "top", ["routine-advanced"], { requiresDialog: true }),
      s("routineTest", "top", ["routine-test"], { requiresDialog: true }),
      s("routineSpend", "bottom", ["routines-log", "routines-header"], { section: "routines" }),
    ],
  },
];

export function chapterById(id: string): Chapter | undefined {
  return CHAPTERS.find((c) => c.id === id);
}

export interface GuideSection {
  id: string;
  icon: string;
  // Paragraph keys, bullet lists, numbered steps and notes, in reading order.
  blocks: readonly ({ kind: "p"; key: string } | { kind: "bullets"; keys: readonly string[] } | { kind: "steps"; keys: readonly string[] } | { kind: "note"; tone: "tip" | "warn"; key: string })[];
}

export interface Guide {
  id: string;
  minutes: number;
  sections: readonly GuideSection[];
}

export const GUIDES: readonly Guide[] = [
  {
    id: "routines",
    minutes: 3,
    sections: [
      { id: "whatItIs", icon: "bolt", blocks: [{ kind: "p", key: "body" }] },
      { id: "tokens", icon: "coins", blocks: [{ kind: "p", key: "body" }, { kind: "bullets", keys: ["input", "output"] }] },
      { id: "dials", icon: "sliders", blocks: [{ kind: "p", key: "body" }, { kind: "bullets", keys: ["schedule", "tools", "model"] }] },
      { id: "testRuns", icon: "flask-conical", blocks: [{ kind: "p", key: "body" }, { kind: "note", tone: "tip", key: "note" }] },
      { id: "safeFirst", icon: "shield", blocks: [{ kind: "steps", keys: ["readOnly", "approval", "widen"] }] },
      { id: "checking", icon: "list-checks", blocks: [{ kind: "p", key: "body" }] },
      { id: "runningHot", icon: "flame", blocks: [{ kind: "p", key: "body" }, { kind: "note", tone: "warn", key: "note" }] },
      { id: "neverBehind", icon: "clock", blocks: [{ kind: "p", key: "body" }] },
    ],
  },
];

export function guideById(id: string): Guide | undefined {
  return GUIDES.find((g) => g.id === id);
}

export const guideKey = (id: string) => `guide:${id}`;

// A chapter marked new counts as new until it or its guide is done.
export function isNewChapter(chapter: Chapter, progress: Readonly<Record<string, unknown>>): boolean {
  return chapter.isNew === true && !progress[chapter.id] && !(chapter.guide && progress[guideKey(chapter.guide)]);
}

// The sidebar's Learn dot: while the core chapter is not done or some chapter is new.
export function learnDot(progress: Readonly<Record<string, unknown>>): boolean {
  return !progress.core || CHAPTERS.some((c) => isNewChapter(c, progress));
}

export function doneCount(progress: Readonly<Record<string, unknown>>): number {
  return CHAPTERS.filter((c) => progress[c.id]).length;
}

// The chapter the Learn panel leads with: the first one not done.
export function nextChapter(progress: Readonly<Record<string, unknown>>): Chapter | null {
  return CHAPTERS.find((c) => !progress[c.id]) ?? null;
}
