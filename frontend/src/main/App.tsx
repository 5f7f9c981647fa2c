// The main application. Its sections arrive with the main window shell; for now it applies the
// stored theme and the current language's direction, and hosts the page-wide toasts.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { applyTheme } from "../lib/theme";
import { applyLanguage, directionOf } from "../i18n/languages";
import { Toaster } from "../components/ui/Toaster";
import { useNavigationStore } from "../stores";

export function App() {
  const { i18n } = useTranslation();
  const language = i18n.language;
  const section = useNavigationStore((s) => s.section);
  const selectedFolderId = useNavigationStore((s) => s.selectedFolderId);

  useEffect(() => {
    let live = true;
    void commands.getAppSettings().then((result) => {
      if (live && result.status === "ok") applyTheme(result.data.app_theme);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    applyLanguage(language);
  }, [language]);

  return (
    <div
      className="app"
      data-testid="app"
      dir={directionOf(language)}
      data-section={section}
      data-selected-folder={selectedFolderId ?? undefined}
    >
      <Toaster />
    </div>
  );
}
