// The vault folders shared with the team, as the team-folder sync knows them.
import { create } from "zustand";
import { commands } from "../lib/commands";
import type { SharedFolder } from "../gen/types";

export interface TeamFoldersState {
  sharedFolders: SharedFolder[];
  refresh(): Promise<void>;
}

export const useTeamFoldersStore = create<TeamFoldersState>()((set) => ({
  sharedFolders: [],
  async refresh() {
    const r = await commands.getTeamSharedFolders();
    // Signed out or offline: the list stays as it was.
    if (r.status === "ok") set({ sharedFolders: r.data });
  },
}));
