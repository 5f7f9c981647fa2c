// The view of the current section. The sections' own views fill these (settings has its frame);
// until then each shows its title, and the home, vault and settings views carry the top bar with
// the sidebar toggle.
import { useEffect, useReducer } from "react";
import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { useNavigationStore } from "../../stores/navigationStore";
import { useVaultStore } from "../../stores/vaultStore";
import { HomeView } from "../../views/home/HomeView";
import { sectionEntry } from "../../stores/sections";

// Home is the first page; every other section's code loads when the section is first opened.
// Until it has come, the section shows its heading (never an empty pane); once it has, the
// section renders at once, in the same pass as any other update. (A suspended render resumed
// later is sliced across frames, and the page editor takes a view not mounted within a moment of
// its creation for one abandoned, so the section's own code is never left to suspend.)
interface SectionCode<P> {
  load(): Promise<void>;
  view: ComponentType<P> | null;
  failure: unknown;
}

function sectionCode<P>(load: () => Promise<ComponentType<P>>): SectionCode<P> {
  let pending: Promise<void> | null = null;
  const code: SectionCode<P> = {
    view: null,
    failure: null,
    load() {
      pending ??= load().then(
        (view) => {
          code.view = view;
        },
        (error: unknown) => {
          // Said in the section; opening it again tries again.
          code.failure = error;
          pending = null;
        },
      );
      return pending;
    },
  };
  return code;
}

const KnowledgeView = sectionCode(() => import("../../knowledge").then((m) => m.KnowledgeView));
const SettingsFrame = sectionCode(() => import("../../settings/SettingsFrame").then((m) => m.SettingsFrame));
const AboutPage = sectionCode(() => import("../../settings/AboutPage").then((m) => m.AboutPage));
const DebugPage = sectionCode(() => import("../../settings/AboutPage").then((m) => m.DebugPage));
const VaultWorkspace = sectionCode(() => import("../../views/vault").then((m) => m.VaultWorkspace));
const TemplatesView = sectionCode(() => import("../../views/templates/TemplatesView").then((m) => m.TemplatesView));
const PeopleView = sectionCode(() => import("../../views/people/PeopleView").then((m) => m.PeopleView));
const DictationView = sectionCode(() => import("../../views/dictation/DictationView").then((m) => m.DictationView));
const RoutinesView = sectionCode(() => import("../../views/routines/RoutinesView").then((m) => m.RoutinesView));

// The section's view once its code is here, else its heading while the code comes.
function Section<P extends object>({ code, heading, ...props }: { code: SectionCode<P>; heading: string } & P) {
  const [, loaded] = useReducer((n: number) => n + 1, 0);
  const View = code.view;
  useEffect(() => {
    if (code.view !== null) return;
    code.failure = null;
    let live = true;
    void code.load().then(() => {
      if (live) loaded();
    });
    return () => {
      live = false;
    };
  }, [code]);
  if (View === null)
    return (
      <>
        <h1 className="section-heading" data-testid="section-loading">
          {heading}
        </h1>
        {code.failure !== null && (
          <pre className="vault-crash" role="alert">
            {code.failure instanceof Error ? code.failure.message : String(code.failure)}
          </pre>
        )}
      </>
    );
  return <View {...(props as unknown as P)} />;
}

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

function VaultView({ heading }: { heading: string }) {
  const openNote = useVaultStore((s) => s.openNote);
  const collapsed = useNavigationStore((s) => s.sidebarCollapsed);
  const toggle = useNavigationStore((s) => s.toggleSidebar);
  return (
    <div className="vault-view" data-testid="vault-view" data-open-note={openNote?.id}>
      <Section code={VaultWorkspace} heading={heading} sidebarCollapsed={collapsed} onToggleSidebar={toggle} />
    </div>
  );
}

export function SectionView({ id }: { id: string }) {
  const { t } = useTranslation();
  const entry = sectionEntry(id);
  // The vault workspace and home carry their own top bar, with the breadcrumbs.
  const withTopBar = entry.view === "settings";
  const heading = t(entry.labelKey);
  return (
    <div className="section-view" data-testid="section-view" data-view={entry.view}>
      {withTopBar && <TopBar />}
      {entry.view === "home" ? (
        <HomeView />
      ) : entry.view === "vault" ? (
        <VaultView heading={heading} />
      ) : entry.view === "knowledge" ? (
        <Section code={KnowledgeView} heading={heading} />
      ) : entry.view === "people" ? (
        <Section code={PeopleView} heading={heading} />
      ) : entry.view === "dictation" ? (
        <Section code={DictationView} heading={heading} />
      ) : entry.view === "routines" ? (
        <Section code={RoutinesView} heading={heading} />
      ) : entry.view === "templates" ? (
        <Section code={TemplatesView} heading={heading} />
      ) : entry.view === "about" || entry.view === "debug" ? (
        <div className="settings-page">
          <Section code={entry.view === "about" ? AboutPage : DebugPage} heading={heading} />
        </div>
      ) : entry.view === "settings" ? (
        <Section code={SettingsFrame} heading={heading} consumeInitialPage={useNavigationStore.getState().consumeSettingsInitialPage} />
      ) : (
        <h1 className="section-heading">{heading}</h1>
      )}
    </div>
  );
}
