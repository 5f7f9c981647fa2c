// The main application: the stored theme and the language's direction, the page-wide toasts,
// and, once onboarding is done, the main window's frame.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { applyTheme } from "../lib/theme";
import { pageLanguagePicked } from "../i18n";
import { applyLanguage, directionOf } from "../i18n/languages";
import { Toaster } from "../components/ui/Toaster";
import { useNavigationStore } from "../stores";
import { useSettingsStore } from "../stores/settingsStore";
import { useVaultStore } from "../stores/vaultStore";
import { MainShell } from "./frame/MainShell";
import { useIntelligenceDefault } from "../settings/useIntelligenceDefault";
import { useSettingsNotices } from "../settings/useSettingsNotices";
import { useStartNotices } from "./useStartNotices";
import { useFrameStore } from "../stores/frameStore";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { decideStart } from "../onboarding/start";
import type { Step } from "../onboarding/flow";

type Onboarding = "loading" | Step;

export function App() {
  const { i18n, t } = useTranslation();
  const language = i18n.language;
  const section = useNavigationStore((s) => s.currentSection);
  const selectedFolderId = useVaultStore((s) =>
    s.selection?.kind === "folder" ? s.selection.id : s.openNote ? s.openNote.folder_id : null,
  );
  const theme = useSettingsStore((s) => s.settings?.app_theme);
  const rebinding = useFrameStore((s) => s.rebinding);
  const [onboarding, setOnboarding] = useState<Onboarding>("loading");
  useIntelligenceDefault();
  useSettingsNotices();
  useStartNotices();

  useEffect(() => {
    let live = true;
    void commands.getAppSettings().then((result) => {
      if (live && result.status === "ok") applyTheme(result.data.app_theme);
    });
    // The first view waits for the page's language as well, so that no text of it shows in
    // English before the person's own language's table has come.
    void Promise.all([decideStart(), pageLanguagePicked]).then(([first]) => live && setOnboarding(first));
    return () => {
      live = false;
    };
  }, []);

  // Later changes of the setting, made through the settings store.
  useEffect(() => {
    if (theme !== undefined) applyTheme(theme);
  }, [theme]);

  useEffect(() => {
    applyLanguage(language);
  }, [language]);

  let body = null;
  if (rebinding) {
    body = (
      <div className="frame-spinner" role="status" data-testid="rebinding">
        <span className="spinner" aria-hidden="true" />
        <p>{t("auth.restartPending")}</p>
      </div>
    );
  } else if (onboarding === "done") {
    body = <MainShell />;
  } else if (onboarding !== "loading") {
    // The onboarding steps take the whole window until they are done.
    body = <OnboardingFlow initialStep={onboarding} onDone={() => setOnboarding("done")} />;
  }

  return (
    <div
      className="app"
      data-testid="app"
      dir={directionOf(language)}
      data-section={section}
      data-selected-folder={selectedFolderId ?? undefined}
    >
      {body}
      <Toaster />
    </div>
  );
}
