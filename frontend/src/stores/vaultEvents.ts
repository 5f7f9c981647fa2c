// The events that change what the vault views show, while a view that needs them is mounted:
// a team-folder sync pass refreshes the shared folders, and one that brought files down also
// reloads the folder list.
import { useEffect } from "react";
import { subscription } from "../lib/events";
import { useTeamFoldersStore } from "./vaultTeamFolders";
import { useVaultStore } from "./vaultStore";

export function subscribeVaultEvents(): () => void {
  const refresh = () => void useTeamFoldersStore.getState().refresh();
  const stops = [
    subscription("team-sync-upload-completed", refresh),
    subscription("team-sync-conflict-detected", refresh),
    subscription("team-sync-download-completed", () => {
      refresh();
      void useVaultStore.getState().loadFolders();
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

export function useVaultEvents(): void {
  useEffect(() => subscribeVaultEvents(), []);
}
