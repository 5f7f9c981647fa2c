// The view of the current section. The sections' own views fill these (settings has its frame);
// until then each shows its title, and the home, vault and settings views carry the top bar with
// the sidebar toggle.
import { lazy, Suspense } from "react";
import { useTranslation } from "react-i18next";
import { useNavigationStore } from "../../stores/navigationStore";
import { useVaultStore } from "../../stores/vaultStore";
import { HomeView } from "../../views/home/HomeView";
import { sectionEntry } from "./sections";

// Home is the first page; every other section's code loads when the section is first opened.
const KnowledgeView = lazy(() => import("../../knowledge").then((m) => ({ default: m.KnowledgeView })));
const SettingsFrame = lazy(() => import("../settings/SettingsFrame").then((m) => ({ default: m.SettingsFrame })));
const AboutPage = lazy(() => import("../settings/AboutPage").then((m) => ({ default: m.AboutPage })));
const DebugPage = lazy(() => import("../settings/AboutPage").then((m) => ({ default: m.DebugPage })));
const VaultWorkspace = lazy(() => import("../../views/vault").then((m) => ({ default: m.VaultWorkspace })));
const TemplatesView = lazy(() => import("../../views/templates/TemplatesView").then((m) => ({ default: m.TemplatesView })));
const PeopleView = lazy(() => import("../../views/people/PeopleView").then((m) => ({ default: m.PeopleView })));
const DictationView = lazy(() => import("../../views/dictation/DictationView").then((m) => ({ default: m.DictationView })));
const RoutinesView = lazy(() => import("../../views/routines/RoutinesView").then((m) => ({ default: m.RoutinesView })));

function TopBar() {
  const { t } = useTranslation();
  const collapsed = useNavigationStore((s) => s.sidebarCollapsed);
  const toggle = useNavigationStore((s) => s.toggleSidebar);
  const label = collapsed ? t("mainShell.showSidebar") : t("mainShell.hideSidebar");
  return (
    <div className="top-bar">
      <button type="button" className="top-bar-button" onClick={toggle} title={label} aria-label={label} data-testid="sidebar-toggle">
        <span aria-hidden="true">☰</span>
      </button>
    </div>
  );
}

function VaultView() {
  const openNote = useVaultStore((s) => s.openNote);
  const collapsed = useNavigationStore((s) => s.sidebarCollapsed);
  const toggle = useNavigationStore((s) => s.toggleSidebar);
  return (
    <div className="vault-view" data-testid="vault-view" data-open-note={openNote?.id}>
      <VaultWorkspace sidebarCollapsed={collapsed} onToggleSidebar={toggle} />
    </div>
  );
}

export function SectionView({ id }: { id: string }) {
  const { t } = useTranslation();
  const entry = sectionEntry(id);
  // The vault workspace and home carry their own top bar, with the breadcrumbs.
  const withTopBar = entry.view === "settings";
  return (
    <div className="section-view" data-testid="section-view" data-view={entry.view}>
      {withTopBar && <TopBar />}
      <Suspense fallback={null}>
        {entry.view === "home" ? (
          <HomeView />
        ) : entry.view === "vault" ? (
          <VaultView />
        ) : entry.view === "knowledge" ? (
          <KnowledgeView />
        ) : entry.view === "people" ? (
          <PeopleView />
        ) : entry.view === "dictation" ? (
          <DictationView />
        ) : entry.view === "routines" ? (
          <RoutinesView />
        ) : entry.view === "templates" ? (
          <TemplatesView />
        ) : entry.view === "about" || entry.view === "debug" ? (
          <div className="settings-page">{entry.view === "about" ? <AboutPage /> : <DebugPage />}</div>
        ) : entry.view === "settings" ? (
          <SettingsFrame consumeInitialPage={useNavigationStore.getState().consumeSettingsInitialPage} />
        ) : (
          <h1 className="section-heading">{t(entry.labelKey)}</h1>
        )}
      </Suspense>
    </div>
  );
}
