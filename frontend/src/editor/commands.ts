// What the editor's menus offer, kept apart from their views so that the choices, the filtering
// and the texts they write can be checked on their own.
export { shortcutText } from "../lib/shortcuts";
import type { Editor } from "@tiptap/core";
import type { LucideIcon } from "lucide-react";
import {
  CircleCheckIcon,
  CodeIcon,
  ImageIcon,
  InfoIcon,
  ListIcon,
  ListOrderedIcon,
  ListTodoIcon,
  MinusIcon,
  QuoteIcon,
  TriangleExclamationPointIcon,
  VideoIcon,
} from "lucide-react";

// Window events through which the menus and the formatting bar reach the popovers of the editor
// they belong to (the event's detail names that editor).
export const EDIT_LINK_EVENT = "vellumio-edit-link";
export const MEDIA_IMAGE_EVENT = "vellumio-slash-media-image";
export const MEDIA_VIDEO_EVENT = "vellumio-slash-media-video";

export interface EditorEventDetail {
  editor: Editor;
}

export function sendEditorEvent(name: string, editor: Editor): void {
  window.dispatchEvent(new CustomEvent<EditorEventDetail>(name, { detail: { editor } }));
}

// True when an editor event is meant for this editor: one naming it, or one naming none.
export function eventIsFor(event: Event, editor: Editor): boolean {
  const detail = (event as CustomEvent<EditorEventDetail | undefined>).detail;
  return !detail?.editor || detail.editor === editor;
}

export type SlashGroup = "basic" | "media" | "advanced";

export interface SlashItem {
  id: string;
  group: SlashGroup;
  // A short text ("H1") or a glyph of the icon set.
  icon: string | LucideIcon;
  aliases: string[];
  run(editor: Editor): void;
}

// The slash menu's entries in their order; titles and descriptions are looked up by id under
// editor.slash.<id>.title / .description.
export const SLASH_ITEMS: SlashItem[] = [
  { id: "heading1", group: "basic", icon: "H1", aliases: ["h1", "title"], run: (e) => e.chain().focus().setHeading({ level: 1 }).run() },
  { id: "heading2", group: "basic", icon: "H2", aliases: ["h2"], run: (e) => e.chain().focus().setHeading({ level: 2 }).run() },
  { id: "heading3", group: "basic", icon: "H3", aliases: ["h3"], run: (e) => e.chain().focus().setHeading({ level: 3 }).run() },
  { id: "bulletList", group: "basic", icon: ListIcon, aliases: ["ul", "bullets"], run: (e) => e.chain().focus().toggleBulletList().run() },
  { id: "orderedList", group: "basic", icon: ListOrderedIcon, aliases: ["ol", "numbers"], run: (e) => e.chain().focus().toggleOrderedList().run() },
  { id: "taskList", group: "basic", icon: ListTodoIcon, aliases: ["todo", "checklist"], run: (e) => e.chain().focus().toggleTaskList().run() },
  { id: "quote", group: "basic", icon: QuoteIcon, aliases: ["blockquote"], run: (e) => e.chain().focus().toggleBlockquote().run() },
  { id: "codeBlock", group: "basic", icon: CodeIcon, aliases: ["code"], run: (e) => e.chain().focus().setCodeBlock().run() },
  { id: "divider", group: "basic", icon: MinusIcon, aliases: ["hr", "rule"], run: (e) => e.chain().focus().setHorizontalRule().run() },
  { id: "image", group: "media", icon: ImageIcon, aliases: ["picture", "img"], run: (e) => sendEditorEvent(MEDIA_IMAGE_EVENT, e) },
  { id: "video", group: "media", icon: VideoIcon, aliases: ["mp4", "movie"], run: (e) => sendEditorEvent(MEDIA_VIDEO_EVENT, e) },
  { id: "calloutInfo", group: "advanced", icon: InfoIcon, aliases: ["note"], run: (e) => e.chain().focus().setCallout("info").run() },
  { id: "calloutWarning", group: "advanced", icon: TriangleExclamationPointIcon, aliases: ["caution"], run: (e) => e.chain().focus().setCallout("warning").run() },
  { id: "calloutSuccess", group: "advanced", icon: CircleCheckIcon, aliases: ["check"], run: (e) => e.chain().focus().setCallout("success").run() },
];

