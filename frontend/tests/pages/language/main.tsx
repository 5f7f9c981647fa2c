// Test build only: the main application with the language picker beside it, as the settings
// side will host it.
import "../../../src/styles/base.css";
import { App } from "../../../src/main/App";
import { LanguagePicker } from "../../../src/components/LanguagePicker";
import { renderPage } from "../../../src/components/renderPage";

renderPage(
  <>
    <LanguagePicker />
    <App />
  </>,
);
