// The capture dialog's and page's rules that need no page: what kind of address was typed, the
// size text of the media question, and the capture note's sections.
import { numberText } from "../../i18n/numbers";

export type UrlKind = "none" | "link" | "refused" | "youtube" | "pdf" | "audio" | "web";

// The video service's hosts, compared after one leading "www." or "m." is dropped: its main
// domain, its short links and its music subdomain.
const YOUTUBE_HOSTS = new Set(["youtube.com", "youtu.be", "music.youtube.com"]);
const AUDIO_ENDINGS = [".mp3", ".m4a", ".wav", ".ogg", ".mp4"];
// "example.com/…", "www.example.com": a host name first, no scheme.
const BARE_HOST = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+(?::\d+)?(?:[/?#]|$)/i;

// The address the capture is asked for: the text trimmed, and a bare host read as an https
// address (what a browser's address bar does with it); null when there is nothing to capture
// or the scheme is not the web's.
export function captureAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const url = parseAddress(trimmed);
  if (!url) return null;
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  return /^[a-z][a-z0-9+.-]*:/i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

function parseAddress(trimmed: string): URL | null {
  try {
    return new URL(trimmed);
  } catch {
    if (!BARE_HOST.test(trimmed)) return null;
    try {
      return new URL(`https://${trimmed}`);
    } catch {
      return null;
    }
  }
}

export function hostWithoutPrefix(host: string): string {
  const lower = host.toLowerCase();
  if (lower.startsWith("www.")) return lower.slice(4);
  if (lower.startsWith("m.")) return lower.slice(2);
  return lower;
}

export function classifyUrl(text: string): UrlKind {
  const trimmed = text.trim();
  if (trimmed === "") return "none";
  const url = parseAddress(trimmed);
  if (!url) return "link";
  // file:, javascript:, data: and the like never reach the capture.
  if (url.protocol !== "http:" && url.protocol !== "https:") return "refused";
  if (YOUTUBE_HOSTS.has(hostWithoutPrefix(url.hostname))) return "youtube";
  const path = url.pathname.toLowerCase();
  if (path.endsWith(".pdf")) return "pdf";
  if (AUDIO_ENDINGS.some((e) => path.endsWith(e))) return "audio";
  return "web";
}

// "12.3 MB" (1 MB = 1,048,576 bytes, one decimal); null for an unknown size.
export function mediaSizeText(bytes: number | null | undefined, locale = "en"): string | null {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return null;
  return `${numberText(bytes / 1_048_576, locale, 1, 1)} MB`;
}

// ---- the capture note's sections ----------------------------------------------------------

const HEADINGS = ["Summary", "Content", "Transcript", "Highlights", "Notes"] as const;
type Heading = (typeof HEADINGS)[number];

export interface CaptureSections {
  notes: string;
  content: string;
  highlights: string;
  // The heading the content was found under ("Content" when none was).
  contentHeading: "Content" | "Transcript";
}

// Splits at the note's own level-two headings. The captured text (from the first "Content" or
// "Transcript" heading on) may hold headings of the same names itself, an article's "Summary"
// or its closing "Notes": the note's summary is the one before the captured text, its notes and
// highlights the last ones after it, and every other heading is text of the section it stands
// in. A note without a content heading takes each heading at its first occurrence. Text before
// the first section is the preamble.
function splitSections(markdown: string): { found: Map<Heading, string[]>; preamble: string[] } {
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  const headings = lines.map((line) => {
    const m = /^## (.*)$/.exec(line);
    return m ? (HEADINGS as readonly string[]).find((h) => h === m[1]!.trim()) as Heading | undefined : undefined;
  });
  const first = (h: Heading, from = 0, to = lines.length) => headings.findIndex((x, i) => x === h && i >= from && i < to);
  const last = (h: Heading, from: number, to = lines.length) => {
    for (let i = to - 1; i >= from; i--) if (headings[i] === h) return i;
    return -1;
  };
  const starts = new Map<Heading, number>();
  const content = headings.findIndex((h) => h === "Content" || h === "Transcript");
  if (content < 0) {
    for (const h of HEADINGS) starts.set(h, first(h));
  } else {
    starts.set(headings[content]!, content);
    starts.set("Summary", first("Summary", 0, content));
    const notes = last("Notes", content + 1);
    starts.set("Notes", notes);
    starts.set("Highlights", last("Highlights", content + 1, notes < 0 ? lines.length : notes));
  }
  const order = [...starts.entries()].filter(([, at]) => at >= 0).sort((a, b) => a[1] - b[1]);
  const found = new Map<Heading, string[]>();
  order.forEach(([h, at], k) => found.set(h, lines.slice(at + 1, k + 1 < order.length ? order[k + 1]![1] : lines.length)));
  const preamble = lines.slice(0, order.length > 0 ? order[0]![1] : lines.length);
  return { found, preamble };
}

// The text of the note's Summary section, trimmed; null when the note has none.
export function summaryOf(markdown: string): string | null {
  const lines = splitSections(markdown).found.get("Summary");
  return lines ? lines.join("\n").trim() : null;
}

// The page's three texts; text before the first recognised heading belongs to the notes.
export function readSections(markdown: string): CaptureSections {
  const { found, preamble } = splitSections(markdown);
  const text = (h: Heading) => (found.get(h) ?? []).join("\n").trim();
  const notes = [preamble.join("\n").trim(), text("Summary"), text("Notes")].filter((t) => t !== "").join("\n\n");
  const contentHeading = found.has("Content") || !found.has("Transcript") ? "Content" : "Transcript";
  return { notes, content: text(contentHeading), highlights: text("Highlights"), contentHeading };
}

// The note's markdown after an edit: content, highlights (when any), notes; each part ends in a
// line break.
export function writeSections(s: CaptureSections): string {
  const parts = [`## ${s.contentHeading}\n\n${s.content.trim()}`];
  if (s.highlights.trim() !== "") parts.push(`## Highlights\n\n${s.highlights.trim()}`);
  parts.push(`## Notes\n\n${s.notes.trim()}`);
  return parts.map((p) => `${p.replace(/\n+$/, "")}\n`).join("\n");
}

// ---- the original beside the note --------------------------------------------------------

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif", "heic", "heif", "tiff", "tif", "bmp"];

export type OriginalKind = "pdf" | "image";

// What the kept original is, or null when it is neither a PDF nor an image, or its name could
// lead anywhere but the note's own folder.
export function originalKind(name: string | null | undefined): OriginalKind | null {
  if (!name || name.includes("/") || name.includes("\\") || name === "." || name === "..") return null;
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  if (ext === "pdf") return "pdf";
  return IMAGE_EXTENSIONS.includes(ext) ? "image" : null;
}

// The vault path of the original: the note's folder and its name.
export function originalVaultPath(notePath: string, name: string): string {
  const slash = notePath.lastIndexOf("/");
  return slash < 0 ? name : `${notePath.slice(0, slash)}/${name}`;
}

// The host a source address is shown by, without "www.".
export function sourceHost(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    if (u.protocol !== "http:" && u.protocol !== "https:") return null;
    return u.hostname.replace(/^www\./i, "");
  } catch {
    return null;
  }
}
