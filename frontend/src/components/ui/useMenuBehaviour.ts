// What every pop-up menu does while it is open: the first entry takes the focus (and gives it
// back to what had it when the menu closes), Escape or a press outside closes it, and the arrow
// keys move between the entries (the returned handler goes on the menu's root). Entries are the
// elements with a menuitem role (plain, radio or checkbox) that are not disabled.
import { useEffect } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, RefObject } from "react";
import { useDismiss } from "./useDismiss";
import { useFocusReturn } from "./useFocusReturn";

const ENTRY = "[role^='menuitem']:not([aria-disabled='true'])";

export function useMenuBehaviour(
  root: RefObject<HTMLElement | null>,
  open: boolean,
  onClose: () => void,
): (e: ReactKeyboardEvent<HTMLElement>) => void {
  useDismiss(open, onClose, (target) => !!root.current?.contains(target));
  useFocusReturn(open);
  useEffect(() => {
    if (open) root.current?.querySelector<HTMLElement>(ENTRY)?.focus();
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
