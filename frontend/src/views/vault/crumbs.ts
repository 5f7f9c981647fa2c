// The breadcrumb trail of the vault views: "Vault", the folders down to the one shown, and the
// open page last. The last crumb renames what the view shows.
import type { Folder, IconValue } from "../../gen/types";
import type { GlyphName } from "../../components/Glyph";

export interface Crumb {
  // A fixed emoji or glyph, or a page's or folder's own icon drawn by the page icon renderer
  // (the glyph `fallback` when it has none or it cannot be drawn).
  icon: { glyph: GlyphName } | { page: IconValue | null; fallback: GlyphName };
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
  return { page: icon, fallback: kind === "meeting" ? "meeting" : "folder" };
}

export function vaultCrumbs(
  labels: { vault: string; untitled: string },
  trail: readonly Folder[],
  page: { id: string; title: string; icon?: IconValue | null } | null,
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
      icon: { page: page.icon ?? null, fallback: "page" },
      label: page.title.trim() !== "" ? page.title : labels.untitled,
      onRename: (title: string) => actions.renameNote(page.id, title),
    });
  }
  return crumbs;
}
