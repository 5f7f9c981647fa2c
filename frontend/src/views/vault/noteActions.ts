// The note actions every note page offers in its overflow menu (a plain note, a capture, a
// recording) and the tree's row menu: deleting after a yes, and sharing while the account and
// sync allow it.
import { useEffect } from "react";
import type { TFunction } from "i18next";
import { toast } from "../../components/ui/Toaster";
import type { OverflowAction } from "../../editor";
import { useAuthStore } from "../../stores/authStore";
import { useSyncStore } from "../../stores/syncStore";
import { useVaultStore } from "../../stores/vaultStore";
import { askYesNo } from "./dialogs";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Asks whether to delete the note, naming it (an untitled one by the placeholder); true on yes.
export function askToDeleteNote(title: string, t: TFunction): Promise<boolean> {
  const shown = title.trim() !== "" ? title : t("vault.noteTitlePlaceholder");
  return askYesNo(t("vault.deleteNoteConfirm", { title: shown }), t("vault.delete"));
}

export function deleteNoteAction(note: { id: string; title: string }, t: TFunction): OverflowAction {
  return {
    id: "delete",
    label: t("vault.delete"),
    danger: true,
    onSelect: () => {
      void askToDeleteNote(note.title, t).then(async (yes) => {
        if (!yes) return;
        // A refused delete (the file held, the index unreadable) says why; the page stays.
        try {
          await useVaultStore.getState().deleteNote(note.id);
        } catch (error) {
          toast.error(errorText(error));
        }
      });
    },
  };
}

// Why a note cannot be shared now (no account, or sync off), or null when it can. Loads the sync
// settings when nothing has read them yet.
export function useNoteShareHint(t: TFunction): string | null {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const syncSettings = useSyncStore((s) => s.settings);
  useEffect(() => {
    if (!syncSettings) void useSyncStore.getState().refreshSettings();
  }, [syncSettings]);
  return !signedIn ? t("vault.share.disabledNeedsSignIn") : !syncSettings?.enabled ? t("vault.share.disabledNeedsSync") : null;
}

export function shareNoteAction(hint: string | null, t: TFunction, onSelect: () => void): OverflowAction {
  return { id: "share", label: t("vault.share.button"), disabled: hint !== null, hint, onSelect };
}
