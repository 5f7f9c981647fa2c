// Test build only: the folder tree in a sidebar column beside the vault workspace, as the main
// window's frame hosts them.
import "../../../src/styles/base.css";
import { Toaster } from "../../../src/components/ui/Toaster";
import { renderPage } from "../../../src/components/renderPage";
import "../../../src/stores";
import { FolderTree, VaultWorkspace } from "../../../src/views/vault";
import { renderedHtml, roundTrip } from "../../../src/editor";

// The page editor's markdown pipeline, for checks that need a real browser's DOM.
Object.assign(window, { __editorMarkdown: { roundTrip, renderedHtml } });

renderPage(
  <div style={{ display: "grid", gridTemplateColumns: "280px 1fr", height: "100vh" }}>
    <aside data-testid="sidebar" style={{ overflow: "auto", padding: 8, borderInlineEnd: "1px solid var(--color-border)" }}>
      <FolderTree />
    </aside>
    <main style={{ minWidth: 0 }}>
      <VaultWorkspace />
    </main>
    <Toaster />
  </div>,
);
