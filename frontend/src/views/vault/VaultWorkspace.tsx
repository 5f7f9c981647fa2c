// The vault section: what the vault store's selection points at, under the top bar with its
// breadcrumbs. Pages of other kinds plug into `VAULT_VIEWS`; a kind without a view shows the
// folder page of the folder that holds it.
import { Component, useEffect, useMemo, useRef } from "react";
import type { ComponentType, ErrorInfo, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/ui/Toaster";
import type { Folder, NoteWithContent } from "../../gen/types";
import { knownFolder, knownFolders, useVaultStore } from "../../stores/vaultStore";
import type { VaultState } from "../../stores/vaultStore";
import { INBOX_ID, folderTrail, levelsNaming } from "../../stores/vaultTree";
import { vaultCrumbs } from "./crumbs";
import type { Crumb } from "./crumbs";
import { FolderPage } from "./FolderPage";
import { Glyph } from "../../components/Glyph";
import { NewPageDialog } from "./NewPageDialog";
import { TopBar } from "./TopBar";

export type VaultRoute =
  | { kind: "meeting"; folderId: string; note: NoteWithContent | null }
  | { kind: "recording" | "capture" | "note"; folderId: string; note: NoteWithContent }
  | { kind: "folder"; folderId: string; note: null }
  | { kind: "empty" | "loading"; folderId: null; note: null };

type Levels = Pick<VaultState, "folders" | "childFolders" | "levelsOnTheirWay">;

// The folder the workspace shows, known or not yet: the one selected, or the one that holds the
// open page.
export function shownFolderId(s: Pick<VaultState, "selection" | "openNote">): string | null {
  if (s.selection?.kind === "folder") return s.selection.id;
  return s.selection?.kind === "note" && s.openNote ? s.openNote.folder_id : null;
}

// The levels the workspace reads: the top one (its first selection is there) and those that
// name the folder shown and its ancestors, for its record and its breadcrumbs.
export function levelsShown(s: Pick<VaultState, "selection" | "openNote">): string[] {
  const id = shownFolderId(s);
  return id ? levelsNaming([id]) : [""];
}

// The first folder to show while nothing is: the Inbox, else the first folder of the top level
// (the first the whole list names); null until the top level is read, and in an empty vault.
export function firstFolderId(s: Pick<VaultState, "childFolders">): string | null {
  const top = s.childFolders[""];
  if (!top || top.length === 0) return null;
  return (top.find((f) => f.id === INBOX_ID) ?? top[0]!).id;
}

// The folder shown and its ancestors, root first, from the levels read (or the whole list, when
// something holds it).
export function shownTrail(s: Pick<VaultState, "folders" | "childFolders">, id: string | null): Folder[] {
  return folderTrail(knownFolders(s), id);
}

export function routeOf(s: Pick<VaultState, "selection" | "openNote"> & Levels): VaultRoute {
  const note = s.openNote;
  if (s.selection?.kind === "note" && note) {
    if (note.kind === "meeting_canonical") return { kind: "meeting", folderId: note.folder_id, note };
    if (note.kind === "recording") return { kind: "recording", folderId: note.folder_id, note };
    if (note.kind === "capture") return { kind: "capture", folderId: note.folder_id, note };
    return { kind: "note", folderId: note.folder_id, note };
  }
  if (s.selection?.kind === "folder") {
    // Known from the level that holds it; while a level that would name it is on its way, it
    // is coming. A folder those levels do not list no longer exists.
    const folder = knownFolder(s, s.selection.id);
    if (folder?.kind === "meeting") return { kind: "meeting", folderId: folder.id, note: null };
    if (folder) return { kind: "folder", folderId: folder.id, note: null };
    if (levelsNaming([s.selection.id]).some((l) => s.levelsOnTheirWay.has(l))) return { kind: "loading", folderId: null, note: null };
  }
  // Nothing selected yet: the first selection waits for the top level.
  if (s.selection === null && s.levelsOnTheirWay.has("")) return { kind: "loading", folderId: null, note: null };
  return { kind: "empty", folderId: null, note: null };
}

export interface VaultViewProps {
  route: VaultRoute;
  folder: Folder | null;
  crumbs: Crumb[];
  // Back to the folder the view belongs to (a meeting folder's: its parent).
  back(): void;
  topBar: { sidebarCollapsed?: boolean; onToggleSidebar?: () => void };
}

// The views of the page kinds, filled in as they are built.
export const VAULT_VIEWS: Partial<Record<VaultRoute["kind"], ComponentType<VaultViewProps>>> = {};

class VaultErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state: { error: Error | null } = { error: null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("[vault]", error, info.componentStack);
  }
  render() {
    if (this.state.error) {
      return (
        <pre className="vault-crash" role="alert">
          {this.state.error.message}
          {"\n"}
          {this.state.error.stack}
        </pre>
      );
    }
    return this.props.children;
  }
}

