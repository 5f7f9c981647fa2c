// The onboarding flow's rules, free of the page: the steps and where a stored checkpoint resumes,
// the starting points with their folders, the folder-name checks of the projects step, and the
// texts and report of the proof step.
import type { IconTint, ProofOutcome, WorkspaceFolderSpec } from "../gen/types";
import { numberText } from "../i18n/numbers";

export const STEPS = ["welcome", "projects", "setup", "proof", "done"] as const;
export type Step = (typeof STEPS)[number];

// What the flow hands each step's screen: the step is done, or passed over.
export interface StepProps {
  complete(): void;
  skip(): void;
}

const isStep = (s: string | null | undefined): s is Step => typeof s === "string" && (STEPS as readonly string[]).includes(s);

// The step after `step`: `done` after `proof` and after anything unknown.
export function nextStep(step: string): Step {
  if (!isStep(step)) return "done";
  return STEPS[Math.min(STEPS.indexOf(step) + 1, STEPS.length - 1)]!;
}

// The step before `step`: `welcome` for the first and for anything unknown.
export function previousStep(step: string): Step {
  if (!isStep(step)) return "welcome";
  return STEPS[Math.max(STEPS.indexOf(step) - 1, 0)]!;
}

// Where a stored checkpoint resumes: itself when it is a step before `done`, else `welcome`.
export function resumeStep(stored: string | null | undefined): Step {
  return isStep(stored) && stored !== "done" ? stored : "welcome";
}

// The progress bar's fill, 0 to 1 (welcome 0, projects 1/3, setup 2/3, proof 1).
export function progressOf(step: Step): number {
  return Math.min(STEPS.indexOf(step), 3) / 3;
}

export const DEFAULT_SPEECH_MODEL = "parakeet-tdt-0.6b-v3";

export const WELCOME_TILES = ["dictation", "meetings", "commands", "routines", "chat", "vault", "import", "calendar", "mcp", "sync"] as const;
// Tinted and, in a wide window, double width.
export const WIDE_TILES: ReadonlySet<string> = new Set(["routines", "mcp"]);

export interface FolderChoice {
  name: string;
  icon: string;
  tint: IconTint;
}

// A starting point's folder: its name is the text of `onboarding.projects.folders.<key>`, so
// that the folders are made in the language the user reads the page in.
export interface StartingFolder {
  key: string;
  icon: string;
  tint: IconTint;
}

export interface StartingPoint {
  id: string;
  // The icon set's glyph of its chip.
  glyph: string;
  folders: readonly StartingFolder[];
}

const f = (key: string, icon: string, tint: IconTint): StartingFolder => ({ key, icon, tint });

export const STARTING_POINTS: readonly StartingPoint[] = [
  {
    id: "meetings",
    glyph: "calendar",
    folders: [f("meetings", "calendar", "orange"), f("oneToOnes", "users", "blue"), f("decisions", "circle-check", "green"), f("notes", "file-text", "gray")],
  },
  {
    id: "podcast",
    glyph: "mic",
    folders: [f("episodes", "mic", "purple"), f("guests", "users", "blue"), f("scripts", "file-text", "gray"), f("ideas", "lightbulb", "yellow")],
  },
  {
    id: "training",
    glyph: "book-open",
    folders: [f("sessions", "monitor", "orange"), f("curriculum", "book-open", "green"), f("cohorts", "users", "blue"), f("feedback", "message-square", "pink")],
  },
  {
    id: "consultant",
    glyph: "briefcase",
    folders: [f("clients", "briefcase", "brown"), f("calls", "phone", "orange"), f("deliverables", "clipboard-list", "purple"), f("notes", "file-text", "gray")],
  },
  {
    id: "founder",
    glyph: "rocket",
    folders: [f("meetings", "calendar", "orange"), f("investors", "chart-bar", "green"), f("hiring", "users", "blue"), f("product", "rocket", "purple")],
  },
  { id: "blank", glyph: "sparkles", folders: [] },
];

export const startingFolderKey = (folder: StartingFolder) => `onboarding.projects.folders.${folder.key}`;

// A starting point's folders as the list shows them, named through `name` (the page's t()).
export function startingFolders(point: StartingPoint, name: (key: string) => string): FolderChoice[] {
  return point.folders.map((folder) => ({ name: name(startingFolderKey(folder)), icon: folder.icon, tint: folder.tint }));
}

// The stored intent of a starting point: podcast and training as themselves, the rest meetings.
export function intentFor(style: string): string {
  return style === "podcast" || style === "training" ? style : "meetings";
}

export const FOLDER_ICONS = [
  "folder",
  "calendar",
  "file-text",
  "briefcase",
  "users",
  "book-open",
  "lightbulb",
  "target",
  "rocket",
  "flask-conical",
  "trending-up",
  "heart",
  "star",
  "mic",
  "archive",
  "folder-kanban",
] as const;
export const FOLDER_TINTS: readonly IconTint[] = ["blue", "orange", "green", "purple", "pink", "yellow", "brown", "red", "gray"];

export const MAX_FOLDER_NAME = 64;

export interface NameProblem {
  key: string;
  params?: Record<string, string | number>;
}

