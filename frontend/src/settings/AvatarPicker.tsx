// The avatar picker of the Personal and Workspace pages: a preview, the four drawn styles,
// shuffle, upload and none. Every image, an uploaded SVG included, is shown only through <img>,
// so a crafted file cannot run script in the page.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { safeImageSrc } from "../lib/safeUrl";
import { AVATAR_STYLES, checkUpload, generatedAvatarSrc, initials, initialsColour, initialsTextColour, newSeed } from "./avatar";
import type { AvatarStyle, AvatarValue } from "./avatar";

const STYLE_LABELS: Record<AvatarStyle, string> = {
  thumbs: "Thumbs",
  bottts: "Bottts",
  avataaars: "Avataaars",
  identicon: "Identicon",
};

export function avatarSrc(value: AvatarValue): string | null {
  if (value.kind === "generated") return generatedAvatarSrc(value.style, value.seed);
  if (value.kind === "upload") return safeImageSrc(value.dataUrl ?? value.url ?? "");
  return null;
}

export function AvatarPreview({ value, name, shape, emptyInitials = "?" }: { value: AvatarValue; name: string; shape: "round" | "rounded"; emptyInitials?: string }) {
  const src = avatarSrc(value);
  const background = initialsColour(name);
  if (src) return <img className={`avatar-preview ${shape}`} src={src} alt="" data-testid="avatar-image" />;
  return (
    <span className={`avatar-preview ${shape}`} style={{ background, color: initialsTextColour(background) }} data-testid="avatar-initials">
      {initials(name, emptyInitials)}
    </span>
  );
}

export interface AvatarPickerProps {
  value: AvatarValue;
  name: string;
  shape: "round" | "rounded";
  emptyInitials?: string;
  disabled?: boolean;
  onChange(value: AvatarValue, file?: { ext: "png" | "jpg" | "svg"; blob: Blob }): void;
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export function AvatarPicker({ value, name, shape, emptyInitials, disabled, onChange }: AvatarPickerProps) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const [error, setError] = useState<string | null>(null);
  const seed = value.kind === "generated" ? value.seed : null;

  const choose = async (file: File | undefined) => {
    if (!file) return;
    const check = checkUpload(file);
    if (!check.ok) {
      setError(check.reason === "type" ? t("settings.avatar.wrongType") : t("settings.avatar.tooLarge"));
      return;
    }
    setError(null);
    try {
      onChange({ kind: "upload", dataUrl: await readDataUrl(file) }, { ext: check.ext, blob: file });
    } catch (e) {
      console.error("Failed to read the avatar image:", e);
    }
  };

  return (
    <div className="avatar-picker" data-testid="avatar-picker">
      <AvatarPreview value={value} name={name} shape={shape} emptyInitials={emptyInitials} />
      <div className="avatar-buttons">
        {AVATAR_STYLES.map((style) => (
          <button
            key={style}
            type="button"
            disabled={disabled}
            aria-pressed={value.kind === "generated" && value.style === style}
            onClick={() => onChange({ kind: "generated", style, seed: seed ?? newSeed() })}
          >
            {STYLE_LABELS[style]}
          </button>
        ))}
        <button
          type="button"
          disabled={disabled}
          onClick={() => onChange({ kind: "generated", style: value.kind === "generated" ? value.style : "thumbs", seed: newSeed() })}
        >
          {t("settings.avatar.shuffle")}
        </button>
        <button type="button" disabled={disabled} onClick={() => input.current?.click()}>
          {t("settings.avatar.upload")}
        </button>
        <button type="button" disabled={disabled} onClick={() => onChange({ kind: "none" })}>
          {t("settings.avatar.none")}
        </button>
        <input
          ref={input}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/svg+xml"
          data-testid="avatar-file"
          onChange={(e) => {
            void choose(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
      </div>
      {error ? (
        <p className="settings-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
