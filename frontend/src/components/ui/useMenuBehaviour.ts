// What every pop-up menu does while it is open: the first entry takes the focus, Escape or a press
// outside closes it, and the arrow keys move between the entries (the returned handler goes on
// the menu's root). Entries are the elements with a menuitem role (plain, radio or checkbox)
// that are not disabled.
import { useEffect, useRef } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, RefObject } from "react";

const ENTRY = "[role^='menuitem']:not([aria-disabled='true'])";

export function useMenuBehaviour(
  root: RefObject<HTMLElement | null>,
  open: boolean,
  onClose: () => void,
): (e: ReactKeyboardEvent<HTMLElement>) => void {
  // Callers often pass a new closure on every render; reading it through a ref keeps a parent's
  // re-render from re-running the open effect, which would pull the focus back to the first entry.
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    if (!open) return;
    root.current?.querySelector<HTMLElement>(ENTRY)?.focus();
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, root]);

  return (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const entries = [...(root.current?.querySelectorAll<HTMLElement>(ENTRY) ?? [])];
    if (entries.length === 0) return;
    const index = entries.indexOf(document.activeElement as HTMLElement);
    const step = e.key === "ArrowDown" ? 1 : -1;
    entries[(index + step + entries.length) % entries.length]!.focus();
  };
}
