// The main window's sidebar: the workspace switcher, the search button, the section rows with the
// vault's folder tree, and the user and language-model rows at the foot.
import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Menu } from "../../components/ui/Menu";
import type { MenuEntry } from "../../components/ui/Menu";
import { commands } from "../../lib/commands";
import { useAuthStore } from "../../stores/authStore";
import { useNavigationStore } from "../../stores/navigationStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { useVaultStore } from "../../stores/vaultStore";
import { useFrameStore } from "../../stores/frameStore";
import { useHelpStore } from "../../stores/helpStore";
import { Icon } from "./icons";
import { AvatarPreview } from "../../settings/AvatarPicker";
import { parseAvatar } from "../../settings/avatar";
import { onWorkspaceIdentitySaved } from "../../settings/workspaceIdentity";
import { sectionEntry } from "../../stores/sections";
// The tree alone: the vault's pages load with the vault workspace, when it is first opened.
import "../../views/vault/vault.css";
import { FolderTree as VaultFolderTree } from "../../views/vault/FolderTree";
import type { SectionId } from "../../stores/sections";
import { userName, workspaceName } from "./workspaceName";
import { learnDot } from "../../onboarding/tour/chapters";
import { useTourStore } from "../../onboarding/tour/tourStore";
import { shortcutText } from "../../lib/shortcuts";

const DEFAULT_WORKSPACE_NAME = "My Workspace";

// Enter and Space act like a click on anything the sidebar draws as a row.
export function activateOnKey(action: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      action();
    }
  };
}

function Row({
  label,
  icon,
  leading,
  active,
  onActivate,
  dot,
  trailing,
  actions,
  testId,
  name,
}: {
  label: ReactNode;
  icon: string;
  // Drawn in place of the icon (an avatar).
  leading?: ReactNode;
  active?: boolean;
  onActivate: () => void;
  dot?: boolean;
  trailing?: ReactNode;
  // Buttons of their own beside the row: they sit next to the row's button, never inside it.
  actions?: ReactNode;
  testId?: string;
  // The accessible name, when the label alone does not give one.
  name?: string;
}) {
  const main = (
    <div
      role="button"
      tabIndex={0}
      className={actions ? "sidebar-row-main" : active ? "sidebar-row sidebar-row-active" : "sidebar-row"}
      aria-current={active ? "page" : undefined}
      aria-label={name}
      data-testid={testId}
      // The sidebar's test ids double as the guided tours' anchors.
      data-tour={testId}
      onClick={onActivate}
      onKeyDown={activateOnKey(onActivate)}
    >
      {leading ?? <Icon name={icon} />}
      <span className="sidebar-row-label">{label}</span>
      {dot && <span className="sidebar-dot" aria-hidden="true" />}
      {trailing}
    </div>
  );
  if (!actions) return main;
  return (
    <div className={active ? "sidebar-row sidebar-row-split sidebar-row-active" : "sidebar-row sidebar-row-split"}>
      {main}
      {actions}
    </div>
  );
}

