// The icon picker, the cover picker and the reposition view of the page header.
import { useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { CoverValue, GalleryCover, IconTint, IconValue } from "../../gen/types";
import { toast } from "../ui/Toaster";
import { useDismiss } from "../ui/useDismiss";
import { EmojiGrid } from "./EmojiGrid";
import { GLYPH_CATEGORIES, TINTS, glyphFor, tintColour } from "./glyphs";
import { clampPosition, dragPosition, isLinkCandidate } from "../../lib/pageChrome";

const IMAGE_TYPES = "image/png,image/jpeg,image/webp";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// A panel that closes on a press outside it.
function Popover({ width, label, onClose, children, testId }: { width: number; label: string; onClose: () => void; children: ReactNode; testId: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(true, onClose, (target) => !!ref.current?.contains(target));
  return (
    <div ref={ref} className="page-picker" role="dialog" aria-label={label} data-testid={testId} style={{ width }}>
      {children}
    </div>
  );
}

function Tabs<T extends string>({ tabs, value, onChange }: { tabs: { id: T; label: string }[]; value: T; onChange: (id: T) => void }) {
  return (
    <div className="page-picker-tabs" role="tablist">
      {tabs.map((tab) => (
        <button key={tab.id} type="button" role="tab" aria-selected={tab.id === value} className="page-picker-tab" onClick={() => onChange(tab.id)}>
          {tab.label}
        </button>
      ))}
    </div>
  );
}

// Whether the file reads as a picture this window can draw. A file that does not is never
// stored: a page's cover of another kind of picture would be replaced by it.
async function isPicture(file: File): Promise<boolean> {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img.naturalWidth > 0 && img.naturalHeight > 0;
  } catch {
    return false;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// "Choose image": a file input for PNG, JPEG or WebP pictures, cleared after every choice so
// the same file can be chosen again. A failed upload, or a file that is no picture, leaves the
// picker open.
function UploadTab({ label, hint, upload, testId }: { label: string; hint: string; upload: (file: File) => Promise<void>; testId: string }) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  return (
    <div className="page-picker-upload">
      <input
        ref={input}
        type="file"
        accept={IMAGE_TYPES}
        hidden
        data-testid={testId}
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          const target = e.currentTarget;
          if (!file) return;
          setBusy(true);
          void (async () => {
            if (!(await isPicture(file))) throw new Error(t("pages.notPicture", { name: file.name }));
            await upload(file);
          })()
            .catch((error: unknown) => toast.error(errorText(error)))
            .finally(() => {
              target.value = "";
              setBusy(false);
            });
        }}
      />
      <button type="button" className="btn" disabled={busy} onClick={() => input.current?.click()}>
        {label}
      </button>
      <p className="page-picker-hint">{hint}</p>
    </div>
  );
}

export interface IconPickerProps {
  icon: IconValue | null;
  onPick: (icon: IconValue | null) => void;
  upload: (file: File) => Promise<IconValue>;
  onClose: () => void;
}

export function IconPicker({ icon, onPick, upload, onClose }: IconPickerProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<"emoji" | "icons" | "upload">(icon?.kind === "lucide" ? "icons" : icon?.kind === "image" ? "upload" : "emoji");
  const [tint, setTint] = useState<IconTint>(icon?.kind === "lucide" ? icon.tint : "default");
  return (
    <Popover width={320} label={t("pages.editIcon")} onClose={onClose} testId="icon-picker">
      <Tabs
        value={tab}
        onChange={setTab}
        tabs={[
          { id: "emoji", label: t("pages.icon.tab.emoji") },
          { id: "icons", label: t("pages.icon.tab.icons") },
          { id: "upload", label: t("pages.icon.tab.upload") },
        ]}
      />
      <div className="page-picker-body">
        {tab === "emoji" ? <EmojiGrid onPick={(value) => onPick({ kind: "emoji", value })} /> : null}
        {tab === "icons" ? (
          <div className="glyph-picker">
            <div className="glyph-tints" role="radiogroup" aria-label={t("pages.icon.tint")}>
              {TINTS.map((x) => (
                <button
                  key={x.id}
                  type="button"
                  role="radio"
                  aria-checked={x.id === tint}
                  className="glyph-tint"
                  title={t(`pages.icon.tints.${x.id}`)}
                  aria-label={t(`pages.icon.tints.${x.id}`)}
                  data-tint={x.id}
                  style={{ background: x.colour }}
                  onClick={() => setTint(x.id)}
                />
              ))}
            </div>
            {GLYPH_CATEGORIES.map((category) => (
              <section key={category.id}>
                <h4 className="emoji-group">{t(`pages.icon.category.${category.id}`)}</h4>
                <div className="glyph-cells">
                  {category.glyphs.map((name) => {
                    const Glyph = glyphFor(name)!;
                    return (
                      <button key={name} type="button" className="glyph-cell" title={name} aria-label={name} data-glyph={name} onClick={() => onPick({ kind: "lucide", name, tint })}>
                        <Glyph size={18} color="currentColor" style={{ color: tintColour(tint) }} aria-hidden="true" />
                      </button>
                    );
                  })}
                </div>
              </section>
            ))}
          </div>
        ) : null}
        {tab === "upload" ? (
          <UploadTab label={t("pages.icon.choose")} hint={t("pages.icon.uploadHint")} testId="icon-upload-input" upload={async (file) => onPick(await upload(file))} />
        ) : null}
      </div>
      <div className="page-picker-footer">
        {icon ? (
          <button type="button" className="btn" onClick={() => onPick(null)}>
            {t("pages.icon.remove")}
          </button>
        ) : null}
        <button type="button" className="btn" onClick={onClose}>
          {t("pages.close")}
        </button>
      </div>
    </Popover>
  );
}

