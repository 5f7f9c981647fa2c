// "New page": a title, then the page is created in the Inbox (at the root without one) and opens.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/ui/Dialog";
import { knownFolder, useVaultStore } from "../../stores/vaultStore";
import { INBOX_ID } from "../../stores/vaultTree";

export function NewPageDialog() {
  const { t } = useTranslation();
  const open = useVaultStore((s) => s.newPagePrompt);
  const [title, setTitle] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Emptied as it closes, so that it opens empty: emptied as it opens instead, the reset lands
  // after the first paint, and a letter typed by then (a busy machine, a quick typist) is lost.
  useEffect(() => {
    if (open) return;
    setTitle("");
    setBusy(false);
    setError(null);
  }, [open]);

  const close = () => useVaultStore.getState().closeNewPagePrompt();
  const create = async () => {
    const text = title.trim();
    if (text === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const store = useVaultStore.getState();
      const folderId = knownFolder(store, INBOX_ID) ? INBOX_ID : "";
      await store.createNote(folderId, text);
      close();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={close}
      title={t("vault.newPage.title")}
      actions={
        <>
          <button type="button" className="btn" onClick={close}>
            {t("vault.newPage.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={title.trim() === "" || busy} aria-busy={busy} onClick={() => void create()}>
            {t("vault.newPage.create")}
          </button>
        </>
      }
    >
      <p className="dialog-description">{t("vault.newPage.description")}</p>
      <input
        className="vault-dialog-input"
        autoFocus
        placeholder={t("vault.newPage.placeholder")}
        aria-label={t("vault.newPage.placeholder")}
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void create();
        }}
      />
      {error ? <div className="vault-error-box" role="alert">{error}</div> : null}
    </Dialog>
  );
}
