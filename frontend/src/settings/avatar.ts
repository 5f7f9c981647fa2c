// Avatar values (the `user_avatar` setting and the workspace identity's `avatar`, both JSON
// text), the drawn styles, initials with their colour, and the upload rules.

export type AvatarStyle = "thumbs" | "bottts" | "avataaars" | "identicon";
export const AVATAR_STYLES: readonly AvatarStyle[] = ["thumbs", "bottts", "avataaars", "identicon"];

export type AvatarValue =
  | { kind: "generated"; style: AvatarStyle; seed: string }
  | { kind: "upload"; dataUrl?: string; url?: string }
  | { kind: "none" };

export const NO_AVATAR: AvatarValue = { kind: "none" };

export const MAX_UPLOAD_BYTES = 1_048_576;
export const UPLOAD_TYPES: Record<string, "png" | "jpg" | "svg"> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/svg+xml": "svg",
};

// Missing or unreadable text, or a value of no known shape, counts as no avatar.
export function parseAvatar(text: unknown): AvatarValue {
  if (typeof text !== "string" || text.trim() === "") return NO_AVATAR;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return NO_AVATAR;
  }
  const v = value as Record<string, unknown> | null;
  if (!v || typeof v !== "object") return NO_AVATAR;
  if (v.kind === "generated" && AVATAR_STYLES.includes(v.style as AvatarStyle) && typeof v.seed === "string") {
    return { kind: "generated", style: v.style as AvatarStyle, seed: v.seed };
  }
  if (v.kind === "upload" && (typeof v.dataUrl === "string" || typeof v.url === "string")) {
    return {
      kind: "upload",
      ...(typeof v.dataUrl === "string" ? { dataUrl: v.dataUrl } : {}),
      ...(typeof v.url === "string" ? { url: v.url } : {}),
    };
  }
  return NO_AVATAR;
}

export function avatarText(value: AvatarValue): string {
  return JSON.stringify(value);
}

// Two random 32-bit numbers in base 36, joined.
export function newSeed(random: () => number = Math.random): string {
  const part = () => Math.floor(random() * 0x1_0000_0000).toString(36);
  return `${part()}${part()}`;
}

// h = h × 31 + character code, kept as an unsigned 32-bit number.
export function nameHash(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return h;
}

export const INITIALS_COLOURS = ["#6366f1", "#0ea5e9", "#10b981", "#f59e0b", "#ef4444", "#ec4899", "#8b5cf6", "#14b8a6"];

export function initialsColour(name: string): string {
  return INITIALS_COLOURS[nameHash(name) % INITIALS_COLOURS.length]!;
}

// The initials' own colour on `background` (#rrggbb): white or black, whichever stands out more
// from it (several of the initials' colours are too light for white text to be read).
export function initialsTextColour(background: string): string {
  const channel = (i: number) => {
    const c = parseInt(background.slice(1 + 2 * i, 3 + 2 * i), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
  const onWhite = 1.05 / (luminance + 0.05);
  const onBlack = (luminance + 0.05) / 0.05;
  return onWhite >= onBlack ? "#ffffff" : "#000000";
}

// "?" for an empty name, the first letter of one word, else the first letters of the first and
// last words, in capitals.
export function initials(name: string, empty = "?"): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return empty;
  const first = Array.from(words[0]!)[0]!;
  if (words.length === 1) return first.toUpperCase();
  return (first + Array.from(words[words.length - 1]!)[0]!).toUpperCase();
}

// A small deterministic generator: the seed picks the colours and the shape of each style. The
// image is an SVG document shown only as an image source, never inlined into the page.
function seeded(seed: string): () => number {
  let s = nameHash(seed) || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 0x1_0000_0000;
  };
}

const PALETTE = ["#f97316", "#6366f1", "#0ea5e9", "#10b981", "#f59e0b", "#ec4899", "#8b5cf6", "#14b8a6", "#84cc16", "#ef4444"];

function drawing(style: AvatarStyle, seed: string): string {
  const r = seeded(`${style}:${seed}`);
  const pick = () => PALETTE[Math.floor(r() * PALETTE.length)]!;
  const bg = pick();
  const fg = pick();
  const parts: string[] = [`<rect width="64" height="64" fill="${bg}"/>`];
  if (style === "identicon") {
    for (let y = 0; y < 5; y++)
      for (let x = 0; x < 3; x++)
        if (r() > 0.5)
          for (const cx of new Set([x, 4 - x])) parts.push(`<rect x="${7 + cx * 10}" y="${7 + y * 10}" width="10" height="10" fill="${fg}"/>`);
  } else if (style === "bottts") {
    const eye = 4 + Math.floor(r() * 4);
    parts.push(
      `<rect x="30" y="6" width="4" height="10" fill="${fg}"/><circle cx="32" cy="6" r="4" fill="${fg}"/>`,
      `<rect x="12" y="16" width="40" height="36" rx="${4 + Math.floor(r() * 8)}" fill="${fg}"/>`,
      `<circle cx="24" cy="32" r="${eye}" fill="#fff"/><circle cx="40" cy="32" r="${eye}" fill="#fff"/>`,
      `<rect x="22" y="43" width="20" height="4" rx="2" fill="#fff"/>`,
    );
  } else if (style === "avataaars") {
    const hair = pick();
    parts.push(
      `<circle cx="32" cy="36" r="18" fill="#f1c27d"/>`,
      `<path d="M14 32 Q32 ${6 + Math.floor(r() * 8)} 50 32 L50 26 Q32 10 14 26 Z" fill="${hair}"/>`,
      `<circle cx="26" cy="36" r="2" fill="#333"/><circle cx="38" cy="36" r="2" fill="#333"/>`,
      `<path d="M26 44 Q32 ${47 + Math.floor(r() * 4)} 38 44" stroke="#333" stroke-width="2" fill="none"/>`,
    );
  } else {
    parts.push(
      `<rect x="16" y="14" width="32" height="40" rx="14" fill="${fg}"/>`,
      `<circle cx="26" cy="30" r="3" fill="#222"/><circle cx="38" cy="30" r="3" fill="#222"/>`,
      `<path d="M24 40 Q32 ${44 + Math.floor(r() * 5)} 40 40" stroke="#222" stroke-width="2.5" fill="none"/>`,
    );
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">${parts.join("")}</svg>`;
}

export function generatedAvatarSrc(style: AvatarStyle, seed: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(drawing(style, seed))}`;
}

export type UploadCheck = { ok: true; ext: "png" | "jpg" | "svg" } | { ok: false; reason: "type" | "size" };

// Whether a chosen file may become the avatar: PNG, JPEG or SVG of at most 1 MiB.
export function checkUpload(file: { type: string; size: number }): UploadCheck {
  const ext = UPLOAD_TYPES[file.type];
  if (!ext) return { ok: false, reason: "type" };
  if (file.size > MAX_UPLOAD_BYTES) return { ok: false, reason: "size" };
  return { ok: true, ext };
}
