// The editor's schema: the toolkit's usual blocks and marks, plus the program's own callout, video
// and embed nodes, coloured text, heading anchors, the slash trigger, pasted and dropped media, and
// the markdown reading and writing every host shares.
import { Extension, Node, mergeAttributes } from "@tiptap/core";
import type { AnyExtension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import type { Node as PmNode } from "@tiptap/pm/model";
import StarterKit from "@tiptap/starter-kit";
import { Table, TableRow, TableHeader, TableCell } from "@tiptap/extension-table";
import { TaskList, TaskItem } from "@tiptap/extension-list";
import Highlight from "@tiptap/extension-highlight";
import Typography from "@tiptap/extension-typography";
import Image from "@tiptap/extension-image";
import Placeholder from "@tiptap/extension-placeholder";
import CodeBlockLowlight from "@tiptap/extension-code-block-lowlight";
import { Markdown } from "tiptap-markdown";
import { lowlight } from "./languages";
import { headingIds } from "./anchors";
import { recogniseEmbed } from "./embeds";
import { sanitizeElement } from "./sanitize";
import { LinkEditorKey, PasteAndDrop, PictureAgain, SlashTrigger, TextColor } from "./plugins";

// Minimal view of the markdown writer the serialisers get.
interface MdState {
  write(text: string): void;
  closeBlock(node: PmNode): void;
  renderContent(node: PmNode): void;
  ensureNewLine(): void;
}

function escapeAttr(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export const CALLOUT_TYPES = ["info", "warning", "success", "quote"] as const;

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    callout: {
      setCallout: (type?: string) => ReturnType;
      toggleCallout: (type?: string) => ReturnType;
      unsetCallout: () => ReturnType;
    };
  }
}

export const Callout = Node.create({
  name: "callout",
  group: "block",
  content: "block+",
  defining: true,
  addAttributes() {
    return {
      type: {
        default: "info",
        parseHTML: (el) => el.getAttribute("data-callout-type") || "info",
        renderHTML: (attrs) => ({ "data-callout-type": attrs.type }),
      },
    };
  },
  parseHTML() {
    return [{ tag: "div[data-callout-type]" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["div", mergeAttributes(HTMLAttributes, { class: "callout" }), 0];
  },
  addCommands() {
    return {
      setCallout:
        (type = "info") =>
        ({ commands }) =>
          commands.wrapIn(this.name, { type }),
      toggleCallout:
        (type = "info") =>
        ({ commands }) =>
          commands.toggleWrap(this.name, { type }),
      unsetCallout:
        () =>
        ({ commands }) =>
          commands.lift(this.name),
    };
  },
  addStorage() {
    return {
      markdown: {
        serialize(state: MdState, node: PmNode) {
          state.write(`<div data-callout-type="${escapeAttr(String(node.attrs.type))}">`);
          state.closeBlock(node);
          state.renderContent(node);
          state.write("</div>");
          state.closeBlock(node);
        },
        parse: {},
      },
    };
  },
});

const VIDEO_STYLE = "max-width: 100%; border-radius: 6px; margin: 0.75rem 0;";

export const Video = Node.create({
  name: "video",
  group: "block",
  atom: true,
  draggable: true,
  addAttributes() {
    return { src: { default: null }, controls: { default: true } };
  },
  parseHTML() {
    return [{ tag: "video[src]", getAttrs: (el) => ({ src: (el as HTMLElement).getAttribute("src") }) }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["video", mergeAttributes(HTMLAttributes, { controls: "true", preload: "metadata", style: VIDEO_STYLE })];
  },
  addStorage() {
    return {
      markdown: {
        serialize(state: MdState, node: PmNode) {
          state.write(`<video src="${escapeAttr(String(node.attrs.src ?? ""))}" controls preload="metadata" style="${VIDEO_STYLE}"></video>`);
          state.closeBlock(node);
        },
        parse: {},
      },
    };
  },
});

// A stored frame's player, rebuilt from what it claims to show; null when it is no known player.
function embedOf(frame: HTMLElement) {
  return recogniseEmbed(frame.getAttribute("data-embed-src") || frame.getAttribute("src") || "");
}

export const Embed = Node.create({
  name: "embed",
  group: "block",
  atom: true,
  draggable: true,
  addAttributes() {
    return {
      provider: { default: null, parseHTML: (el: HTMLElement) => embedOf(el)?.provider ?? null },
      src: { default: null, parseHTML: (el: HTMLElement) => embedOf(el)?.src ?? null },
      aspect: { default: "aspect-video", parseHTML: (el: HTMLElement) => embedOf(el)?.aspect ?? "aspect-video" },
      allow: { default: null, parseHTML: (el: HTMLElement) => embedOf(el)?.allow ?? null },
    };
  },
  parseHTML() {
    return [
      {
        tag: "iframe[data-embed-provider]",
        // Whatever address a stored page gives, the frame shows only what a recognised player
        // address for it would show; anything else is not an embed.
        getAttrs: (el) => (embedOf(el as HTMLElement) ? null : false),
      },
    ];
  },
  renderHTML({ node }) {
    const attrs: Record<string, string> = {
      "data-embed-provider": String(node.attrs.provider ?? ""),
      "data-embed-src": String(node.attrs.src ?? ""),
      src: String(node.attrs.src ?? ""),
      frameborder: "0",
      allowfullscreen: "true",
      loading: "lazy",
      referrerpolicy: "strict-origin-when-cross-origin",
    };
    if (node.attrs.allow) attrs.allow = String(node.attrs.allow);
    return ["div", { "data-embed-wrapper": "", class: `embed ${node.attrs.aspect}` }, ["iframe", attrs]];
  },
  addStorage() {
    return {
      markdown: {
        serialize(state: MdState, node: PmNode) {
          const src = escapeAttr(String(node.attrs.src ?? ""));
          const allow = node.attrs.allow ? ` allow="${escapeAttr(String(node.attrs.allow))}"` : "";
          state.write(
            `<div data-embed-wrapper><iframe data-embed-provider="${escapeAttr(String(node.attrs.provider ?? ""))}" data-embed-src="${src}" src="${src}" frameborder="0" allowfullscreen loading="lazy" referrerpolicy="strict-origin-when-cross-origin"${allow}></iframe></div>`,
          );
          state.closeBlock(node);
        },
        parse: {},
      },
    };
  },
});

const anchorKey = new PluginKey("headingAnchors");

// Ids as decorations: they follow every edit without entering the document or its markdown.
export const HeadingAnchors = Extension.create({
  name: "headingAnchors",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: anchorKey,
        props: {
          decorations(state) {
            const found: { pos: number; node: PmNode }[] = [];
            state.doc.descendants((node, pos) => {
              if (node.type.name === "heading") found.push({ pos, node });
              return node.type.name !== "heading";
            });
            const ids = headingIds(found.map((h) => h.node.textContent));
            const decorations = found.flatMap((h, i) =>
              ids[i] ? [Decoration.node(h.pos, h.pos + h.node.nodeSize, { id: ids[i]! })] : [],
            );
            return DecorationSet.create(state.doc, decorations);
          },
        },
      }),
    ];
  },
});

