// Runs the one-time language-model default once per main-window start, as soon as the settings
// are loaded; a failure is logged and the next start tries again.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/ui/Toaster";
import { useSettingsStore } from "../../stores/settingsStore";
import { applyIntelligenceDefault } from "./intelligenceDefault";

export function useIntelligenceDefault(): void {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const done = useRef(false);
  useEffect(() => {
    if (!settings || done.current) return;
    done.current = true;
    applyIntelligenceDefault(settings).then(
      (moved) => {
        if (moved.length === 0) return;
        toast.success(t("settings.models.cloudDefaultApplied"));
        void useSettingsStore.getState().refreshSettings();
      },
      (error) => console.error("Failed to apply intelligence default:", error),
    );
  }, [settings, t]);
}
