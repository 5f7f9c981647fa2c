// Where the keyboard's focus goes around a surface laid over the page (a dialog, a panel, a
// menu): while `open`, it remembers what had the focus when the surface opened, optionally moves
// the focus into `panel` (its first control, else the panel itself), and when the surface closes
// gives the focus back to what had it, so that a person who typed in a note, opened the palette
// and pressed Escape goes on typing in the note. The focus is given back only when nothing else
// has taken it meanwhile (a dialog that a choice in the surface opened keeps it).
import { useEffect } from "react";
import type { RefObject } from "react";

const FIRST_CONTROL = "[autofocus], button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

export function useFocusReturn(open: boolean, panel?: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (panel?.current && !panel.current.contains(document.activeElement)) {
      const first = panel.current.querySelector<HTMLElement>(FIRST_CONTROL);
      (first ?? panel.current).focus();
    }
    return () => {
      const now = document.activeElement;
      const lost = now === null || now === document.body || (panel?.current?.contains(now) ?? false);
      if (lost && previous?.isConnected) giveBack(previous);
    };
  }, [open, panel]);
}

function giveBack(element: HTMLElement): void {
  element.focus();
  if (document.activeElement === element) return;
  // A control shown only while its row holds the focus (a tree row's own buttons) is hidden once
  // the focus has left for the surface: the row takes it first, which shows the control again.
  element.parentElement?.closest<HTMLElement>("[tabindex]:not([tabindex='-1'])")?.focus();
  element.focus();
}
