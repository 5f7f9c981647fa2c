// What every pop-up does while it is open: Escape or a press outside it closes it. `isInside`
// says which presses belong to the pop-up (its own box, and an anchor whose own click toggles
// it). Both callbacks are read through a ref: callers pass new closures on every render, and a
// re-render must not re-run the effect.
import { useEffect, useRef } from "react";

export function useDismiss(open: boolean, onClose: () => void, isInside: (target: Node) => boolean): void {
  const latest = useRef({ onClose, isInside });
  latest.current = { onClose, isInside };

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!latest.current.isInside(e.target as Node)) latest.current.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current.onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
}
