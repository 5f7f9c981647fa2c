// The main application. Its sections arrive with the main window shell; for now it applies the
// stored theme and hosts the page-wide toasts.
import { useEffect } from "react";
import { commands } from "../lib/commands";
import { applyTheme } from "../lib/theme";
import { Toaster } from "../components/ui/Toaster";
import { useNavigationStore } from "../stores";

export function App() {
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

  return (
    <div className="app" data-testid="app" data-section={section} data-selected-folder={selectedFolderId ?? undefined}>
      <Toaster />
    </div>
  );
}
