// The main page's entry module.
import "../styles/fonts.css";
import "../styles/base.css";
import { App } from "./App";
import { BrowserPreview } from "./BrowserPreview";
import { commands } from "../lib/commands";
import { installErrorReporting } from "../lib/errorReporting";
import { renderPage } from "../components/renderPage";
import { isInsideShell, platform } from "../lib/shell";
import { followDeepLinks } from "../lib/deepLinks";
import { useAuthStore, useModelsStore, useNavigationStore } from "../stores";
import { openMeetingFolder } from "../stores/openMeeting";

if (isInsideShell()) {
  installErrorReporting((report) =>
    commands.reportFrontendError(report.source, report.message, report.stack, report.url),
  );
  void useModelsStore.getState().initialize();
  void useAuthStore.getState().initialize();
  followDeepLinks({
    handleAuthCallback: (link) => useAuthStore.getState().handleDeepLinkCallback(link),
    // The meeting's own page when its folder has one, else the folder.
    openVaultFolder: (folderId) => {
      useNavigationStore.getState().setCurrentSection("vault");
      openMeetingFolder(folderId).catch((error: unknown) => console.error("[deep-link] opening the meeting failed:", error));
    },
  });
  document.documentElement.dataset.platform = platform();
  renderPage(<App />);
} else {
  renderPage(<BrowserPreview />);
}
