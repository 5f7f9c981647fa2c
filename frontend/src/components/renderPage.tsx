// Rendering a page's top component into its `root` element, in strict mode. Every page comes
// through here, so every page has its language set up (and synchronised) before it renders, and
// every page marks its root while its window is hidden: the shared sheet pauses every animation
// there, so a hidden satellite's idle meter or spinner never keeps the compositor awake.
import "../i18n";
import { StrictMode } from "react";
import type { ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { pageShown } from "../lib/events";

export function markHiddenPage(): void {
  const mark = () => document.documentElement.toggleAttribute("data-page-hidden", !pageShown());
  mark();
  document.addEventListener("visibilitychange", mark);
}

// Marks the frame in which the page's first view is drawn ("vellumio:first-draw" in the page's
// performance timeline), which the window benchmark reads for a window's first show.
function markFirstDraw(root: HTMLElement): void {
  const drawn = () => requestAnimationFrame(() => performance.mark("vellumio:first-draw"));
  if (typeof MutationObserver === "undefined" || typeof requestAnimationFrame === "undefined") return;
  const watch = new MutationObserver(() => {
    if (root.childElementCount === 0) return;
    watch.disconnect();
    drawn();
  });
  watch.observe(root, { childList: true });
}

export function renderPage(node: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no root element");
  markHiddenPage();
  markFirstDraw(root);
  createRoot(root).render(<StrictMode>{node}</StrictMode>);
}
