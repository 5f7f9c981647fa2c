// Runs the one-time language-model default once per main-window start, as soon as the settings
// and the account state are loaded and somebody is signed in (a sign-in later in the same start
// runs it then); a failure is logged and the next start tries again.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../components/ui/Toaster";
import { useAuthStore } from "../stores/authStore";
import { useSettingsStore } from "../stores/settingsStore";
import { applyIntelligenceDefault } from "./intelligenceDefault";

export function useIntelligenceDefault(): void {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const authLoading = useAuthStore((s) => s.isLoading);
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const done = useRef(false);
  useEffect(() => {
    if (!settings || authLoading || !signedIn || done.current) return;
    done.current = true;
    applyIntelligenceDefault(settings, signedIn).then(
      (moved) => {
        if (moved.length === 0) return;
        toast.success(t("settings.models.cloudDefaultApplied"));
        void useSettingsStore.getState().refreshSettings();
      },
      (error) => console.error("Failed to apply intelligence default:", error),
    );
  }, [settings, authLoading, signedIn, t]);
}
