// The main window's own keys, listened on the window while the frame is shown.

// The page's own shortcuts; Cmd stands in for Ctrl on Apple keyboards.
export function frameShortcut(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">) {
  const mod = e.ctrlKey || e.metaKey;
  if (e.key === "Escape") return "escape" as const;
  if (!mod || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === "k" && !e.shiftKey) return "palette" as const;
  if (key === "d" && e.shiftKey) return "debug" as const;
  if (e.key === "/" && !e.shiftKey) return "help" as const;
  // What the tray menu shows beside its entries works in the window too.
  if (key === "q" && !e.shiftKey) return "quit" as const;
  if (e.key === "," && !e.shiftKey) return "settings" as const;
  return null;
}
