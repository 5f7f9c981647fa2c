// Test build only: the chat and agent section on its own page, as the main window shows it.
import "../../../src/styles/base.css";
import "../../../src/stores";
import { KnowledgeView } from "../../../src/knowledge/KnowledgeView";
import { renderPage } from "../../../src/components/renderPage";

renderPage(
  <div style={{ height: "100vh" }}>
    <KnowledgeView />
  </div>,
);