// The English titles, which the filter matches on whatever the interface language is, so that
// the aliases and titles a user learns keep working.
export const SLASH_TITLES: Record<string, string> = {
  heading1: "Heading 1",
  heading2: "Heading 2",
  heading3: "Heading 3",
  bulletList: "Bulleted list",
  orderedList: "Numbered list",
  taskList: "Task list",
  quote: "Quote",
  codeBlock: "Code block",
  divider: "Divider",
  image: "Image",
  video: "Video",
  calloutInfo: "Info callout",
  calloutWarning: "Warning callout",
  calloutSuccess: "Success callout",
};

// The entries a query keeps, grouped in menu order; empty groups are left out.
export function filterSlashItems(
  query: string,
  titleOf: (item: SlashItem) => string = (item) => SLASH_TITLES[item.id] ?? item.id,
): { group: SlashGroup; items: SlashItem[] }[] {
  const q = query.trim().toLowerCase();
  const kept = SLASH_ITEMS.filter((item) => {
    if (!q) return true;
    const hay = [titleOf(item), SLASH_TITLES[item.id] ?? "", ...item.aliases].join(" ").toLowerCase();
    return hay.includes(q);
  });
  const groups: SlashGroup[] = ["basic", "media", "advanced"];
  return groups.map((group) => ({ group, items: kept.filter((i) => i.group === group) })).filter((g) => g.items.length > 0);
}

// The slash and query the caret stands after, when the text before the caret in its block ends
// in "/" + query with white space (or nothing) before the slash and no space in the query.
export function slashQueryBefore(textBefore: string): { query: string; length: number } | null {
  const m = /(?:^|\s)\/(\S*)$/.exec(textBefore);
  if (!m) return null;
  return { query: m[1]!, length: m[1]!.length + 1 };
}


// The address a link may take from what the user typed: web, mail and in-page links; a bare host
// name is taken as a web address. Null when it may not be used (javascript:, data:, file: …).
export function linkHrefFrom(typed: string): string | null {
  const text = typed.trim();
  if (!text || /\s/.test(text)) return null;
  if (text.startsWith("#")) return text;
  const withScheme = /^[a-z][a-z0-9+.-]*:/i.test(text) ? text : `https://${text}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return null;
  }
  if (url.protocol === "mailto:") return url.href;
  if ((url.protocol === "http:" || url.protocol === "https:") && url.hostname) return url.href;
  return null;
}

export interface TextColour {
  id: string;
  // The stored colour; null for the default colour.
  css: string | null;
  // The colour shown on the swatch.
  swatch: string;
}

// Stored as theme variables with the light colour as fallback: the editor's styles give the dark
// counterparts, and other markdown readers still show the light one.
export const TEXT_COLOURS: TextColour[] = [
  { id: "default", css: null, swatch: "transparent" },
  { id: "ink", css: "var(--color-text)", swatch: "var(--color-text)" },
  { id: "terracotta", css: "var(--color-accent)", swatch: "var(--color-accent)" },
  { id: "urgency", css: "var(--editor-ink-urgency, #b91c1c)", swatch: "#b91c1c" },
  { id: "confirm", css: "var(--editor-ink-confirm, #15803d)", swatch: "#15803d" },
  { id: "indigo", css: "var(--editor-ink-indigo, #3730a3)", swatch: "#3730a3" },
  { id: "plum", css: "var(--editor-ink-plum, #7c2d6b)", swatch: "#7c2d6b" },
];

export const BAR_HIGHLIGHTS = [
  { id: "yellow", swatch: "#fef9c3" },
  { id: "sun", swatch: "#fed7aa" },
  { id: "mint", swatch: "#dcfce7" },
  { id: "sky", swatch: "#dbeafe" },
  { id: "rose", swatch: "#fce7f3" },
  { id: "lilac", swatch: "#ede9fe" },
];

export const BUBBLE_HIGHLIGHTS = [
  { id: "yellow", swatch: "#fef9c3" },
  { id: "green", swatch: "#dcfce7" },
  { id: "blue", swatch: "#dbeafe" },
  { id: "pink", swatch: "#fce7f3" },
  { id: "purple", swatch: "#ede9fe" },
];
