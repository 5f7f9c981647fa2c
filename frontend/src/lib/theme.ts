// The main page's colour themes: `app_theme` picks one; the document element carries its id in
// `data-theme`, except for the default theme and for ids that are not in the table.

export interface ThemeInfo {
  id: string;
  name: string;
  mode: "light" | "dark";
  background: string;
  surface: string;
  text: string;
  accent: string;
}

export const DEFAULT_THEME = "studio";

export const THEMES: readonly ThemeInfo[] = [
  { id: "studio", name: "Studio", mode: "dark", background: "#181614", surface: "#211f1c", text: "#ece9e3", accent: "#c9b08a" },
  { id: "vellumio", name: "Vellumio", mode: "light", background: "#fbfaf7", surface: "#ffffff", text: "#1f1e1b", accent: "#a85638" },
  { id: "porcelain", name: "Porcelain", mode: "light", background: "#f7f8fa", surface: "#ffffff", text: "#1a1d21", accent: "#3663c4" },
  { id: "sage", name: "Sage", mode: "light", background: "#f7f9f4", surface: "#ffffff", text: "#1c211b", accent: "#48764a" },
  { id: "rose", name: "Rosé", mode: "light", background: "#fbf7f8", surface: "#ffffff", text: "#221c1e", accent: "#b04a68" },
  { id: "solarized", name: "Solarized", mode: "light", background: "#fdf6e3", surface: "#fffdf3", text: "#073642", accent: "#268bd2" },
  { id: "charcoal", name: "Charcoal", mode: "dark", background: "#181614", surface: "#211f1c", text: "#ece9e3", accent: "#d08663" },
  { id: "midnight", name: "Midnight", mode: "dark", background: "#12151c", surface: "#1a1e28", text: "#e6e9ef", accent: "#6d9ae8" },
  { id: "forest", name: "Forest", mode: "dark", background: "#121712", surface: "#1a211a", text: "#e5eae3", accent: "#7fb069" },
  { id: "espresso", name: "Espresso", mode: "dark", background: "#171210", surface: "#201a17", text: "#ede6df", accent: "#d29a5b" },
  { id: "violet", name: "Violet", mode: "dark", background: "#15131c", surface: "#1d1a26", text: "#e9e6f0", accent: "#a78bfa" },
];

// The value of `data-theme` for a stored theme id; null: no attribute.
export function themeAttribute(id: unknown): string | null {
  if (typeof id !== "string" || id === DEFAULT_THEME) return null;
  return THEMES.some((t) => t.id === id) ? id : null;
}

export function applyTheme(id: unknown, root: HTMLElement = document.documentElement): void {
  const value = themeAttribute(id);
  if (value === null) root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", value);
}
