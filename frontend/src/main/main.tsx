// The main page's entry module.
import "../styles/fonts.css";
import "../styles/base.css";
import { App } from "./App";
import { BrowserPreview } from "./BrowserPreview";
import { commands } from "../lib/commands";
import { installErrorReporting } from "../lib/errorReporting";
import { renderPage } from "../lib/page";
import { isInsideShell, platform } from "../lib/shell";
import { followDeepLinks } from "../lib/deepLinks";
import { useAuthStore, useModelsStore, useNavigationStore } from "../stores";

if (isInsideShell()) {
  installErrorReporting((report) =>
    commands.reportFrontendError(report.source, report.message, report.stack, report.url),
  );
  void useModelsStore.getState().initialize();
  void useAuthStore.getState().initialize();
  followDeepLinks({
    handleAuthCallback: (link) => useAuthStore.getState().handleDeepLinkCallback(link),
    openVaultFolder: (folderId) => useNavigationStore.getState().openVaultFolder(folderId),
  });
  document.documentElement.dataset.platform = platform();
  renderPage(<App />);
} else {
  renderPage(<BrowserPreview />);
}