function errorText(error: unknown) {
  return error instanceof Error ? error.message : String(error);
}

function Workspace({ sidebarCollapsed, onToggleSidebar }: VaultWorkspaceProps) {
  const { t } = useTranslation();
  const selection = useVaultStore((s) => s.selection);
  const openNote = useVaultStore((s) => s.openNote);
  const listed = useVaultStore((s) => s.folders);
  const childFolders = useVaultStore((s) => s.childFolders);
  const levelsOnTheirWay = useVaultStore((s) => s.levelsOnTheirWay);
  const error = useVaultStore((s) => s.error);
  const chose = useRef(false);

  // Only the levels the section shows are read, never the whole vault's folder list: on a large
  // vault that list is megabytes, built on the window's thread that also draws the window.
  const needed = levelsShown({ selection, openNote }).join("\n");
  useEffect(() => {
    void useVaultStore.getState().ensureLevels(needed.split("\n"));
  }, [needed]);

  // The first time there are folders and nothing is selected: the Inbox, else the first folder.
  const first = firstFolderId({ childFolders });
  useEffect(() => {
    if (chose.current || first === null) return;
    chose.current = true;
    if (useVaultStore.getState().selection !== null) return;
    void useVaultStore.getState().selectFolder(first);
  }, [first]);

  const levels = { folders: listed, childFolders, levelsOnTheirWay };
  const route = routeOf({ selection, openNote, ...levels });
  const folder = route.folderId !== null ? knownFolder(levels, route.folderId) : null;
  const trail = useMemo(() => shownTrail({ folders: listed, childFolders }, route.folderId), [listed, childFolders, route.folderId]);
  const page = route.note ? { id: route.note.id, title: route.note.title, icon: route.note.icon } : null;
  const crumbs = vaultCrumbs({ vault: t("vault.crumbRoot"), untitled: t("vault.noteTitlePlaceholder") }, trail, page, {
    clearSelection: () => useVaultStore.getState().clearSelection(),
    selectFolder: (id) => void useVaultStore.getState().selectFolder(id),
    renameFolder: (id, name) =>
      void useVaultStore
        .getState()
        .renameFolder(id, name)
        .catch((e) => toast.error(errorText(e))),
    renameNote: (id, title) =>
      void useVaultStore
        .getState()
        .renameNote(id, title)
        .catch((e) => toast.error(errorText(e))),
  });
  const back = () => {
    const target = route.kind === "meeting" && folder && !route.note ? folder.parent_id : route.folderId;
    if (target) void useVaultStore.getState().selectFolder(target);
    else useVaultStore.getState().clearSelection();
  };

  const View = VAULT_VIEWS[route.kind];
  let content: ReactNode;
  if (View) {
    content = <View route={route} folder={folder} crumbs={crumbs} back={back} topBar={{ sidebarCollapsed, onToggleSidebar }} />;
  } else if (route.kind === "loading") {
    content = <div className="vault-empty">{t("vault.loading")}</div>;
  } else if (route.kind === "empty" || !folder) {
    content = (
      <div className="vault-empty">
        <Glyph name="folder" />
        <p>{t("vault.selectPrompt")}</p>
      </div>
    );
  } else {
    content = <FolderPage folder={folder} />;
  }

  return (
    <div className="vault-workspace" data-testid="vault-workspace" data-route={route.kind}>
      {View ? null : <TopBar crumbs={crumbs} sidebarCollapsed={sidebarCollapsed} onToggleSidebar={onToggleSidebar} />}
      {error ? (
        <div className="vault-alert" role="alert">
          {error}
        </div>
      ) : null}
      <div className="vault-content">{content}</div>
      <NewPageDialog />
    </div>
  );
}

export interface VaultWorkspaceProps {
  sidebarCollapsed?: boolean;
  onToggleSidebar?: () => void;
}

export function VaultWorkspace(props: VaultWorkspaceProps) {
  return (
    <VaultErrorBoundary>
      <Workspace {...props} />
    </VaultErrorBoundary>
  );
}
