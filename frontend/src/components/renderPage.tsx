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

export function renderPage(node: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no root element");
  markHiddenPage();
  createRoot(root).render(<StrictMode>{node}</StrictMode>);
}
