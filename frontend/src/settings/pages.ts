// The settings pages in navigation order, with their groups.
export type SettingsPageKey =
  | "personal"
  | "sync"
  | "workspace"
  | "dictation"
  | "meetings"
  | "models"
  | "calendar"
  | "connectors"
  | "mcp"
  | "obsidian"
  | "advanced"
  | "updates"
  | "about";

export interface NavGroup {
  key: string;
  header: string;
  pages: { key: SettingsPageKey; labelKey: string; label: string }[];
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    key: "settings.nav.you",
    header: "You",
    pages: [
      { key: "personal", labelKey: "settings.nav.personal", label: "Personal" },
      { key: "sync", labelKey: "settings.nav.sync", label: "Sync" },
    ],
  },
  { key: "settings.nav.workspace", header: "Workspace", pages: [{ key: "workspace", labelKey: "settings.nav.workspaceItem", label: "Workspace" }] },
  {
    key: "settings.nav.product",
    header: "Product",
    pages: [
      { key: "dictation", labelKey: "settings.nav.dictation", label: "Dictation" },
      { key: "meetings", labelKey: "settings.nav.meetings", label: "Meetings" },
      { key: "models", labelKey: "settings.nav.models", label: "Models" },
    ],
  },
  {
    key: "settings.nav.integrations",
    header: "Integrations",
    pages: [
      { key: "calendar", labelKey: "settings.nav.calendar", label: "Calendar" },
      { key: "connectors", labelKey: "settings.nav.connectors", label: "Connectors" },
      { key: "mcp", labelKey: "settings.nav.mcp", label: "MCP" },
      { key: "obsidian", labelKey: "settings.nav.obsidian", label: "Obsidian" },
    ],
  },
  {
    key: "settings.nav.system",
    header: "System",
    pages: [
      { key: "advanced", labelKey: "settings.nav.advanced", label: "Advanced" },
      { key: "updates", labelKey: "settings.nav.updates", label: "Updates" },
      { key: "about", labelKey: "settings.nav.about", label: "About" },
    ],
  },
];

export const PAGE_KEYS: readonly SettingsPageKey[] = NAV_GROUPS.flatMap((g) => g.pages.map((p) => p.key));

export const DEFAULT_PAGE: SettingsPageKey = "dictation";

// The page the frame opens on for a requested page: "profile" is the Personal page; nothing, or
// a key of no page, the default.
export function initialPage(requested: string | null | undefined): SettingsPageKey {
  if (requested === "profile") return "personal";
  return PAGE_KEYS.includes(requested as SettingsPageKey) ? (requested as SettingsPageKey) : DEFAULT_PAGE;
}
