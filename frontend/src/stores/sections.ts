// The main window's sections: a fixed table of ids, sidebar labels, when each is offered, its
// sidebar group and the view it shows.
export type SectionId =
  | "home"
  | "vault"
  | "meetings"
  | "routines"
  | "dictation"
  | "knowledge"
  | "people"
  | "settings"
  | "templates"
  | "debug"
  | "about";

export type SectionView =
  | "home"
  | "vault"
  | "routines"
  | "dictation"
  | "knowledge"
  | "people"
  | "settings"
  | "templates"
  | "debug"
  | "about";

export interface SectionEntry {
  id: SectionId;
  labelKey: string;
  // Whether the section is offered, given the setting `debug_mode`.
  enabled: (debugMode: boolean) => boolean;
  group: "main" | "configure";
  view: SectionView;
}

const always = () => true;

export const SECTIONS: readonly SectionEntry[] = [
  { id: "home", labelKey: "sidebar.home", enabled: always, group: "main", view: "home" },
  { id: "vault", labelKey: "sidebar.vault", enabled: always, group: "main", view: "vault" },
  // No sidebar row: navigation to it (a meeting that just started) shows the vault workspace.
  { id: "meetings", labelKey: "sidebar.vault", enabled: () => false, group: "main", view: "vault" },
  { id: "routines", labelKey: "sidebar.routines", enabled: always, group: "main", view: "routines" },
  { id: "dictation", labelKey: "sidebar.dictation", enabled: always, group: "main", view: "dictation" },
  { id: "knowledge", labelKey: "sidebar.chat", enabled: always, group: "main", view: "knowledge" },
  { id: "people", labelKey: "sidebar.people", enabled: always, group: "main", view: "people" },
  { id: "settings", labelKey: "sidebar.settings", enabled: always, group: "configure", view: "settings" },
  { id: "templates", labelKey: "sidebar.templates", enabled: always, group: "configure", view: "templates" },
  { id: "debug", labelKey: "sidebar.debug", enabled: (debugMode) => debugMode, group: "configure", view: "debug" },
  { id: "about", labelKey: "sidebar.about", enabled: always, group: "configure", view: "about" },
];

const MEETINGS = SECTIONS.find((s) => s.id === "meetings")!;

// The entry of a section id; an id the table does not know shows the "meetings" entry's view.
export function sectionEntry(id: string): SectionEntry {
  return SECTIONS.find((s) => s.id === id) ?? MEETINGS;
}
