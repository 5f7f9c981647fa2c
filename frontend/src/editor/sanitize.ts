// Stored pages are files anyone can write: the HTML a page's markdown carries is cut down to the
// forms the editor itself writes before the editor ever sees it.
import DOMPurify from "dompurify";

const TAGS = [
  "p", "br", "h1", "h2", "h3", "h4", "h5", "h6", "strong", "b", "em", "i", "u", "s", "del", "strike", "code", "pre",
  "blockquote", "ul", "ol", "li", "hr", "a", "img", "table", "thead", "tbody", "tr", "th", "td", "mark", "span",
  "div", "video", "iframe", "input", "label",
];
const ATTRS = [
  "href", "src", "alt", "title", "class", "style", "colspan", "rowspan", "colwidth", "start", "type", "checked",
  "disabled", "controls", "preload", "data-callout-type", "data-embed-wrapper", "data-embed-provider",
  "data-embed-src", "data-type", "data-checked", "data-color", "allow", "allowfullscreen", "frameborder",
  "loading", "referrerpolicy", "target", "rel",
];
// http(s), mail and in-page links, relative paths and the shell's own asset addresses.
const URI = /^(?:(?:https?|mailto|asset):|#|\/|\.{0,2}\/|[^:]*$)/i;

// The colour style a span may carry: a hex colour, a colour name, or a theme variable with an
// optional hex fallback.
export const COLOUR_STYLE = /^\s*color\s*:\s*(#[0-9a-fA-F]{3,8}|var\(--[a-z0-9-]+(?:\s*,\s*#[0-9a-fA-F]{3,8})?\)|[a-z]+)\s*;?\s*$/;

let hooked = false;
function hook() {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("uponSanitizeAttribute", (node, data) => {
    // Colour is the one style a page may carry.
    if (data.attrName === "style" && (node as Element).tagName !== "VIDEO") {
      const m = COLOUR_STYLE.exec(data.attrValue);
      if (m) data.attrValue = `color: ${m[1]}`;
      else data.keepAttr = false;
    }
  });
}

export function sanitizeHtml(html: string): string {
  hook();
  const body: HTMLElement = DOMPurify.sanitize(html, {
    ALLOWED_TAGS: TAGS,
    ALLOWED_ATTR: ATTRS,
    ALLOWED_URI_REGEXP: URI,
    ALLOW_DATA_ATTR: false,
    RETURN_DOM: true,
  }) as unknown as HTMLElement;
  // Only the editor's own embed wrapper may hold a frame; its address is rebuilt on reading.
  body.querySelectorAll("iframe").forEach((frame: HTMLIFrameElement) => {
    if (!frame.hasAttribute("data-embed-provider")) frame.remove();
  });
  return body.innerHTML;
}

// In place, for the parsed (inert) element the markdown parser hands over.
export function sanitizeElement(element: Element): void {
  element.innerHTML = sanitizeHtml(element.innerHTML);
}
