// The searchable dialog that moves a meeting folder to the vault root or into another folder.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../../components/ui/Dialog";
import { toast } from "../../../components/ui/Toaster";
import { useVaultStore } from "../../../stores/vaultStore";
import { moveCandidates } from "./actionRules";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function MoveDialog({ open, folderId, onClose }: { open: boolean; folderId: string; onClose(): void }) {
  const { t } = useTranslation();
  const folders = useVaultStore((s) => s.folders);
  const [search, setSearch] = useState("");
  const [moving, setMoving] = useState(false);

  // Emptied as it closes: emptied as it opens, the reset would land after the first paint and
  // take a letter already typed with it.
  useEffect(() => {
    if (!open) setSearch("");
  }, [open]);

  // A picker among every folder: the whole list, read as it opens (the vault section around it
  // reads only the levels it shows).
  useEffect(() => {
    if (open && useVaultStore.getState().folders.length === 0) void useVaultStore.getState().loadFolders();
  }, [open]);

  const candidates = moveCandidates(folders, folderId, search);
  const move = async (parent: string | null) => {
    if (moving) return;
    setMoving(true);
    try {
      await useVaultStore.getState().moveFolder(folderId, parent);
      onClose();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setMoving(false);
    }
  };

  return (
    <Dialog open={open} title={t("meetingActions.menu.move")} onClose={onClose}>
      <div className="ma-move" data-testid="move-dialog">
        <input
          autoFocus
          className="vault-dialog-input"
          data-testid="move-search"
          placeholder={t("meetingActions.move.placeholder")}
          aria-label={t("meetingActions.move.placeholder")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <ul className="ma-move-list">
          <li>
            <button type="button" className="menu-item" data-testid="move-root" onClick={() => void move(null)}>
              {t("meetingActions.move.root")}
            </button>
          </li>
          {candidates.map((c) => (
            <li key={c.id}>
              <button type="button" className="menu-item" data-testid="move-candidate" data-folder-id={c.id} onClick={() => void move(c.id)}>
                {c.path}
              </button>
            </li>
          ))}
        </ul>
        {candidates.length === 0 && search.trim() !== "" ? (
          <p className="ma-hint" data-testid="move-no-match">
            {t("meetingActions.move.noMatch")}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
