// The header of the vault's pages (folder, note, meeting, recording and capture pages): the
// cover band, the icon, the title row and the meta row, with the icon and cover pickers and the
// reposition view. Hosts that hide the title show the chips (`PageChromeChips`) themselves.
import { MicIcon, VideoIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { CoverValue, IconValue, PageRef } from "../../gen/types";
import { toast } from "../ui/Toaster";
import { useVaultStore } from "../../stores/vaultStore";
import { PageIconView } from "./PageIconView";
import { CoverPicker, IconPicker, RepositionView } from "./Pickers";
import { clampPosition, coverSource, sessionMinutes } from "../../lib/pageChrome";
import { useVaultImage } from "./vaultAsset";
import "./page.css";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export type ChromePicker = "icon" | "cover" | "reposition" | null;

// What the header changes; each rejects with the program's refusal.
export interface ChromeActions {
  setIcon(icon: IconValue | null): Promise<void>;
  setCover(cover: CoverValue | null): Promise<void>;
  setPosition(position: number): Promise<void>;
}

// The vault store's writes for a page or a folder.
export function storeChromeActions(ref: PageRef): ChromeActions {
  const store = useVaultStore.getState;
  return {
    setIcon: (icon) => (ref.kind === "folder" ? store().setFolderIcon(ref.id, icon) : store().setNoteIcon(ref.id, icon)),
    setCover: (cover) => (ref.kind === "folder" ? store().setFolderCover(ref.id, cover) : store().setNoteCover(ref.id, cover)),
    setPosition: (position) => store().setCoverPosition(ref, position),
  };
}

// The address a cover shows from: undefined while a vault path resolves, null when none.
export function useCoverAddress(cover: CoverValue | null | undefined): { url: string | null | undefined; failed: () => void } {
  const gallery = useVaultStore((s) => s.galleryCovers);
  const source = coverSource(cover, gallery);
  const vault = useVaultImage(source?.kind === "vault" ? source.path : null);
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  if (!source) return { url: null, failed: () => undefined };
  if (source.kind === "vault") return vault;
  return { url: brokenUrl === source.url ? null : source.url, failed: () => setBrokenUrl(source.url) };
}

// The picker state a host and its header share.
export interface PageChrome {
  picker: ChromePicker;
  open(picker: ChromePicker): void;
}

// `pageKey`: the page shown; a picker open on one page does not stay open on the next.
export function usePageChrome(pageKey: string): PageChrome {
  const [picker, open] = useState<ChromePicker>(null);
  useEffect(() => open(null), [pageKey]);
  return { picker, open };
}

// "Add icon" / "Add cover", or "Change cover" and "Reposition" (disabled until the cover's
// address is known).
export function PageChromeChips({ chrome, icon, cover }: { chrome: PageChrome; icon: IconValue | null; cover: CoverValue | null }) {
  const { t } = useTranslation();
  const { url } = useCoverAddress(cover);
  return (
    <div className="page-chips" data-testid="page-chips">
      {!icon ? (
        <button type="button" className="page-chip" onClick={() => chrome.open("icon")}>
          {t("pages.addIcon")}
        </button>
      ) : null}
      {!cover ? (
        <button type="button" className="page-chip" onClick={() => chrome.open("cover")}>
          {t("pages.addCover")}
        </button>
      ) : (
        <>
          <button type="button" className="page-chip" onClick={() => chrome.open("cover")}>
            {t("pages.cover.change")}
          </button>
          <button type="button" className="page-chip" disabled={!url} onClick={() => chrome.open("reposition")}>
            {t("pages.cover.reposition")}
          </button>
        </>
      )}
    </div>
  );
}

function AutoTitle({ value, onCommit, readOnly, tooltip, placeholder }: { value: string; onCommit?: (title: string) => void; readOnly?: boolean; tooltip?: string; placeholder: string }) {
  const [text, setText] = useState(value);
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => setText(value), [value]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [text]);
  const commit = () => {
    const next = text.trim();
    if (next !== "" && next !== value) onCommit?.(next);
    else setText(value);
  };
  return (
    <textarea
      ref={ref}
      className="page-title"
      dir="auto"
      data-testid="page-title"
      rows={1}
      value={text}
      readOnly={readOnly || !onCommit}
      title={tooltip}
      placeholder={placeholder}
      onChange={(e) => setText(e.target.value.replace(/\n/g, ""))}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }}
    />
  );
}

