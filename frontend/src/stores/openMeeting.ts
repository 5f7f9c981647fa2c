// Opening things in the vault workspace from outside it (the palette, the quick-ask panel, a
// meeting link): a page, or a meeting's own page in its folder, or else the folder.
import { commands } from "../lib/commands";
import { useNavigationStore } from "./navigationStore";
import { useVaultStore } from "./vaultStore";

// Selects the folder and opens its meeting page (kind "meeting_canonical") when it has one.
export async function openMeetingFolder(folderId: string): Promise<void> {
  const vault = useVaultStore.getState();
  if (!vault.notesByFolder[folderId]) await vault.loadNotes(folderId);
  const canonical = useVaultStore.getState().notesByFolder[folderId]?.find((n) => n.kind === "meeting_canonical");
  if (canonical) await useVaultStore.getState().selectNote(canonical.id);
  else await useVaultStore.getState().selectFolder(folderId);
}

// A session's meeting: its folder from `get_session`; an error result throws its text, a session
// without a folder (or none at all) stops quietly.
export async function openSession(sessionId: string, knownFolderId: string | null = null): Promise<void> {
  useNavigationStore.getState().setCurrentSection("vault");
  let folderId = knownFolderId;
  if (folderId === null) {
    const result = await commands.getSession(sessionId);
    if (result.status === "error") throw new Error(result.error);
    folderId = result.data?.folder_id ?? null;
  }
  if (!folderId) return;
  await openMeetingFolder(folderId);
}

export async function openNote(noteId: string): Promise<void> {
  useNavigationStore.getState().setCurrentSection("vault");
  await useVaultStore.getState().selectNote(noteId);
}
