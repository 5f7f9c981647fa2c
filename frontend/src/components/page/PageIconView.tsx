// Draws a page's or folder's `IconValue` at a size: the emoji, the icon set's glyph in its tint,
// or the uploaded picture through the asset protocol; the fallback when there is no icon, the
// glyph is unknown or the picture cannot be shown. An uploaded picture (an SVG too) is only
// ever an <img>, never markup put into the page, so a crafted file cannot run script here.
import type { ReactNode } from "react";
import type { IconValue } from "../../gen/types";
import { glyphFor, tintColour } from "./glyphs";
import { useVaultImage } from "./vaultAsset";

export interface PageIconViewProps {
  icon: IconValue | null | undefined;
  // Width and height in px.
  size?: number;
  fallback: ReactNode;
  // Corner radius of a picture, in px.
  radius?: number;
  className?: string;
}

function ImageIcon({ path, size, radius, fallback, className }: { path: string; size: number; radius: number; fallback: ReactNode; className?: string }) {
  const { url, failed } = useVaultImage(path);
  if (url === null) return <>{fallback}</>;
  if (url === undefined) return <span className={className} style={{ display: "inline-block", width: size, height: size }} aria-hidden="true" />;
  return (
    <img
      className={className ? `page-icon-image ${className}` : "page-icon-image"}
      data-testid="page-icon-image"
      src={url}
      alt=""
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size, borderRadius: radius, objectFit: "cover" }}
      onError={failed}
    />
  );
}

export function PageIconView({ icon, size = 14, fallback, radius = 3, className }: PageIconViewProps) {
  if (!icon) return <>{fallback}</>;
  switch (icon.kind) {
    case "emoji":
      if (!icon.value) return <>{fallback}</>;
      return (
        <span
          className={className ? `page-icon-emoji ${className}` : "page-icon-emoji"}
          data-icon-kind="emoji"
          aria-hidden="true"
          style={{ width: size, height: size, fontSize: Math.max(1, size - 2) }}
        >
          {icon.value}
        </span>
      );
    case "lucide": {
      const Glyph = glyphFor(icon.name);
      if (!Glyph) return <>{fallback}</>;
      return (
        <Glyph
          className={className ? `page-icon-glyph ${className}` : "page-icon-glyph"}
          data-icon-kind="lucide"
          data-glyph={icon.name}
          size={size}
          color="currentColor"
          style={{ color: tintColour(icon.tint) }}
          aria-hidden="true"
        />
      );
    }
    case "image":
      return <ImageIcon path={icon.path} size={size} radius={radius} fallback={fallback} className={className} />;
  }
  return <>{fallback}</>;
}
