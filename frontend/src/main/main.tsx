// The main page's entry module.
import "../styles/fonts.css";
import "../styles/base.css";
import { App } from "./App";
import { BrowserPreview } from "./BrowserPreview";
import { commands } from "../lib/commands";
import { installErrorReporting } from "../lib/errorReporting";
import { renderPage } from "../lib/page";
import { isInsideShell, platform } from "../lib/shell";

if (isInsideShell()) {
  installErrorReporting((report) =>
    commands.reportFrontendError(report.source, report.message, report.stack, report.url),
  );
  document.documentElement.dataset.platform = platform();
  renderPage(<App />);
} else {
  renderPage(<BrowserPreview />);
}