export interface CoverPickerProps {
  cover: CoverValue | null;
  gallery: readonly GalleryCover[];
  onPick: (cover: CoverValue | null) => void;
  upload: (file: File) => Promise<CoverValue>;
  // Absent when the host cannot reposition.
  onReposition?: () => void;
  onClose: () => void;
}

export function CoverPicker({ cover, gallery, onPick, upload, onReposition, onClose }: CoverPickerProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<"gallery" | "upload" | "link">("gallery");
  const [link, setLink] = useState(cover?.kind === "url" ? cover.href : "");
  const sections = [
    { id: "gradient", label: t("pages.cover.gradients") },
    { id: "photo", label: t("pages.cover.photos") },
  ];
  const linkReady = isLinkCandidate(link);
  return (
    <Popover width={520} label={t("pages.cover.change")} onClose={onClose} testId="cover-picker">
      <Tabs
        value={tab}
        onChange={setTab}
        tabs={[
          { id: "gallery", label: t("pages.cover.tab.gallery") },
          { id: "upload", label: t("pages.cover.tab.upload") },
          { id: "link", label: t("pages.cover.tab.link") },
        ]}
      />
      <div className="page-picker-body">
        {tab === "gallery"
          ? sections.map((section) => {
              const tiles = gallery.filter((g) => g.section === section.id);
              if (tiles.length === 0) return null;
              return (
                <section key={section.id}>
                  <h4 className="emoji-group">{section.label}</h4>
                  <div className="cover-tiles">
                    {tiles.map((g) => (
                      <button key={g.id} type="button" className="cover-tile" title={g.label} aria-label={g.label} data-cover-id={g.id} onClick={() => onPick({ kind: "gallery", id: g.id })}>
                        <img src={g.url} alt="" draggable={false} />
                      </button>
                    ))}
                  </div>
                </section>
              );
            })
          : null}
        {tab === "upload" ? (
          <UploadTab label={t("pages.cover.choose")} hint={t("pages.cover.uploadHint")} testId="cover-upload-input" upload={async (file) => onPick(await upload(file))} />
        ) : null}
        {tab === "link" ? (
          <div className="cover-link">
            <input className="vault-dialog-input" type="url" value={link} aria-label={t("pages.cover.linkLabel")} placeholder="https://" onChange={(e) => setLink(e.target.value)} />
            {linkReady ? <img className="cover-link-preview" data-testid="cover-link-preview" src={link.trim()} alt="" /> : null}
            <button type="button" className="btn btn-primary" disabled={!linkReady} onClick={() => onPick({ kind: "url", href: link.trim() })}>
              {t("pages.cover.submitLink")}
            </button>
          </div>
        ) : null}
      </div>
      <div className="page-picker-footer">
        <button type="button" className="btn" onClick={() => onPick(null)}>
          {t("pages.cover.remove")}
        </button>
        {cover && onReposition ? (
          <button type="button" className="btn" onClick={onReposition}>
            {t("pages.cover.reposition")}
          </button>
        ) : null}
        <button type="button" className="btn" onClick={onClose}>
          {t("pages.close")}
        </button>
      </div>
    </Popover>
  );
}

export interface RepositionViewProps {
  url: string;
  position: number;
  onSave: (position: number) => void;
  onClose: () => void;
}

// The cover over the dimmed window; dragging it up or down moves the part shown.
export function RepositionView({ url, position, onSave, onClose }: RepositionViewProps) {
  const { t } = useTranslation();
  const [at, setAt] = useState(clampPosition(position));
  const drag = useRef<{ y: number; position: number } | null>(null);
  return (
    <div className="reposition-scrim" data-testid="reposition-view" role="dialog" aria-label={t("pages.cover.reposition")}>
      <div
        className="reposition-band"
        data-testid="reposition-band"
        data-position={at}
        style={{ backgroundImage: `url(${JSON.stringify(url)})`, backgroundPosition: `center ${at * 100}%` }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          drag.current = { y: e.clientY, position: at };
        }}
        onPointerMove={(e) => {
          const start = drag.current;
          if (!start) return;
          setAt(dragPosition(start.position, start.y, e.clientY, e.currentTarget.getBoundingClientRect().height));
        }}
        onPointerUp={(e) => {
          drag.current = null;
          if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
        }}
      >
        <div className="reposition-grid" aria-hidden="true" />
      </div>
      <div className="reposition-actions">
        <button type="button" className="btn btn-primary" onClick={() => onSave(at)}>
          {t("pages.cover.savePosition")}
        </button>
        <button type="button" className="btn" onClick={onClose}>
          {t("pages.close")}
        </button>
      </div>
    </div>
  );
}
