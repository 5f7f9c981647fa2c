// Rendering a page's top component into its `root` element, in strict mode. Every page comes
// through here, so every page has its language set up (and synchronised) before it renders.
import "../i18n";
import { StrictMode } from "react";
import type { ReactNode } from "react";
import { createRoot } from "react-dom/client";

export function renderPage(node: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no root element");
  createRoot(root).render(<StrictMode>{node}</StrictMode>);
}
