// A pop-up menu at a point (a context menu, or below a button): arrow keys move, Enter chooses,
// Escape or a click elsewhere closes.
import { useRef } from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { useMenuBehaviour } from "./useMenuBehaviour";

export type MenuEntry =
  | { kind?: "item"; id: string; label: ReactNode; disabled?: boolean; danger?: boolean; onSelect: () => void }
  | { kind: "separator"; id: string };

export interface MenuProps {
  open: boolean;
  at: { x: number; y: number };
  items: MenuEntry[];
  onClose: () => void;
  label?: string;
}

export function Menu({ open, at, items, onClose, label }: MenuProps) {
  const root = useRef<HTMLDivElement>(null);

  const move = useMenuBehaviour(root, open, onClose);

  if (!open) return null;

  // Keep the menu inside the window.
  const x = Math.max(0, Math.min(at.x, window.innerWidth - 200));
  const y = Math.max(0, Math.min(at.y, window.innerHeight - 40 * items.length));

  return createPortal(
    <div ref={root} className="menu" role="menu" aria-label={label} style={{ left: x, top: y }} onKeyDown={move}>
      {items.map((entry) =>
        entry.kind === "separator" ? (
          <div key={entry.id} className="menu-separator" role="separator" />
        ) : (
          <button
            key={entry.id}
            type="button"
            role="menuitem"
            className={entry.danger ? "menu-item menu-item-danger" : "menu-item"}
            aria-disabled={entry.disabled ? "true" : undefined}
            onClick={() => {
              if (entry.disabled) return;
              onClose();
              entry.onSelect();
            }}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}
