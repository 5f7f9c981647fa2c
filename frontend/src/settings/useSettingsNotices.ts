// What the back end's settings store has to tell the person: where an API key went when the
// desktop keyring would not take it, a key that could not be kept, a settings file that cannot
// be written. Each arrives once as "settings-notice" and shows as a toast; a key that could not
// be kept also refreshes the settings, so no card claims a key that is not stored.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../components/ui/Toaster";
import { subscription } from "../lib/events";
import { useSettingsStore } from "../stores/settingsStore";

export interface SettingsNotice {
  kind: "keys_in_file" | "key_not_stored" | "key_not_removed" | "write_failed" | string;
  reason?: string;
  path?: string;
  key?: string;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function useSettingsNotices(): void {
  const { t } = useTranslation();
  useEffect(
    () =>
      subscription("settings-notice", ({ payload }) => {
        const notice = payload;
        const values = { path: text(notice.path), reason: text(notice.reason) };
        switch (notice.kind) {
          case "keys_in_file":
            toast.info(t("settings.notices.keysInFile", values), { duration: 15_000 });
            break;
          case "key_not_stored":
            toast.error(t("settings.notices.keyNotStored", values));
            void useSettingsStore.getState().refreshSettings();
            break;
          case "key_not_removed":
            toast.error(t("settings.notices.keyNotRemoved", values));
            void useSettingsStore.getState().refreshSettings();
            break;
          case "write_failed":
            toast.error(t("settings.notices.writeFailed", values), { duration: 15_000 });
            break;
        }
      }),
    [t],
  );
}
