// Public links of one page: create one (with an optional expiry), copy it, and revoke the active
// ones; revoking asks for a second click on the same link.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/ui/Dialog";
import { copyText } from "../../components/copyText";
import { commands, unwrap } from "../../lib/commands";
import type { NoteShareLink, NoteShareLinkResult } from "../../gen/types";

const EXPIRY_DAYS = [7, 30, 90] as const;

function errorText(error: unknown) {
  return error instanceof Error ? error.message : String(error);
}

export function NoteShareDialog({ open, noteId, onClose }: { open: boolean; noteId: string; onClose(): void }) {
  const { t } = useTranslation();
  const [links, setLinks] = useState<NoteShareLink[]>([]);
  const [base, setBase] = useState("");
  const [days, setDays] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);
  const [result, setResult] = useState<NoteShareLinkResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const list = async () => {
    try {
      setLinks(unwrap(await commands.listNoteShareLinks(noteId)));
    } catch (e) {
      console.error("Failed to list note share links:", e);
    }
  };

  useEffect(() => {
    if (!open) {
      setResult(null);
      setArmed(null);
      setError(null);
      return;
    }
    void list();
    void commands.getShareBaseUrl().then(setBase, () => setBase(""));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, noteId]);

  const create = async () => {
    setCreating(true);
    setError(null);
    try {
      setResult(unwrap(await commands.createNoteShareLink(noteId, { expires_in_days: days })));
      await list();
    } catch (e) {
      console.error("Failed to create note share link:", e);
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  const revoke = async (slug: string) => {
    if (armed !== slug) {
      setArmed(slug);
      return;
    }
    setArmed(null);
    try {
      unwrap(await commands.revokeNoteShareLink(slug));
      setLinks((ls) => ls.filter((l) => l.slug !== slug));
    } catch (e) {
      console.error("Failed to revoke note share link:", e);
    }
  };

  const date = (iso: string | null) => (iso ? new Date(iso).toLocaleDateString() : t("vault.share.never"));
  const address = (slug: string) => (base ? `${base.replace(/\/+$/, "")}/${slug}` : slug);
  const mine = links.filter((l) => l.note_id === noteId);

  return (
    <Dialog open={open} title={t("vault.share.title")} onClose={onClose}>
      <div className="note-share" data-testid="note-share">
        <p>{t("vault.share.description")}</p>
        <label>
          {t("vault.share.expiration")}{" "}
          <select
            value={days === null ? "" : String(days)}
            onChange={(e) => setDays(e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">{t("vault.share.expirationNone")}</option>
            {EXPIRY_DAYS.map((d) => (
              <option key={d} value={String(d)}>
                {t("vault.share.expirationDays", { days: d })}
              </option>
            ))}
          </select>
        </label>
        {result ? (
          <div className="note-share-result">
            <code>{result.share_url}</code>
            <button
              type="button"
              onClick={() =>
                void copyText(result.share_url).then((done) => {
                  if (!done) return;
                  setCopied(true);
                  setTimeout(() => setCopied(false), 2000);
                })
              }
            >
              {copied ? t("vault.share.copied") : t("vault.share.copyLink")}
            </button>
          </div>
        ) : (
          <button type="button" disabled={creating} onClick={() => void create()}>
            {creating ? t("vault.share.creating") : t("vault.share.create")}
          </button>
        )}
        {error ? (
          <p className="note-share-error" role="alert">
            {error}
          </p>
        ) : null}
        <h4>{t("vault.share.activeLinks")}</h4>
        {mine.length === 0 && !result ? <p>{t("vault.share.noLinks")}</p> : null}
        <ul>
          {mine.map((link) => (
            <li key={link.slug} data-testid="note-share-link" data-slug={link.slug}>
              <code>{address(link.slug)}</code>
              <button type="button" disabled={!base} onClick={() => void copyText(address(link.slug))}>
                {t("vault.share.copyLink")}
              </button>
              <button
                type="button"
                className={armed === link.slug ? "note-share-revoke-armed" : "note-share-revoke"}
                data-testid="note-share-revoke"
                aria-label={t("vault.share.revoke")}
                onClick={() => void revoke(link.slug)}
              >
                {armed === link.slug ? t("vault.share.revoke") : "×"}
              </button>
              <div>
                {t("vault.share.created")}: {date(link.created_at)} · {t("vault.share.expires")}: {date(link.expires_at)}
              </div>
            </li>
          ))}
        </ul>
      </div>
    </Dialog>
  );
}