// Every piece of HTML the markdown parser produces, from a stored page or a paste, is cut down to
// the editor's own forms before the schema reads it.
const SafeHtml = Extension.create({
  name: "safeHtml",
  addStorage() {
    return { markdown: { parse: { updateDOM: (element: Element) => sanitizeElement(element) } } };
  },
});

// The parser keeps the page's runs of spaces, so the one space that follows a task's "[ ]" would
// become part of its text and each save would add another: it goes, as the other list markers'
// own space does.
function dropTaskMarkerSpace(element: Element): void {
  for (const item of element.querySelectorAll(".task-list-item, li[data-type=taskItem]")) {
    const walker = item.ownerDocument.createTreeWalker(item, NodeFilter.SHOW_TEXT);
    const first = walker.nextNode();
    if (first && first.textContent?.startsWith(" ")) first.textContent = first.textContent.slice(1);
  }
}

// Task lists are tight like the other lists: no blank line between their items.
const TightTaskLists = Extension.create({
  name: "tightTaskLists",
  addStorage() {
    return { markdown: { parse: { updateDOM: (element: Element) => dropTaskMarkerSpace(element) } } };
  },
  addGlobalAttributes() {
    return [
      {
        types: ["taskList"],
        attributes: {
          tight: {
            default: true,
            parseHTML: (element: HTMLElement) => element.getAttribute("data-tight") === "true" || !element.querySelector("p"),
            renderHTML: (attributes: Record<string, unknown>) => (attributes.tight ? { "data-tight": "true" } : {}),
          },
        },
      },
    ];
  },
});

export interface ExtensionOptions {
  placeholder?: string;
}

export function editorExtensions({ placeholder = "" }: ExtensionOptions = {}): AnyExtension[] {
  return [
    StarterKit.configure({
      codeBlock: false,
      heading: { levels: [1, 2, 3] },
      link: {
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        protocols: ["http", "https", "mailto"],
        HTMLAttributes: { rel: "noopener noreferrer", target: "_blank" },
      },
    }),
    CodeBlockLowlight.configure({ lowlight, defaultLanguage: "plaintext" }),
    Table.configure({ resizable: true }),
    TableRow,
    TableHeader,
    TableCell,
    TaskList,
    TaskItem.configure({ nested: true }),
    Highlight.configure({ multicolor: false }),
    Typography,
    Image.configure({ allowBase64: false }),
    Placeholder.configure({ placeholder }),
    Callout,
    Video,
    Embed,
    HeadingAnchors,
    SafeHtml,
    TightTaskLists,
    TextColor,
    SlashTrigger,
    LinkEditorKey,
    PasteAndDrop,
    PictureAgain,
    Markdown.configure({
      html: true,
      tightLists: true,
      bulletListMarker: "-",
      linkify: false,
      breaks: false,
      transformPastedText: true,
      transformCopiedText: true,
    }),
  ];
}
