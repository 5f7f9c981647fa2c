// The breadcrumb trail of the vault views: "Vault", the folders down to the one shown, and the
// open page last. The last crumb renames what the view shows.
import type { Folder, IconValue } from "../../gen/types";
import type { GlyphName } from "./Glyph";

export interface Crumb {
  icon: { emoji: string } | { glyph: GlyphName };
  label: string;
  onClick?: () => void;
  onRename?: (name: string) => void;
}

export interface CrumbActions {
  clearSelection(): void;
  selectFolder(id: string): void;
  renameFolder(id: string, name: string): void;
  renameNote(id: string, title: string): void;
}

function folderIcon(icon: IconValue | null, kind: Folder["kind"]): Crumb["icon"] {
  if (icon?.kind === "emoji" && icon.value) return { emoji: icon.value };
  return { glyph: kind === "meeting" ? "meeting" : "folder" };
}

export function vaultCrumbs(
  labels: { vault: string; untitled: string },
  trail: readonly Folder[],
  page: { id: string; title: string } | null,
  actions: CrumbActions,
): Crumb[] {
  const crumbs: Crumb[] = [{ icon: { glyph: "vault" }, label: labels.vault, onClick: actions.clearSelection }];
  trail.forEach((f, i) => {
    const last = page === null && i === trail.length - 1;
    crumbs.push({
      icon: folderIcon(f.icon, f.kind),
      label: f.name,
      ...(last ? { onRename: (name: string) => actions.renameFolder(f.id, name) } : { onClick: () => actions.selectFolder(f.id) }),
    });
  });
  if (page) {
    crumbs.push({
      icon: { glyph: "page" },
      label: page.title.trim() !== "" ? page.title : labels.untitled,
      onRename: (title: string) => actions.renameNote(page.id, title),
    });
  }
  return crumbs;
}