// The first problem of a typed folder name, in the order the user is told of them; null when it
// can be added. Length counts characters, as the program does, not UTF-16 units.
export function folderNameProblem(typed: string, existing: readonly FolderChoice[]): NameProblem | null {
  const name = typed.trim();
  if (name === "") return { key: "onboarding.projects.errors.empty" };
  if (name.toLowerCase() === "inbox") return { key: "onboarding.projects.errors.inbox" };
  if ([...name].length > MAX_FOLDER_NAME) return { key: "onboarding.projects.errors.tooLong", params: { max: MAX_FOLDER_NAME } };
  if (name.startsWith(".")) return { key: "onboarding.projects.errors.dot" };
  if (/[/\\]/.test(name)) return { key: "onboarding.projects.errors.slash" };
  const lower = name.toLowerCase();
  if (existing.some((e) => e.name.toLowerCase() === lower)) return { key: "onboarding.projects.errors.duplicate", params: { name } };
  return null;
}

// The `setup_workspace_folders` entries: list order, positions from 1.
export function folderSpecs(folders: readonly FolderChoice[]): WorkspaceFolderSpec[] {
  return folders.map((c, i) => ({ name: c.name.trim(), lucide: c.icon, tint: c.tint, position: i + 1 }));
}

// The chosen folders the vault does not hold afterwards, by top-level name (case-insensitive, as
// folder names compare on the user's side): the program skips names it refuses and still
// answers with a count, so what was created is read back rather than trusted.
export function missingFolders(chosen: readonly FolderChoice[], topLevelNames: readonly string[]): FolderChoice[] {
  const present = new Set(topLevelNames.map((n) => n.toLowerCase()));
  return chosen.filter((c) => !present.has(c.name.trim().toLowerCase()));
}

// ---- Proof step ----

// "unavailable": the recorder refused the start (no microphone could be opened, a dictation
// already records), which no quicker or slower hold mends; its text carries the reason.
export type ProofFailure = "no_samples" | "silent" | "no_speech" | "failed" | "unavailable";
export type ModelError = "missing" | "download" | "select";
export const MAX_ATTEMPTS = 3;

export function failureKey(status: string): string {
  const known: readonly string[] = ["no_samples", "silent", "no_speech", "failed", "unavailable"];
  return `onboarding.proof.failures.${known.includes(status) ? status : "failed"}`;
}

type Answer<T> = { status: "ok"; data: T } | { status: "error"; error: string };

export interface ProofRecorder {
  start(): Promise<Answer<null>>;
  stop(): Promise<Answer<ProofOutcome>>;
  cancel(): Promise<unknown>;
}

// How one hold of the proof button ended: the recorder refused to start (with its reason), the
// stop failed (with its reason), or the stop judged the take.
export type ProofHoldEnd = { kind: "refused"; reason: string } | { kind: "stop_failed"; reason: string } | { kind: "judged"; outcome: ProofOutcome };

const reasonOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// One hold of the proof button: the recording starts at once, and the release stops it (or the
// step's leaving cancels it) only once the start has answered. A hold let go before the start's
// answer would otherwise stop nothing, and the recording that started a moment later would keep
// the microphone open, refusing every later hold as already recording.
export function proofHold(recorder: ProofRecorder) {
  const started: Promise<string | null> = recorder.start().then(
    (r) => (r.status === "ok" ? null : r.error),
    reasonOf,
  );
  return {
    // The recorder's reason for refusing the start, or null once it records.
    started,
    async release(): Promise<ProofHoldEnd> {
      const refused = await started;
      if (refused !== null) return { kind: "refused", reason: refused };
      const r = await recorder.stop().catch((e: unknown) => ({ status: "error" as const, error: reasonOf(e) }));
      return r.status === "ok" ? { kind: "judged", outcome: r.data } : { kind: "stop_failed", reason: r.error };
    },
    async cancel(): Promise<void> {
      if ((await started) === null) await recorder.cancel().catch(() => undefined);
    },
  };
}

export function modelErrorKey(error: ModelError): string {
  return `onboarding.proof.modelErrors.${error}`;
}

// Whether the user has been failed enough to be offered help and a way past the step.
export function givenUp(attempts: number, modelError: ModelError | null): boolean {
  return attempts >= MAX_ATTEMPTS || modelError !== null;
}

export const SUPPORT_ADDRESS = "support@vellumio.com";

// The help request of a proof that did not pass.
export function helpReport(cause: string, attempts: number, outcome: ProofOutcome | null, defaultModel: string | null, locale = "en"): { subject: string; body: string } {
  const model = outcome?.model || defaultModel || "none";
  const body = [
    `Cause: ${cause}`,
    `Attempts: ${attempts}`,
    `Samples: ${outcome?.sample_count ?? 0}`,
    `Peak level: ${numberText(outcome?.peak_level ?? 0, locale, 3, 3)}`,
    `Model: ${model}`,
  ].join("\n");
  return { subject: "Setup didn't finish", body };
}

export function mailtoOf(report: { subject: string; body: string }): string {
  return `mailto:${SUPPORT_ADDRESS}?subject=${encodeURIComponent(report.subject)}&body=${encodeURIComponent(report.body)}`;
}
