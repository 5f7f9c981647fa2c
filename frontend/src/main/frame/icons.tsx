// The few glyphs the frame draws, by their icon-set names, as simple outline shapes in the
// current text colour.
import type { ReactNode } from "react";

const GLYPHS: Record<string, ReactNode> = {
  search: (
    <>
      <circle cx="11" cy="11" r="6" />
      <path d="M16 16l4 4" />
    </>
  ),
  mic: (
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
    </>
  ),
  keyboard: (
    <>
      <rect x="2" y="6" width="20" height="12" rx="2" />
      <path d="M6 10h1M10 10h1M14 10h1M18 10h0M7 14h10" />
    </>
  ),
  plus: <path d="M12 5v14M5 12h14" />,
  video: (
    <>
      <rect x="2" y="7" width="14" height="10" rx="2" />
      <path d="M16 11l6-3v8l-6-3" />
    </>
  ),
  "file-text": (
    <>
      <path d="M6 2h8l4 4v16H6z" />
      <path d="M9 12h6M9 16h6" />
    </>
  ),
  sparkles: <path d="M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z" />,
  "chevron-right": <path d="M9 6l6 6-6 6" />,
  "chevron-down": <path d="M6 9l6 6 6-6" />,
  home: <path d="M3 11l9-8 9 8v10H3z" />,
  folder: <path d="M3 6h6l2 2h10v11H3z" />,
  circle: <circle cx="12" cy="12" r="8" />,
};

export function Icon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <svg
      className="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-icon={name}
    >
      {GLYPHS[name] ?? GLYPHS.circle}
    </svg>
  );
}
