// The workspace identity as last saved in this window, for the views that show it beside the
// Workspace page (the sidebar's switcher): they read it once and hear each save after.
import type { WorkspaceIdentity } from "../gen/types";

const listeners = new Set<(identity: WorkspaceIdentity) => void>();

export function workspaceIdentitySaved(identity: WorkspaceIdentity): void {
  for (const listener of [...listeners]) listener(identity);
}

export function onWorkspaceIdentitySaved(listener: (identity: WorkspaceIdentity) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
