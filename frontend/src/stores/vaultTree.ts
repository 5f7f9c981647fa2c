// The vault's folder list as the tree and the breadcrumbs show it, the drop rules of the tree,
// and the open tasks of a page's markdown. Pure functions, so that the store and the views
// agree on them and tests need no program.
import type { Folder } from "../gen/types";

export const INBOX_ID = "Inbox";

// Children by parent id ("" for the root), each level by position, then by name in the
// interface language's order. A folder whose parent is not in the list sits at the root, so
// that nothing the back end lists is unreachable.
export function buildTree(folders: readonly Folder[], locale?: string): Map<string, Folder[]> {
  const known = new Set(folders.map((f) => f.id));
  const byParent = new Map<string, Folder[]>();
  for (const f of folders) {
    const parent = f.parent_id !== null && known.has(f.parent_id) && f.parent_id !== f.id ? f.parent_id : "";
    const list = byParent.get(parent) ?? [];
    list.push(f);
    byParent.set(parent, list);
  }
  for (const list of byParent.values()) sortLevel(list, locale);
  return byParent;
}

// One level of the tree in its order, in place: by position, then by name in the interface
// language's order.
export function sortLevel<F extends Folder>(level: F[], locale?: string): F[] {
  const collator = new Intl.Collator(locale);
  return level.sort((a, b) => a.position - b.position || collator.compare(a.name, b.name));
}

export function childrenOf(tree: Map<string, Folder[]>, id: string | null): Folder[] {
  return tree.get(id ?? "") ?? [];
}

// The folder and its ancestors, root first. A cycle in the parent links ends the walk.
export function folderTrail(folders: readonly Folder[], id: string | null): Folder[] {
  return trailIn(new Map(folders.map((f) => [f.id, f])), id);
}

function trailIn(byId: ReadonlyMap<string, Folder>, id: string | null): Folder[] {
  const trail: Folder[] = [];
  const seen = new Set<string>();
  let current = id !== null ? byId.get(id) : undefined;
  while (current && !seen.has(current.id)) {
    seen.add(current.id);
    trail.unshift(current);
    current = current.parent_id !== null ? byId.get(current.parent_id) : undefined;
  }
  return trail;
}

const joined = (trail: readonly Folder[]) => trail.map((f) => f.name).join(" / ");

// How the pickers and lists name a folder: its names from the root down joined by " / " (the
// trail above); null for an unknown folder.
export function folderPath(folders: readonly Folder[], id: string | null | undefined): string | null {
  const trail = folderTrail(folders, id ?? null);
  return trail.length > 0 ? joined(trail) : null;
}

// The path of every folder in the list, by id.
export function folderPaths(folders: readonly Folder[]): Map<string, string> {
  const byId = new Map(folders.map((f) => [f.id, f]));
  return new Map(folders.map((f) => [f.id, joined(trailIn(byId, f.id))]));
}

// The tree level (its parent's id, "" for the root) that lists the folder `id`.
// The folder whose directory holds a page's file, from the page's vault-relative path:
// "folders/a/b/x.md" lies in "a/b", "folders/x.md" at the top of the tree (""). A page outside
// the folder tree (the older "notes" folder) lies in none. The page's record names the top of
// the tree "notes", which is no folder's directory: its pictures go by this one.
export function pageFolderId(filePath: string): string | null {
  const parts = filePath.replace(/\\/g, "/").split("/");
  if (parts.length < 2 || parts[0] !== "folders" || parts.some((p) => p === "" || p === "." || p === "..")) return null;
  return parts.slice(1, -1).join("/");
}

export function levelOf(id: string): string {
  const at = id.lastIndexOf("/");
  return at > 0 ? id.slice(0, at) : "";
}

// The tree levels (parent ids, "" for the root) that together name the folders `ids` and each of
// their ancestors: for "A/B/C", "", "A" and "A/B". Each once, shallowest first.
export function levelsNaming(ids: readonly (string | null | undefined)[]): string[] {
  const levels = new Set<string>();
  for (const id of ids) {
    if (!id) continue;
    levels.add("");
    for (let at = id.indexOf("/"); at > 0; at = id.indexOf("/", at + 1)) levels.add(id.slice(0, at));
  }
  const depth = (level: string) => (level === "" ? 0 : level.split("/").length);
  return [...levels].sort((a, b) => depth(a) - depth(b) || (a < b ? -1 : a > b ? 1 : 0));
}

// Folder ids are paths under the folders root: a folder lies inside another when its id
// continues the other's id after a "/".
export function isWithin(id: string, ancestor: string): boolean {
  return id === ancestor || id.startsWith(`${ancestor}/`);
}

// The id a folder (or anything inside it) takes after the folder `from` became `to`.
export function rebase(id: string, from: string, to: string): string {
  return id === from ? to : isWithin(id, from) ? `${to}${id.slice(from.length)}` : id;
}

// What is being dragged in the tree: a page, a meeting folder or a regular folder.
export interface DragItem {
  kind: "note" | "meeting" | "folder";
  id: string;
  // The folder that holds it (null: the root).
  parentId: string | null;
}

// Whether dropping `item` onto the regular folder `targetId` changes nothing (or would be
// refused): onto itself, into the folder that already holds it, a folder into its own subtree.
export function isNoopDrop(item: DragItem, targetId: string): boolean {
  if (item.parentId === targetId) return true;
  if (item.kind === "note") return false;
  return isWithin(targetId, item.id);
}

// The Inbox badge: nothing at 0, "99+" above 99.
export function badgeText(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? "99+" : String(count);
}

// An open task: a list line "- [ ] text" or "* [ ] text", white space allowed around the
// marker and inside the brackets, the text not blank.
const OPEN_TASK = /^(\s*[-*]\s*\[)(\s*)(\]\s*)(.*)$/;

export interface OpenTask {
  // Its position among the open tasks of the text.
  index: number;
  // The line it is on, and that line as it was read.
  line: number;
  raw: string;
  text: string;
}

export function openTasks(markdown: string): OpenTask[] {
  const tasks: OpenTask[] = [];
  markdown.split("\n").forEach((raw, line) => {
    const m = OPEN_TASK.exec(raw.replace(/\r$/, ""));
    if (!m || m[4]!.trim() === "") return;
    tasks.push({ index: tasks.length, line, raw, text: m[4]!.trim() });
  });
  return tasks;
}

function ticked(raw: string): string {
  return raw.replace(OPEN_TASK, (_all, open: string, _space: string, close: string, rest: string) => `${open}x${close}${rest}`);
}

// The text with `task` ticked ("[ ]" becomes "[x]", the rest of the line kept), or null when
// the task is no longer there. The task is found on its own line when that line is unchanged
// (earlier ticks do not move lines), else as the first open task with the same line text, else
// as the index-th open task with the same text.
export function tickTask(markdown: string, task: Pick<OpenTask, "index" | "line" | "raw" | "text">): string | null {
  const lines = markdown.split("\n");
  const open = openTasks(markdown);
  const target =
    open.find((t) => t.line === task.line && t.raw === task.raw) ??
    open.find((t) => t.raw === task.raw) ??
    open.find((t) => t.index === task.index && t.text === task.text);
  if (!target) return null;
  const next = ticked(lines[target.line]!);
  if (next === lines[target.line]) return null;
  lines[target.line] = next;
  return lines.join("\n");
}

// The back end's answer for a page whose file is not in the vault (any more).
export function isNoteGone(error: unknown): boolean {
  return /^Note '.*' not found$/s.test(error instanceof Error ? error.message : String(error));
}