export interface PageHeaderProps {
  pageRef: PageRef;
  icon: IconValue | null;
  cover: CoverValue | null;
  coverPosition: number;
  chrome: PageChrome;
  actions?: ChromeActions;
  // The title row; absent: the title is hidden (and with it the text buttons).
  title?: { value: string; onCommit?: (title: string) => void; readOnly?: boolean; tooltip?: string; actions?: ReactNode };
  session?: { meeting: boolean; durationSeconds: number } | null;
  chips?: ReactNode;
  // Whether the cover picker offers "Reposition" (default true).
  canReposition?: boolean;
}

export function PageHeader({ pageRef, icon, cover, coverPosition, chrome, actions, title, session, chips, canReposition = true }: PageHeaderProps) {
  const { t } = useTranslation();
  const gallery = useVaultStore((s) => s.galleryCovers);
  const cover_ = useCoverAddress(cover);
  const does = actions ?? storeChromeActions(pageRef);
  const position = clampPosition(coverPosition);

  useEffect(() => {
    void useVaultStore.getState().loadGallery();
  }, []);

  const run = (work: Promise<void>, close = true) => {
    if (close) chrome.open(null);
    void work.catch((e: unknown) => toast.error(errorText(e)));
  };

  const band = cover_.url ? (
    <div className="page-cover" data-testid="page-cover">
      <img src={cover_.url} alt="" draggable={false} style={{ objectPosition: `center ${position * 100}%` }} onError={cover_.failed} />
    </div>
  ) : null;

  return (
    <div className={band ? "page-header has-cover" : "page-header"} data-testid="page-header">
      {band}
      {icon ? (
        <button type="button" className="page-header-icon" title={t("pages.editIcon")} aria-label={t("pages.editIcon")} data-testid="page-header-icon" onClick={() => chrome.open("icon")}>
          <PageIconView icon={icon} size={icon.kind === "image" ? 52 : 48} radius={8} fallback={<span className="page-header-icon-missing" aria-hidden="true">?</span>} />
        </button>
      ) : null}
      {title ? (
        <>
          <div className="page-header-buttons">
            {!icon ? (
              <button type="button" className="page-text-button" onClick={() => chrome.open("icon")}>
                {t("pages.addIcon")}
              </button>
            ) : null}
            {!cover ? (
              <button type="button" className="page-text-button" onClick={() => chrome.open("cover")}>
                {t("pages.addCover")}
              </button>
            ) : null}
          </div>
          <div className="page-title-row">
            <AutoTitle value={title.value} onCommit={title.onCommit} readOnly={title.readOnly} tooltip={title.tooltip} placeholder={t("vault.noteTitlePlaceholder")} />
            {title.actions ?? null}
          </div>
          {session || chips ? (
            <div className="page-meta">
              {session ? (
                <span className="page-meta-chip" data-testid="page-session-chip">
                  {session.meeting ? <VideoIcon size={13} aria-hidden="true" /> : <MicIcon size={13} aria-hidden="true" />} {t("pages.minutes", { minutes: sessionMinutes(session.durationSeconds) })}
                </span>
              ) : null}
              {chips ?? null}
            </div>
          ) : null}
          {cover ? (
            <div className="page-header-buttons">
              <button type="button" className="page-text-button" onClick={() => chrome.open("cover")}>
                {t("pages.cover.change")}
              </button>
              <button type="button" className="page-text-button" disabled={!cover_.url} onClick={() => chrome.open("reposition")}>
                {t("pages.cover.reposition")}
              </button>
            </div>
          ) : null}
        </>
      ) : null}
      {chrome.picker === "icon" ? (
        <div className="page-picker-anchor">
          <IconPicker
            icon={icon}
            onClose={() => chrome.open(null)}
            onPick={(next) => run(does.setIcon(next))}
            upload={(file) => useVaultStore.getState().uploadIconImage(file)}
          />
        </div>
      ) : null}
      {chrome.picker === "cover" ? (
        <div className="page-picker-anchor">
          <CoverPicker
            cover={cover}
            gallery={gallery}
            onClose={() => chrome.open(null)}
            onPick={(next) => run(does.setCover(next))}
            upload={(file) => useVaultStore.getState().uploadCoverImage(file, pageRef)}
            onReposition={canReposition ? () => chrome.open("reposition") : undefined}
          />
        </div>
      ) : null}
      {chrome.picker === "reposition" && cover_.url ? (
        <RepositionView url={cover_.url} position={position} onClose={() => chrome.open(null)} onSave={(at) => run(does.setPosition(at))} />
      ) : null}
    </div>
  );
}
