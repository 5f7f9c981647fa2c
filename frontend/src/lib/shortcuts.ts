// Shortcut texts in the platform's own words, for every page that shows a key combination.
import { platform } from "./shell";

// Whether shortcut texts use the macOS glyphs.
export function isMac(): boolean {
  return platform() === "macos";
}

// "Ctrl+Alt+1" on Linux and Windows, "⌘⌥1" on macOS; "Mod" is the platform's command key.
export function shortcutText(keys: string, mac: boolean = isMac()): string {
  const parts = keys.split("+");
  if (mac) {
    const glyph: Record<string, string> = { Mod: "⌘", Alt: "⌥", Shift: "⇧", Ctrl: "⌃" };
    return parts.map((p) => glyph[p] ?? p).join("");
  }
  return parts.map((p) => (p === "Mod" ? "Ctrl" : p)).join("+");
}
