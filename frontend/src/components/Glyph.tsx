// The small line glyphs of the vault views and the meeting picker (16 px, drawn in the current text
// colour).
import type { IconValue } from "../gen/types";
import { PageIconView } from "./page/PageIconView";

export type GlyphName = "home" | "vault" | "folder" | "meeting" | "page" | "video" | "chevron" | "plus" | "more" | "close" | "sidebar";

const PATHS: Record<GlyphName, string> = {
  home: "M3 11l9-7 9 7M5 10v10h5v-6h4v6h5V10",
  vault: "M3 5h18v14H3zM3 9h18M8 13h3",
  folder: "M3 6h6l2 2h10v11H3z",
  meeting: "M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM3 20c0-3.3 2.7-6 6-6s6 2.7 6 6M16 11a3 3 0 1 0 0-6M21 20c0-2.6-1.7-4.8-4-5.6",
  page: "M6 3h8l4 4v14H6zM14 3v4h4",
  video: "M3 6h12v12H3zM15 10l6-3v10l-6-3",
  chevron: "M9 6l6 6-6 6",
  plus: "M12 5v14M5 12h14",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  close: "M6 6l12 12M18 6L6 18",
  sidebar: "M3 5h18v14H3zM9 5v14",
};

export function Glyph({ name, className }: { name: GlyphName; className?: string }) {
  return (
    <svg
      className={className ? `vault-glyph ${className}` : "vault-glyph"}
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}

// A page's or folder's icon (emoji, glyph in its tint or uploaded picture) at the glyphs' size;
// the glyph given when it has none or it cannot be drawn.
export function PageIcon({ icon, fallback }: { icon: IconValue | null | undefined; fallback: GlyphName }) {
  return <PageIconView icon={icon} size={16} fallback={<Glyph name={fallback} />} />;
}
