// The meeting banner's rules: the undo countdown and the folder picker's options.

export const UNDO_WINDOW_MS = 10_000;
export const UNDO_TICK_MS = 250;

// Whole seconds of undo left `elapsedMs` after the card arrived; 0 once the window has passed.
export function undoSecondsLeft(elapsedMs: number): number {
  const remaining = UNDO_WINDOW_MS - elapsedMs;
  return remaining <= 0 ? 0 : Math.ceil(remaining / 1000);
}

export interface FolderLike {
  id: string;
  name: string;
  kind: string;
}

export interface FolderOption {
  value: string;
  label: string;
}

// The folders a recording may go to (not meeting folders), by id in code-point order, each
// indented two spaces per level; a chosen folder that is not among them (a proposed folder that
// does not exist yet) comes first under its own id.
export function folderOptions(folders: readonly FolderLike[], current: string): FolderOption[] {
  const kept = folders
    .filter((f) => f.kind !== "meeting")
    .sort((a, b) => compareCodePoints(a.id, b.id))
    .map((f) => ({ value: f.id, label: "  ".repeat(f.id.split("/").length - 1) + f.name }));
  if (!kept.some((o) => o.value === current)) kept.unshift({ value: current, label: current });
  return kept;
}

// Code-point order (the `<` of strings compares UTF-16 units, which puts characters beyond the
// basic plane before some within it).
export function compareCodePoints(a: string, b: string): number {
  const x = Array.from(a);
  const y = Array.from(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const d = x[i]!.codePointAt(0)! - y[i]!.codePointAt(0)!;
    if (d !== 0) return d;
  }
  return x.length - y.length;
}
