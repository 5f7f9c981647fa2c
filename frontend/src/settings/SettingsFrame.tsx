// The settings section: the grouped navigation on the left, one page on the right. The page it
// opens on comes from the navigation store once, when the frame mounts.
import { SettingsIcon } from "lucide-react";
import { useEffect, useState } from "react";
import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { useSettingsStore } from "../stores/settingsStore";
import { DictationPage } from "./DictationPage";
import { MeetingsPage } from "./MeetingsPage";
import { ModelsPage } from "./ModelsPage";
import { NAV_GROUPS, initialPage } from "./pages";
import type { SettingsPageKey } from "./pages";
import { PersonalPage } from "./PersonalPage";
import { SyncPage } from "./SyncPage";
import { WorkspacePage } from "./WorkspacePage";
import { AboutPage } from "./AboutPage";
import { AdvancedPage } from "./AdvancedPage";
import { CalendarPage } from "./CalendarPage";
import { ConnectorsPage } from "./ConnectorsPage";
import { McpPage, ObsidianPage } from "./McpPage";
import { UpdatesPage } from "./UpdatesPage";
import "./settings.css";

// Pages other parts of the settings provide register here (key → view).
export const SETTINGS_PAGE_VIEWS: Partial<Record<SettingsPageKey, ComponentType>> = {
  personal: PersonalPage,
  sync: SyncPage,
  workspace: WorkspacePage,
  dictation: DictationPage,
  meetings: MeetingsPage,
  models: ModelsPage,
  calendar: CalendarPage,
  connectors: ConnectorsPage,
  mcp: McpPage,
  obsidian: ObsidianPage,
  advanced: AdvancedPage,
  updates: UpdatesPage,
  about: AboutPage,
};

export interface SettingsFrameProps {
  // Returns the page asked for (and forgets it); the main window passes its navigation store's
  // `consumeSettingsInitialPage`.
  consumeInitialPage?: () => string | null;
}

export function SettingsFrame({ consumeInitialPage }: SettingsFrameProps) {
  const { t } = useTranslation();
  const [page, setPage] = useState<SettingsPageKey>(() => initialPage(consumeInitialPage?.() ?? null));
  const isLoading = useSettingsStore((s) => s.isLoading);
  const initialize = useSettingsStore((s) => s.initialize);

  useEffect(() => {
    if (useSettingsStore.getState().isLoading) void initialize();
  }, [initialize, isLoading]);

  const entry = NAV_GROUPS.flatMap((g) => g.pages).find((p) => p.key === page)!;
  const View = SETTINGS_PAGE_VIEWS[page];
  const anchor = page === "meetings" ? "settings-meetings" : page === "dictation" ? "settings-dictation" : undefined;

  return (
    <div className="settings-frame" data-testid="settings-frame" data-page={page}>
      <nav className="settings-nav" aria-label={t("settings.title", "Settings")}>
        {NAV_GROUPS.map((g) => (
          <div key={g.key} className="settings-nav-group">
            <div className="settings-nav-header">{t(g.key, g.header)}</div>
            {g.pages.map((p) => (
              <button
                key={p.key}
                type="button"
                className={`settings-nav-item${p.key === page ? " active" : ""}`}
                aria-current={p.key === page ? "page" : undefined}
                data-tour={`settings-nav-${p.key}`}
                onClick={() => setPage(p.key)}
              >
                {t(p.labelKey, p.label)}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <div className="settings-content">
        <div className="settings-breadcrumb" aria-label="breadcrumb">
          <SettingsIcon size={14} aria-hidden="true" /> <span>{t("settings.title", "Settings")}</span>
          <span className="settings-breadcrumb-sep">/</span>
          <span data-testid="settings-current">{t(entry.labelKey, entry.label)}</span>
        </div>
        {/* Until the stored settings are read a page would show the defaults as the user's
            choices, and a click there would act on them: the page waits for the first read. */}
        <div className="settings-page" data-tour={anchor} aria-busy={isLoading || undefined}>
          {isLoading ? null : View ? <View key={page} /> : <p className="settings-muted">{t(entry.labelKey, entry.label)}</p>}
        </div>
      </div>
    </div>
  );
}
