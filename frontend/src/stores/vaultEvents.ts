// The events that change what the vault views show, while a view that needs them is mounted:
// a team-folder sync pass refreshes the shared folders, and one that brought files down also
// reads the folder lists held again (the tree's levels; the whole list only while something
// holds it); a finished capture or import, or a sync that brought
// files down, reads the folders and the loaded page lists again. So does every write of the
// notes index: a page written behind the window's back (the agent, a routine, the MCP server,
// another editor) shows in its open folder once the index has it.
import { useEffect } from "react";
import { subscription } from "../lib/events";
import { capturedListeners } from "./captureStore";
import { useTeamFoldersStore } from "./vaultTeamFolders";
import { useVaultStore } from "./vaultStore";

// The notes index catches up with a write a moment after it: a change the program announces
// is read again at once and once more after this pause.
export const INDEX_CATCH_UP_MS = 1500;

const timers = new Set<ReturnType<typeof setTimeout>>();

// Reads the folders and the loaded page lists again now and once the index has caught up.
export function rereadVault(): void {
  void useVaultStore.getState().refreshLoaded();
  const timer = setTimeout(() => {
    timers.delete(timer);
    void useVaultStore.getState().refreshLoaded();
  }, INDEX_CATCH_UP_MS);
  timers.add(timer);
}

export function subscribeVaultEvents(): () => void {
  const refresh = () => void useTeamFoldersStore.getState().refresh();
  const reread = rereadVault;
  const field = (payload: unknown, key: string) =>
    payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>)[key] : undefined;
  const stops = [
    subscription("team-sync-upload-completed", refresh),
    subscription("team-sync-conflict-detected", refresh),
    subscription("team-sync-download-completed", () => {
      refresh();
      void useVaultStore.getState().refreshFolders();
    }),
    // A capture written or an import that ended: new pages and folders. (A recording's own folder
    // is in the tree from its start; its page follows the session's events.)
    subscription("capture://progress", ({ payload }) => {
      if (field(payload, "stage") === "done") reread();
    }),
    subscription("sync-download-completed", reread),
    // The index has just been written: read once, with nothing to wait for.
    subscription("notes-index-changed", () => void useVaultStore.getState().refreshLoaded()),
  ];
  capturedListeners.add(reread);
  return () => {
    capturedListeners.delete(reread);
    stops.forEach((stop) => stop());
    for (const timer of timers) clearTimeout(timer);
  };
}

export function useVaultEvents(): void {
  useEffect(() => subscribeVaultEvents(), []);
}
