// The dialog that publishes a chosen part of a meeting as a public page, and lists and revokes
// the meeting's links. Revoking a link takes a second click on the same link.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Copy, Link, Trash2 } from "lucide-react";
import type { ShareOptions } from "../../../gen/types";
import { Dialog } from "../../../components/ui/Dialog";
import { commands } from "../../../lib/commands";
import { copyText } from "../../../components/copyText";
import { EXPIRY_DAYS, linkAddress, shareOptions } from "./shareRules";
import { useShareLinkStore } from "./shareStore";

type Boxes = Omit<ShareOptions, "expires_in_days">;
type Box = keyof Boxes;

const FIRST_BOXES: readonly [Box, string][] = [
  ["include_summary", "includeSummary"],
  ["include_transcript", "includeTranscript"],
  ["include_notes", "includeNotes"],
  ["include_actions", "includeActions"],
  ["include_decisions", "includeDecisions"],
  ["include_speakers", "includeSpeakers"],
];

const INITIAL: Boxes = {
  include_summary: true,
  include_transcript: true,
  include_notes: true,
  include_actions: true,
  include_decisions: true,
  include_speakers: true,
  include_audio: false,
  include_video: false,
  include_chapters: false,
};

export const COPIED_MS = 2000;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function ShareDialog({ open, sessionId, hasVideo, onClose }: { open: boolean; sessionId: string; hasVideo: boolean; onClose(): void }) {
  const { t } = useTranslation();
  const links = useShareLinkStore((s) => s.shareLinks);
  const creating = useShareLinkStore((s) => s.isCreating);
  const result = useShareLinkStore((s) => s.lastResult);
  const [boxes, setBoxes] = useState<Boxes>(INITIAL);
  const [days, setDays] = useState<number | null>(null);
  const [base, setBase] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!open) return;
    const store = useShareLinkStore.getState();
    void store.listShareLinks(sessionId);
    let live = true;
    void commands.getShareBaseUrl().then(
      (url) => live && setBase(url),
      () => undefined,
    );
    return () => {
      live = false;
      useShareLinkStore.getState().clearLastResult();
      setArmed(null);
      setError(null);
      setCopied(false);
    };
  }, [open, sessionId]);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const create = async () => {
    setError(null);
    try {
      await useShareLinkStore.getState().createShareLink(sessionId, shareOptions({ ...boxes, include_video: hasVideo && boxes.include_video }, days));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const revoke = async (slug: string) => {
    if (armed !== slug) {
      setArmed(slug);
      return;
    }
    setArmed(null);
    try {
      await useShareLinkStore.getState().revokeShareLink(slug);
    } catch {
      // the link stays listed
    }
  };

  const box = (key: Box, label: string) => (
    <label key={key} className="ma-check">
      <input type="checkbox" data-testid={`share-${key}`} checked={boxes[key]} onChange={(e) => setBoxes((b) => ({ ...b, [key]: e.target.checked }))} />
      {t(`shareDialog.share.${label}`)}
    </label>
  );
  const date = (iso: string | null) => (iso ? new Date(iso).toLocaleDateString() : t("shareDialog.share.never"));
  const mine = links.filter((l) => l.session_id === sessionId);

  return (
    <Dialog open={open} title={t("shareDialog.share.title")} onClose={onClose}>
      <div className="ma-dialog share-dialog" data-testid="share-dialog">
        <p className="dialog-description">{t("shareDialog.share.description")}</p>
        <div className="share-boxes">{FIRST_BOXES.map(([key, label]) => box(key, label))}</div>
        {!boxes.include_speakers ? <p className="ma-hint">{t("shareDialog.share.speakerWarning")}</p> : null}
        <div className="share-boxes">
          {box("include_audio", "includeAudio")}
          {box("include_chapters", "includeChapters")}
          {hasVideo ? box("include_video", "includeVideo") : null}
        </div>
        {boxes.include_audio && !(hasVideo && boxes.include_video) ? <p className="ma-hint">{t("shareDialog.share.audioWarning")}</p> : null}
        {boxes.include_chapters ? <p className="ma-hint">{t("shareDialog.share.chaptersWarning")}</p> : null}
        {hasVideo && boxes.include_video ? <p className="ma-hint">{t("shareDialog.share.videoWarning")}</p> : null}
        <label className="ma-field">
          <span>{t("shareDialog.share.expiration")}</span>
          <select data-testid="share-expiry" value={days === null ? "" : String(days)} onChange={(e) => setDays(e.target.value === "" ? null : Number(e.target.value))}>
            <option value="">{t("shareDialog.share.expirationNone")}</option>
            {EXPIRY_DAYS.map((d) => (
              <option key={d} value={String(d)}>
                {t("shareDialog.share.expirationDays", { days: d })}
              </option>
            ))}
          </select>
        </label>
        {error ? (
          <p className="mp-error" role="alert" data-testid="share-error">
            {error}
          </p>
        ) : null}
        {result ? (
          <div className="share-result" data-testid="share-result">
            <Link size={14} aria-hidden="true" />
            <code>{result.share_url}</code>
            <button
              type="button"
              className="btn"
              onClick={() =>
                void copyText(result.share_url).then((done) => {
                  if (!done) return;
                  setCopied(true);
                  if (copiedTimer.current) clearTimeout(copiedTimer.current);
                  copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
                })
              }
            >
              {copied ? t("shareDialog.share.copied") : t("shareDialog.share.copyLink")}
            </button>
          </div>
        ) : (
          <button type="button" className="btn btn-primary" data-testid="share-create" disabled={creating} onClick={() => void create()}>
            {creating ? t("shareDialog.share.creating") : t("shareDialog.share.create")}
          </button>
        )}
        {mine.length > 0 ? (
          <>
            <h4>{t("shareDialog.share.activeLinks")}</h4>
            <ul className="share-links">
              {mine.map((link) => (
                <li key={link.slug} data-testid="share-link" data-slug={link.slug}>
                  <code data-testid="share-link-address">{linkAddress(base, link.slug)}</code>
                  <button type="button" className="mp-icon-button" title={t("shareDialog.share.copyLink")} disabled={!base} onClick={() => void copyText(linkAddress(base, link.slug))}>
                    <Copy size={14} aria-hidden="true" />
                  </button>
                  {armed === link.slug ? (
                    <button type="button" className="btn btn-danger" data-testid="share-revoke" data-armed="true" onClick={() => void revoke(link.slug)}>
                      {t("shareDialog.share.revoke")}
                    </button>
                  ) : (
                    <button type="button" className="mp-icon-button" data-testid="share-revoke" title={t("shareDialog.share.revoke")} onClick={() => void revoke(link.slug)}>
                      <Trash2 size={14} aria-hidden="true" />
                    </button>
                  )}
                  <div className="ma-hint">
                    {t("shareDialog.share.created")}: {date(link.created_at)} · {t("shareDialog.share.expires")}: {date(link.expires_at)}
                  </div>
                </li>
              ))}
            </ul>
          </>
        ) : !result ? (
          <p className="ma-hint" data-testid="share-no-links">
            {t("shareDialog.share.noLinks")}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