export function Sidebar() {
  const learnDotShown = useTourStore((s) => s.loaded && learnDot(s.progress));
  const helpUnread = useHelpStore((s) => s.unread > 0);
  const { t } = useTranslation();
  const current = useNavigationStore((s) => s.currentSection);
  const setSection = useNavigationStore((s) => s.setCurrentSection);
  const openSettingsPage = useNavigationStore((s) => s.openSettingsPage);
  const settings = useSettingsStore((s) => s.settings);
  const authUser = useAuthStore((s) => s.user);
  const [identity, setIdentity] = useState<{ name?: string; avatar?: string } | null>(null);
  const [vaultOpen, setVaultOpen] = useState(true);
  const [switcherMenu, setSwitcherMenu] = useState<{ x: number; y: number } | null>(null);
  const [newMenu, setNewMenu] = useState<{ x: number; y: number } | null>(null);
  const switcher = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    // A save in Settings answers before this read would: it stands.
    let saved = false;
    const stop = onWorkspaceIdentitySaved((next) => {
      saved = true;
      setIdentity(next);
    });
    void commands.getWorkspaceIdentity().then(
      (r) => {
        if (live && !saved && r.status === "ok") setIdentity(r.data);
      },
      () => undefined,
    );
    return () => {
      live = false;
      stop();
    };
  }, []);

  const debugMode = settings?.debug_mode === true;
  const user = userName(settings?.user_name, {
    fullName: authUser?.display_name ?? null,
    email: authUser?.email ?? null,
  });
  // The back end names a vault without an identity file "My Workspace": shown in the page's words.
  const identityName = identity?.name?.trim() === DEFAULT_WORKSPACE_NAME ? t("settings.workspace.namePlaceholder") : identity?.name;
  const workspace = workspaceName(identityName, user, (first) => t("sidebar.ownWorkspace", { name: first })) ?? t("sidebar.workspace");
  const model = settings?.post_process_provider_id
    ? settings.post_process_models?.[settings.post_process_provider_id]
    : undefined;

  const section = (id: SectionId, icon: string, extra?: { dot?: boolean; trailing?: ReactNode }) => (
    <Row
      key={id}
      testId={`sidebar-${id}`}
      label={t(sectionEntry(id).labelKey)}
      icon={icon}
      active={current === id}
      onActivate={() => setSection(id)}
      {...extra}
    />
  );

  const newFolderAtRoot = () => {
    setVaultOpen(true);
    useVaultStore.getState().setCompose({ kind: "newFolder", parentId: null });
  };

  const newEntries: MenuEntry[] = [
    { id: "folder", label: t("sidebar.newFolder"), onSelect: newFolderAtRoot },
    { id: "recording", label: t("recording.newRecording"), onSelect: () => useFrameStore.getState().setRecordingSheetOpen(true) },
    { id: "import", label: t("import.sidebar"), onSelect: () => useFrameStore.getState().setImportDialogOpen(true) },
    { id: "capture", label: t("capture.sidebar"), onSelect: () => useFrameStore.getState().setCaptureDialogOpen(true) },
  ];

  const openSwitcher = () => {
    const box = switcher.current?.getBoundingClientRect();
    setSwitcherMenu({ x: box?.left ?? 0, y: box?.bottom ?? 0 });
  };

  return (
    <nav className="sidebar" aria-label={t("sidebar.navigation")} data-testid="sidebar">
      <div
        ref={switcher}
        role="button"
        tabIndex={0}
        className="sidebar-switcher"
        data-testid="workspace-switcher"
        onClick={openSwitcher}
        onKeyDown={activateOnKey(openSwitcher)}
      >
        {parseAvatar(identity?.avatar).kind !== "none" ? (
          <span className="sidebar-avatar sidebar-workspace-avatar" aria-hidden="true" data-testid="workspace-avatar">
            <AvatarPreview value={parseAvatar(identity?.avatar)} name={workspace} shape="rounded" />
          </span>
        ) : (
          <span className="sidebar-mark" aria-hidden="true">
            {workspace.slice(0, 1).toUpperCase()}
          </span>
        )}
        <span className="sidebar-workspace-name" data-testid="workspace-name">
          {workspace}
        </span>
      </div>
      <Menu
        open={switcherMenu !== null}
        at={switcherMenu ?? { x: 0, y: 0 }}
        onClose={() => setSwitcherMenu(null)}
        items={[{ id: "sign-out", label: t("settings.account.signOut"), onSelect: () => void useAuthStore.getState().signOut() }]}
      />

      <Row
        testId="sidebar-search"
        label={t("sidebar.search")}
        icon="search"
        onActivate={() => useFrameStore.getState().setPaletteOpen(true)}
        trailing={<kbd className="keycap">{shortcutText("Mod+K")}</kbd>}
      />

      <div className="sidebar-scroll">
        {section("home", "home")}
        <h4 className="sidebar-title">{t("sidebar.workspaceSection")}</h4>
        <Row
          testId="sidebar-vault"
          label={t("sidebar.vault")}
          icon="folder"
          active={current === "vault" || current === "meetings"}
          onActivate={() => setSection("vault")}
          actions={
            <>
              <button
                type="button"
                className="sidebar-icon-button"
                title={t("sidebar.newFolder")}
                aria-label={t("sidebar.newFolder")}
                onClick={(e) => {
                  e.stopPropagation();
                  newFolderAtRoot();
                }}
              >
                <Icon name="plus" size={14} />
              </button>
              <button
                type="button"
                className="sidebar-icon-button"
                aria-expanded={vaultOpen}
                aria-label={t(vaultOpen ? "sidebar.hideFolders" : "sidebar.showFolders")}
                data-testid="vault-chevron"
                onClick={(e) => {
                  e.stopPropagation();
                  setVaultOpen((o) => !o);
                }}
              >
                <Icon name={vaultOpen ? "chevron-down" : "chevron-right"} size={14} />
              </button>
            </>
          }
        />
        {vaultOpen && (
          <div className="sidebar-tree" data-testid="folder-tree">
            <VaultFolderTree />
            <Row
              testId="sidebar-new"
              label={t("sidebar.new")}
              icon="plus"
              onActivate={() => {
                const row = document.querySelector('[data-testid="sidebar-new"]')?.getBoundingClientRect();
                setNewMenu({ x: row?.left ?? 0, y: row?.bottom ?? 0 });
              }}
            />
            <Menu open={newMenu !== null} at={newMenu ?? { x: 0, y: 0 }} onClose={() => setNewMenu(null)} items={newEntries} />
          </div>
        )}
        {section("dictation", "mic")}
        {section("templates", "file-text")}
        {section("routines", "repeat")}
        {section("knowledge", "sparkles")}
        {section("people", "users")}
        <h4 className="sidebar-title">{t("sidebar.configure")}</h4>
        <Row testId="sidebar-learn" label={t("sidebar.learn")} icon="graduation-cap" dot={learnDotShown} onActivate={() => useFrameStore.getState().setLearnOpen(true)} />
        <Row testId="sidebar-help" label={t("sidebar.help")} icon="life-buoy" dot={helpUnread} onActivate={() => useHelpStore.getState().openHelp(null)} />
        {section("settings", "settings")}
        {sectionEntry("debug").enabled(debugMode) && section("debug", "bug")}
      </div>

      <div className="sidebar-footer">
        <Row
          testId="sidebar-user"
          label={user.trim() !== "" ? user : t("sidebar.profile")}
          icon="user"
          leading={
            <span className="sidebar-avatar" aria-hidden="true">
              <AvatarPreview value={parseAvatar(settings?.user_avatar)} name={user} shape="round" emptyInitials="" />
            </span>
          }
          onActivate={() => openSettingsPage("profile")}
        />
        {model && (
          <div title={t("sidebar.footer.modelLabel", { model })}>
            <Row testId="sidebar-model" label={model} icon="sparkles" onActivate={() => openSettingsPage("models")} />
          </div>
        )}
      </div>
    </nav>
  );
}
